"""The option parser of sim/unit and sim/vm, and the state folder of a started unit or machine, whose info.json
names the process that runs it."""
import json
import os
import select
import signal


class UsageError(Exception):
    pass


def parse(args, flags, valued):
    """(options, the rest): options before "--" or the first word that is no option."""
    opts, i = {}, 0
    while i < len(args):
        a = args[i]
        if a == "--":
            return opts, args[i + 1:]
        if a in flags:
            opts[a] = True
        elif a in valued:
            if i + 1 >= len(args):
                raise UsageError(f"{a} needs a value")
            opts[a] = args[i + 1]
            i += 1
        elif a.startswith("--") and a.split("=", 1)[0] in valued:
            key, value = a.split("=", 1)
            opts[key] = value
        elif a.startswith("-"):
            raise UsageError(f"unknown option {a}")
        else:
            return opts, args[i:]
        i += 1
    return opts, []


def start_time(pid):
    """The process's start time (which tells it from a later process with the same pid); None once it ended."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None
    return None if fields[0] in ("Z", "X") else fields[19]


def running(state_dir):
    """The info of the state folder when its process is running, else None."""
    try:
        with open(os.path.join(state_dir, "info.json"), encoding="utf-8") as f:
            info = json.load(f)
    except (OSError, ValueError):
        return None
    return info if start_time(info["pid"]) == info["start_time"] else None


def remove_state(state_dir, entries):
    for entry in entries:
        try:
            os.unlink(os.path.join(state_dir, entry))
        except FileNotFoundError:
            pass
    try:
        os.rmdir(state_dir)
    except OSError:
        pass


def end(info):
    """Ends the process the info names: SIGTERM, then after 5 s SIGKILL; returns once it is gone."""
    try:
        pidfd = os.pidfd_open(info["pid"])
    except ProcessLookupError:
        return
    try:
        if start_time(info["pid"]) == info["start_time"]:  # the pidfd is that process's, not a later one's
            end_process(pidfd)
    finally:
        os.close(pidfd)


def end_process(pidfd):
    """Ends the process of the pidfd as `stop` does: SIGTERM, then after 5 s SIGKILL; returns once it has ended."""
    for sig, wait in ((signal.SIGTERM, 5), (signal.SIGKILL, None)):
        try:
            signal.pidfd_send_signal(pidfd, sig)
        except ProcessLookupError:
            return
        if select.select([pidfd], [], [], wait)[0]:
            return
