"""The unit's service files (systemd/*.service beside sim/): their settings, and which one runs a program."""
import os


def folder(sim_dir):
    return os.path.join(os.path.dirname(sim_dir), "systemd")


def settings(path):
    """The file's KEY=VALUE lines as a dict (a key given twice: its last value, as systemd takes it)."""
    found = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            key, sep, value = line.strip().partition("=")
            if sep and not key.startswith(("#", ";")):
                found[key.strip()] = value.strip()
    return found


def running(sim_dir, program):
    """(path, settings) of the service file whose ExecStart= runs program; (None, {}) when none does."""
    try:
        names = sorted(n for n in os.listdir(folder(sim_dir)) if n.endswith(".service"))
    except OSError:
        names = []
    for name in names:
        path = os.path.join(folder(sim_dir), name)
        found = settings(path)
        if found.get("ExecStart", "").split()[:1] == [program]:
            return path, found
    return None, {}
