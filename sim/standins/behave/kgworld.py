"""What the stand-ins' behaviours share: the unit's world, their state, fail markers and the SCSI devices.

The world is /run/sim/world.json (the description the unit was made from; a test may edit it). State a
behaviour changes (sysctl values, service states, time zone ...) lives in /run/sim/state/<name>.json, made from
the world on first use and changed under a lock.
"""
import fcntl
import json
import os
import re
import sys

SIM = "/run/sim"


def world():
    with open(f"{SIM}/world.json", encoding="utf-8") as f:
        return json.load(f)


def failing(*names):
    """True when a fail marker /run/sim/fail/<name> exists for one of the names (the finer ones a behaviour
    documents, such as systemctl.restart.vexo_gui.service)."""
    return any(os.path.exists(f"{SIM}/fail/{n}") for n in names if "/" not in n)


def die(message, status=1):
    sys.stderr.write(message + "\n")
    sys.exit(status)


class State:
    """A behaviour's state file, read and written under an exclusive lock: with State("x", init) as s: ..."""

    def __init__(self, name, initial):
        self.path = f"{SIM}/state/{name}.json"
        self.initial = initial

    def __enter__(self):
        self.fd = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
        fcntl.flock(self.fd, fcntl.LOCK_EX)
        raw = os.read(self.fd, 1 << 20)
        self.data = json.loads(raw) if raw else self.initial()
        self.before = json.dumps(self.data, sort_keys=True)
        return self.data

    def __exit__(self, *exc):
        try:
            if exc[0] is None and json.dumps(self.data, sort_keys=True) != self.before:
                text = json.dumps(self.data, indent=1).encode()
                os.lseek(self.fd, 0, os.SEEK_SET)
                os.ftruncate(self.fd, 0)
                os.write(self.fd, text)
        finally:
            os.close(self.fd)


def devices():
    """The world's SCSI devices with the names of their nodes (st0, nst0, sg0, sdb)."""
    out = []
    for label, dev in (world().get("devices") or {}).items():
        if dev is None:
            continue
        d = dict(dev, label=label)
        d["nodes"] = {f"sg{dev['sg']}"}
        if dev["type"] == "tape":
            d["nodes"] |= {f"st{dev['st']}", f"nst{dev['st']}"}
        if dev["type"] == "disk":
            d["nodes"].add(dev["disk"])
        out.append(d)
    return out


def device(path):
    """The device a node path (/dev/sg1, /dev/nst0 ...) names, or None."""
    name = os.path.basename(os.path.realpath(path)) if path.startswith("/dev/") else None
    for d in devices():
        if name in d["nodes"]:
            return d
    return None


def inquiry_line(dev):
    """The device line sg3_utils tools print first."""
    return f"    {dev['vendor']:<8}  {dev['model']:<16}  {dev['rev']:<4}"


def operands(args):
    """Arguments that are not options."""
    return [a for a in args if not a.startswith("-")]


def option(args, short, long_name):
    """The value of -x VALUE, -xVALUE, --long=VALUE or an unambiguous --lo=VALUE, else None."""
    for i, a in enumerate(args):
        if a == short and i + 1 < len(args):
            return args[i + 1]
        if a.startswith(short) and len(a) > len(short) and not a.startswith("--"):
            return a[len(short):]
        m = re.fullmatch(r"--([a-z_-]+)=(.*)", a, re.S)
        if m and long_name.startswith(m.group(1)):
            return m.group(2)
    return None
