"""Generates a port's netplan file from the interfaces file: createnetplan.py IFACE.

Writes /etc/netplan/IFACE.yaml (mode 0600) from the stanzas of IFACE in /etc/network/interfaces: DHCP or static
addresses for IPv4 and IPv6, gateways, the hardware address and the MTU. Exits 1 when the interfaces file has no
stanza for IFACE or an address cannot be read, 2 for a name that is no port of the unit.
"""
import ipaddress
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import common  # noqa: E402
from ifaces import Interfaces  # noqa: E402

INTERFACES = "/etc/network/interfaces"
NETPLAN_DIR = "/etc/netplan"


def family_lines(ifs, ifname, family, net_class):
    """dhcp flag, address with prefix length (or None) and gateway (or None) of one family's stanza."""
    method = ifs.method(ifname, family)
    if method in ("dhcp", "auto"):
        return True, None, None
    address = ifs.option(ifname, family, "address")
    netmask = ifs.option(ifname, family, "netmask")
    gateway = ifs.option(ifname, family, "gateway")
    if not address:
        return False, None, gateway
    net = net_class(f"{address}/{netmask}" if netmask else address, strict=False)
    return False, f"{address}/{net.prefixlen}", gateway


def main():
    common.enter()
    if len(sys.argv) != 2 or not re.fullmatch(r"eth[0-9]", sys.argv[1]):
        common.refuse("usage: createnetplan.py ethN")
    ifname = sys.argv[1]
    ifs = Interfaces(INTERFACES)
    if ifs.method(ifname, "inet") is None and ifs.method(ifname, "inet6") is None:
        print(f"createnetplan.py: no stanza for {ifname} in {INTERFACES}", file=sys.stderr)
        sys.exit(1)
    try:
        dhcp4, addr4, gw4 = family_lines(ifs, ifname, "inet", ipaddress.IPv4Network)
        dhcp6, addr6, gw6 = family_lines(ifs, ifname, "inet6", ipaddress.IPv6Network)
    except ValueError as err:
        print(f"createnetplan.py: {err}", file=sys.stderr)
        sys.exit(1)
    lines = ["network:", "  version: 2", "  renderer: networkd", "  ethernets:", f"    {ifname}:",
             f"      dhcp4: {'true' if dhcp4 else 'false'}", f"      dhcp6: {'true' if dhcp6 else 'false'}"]
    addresses = [a for a in (addr4, addr6) if a]
    if addresses:
        lines.append("      addresses:")
        lines.extend(f'        - "{a}"' for a in addresses)
    if gw4 and gw4 != "none":
        lines.append(f"      gateway4: {gw4}")
    if gw6 and gw6 != "none":
        lines.append(f'      gateway6: "{gw6}"')
    hwaddress = ifs.option(ifname, "inet", "hwaddress")
    if hwaddress:
        lines.append(f"      macaddress: {hwaddress.split()[-1].lower()}")
    mtu = ifs.option(ifname, "inet", "mtu")
    if mtu:
        lines.append(f"      mtu: {mtu}")
    common.write_atomic(os.path.join(NETPLAN_DIR, f"{ifname}.yaml"), "\n".join(lines) + "\n", 0o600)


main()
