"""Sets one setting of an interface: setipparam.py FILE IFACE FIELD VALUE.

FILE is the interfaces file (lib/ifaces.py). The setting is written there and, when the interface exists, applied
to it at once, so that reading it back shows the new value. A refused value changes nothing (exit 2). A gateway is
applied before it is written: each port's default route has a metric of its own (lib/ifaces.py), so the gateways of
several ports live side by side; a gateway the kernel does not take changes nothing and fails (exit 1). A port that
is down has no routes: its gateway is written and applied when the port comes up.
"""
import ipaddress
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import common  # noqa: E402
from ifaces import Interfaces, gateway_metric  # noqa: E402


def ipv4(value):
    try:
        return str(ipaddress.IPv4Address(value))
    except ValueError:
        common.refuse(f"not an IPv4 address: {value!r}")


def netmask(value):
    try:
        return str(ipaddress.IPv4Network(f"0.0.0.0/{value}").netmask)
    except ValueError:
        common.refuse(f"not an IPv4 netmask: {value!r}")


def ipv6(value):
    try:
        return str(ipaddress.IPv6Address(value))
    except ValueError:
        common.refuse(f"not an IPv6 address: {value!r}")


def prefixlen(value):
    if not value.isdigit() or not 0 <= int(value) <= 128:
        common.refuse(f"not an IPv6 prefix length: {value!r}")
    return str(int(value))


def gateway(check):
    return lambda value: None if value.lower() == "none" else check(value)


def mtu(value):
    if not value.isdigit() or not 68 <= int(value) <= 9216:
        common.refuse(f"not an MTU: {value!r}")
    return str(int(value))


def hwaddress(value):
    parts = value.split(":")
    if len(parts) != 6 or not all(len(p) == 2 and all(c in "0123456789abcdefABCDEF" for c in p) for p in parts):
        common.refuse(f"not a hardware address: {value!r}")
    return value


def ip(*args):
    common.run(["ip", *args])


def has_link(ifname):
    return common.run(["ip", "link", "show", "dev", ifname])[0] == 0


def link_up(ifname):
    """True when the port is administratively up: only then can it carry routes."""
    out = common.run(["ip", "-o", "link", "show", "dev", ifname])[1]
    flags = out.split("<", 1)[1].split(">", 1)[0].split(",") if "<" in out else []
    return "UP" in flags


def route(family, *args):
    """One "ip route" change; False (the kernel's reason on standard error) when it is refused."""
    res = subprocess.run(["ip", family, "route", *args], capture_output=True, text=True)
    if res.returncode != 0:
        sys.stderr.write(res.stderr)
    return res.returncode == 0


def live_addresses(ifname, family):
    """The interface's global addresses as (address, prefix length)."""
    out = common.run(["ip", "-o", family, "addr", "show", "dev", ifname, "scope", "global"])[1]
    addrs = []
    for line in out.splitlines():
        words = line.split()
        if len(words) > 3 and "/" in words[3]:
            addr, plen = words[3].split("/")
            addrs.append((addr, int(plen)))
    return addrs


def apply_address(cfg, ifname, family):
    """Gives the interface the file's static address, when it does not have it already."""
    fam = "inet" if family == "-4" else "inet6"
    addr = cfg.option(ifname, fam, "address")
    if cfg.method(ifname, fam) != "static" or addr is None:
        return
    live = live_addresses(ifname, family)
    mask = cfg.option(ifname, fam, "netmask")
    if family == "-4":
        plen = ipaddress.IPv4Network(f"0.0.0.0/{mask}").prefixlen if mask else (live[0][1] if live else 24)
    else:
        plen = int(mask) if mask else (live[0][1] if live else 64)
    if live == [(ipaddress.ip_address(addr).compressed, plen)]:
        return
    ip(family, "addr", "flush", "dev", ifname, "scope", "global")
    if family == "-4":
        ip("addr", "add", f"{addr}/{plen}", "broadcast", "+", "dev", ifname)
    else:
        ip("-6", "addr", "add", f"{addr}/{plen}", "dev", ifname, "nodad")
    # The kernel drops the port's routes with its old address.
    gateway = cfg.option(ifname, fam, "gateway")
    if gateway is not None:
        route(family, "replace", "default", "via", gateway, "dev", ifname,
              "metric", cfg.option(ifname, fam, "metric") or gateway_metric(ifname))


