"""Units and machines that end with the process that started them (`--end-with PID`; the tests' fixtures pass
their own process). A watcher of its own, outside the unit or machine, holds a pidfd of that process and one of the
process the unit or machine lives in (a started unit's holder, a machine's QEMU, the run itself): when the starter
ends first, however it ends (an exit, a crash, SIGKILL), the watcher ends the unit or machine as `stop` does and
removes its state folder; when the unit or machine ends first, the watcher goes with it."""
import json
import os
import re
import select
import signal

from . import proc, statedir
from .statedir import UsageError


def killed_at(point):
    """For the tests of what ends with its starter: with KGSIM_KILL_AT=POINT in its environment, a start command ends
    by SIGKILL at that point, as a kill from outside at that moment would end it."""
    if os.environ.get("KGSIM_KILL_AT") == point:
        os.kill(os.getpid(), signal.SIGKILL)


class Gone(Exception):
    """The process that --end-with names has ended already: nothing is made for it."""


def open_starter(opts):
    """The pidfd of the process `--end-with PID` names, or None without the option. Opened before anything is made,
    while that process waits for this command, so a later process with the same number is never taken for it."""
    text = opts.get("--end-with")
    if text is None:
        return None
    if not re.fullmatch(r"[1-9][0-9]{0,9}", text):
        raise UsageError("--end-with takes a process id")
    try:
        return os.pidfd_open(int(text))
    except ProcessLookupError:
        raise Gone(f"--end-with {text}: no process {text} is running") from None


def end_with(starter, pid, state_dir=None, entries=()):
    """Starts the watcher of pid for the starter (a pidfd of open_starter; None: nothing to watch) and returns: the
    watcher is detached from the caller and holds none of its descriptors but the two pidfds."""
    if starter is None:
        return
    try:
        target = os.pidfd_open(pid)
    except ProcessLookupError:
        return  # ended already: nothing is left to end
    if _detached_watcher((starter, target)):
        os.close(target)
        return
    _watch(starter, target, pid, state_dir, entries)


def start_watched(starter, start, state_dir=None, entries=()):
    """Runs start() in the watcher of what it starts, so that what it starts is watched from its first moment, however
    early the caller ends (a start command killed while it waits for start(), or just after). start() answers the
    pid to watch (None: nothing started) and a value for the caller (JSON), which this answers; None when the watcher
    ended without one. Without a starter, start() runs here."""
    if starter is None:
        return start()[1]
    answer_r, answer_w = os.pipe()
    if _detached_watcher((starter, answer_w)):
        os.close(answer_w)
        with os.fdopen(answer_r, "rb") as f:
            text = f.read()
        try:
            return json.loads(text)
        except ValueError:
            return None
    try:
        pid, value = start()
        os.write(answer_w, json.dumps(value).encode())
        os.close(answer_w)
        target = None if pid is None else os.pidfd_open(pid)
    except BaseException:
        os._exit(1)
    if target is None:
        os._exit(0)
    _watch(starter, target, pid, state_dir, entries)


def _detached_watcher(keep):
    """Forks the watcher, detached from the caller (a grandchild in a session of its own, its standard streams
    /dev/null, holding none of the caller's descriptors but those of `keep`). Answers True in the
    caller, once the watcher runs; False in the watcher, which must end by _watch or os._exit."""
    child = os.fork()
    if child:
        os.waitpid(child, 0)
        return True
    try:
        os.setsid()
        if os.fork():  # the watcher is a grandchild, which the caller need not wait for
            os._exit(0)
        devnull = os.open("/dev/null", os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(devnull, fd)
        proc.close_other_fds(keep)
        return False
    except BaseException:
        os._exit(1)


def _watch(starter, target, pid, state_dir, entries):
    """The watcher's life: when the starter ends first, ends the process of `target` and removes its state."""
    status = 1
    try:
        ready = select.select([starter, target], [], [])[0]
        if target not in ready:
            statedir.end_process(target)
            if state_dir and _still_of(state_dir, pid):
                statedir.remove_state(state_dir, entries)
        status = 0
    finally:
        os._exit(status)


def _still_of(state_dir, pid):
    """Whether the state folder is still that of the ended process: it names that process, or none (the unit never
    came up)."""
    try:
        with open(os.path.join(state_dir, "info.json"), encoding="utf-8") as f:
            return json.load(f).get("pid") == pid
    except FileNotFoundError:
        return True
    except (OSError, ValueError):
        return False
