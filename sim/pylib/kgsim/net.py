"""The unit's Ethernet ports: veth pairs whose peers sit in a second network namespace, "hosts", that plays the
network the unit is plugged into; and the unit's network configuration files that match them."""
import ipaddress
import os

from . import files, linux, proc
from .world import WorldError, checked, items, number

HOSTS_NETNS = "/run/netns/hosts"
INTERFACES = "/etc/network/interfaces"
APPS_LIB = "/home/admin/apps/lib"
BEHAVE = "/usr/lib/kgsim/behave"


class Port:
    def __init__(self, ifname, spec, wwn):
        self.ifname = checked(ifname, r"eth[0-9]", "port")
        self.index = int(ifname[3:])
        self.spec = spec
        self.mac = wwn[:-1] + str(self.index)  # the base address with its last digit replaced by the port number
        # The metric of the port's default route, as the unit's scripts give it (apps lib/ifaces.py,
        # gateway_metric): one per port, so that the gateways of several ports fit the routing table together.
        self.metric = str(self.index + 1)
        self.mtu = number(spec["mtu"], f"{ifname} mtu", 68, 65535)
        self.ipv4 = _interface(spec.get("ipv4"), 4, f"{ifname} ipv4")
        self.ipv6 = _interface(spec.get("ipv6"), 6, f"{ifname} ipv6")
        self.gateway = _address(spec.get("gateway"), 4, f"{ifname} gateway")
        self.gateway6 = _address(spec.get("gateway6"), 6, f"{ifname} gateway6")
        peer = spec.get("peer") or {}
        self.peer = checked(peer.get("name", f"peer{self.index}"), r"[a-z][a-z0-9]{0,14}", f"{ifname} peer name")
        self.peer_ipv4 = _interface(peer.get("ipv4"), 4, f"{ifname} peer ipv4")
        self.peer_ipv6 = _interface(peer.get("ipv6"), 6, f"{ifname} peer ipv6")


def _interface(text, version, what):
    if text is None:
        return None
    try:
        iface = ipaddress.ip_interface(text)
    except ValueError:
        raise WorldError(f"world: {what} {text!r} is not an address with a prefix length") from None
    if iface.version != version:
        raise WorldError(f"world: {what} {text!r} is not an IPv{version} address")
    return iface


def _address(text, version, what):
    iface = _interface(text, version, what)
    return None if iface is None else iface.ip


def ports(world):
    wwn = checked(world["identity"]["wwn"] or "02:5C:3A:00:00:00", r"([0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2}", "wwn")
    return [Port(name, spec, wwn) for name, spec in items(world["ports"])]


class Setup:
    """Makes the hosts namespace and the veth pairs, and addresses both ends. The two ip runs (the unit's side,
    then the hosts' side) go on while the caller builds the rest of the unit: start(), hosts_side(), finish()."""

    def __init__(self, world):
        self.ports = ports(world)
        self.running = None

    def start(self):
        unit_ns = os.open("/proc/self/ns/net", os.O_RDONLY | os.O_CLOEXEC)
        try:
            # The hosts namespace lives as long as its bind mount, that is as long as the unit's mount namespace.
            linux.unshare(linux.CLONE_NEWNET)
            files.write(HOSTS_NETNS, b"", 0o444)
            linux.bind("/proc/self/ns/net", HOSTS_NETNS)
        finally:
            linux.setns(unit_ns, linux.CLONE_NEWNET)
            os.close(unit_ns)
        self.running = _ip_batch(_unit_side(self.ports))

    def hosts_side(self):
        _check(self.running)
        unit_ns = os.open("/proc/self/ns/net", os.O_RDONLY | os.O_CLOEXEC)
        hosts_ns = os.open(HOSTS_NETNS, os.O_RDONLY | os.O_CLOEXEC)
        try:
            linux.setns(hosts_ns, linux.CLONE_NEWNET)  # the ip started now works in the hosts namespace
            self.running = _ip_batch(_hosts_side(self.ports))
        finally:
            linux.setns(unit_ns, linux.CLONE_NEWNET)
            os.close(hosts_ns)
            os.close(unit_ns)

    def finish(self):
        _check(self.running)


def _unit_side(port_list):
    lines = ["link set lo up"]
    for p in port_list:
        lines.append(f"link add {p.ifname} address {p.mac.lower()} mtu {p.mtu} numtxqueues 1 numrxqueues 1 "
                     f"type veth peer name {p.peer} mtu {p.mtu} numtxqueues 1 numrxqueues 1 netns hosts")
        if p.ipv4:
            lines.append(f"addr add {p.ipv4.with_prefixlen} dev {p.ifname}")
        if p.ipv6:
            lines.append(f"addr add {p.ipv6.with_prefixlen} dev {p.ifname} nodad")
        lines.append(f"link set {p.ifname} up")
    for p in port_list:
        if p.gateway:
            lines.append(f"route add default via {p.gateway} dev {p.ifname} metric {p.metric}")
        if p.gateway6:
            lines.append(f"-6 route add default via {p.gateway6} dev {p.ifname} metric {p.metric}")
    return lines


