"""Prints "enabled" when the interface is started at boot: getupdowndis.py FILE IFACE."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import common  # noqa: E402
from ifaces import Interfaces  # noqa: E402

common.enter()
if len(sys.argv) != 3:
    common.refuse("usage: getupdowndis.py FILE IFACE")
print("enabled" if Interfaces(sys.argv[1]).started(sys.argv[2]) else "disabled")
