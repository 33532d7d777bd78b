"""Prints "enabled" when the interface takes its addresses by DHCP: getdhcp.py FILE IFACE dhcp|dhcp6."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import common  # noqa: E402
from ifaces import Interfaces  # noqa: E402

common.enter()
if len(sys.argv) != 4 or sys.argv[3] not in ("dhcp", "dhcp6"):
    common.refuse("usage: getdhcp.py FILE IFACE dhcp|dhcp6")
method = Interfaces(sys.argv[1]).method(sys.argv[2], "inet" if sys.argv[3] == "dhcp" else "inet6")
print("enabled" if method in ("dhcp", "auto") else "disabled")