def _hosts_side(port_list):
    lines = ["link set lo up"]
    for p in port_list:
        if p.peer_ipv4:
            lines.append(f"addr add {p.peer_ipv4.with_prefixlen} dev {p.peer}")
        if p.peer_ipv6:
            lines.append(f"addr add {p.peer_ipv6.with_prefixlen} dev {p.peer} nodad")
        lines.append(f"link set {p.peer} up")
    return lines


def _ip_batch(lines):
    return proc.Started(["ip", "-batch", "-"], {"PATH": proc.UNIT_PATH}, "\n".join(lines) + "\n")


def _check(running):
    status, err = running.wait()
    if status != 0:
        raise WorldError(f"network set-up failed: {err.strip()}")


def write_config_files(world):
    """/etc/network/interfaces (and the template it is made from at boot) and the netplan files."""
    port_list = ports(world)
    header = "# The unit's Ethernet ports: " + ", ".join(
        f"{p.spec.get('port', p.ifname)} {p.ifname}" for p in port_list) + ".\nauto lo\niface lo inet loopback\n"
    template, interfaces = [header], [header]
    for p in port_list:
        stanza = _ifupdown_stanza(p)
        template.append(stanza.replace(f"\thwaddress ether {p.mac}\n", ""))
        interfaces.append(stanza)
        files.write(f"/etc/netplan/{p.ifname}.yaml", _netplan(p), 0o600)
    files.write("/etc/network/interfaces", "".join(interfaces))
    files.write("/etc/network/ifaces_template", "".join(template))


def _ifupdown_stanza(p):
    s = [f"\nauto {p.ifname}\n"]
    if p.spec.get("dhcp"):
        s.append(f"iface {p.ifname} inet dhcp\n")
    else:
        s.append(f"iface {p.ifname} inet static\n")
        if p.ipv4:
            s.append(f"\taddress {p.ipv4.ip}\n\tnetmask {p.ipv4.netmask}\n")
        if p.gateway:
            s.append(f"\tgateway {p.gateway}\n\tmetric {p.metric}\n")
    s.append(f"\tmtu {p.mtu}\n\thwaddress ether {p.mac}\n")
    if p.spec.get("dhcp6"):
        s.append(f"\niface {p.ifname} inet6 dhcp\n")
    elif p.ipv6:
        s.append(f"\niface {p.ifname} inet6 static\n\taddress {p.ipv6.ip}\n\tnetmask {p.ipv6.network.prefixlen}\n")
        if p.gateway6:
            s.append(f"\tgateway {p.gateway6}\n\tmetric {p.metric}\n")
    return "".join(s)


def _netplan(p):
    lines = ["network:", "  version: 2", "  renderer: networkd", "  ethernets:", f"    {p.ifname}:",
             f"      dhcp4: {'true' if p.spec.get('dhcp') else 'false'}",
             f"      dhcp6: {'true' if p.spec.get('dhcp6') else 'false'}"]
    addresses = [a for a in (None if p.spec.get("dhcp") else p.ipv4, None if p.spec.get("dhcp6") else p.ipv6) if a]
    if addresses:
        lines.append("      addresses:")
        lines.extend(f'        - "{a.with_prefixlen}"' for a in addresses)
    if p.gateway:
        lines.append(f"      gateway4: {p.gateway}")
    if p.gateway6:
        lines.append(f'      gateway6: "{p.gateway6}"')
    lines += [f"      macaddress: {p.mac.lower()}", f"      mtu: {p.mtu}"]
    return "\n".join(lines) + "\n"


def restart_ports():
    """Each port as the unit's start brings it: up when the interfaces file starts it ("auto"), else down, its
    settings applied by ifup as at any start of the port (the behaviour, not the recorder: nothing asked for it).
    Without an interfaces file (the boot program makes a new one) the ports stay as they are."""
    if not os.path.exists(INTERFACES):
        return
    import sys
    sys.path.insert(0, APPS_LIB)
    try:
        from ifaces import Interfaces
    finally:
        sys.path.remove(APPS_LIB)
    cfg = Interfaces(INTERFACES)
    for name in sorted(os.listdir("/sys/class/net")):
        if name.startswith("eth"):
            argv = [f"{BEHAVE}/ifup", name] if cfg.started(name) else ["ip", "link", "set", "dev", name, "down"]
            proc.Started(argv, {"PATH": proc.UNIT_PATH}, "").wait()
