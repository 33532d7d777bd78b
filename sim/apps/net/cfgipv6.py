"""IPv6 support of the unit: cfgipv6.py get | cfgipv6.py set enabled|disabled (kernel settings via sysctl)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import common  # noqa: E402

SWITCHES = ("net.ipv6.conf.all.disable_ipv6", "net.ipv6.conf.default.disable_ipv6")


def main():
    common.enter()
    if sys.argv[1:] == ["get"]:
        rc, out = common.run(["sysctl", "-n", SWITCHES[0]])
        if rc != 0:
            sys.exit(1)
        print("disabled" if out.strip() == "1" else "enabled")
        return
    if len(sys.argv) != 3 or sys.argv[1] != "set":
        common.refuse("usage: cfgipv6.py get | cfgipv6.py set enabled|disabled")
    disable = "0" if common.on_off(sys.argv[2]) else "1"
    for name in SWITCHES:
        if common.run(["sysctl", "-w", f"{name}={disable}"])[0] != 0:
            sys.exit(1)


main()
