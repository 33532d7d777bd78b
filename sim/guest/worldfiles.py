#!/usr/bin/python3 -IS
"""Writes the virtual machine's share of the unit's world under ROOT (the guest image's tree): the identity files,
the boot environment, the unit's folders, and /etc/kgvm/world.sh, the shell settings its init reads (the ports'
addresses, the SCSI devices scsi_debug presents and the by-path links the unit's udev makes for them).

usage: worldfiles.py ROOT [WORLD]
"""
import os
import shlex
import sys

SIM_DIR = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(SIM_DIR, "pylib"))

from kgsim import net, system, world  # noqa: E402
from kgsim.world import WorldError, checked, items  # noqa: E402


def _write(root, path, content, mode=0o644):
    full = os.path.join(root, path.lstrip("/"))
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8") as f:
        f.write(content)
    os.chmod(full, mode)


def _devices(w):
    """The tape drives (in the world's order) and the one changer; scsi_debug gives every device of a host the
    same inquiry data, so the drives share the first drive's and the changer sits on a host of its own."""
    tapes = [dict(d, label=label) for label, d in items(w["devices"]) if d.get("type") == "tape"]
    changers = [dict(d, label=label) for label, d in items(w["devices"]) if d.get("type") == "changer"]
    if not tapes or len(changers) > 1:
        raise WorldError("world: the virtual machine presents one or more tape drives and at most one changer")
    return tapes, changers[0] if changers else None


def shell_settings(w):
    lines = []

    def put(name, value):
        lines.append(f"{name}={shlex.quote(str(value))}")

    for p in net.ports(w):
        put(f"PORT_{p.ifname}", " ".join(str(x) for x in (p.mtu, p.ipv4 or "-", p.ipv6 or "-", p.mac)))
    put("PORTS", " ".join(p.ifname for p in net.ports(w)))
    put("BY_PATH", checked(w["sas"]["by_path"], r"[A-Za-z0-9.:_-]+", "sas by_path"))
    tapes, changer = _devices(w)
    word = r"[A-Za-z0-9._-]{1,16}"
    put("TAPE_VENDOR", checked(tapes[0]["vendor"], word, "tape vendor"))
    put("TAPE_MODEL", checked(tapes[0]["model"], word, "tape model"))
    put("TAPE_REV", checked(tapes[0]["rev"], r"[A-Za-z0-9]{1,4}", "tape rev"))
    put("TAPE_COUNT", len(tapes))
    # "host:channel:target:lun phy" of each device as the guest's kernel numbers them, and its world label.
    table = [f"0:0:{i}:0 {int(t['phy'])}" for i, t in enumerate(tapes)]
    labels = [f"{checked(t['label'], word, 'device label')}=0:0:{i}:0" for i, t in enumerate(tapes)]
    if changer:
        put("CHANGER_VENDOR", checked(changer["vendor"], word, "changer vendor"))
        put("CHANGER_MODEL", checked(changer["model"], word, "changer model"))
        put("CHANGER_REV", checked(changer["rev"], r"[A-Za-z0-9]{1,4}", "changer rev"))
        lun = int(changer["hctl"].split(":")[3])
        put("CHANGER_LUN", lun)
        table.append(f"1:0:0:{lun} {int(changer['phy'])}")
        labels.append(f"{checked(changer['label'], word, 'device label')}=1:0:0:{lun}")
    put("DEVICE_PHYS", " ".join(e.replace(" ", "=") for e in table))
    put("DEVICE_LABELS", " ".join(labels))
    return "".join(line + "\n" for line in lines)


def main(argv):
    if len(argv) not in (1, 2):
        sys.stderr.write(__doc__)
        return 2
    root = argv[0]
    try:
        w = world.load(SIM_DIR, argv[1] if len(argv) == 2 else None)
        for path, content in system.identity_files(w).items():
            _write(root, path, content)
        _write(root, system.BOOTENV, system.bootenv_text(w))
        for path, mode in system.FOLDERS:
            full = os.path.join(root, path.lstrip("/"))
            os.makedirs(full, exist_ok=True)
            os.chmod(full, mode)
        _write(root, "/etc/kgvm/world.sh", shell_settings(w))
    except WorldError as e:
        sys.stderr.write(f"worldfiles: {e}\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