def default_route_metrics(ifname, family):
    """The metrics of the port's default routes as the kernel lists them (IPv4 shows none for metric 0)."""
    out = common.run(["ip", "-o", family, "route", "show", "default", "dev", ifname])[1]
    metrics = []
    for line in out.splitlines():
        words = line.split()
        metrics.append(words[words.index("metric") + 1] if "metric" in words[:-1] else "0")
    return metrics


def apply_gateway(value, ifname, family, metric):
    """The port's default route becomes the one through value (none for None), as ifup makes it; False when the
    kernel refuses it, the routes then as they were."""
    if value is not None and not route(family, "replace", "default", "via", value, "dev", ifname,
                                       "metric", metric):
        return False
    ok = True
    for other in default_route_metrics(ifname, family):
        if value is None or other != metric:
            ok = route(family, "del", "default", "dev", ifname, "metric", other) and ok
    return ok


# field: (family of the stanza, option name or a special word, value check)
FIELDS = {
    "address": ("inet", "address", ipv4),
    "netmask": ("inet", "netmask", netmask),
    "gateway": ("inet", "gateway", gateway(ipv4)),
    "dhcp": ("inet", "METHOD", common.on_off),
    "address6": ("inet6", "address", None),
    "netmask6": ("inet6", "netmask", prefixlen),
    "gateway6": ("inet6", "gateway", gateway(ipv6)),
    "dhcp6": ("inet6", "METHOD", common.on_off),
    "admin": (None, "START", common.on_off),
    "mtu": ("inet", "mtu", mtu),
    "hwaddress": ("inet", "hwaddress", hwaddress),
}


def main():
    common.enter()
    if len(sys.argv) != 5 or sys.argv[3] not in FIELDS:
        common.refuse("usage: setipparam.py FILE IFACE FIELD VALUE")
    path, ifname, field, value = sys.argv[1:]
    family, option, check = FIELDS[field]
    prefix = None
    if field == "address6":
        addr, _, prefix = value.partition("/")
        value, prefix = ipv6(addr), (prefixlen(prefix) if prefix else None)
    else:
        value = check(value)

    with common.DirLock(path):
        cfg = Interfaces(path)
        if option == "START":
            cfg.set_started(ifname, value)
        elif option == "METHOD":
            cfg.set_method(ifname, family, "dhcp" if value else "static")
        else:
            cfg.set_option(ifname, family, option, f"ether {value}" if field == "hwaddress" else value)
            if prefix is not None:
                cfg.set_option(ifname, family, "netmask", prefix)
            if field in ("gateway", "gateway6"):
                cfg.set_option(ifname, family, "metric", None if value is None else gateway_metric(ifname))

        # A gateway is written only once the port has it (or is down and takes it when it comes up).
        if field in ("gateway", "gateway6"):
            if has_link(ifname) and link_up(ifname) and \
                    not apply_gateway(value, ifname, "-4" if field == "gateway" else "-6", gateway_metric(ifname)):
                print(f"setipparam.py: {ifname} did not take the gateway {value}", file=sys.stderr)
                sys.exit(1)
            cfg.save()
            return
        cfg.save()

        if not has_link(ifname):
            return
        if field in ("address", "netmask"):
            apply_address(cfg, ifname, "-4")
        elif field in ("address6", "netmask6"):
            apply_address(cfg, ifname, "-6")
        elif field == "mtu":
            ip("link", "set", "dev", ifname, "mtu", value)
        elif field == "hwaddress":
            ip("link", "set", "dev", ifname, "address", value)
        elif field == "admin":
            ip("link", "set", "dev", ifname, "up" if value else "down")


main()
