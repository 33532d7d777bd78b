"""Flow control of a port: flowctl.py IFACE get | flowctl.py IFACE set auto|enabled|disabled.

The setting of every port is kept in the unit's state file STATE, one line "IFACE value" per port; a port without
a line negotiates ("auto").
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import common  # noqa: E402

STATE = "/etc/network/flowctl"
VALUES = ("auto", "enabled", "disabled")


def load():
    try:
        with open(STATE) as f:
            return dict(line.split(None, 1) for line in f.read().splitlines() if line.strip())
    except FileNotFoundError:
        return {}


def main():
    common.enter()
    if len(sys.argv) == 3 and sys.argv[2] == "get":
        print(load().get(sys.argv[1], "auto").strip())
        return
    if len(sys.argv) != 4 or sys.argv[2] != "set" or sys.argv[3].lower() not in VALUES:
        common.refuse("usage: flowctl.py IFACE get | flowctl.py IFACE set auto|enabled|disabled")
    with common.DirLock(STATE):
        state = load()
        state[sys.argv[1]] = sys.argv[3].lower()
        common.write_atomic(STATE, "".join(f"{k} {v}\n" for k, v in sorted(state.items())))


main()
