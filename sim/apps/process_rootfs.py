"""Changes the root file system between its release and engineering forms: process_rootfs.py release|engineering.

In the simulated unit it changes nothing: the call is recorded (lib/common.sh) and the word checked (exit 2 for
any other)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import common  # noqa: E402

common.enter()
if len(sys.argv) != 2 or sys.argv[1] not in ("release", "engineering"):
    common.refuse("usage: process_rootfs.py release|engineering")
