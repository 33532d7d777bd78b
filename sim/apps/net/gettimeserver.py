"""Prints the network time servers of systemd-timesyncd, one a line: gettimeserver.py FILE (the NTP= line of the
file's [Time] section; nothing when it names none). Exit 1 when the file cannot be read."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import common  # noqa: E402

common.enter()
if len(sys.argv) != 2:
    common.refuse("usage: gettimeserver.py FILE")
try:
    with open(sys.argv[1], encoding="utf-8") as f:
        lines = f.read().splitlines()
except OSError as err:
    print(f"cannot read {sys.argv[1]}: {err.strerror}")
    sys.exit(1)
section, servers = None, []
for line in lines:
    stripped = line.strip()
    if stripped.startswith("["):
        section = stripped
    elif section == "[Time]":
        m = re.match(r"NTP\s*=(.*)", stripped)
        if m:
            servers = m.group(1).split()
for name in servers:
    print(name)
