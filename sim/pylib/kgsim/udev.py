"""The unit's udev, for events that are late: kgsim-plug does the kernel's part of a plug or unplug itself, and hands
udev's part of each node's event (its links made, or those still leading to it removed) here when the world makes
that event late or an earlier event of the node is still pending. A background process (started on the first such
event, ended once none is pending) runs the events of different nodes side by side and those of one node one after
the other in their order, as udev orders the events of one device; each waits its delay, then does its work.

Pending events are files /run/sim/udev/<seq>-<node> (their JSON: action, node, links, delay)."""
import fcntl
import json
import os
import threading
import time

from . import files

UDEV = "/run/sim/udev"
_SEQ = f"{UDEV}/seq.lock"          # the last sequence number, and the lock of the queue
_LINKS = f"{UDEV}/links.lock"      # one event at a time changes links
_RUNNING = f"{UDEV}/running.lock"  # held by the background process while it runs


def links(action, node, paths):
    """udev's work for one event of a node: "add" makes each link lead to it, "remove" removes those of the links
    that still lead to it (another node's link of the same name stays)."""
    os.makedirs(UDEV, exist_ok=True)
    with open(_LINKS, "w", encoding="utf-8") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        for path in paths:
            if action == "add":
                files.symlink(f"../../{node}", path)
            elif os.path.islink(path) and os.readlink(path) == f"../../{node}":
                os.unlink(path)


def _queue():
    try:
        return sorted(n for n in os.listdir(UDEV) if n[:1].isdigit())
    except FileNotFoundError:
        return []


def pending(node):
    """The events of a node that are not done, oldest first."""
    return [n for n in _queue() if n.partition("-")[2] == node]


def enqueue(event):
    """Queues one event and makes sure the background process runs."""
    os.makedirs(UDEV, exist_ok=True)
    with open(_SEQ, "a+", encoding="utf-8") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        f.seek(0)
        seq = int(f.read() or 0) + 1
        f.seek(0)
        f.truncate()
        f.write(str(seq))
        files.write(f"{UDEV}/{seq:012d}-{event['node']}", json.dumps(event))
    with open(_RUNNING, "a", encoding="utf-8") as running:
        try:
            fcntl.flock(running, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return  # it runs, and sees the event before it ends
    child = os.fork()
    if child != 0:
        os.waitpid(child, 0)
        return
    # The background process: a session of its own, nothing of the caller's output (a caller reading it would wait
    # for its end).
    os.setsid()
    if os.fork() != 0:
        os._exit(0)
    null = os.open("/dev/null", os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(null, fd)
    try:
        _serve()
    finally:
        os._exit(0)


def _run(name):
    try:
        with open(f"{UDEV}/{name}", encoding="utf-8") as f:
            event = json.load(f)
        time.sleep(event["delay"])
        links(event["action"], event["node"], event["links"])
    finally:
        try:
            os.unlink(f"{UDEV}/{name}")
        except FileNotFoundError:
            pass


def _serve():
    running = open(_RUNNING, "a", encoding="utf-8")  # noqa: SIM115 (held until the process ends)
    try:
        fcntl.flock(running, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        return  # another one started first
    workers = {}  # node -> the thread of its oldest pending event
    while True:
        for node in list(workers):
            if not workers[node].is_alive():
                del workers[node]  # its event's file is gone: the next one of its node may start
        queue = _queue()
        for name in queue:
            node = name.partition("-")[2]
            if node not in workers:
                workers[node] = threading.Thread(target=_run, args=(name,), daemon=True)
                workers[node].start()
        if not queue and not workers:
            # Ends only while nothing can be queued: an event queued after this look finds the lock free and starts
            # a new process.
            with open(_SEQ, "a+", encoding="utf-8") as f:
                fcntl.flock(f, fcntl.LOCK_EX)
                if not _queue():
                    running.close()
                    return
        time.sleep(0.02)
