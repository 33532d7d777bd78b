"""Prints the SAS controller's firmware version: storcli.py show firmware (from storcli64's controller report)."""
import re
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import common  # noqa: E402

common.enter()
if sys.argv[1:] != ["show", "firmware"]:
    common.refuse("usage: storcli.py show firmware")
rc, out = common.run(["storcli64", "/c0", "show"])
match = re.search(r"^\s*FW Version\s*=\s*(\S.*?)\s*$", out, re.MULTILINE)
if rc != 0 or match is None:
    sys.exit(1)
print(match.group(1))
