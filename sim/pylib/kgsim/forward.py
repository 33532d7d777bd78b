"""A started unit's REST service on the host: the relay kgsim-forward (sim/forward/) listens on the host's loopback
and connects inside the unit's network namespace, so a browser or curl on the host reaches https://127.0.0.1:PORT/
(the unit's management address, port 443). The listening socket is bound before the relay enters the unit's
network namespace (the socket stays on the host's loopback); every connection it opens afterwards is made inside
the unit. It ends with the unit."""
import os
import socket
import sys

from . import linux

UNIT_ADDRESS = ("192.168.0.1", 443)
RELAY = "/usr/lib/kgsim/forward"  # the relay's entry in the build's manifest


def start(unit_pid, port, manifest):
    """Starts the forwarder for the unit whose init is unit_pid; returns its pid, or None when the port is taken or
    the relay is not built."""
    relay = next((source for source, dest in manifest if dest == RELAY), None)
    if relay is None:
        sys.stderr.write(f"sim/unit: no forward from 127.0.0.1:{port} (kgsim-forward is not built)\n")
        return None
    try:
        listener = socket.create_server(("127.0.0.1", port), reuse_port=False)
    except OSError as e:
        sys.stderr.write(f"sim/unit: no forward from 127.0.0.1:{port} ({e.strerror})\n")
        return None
    netns = os.open(f"/proc/{unit_pid}/ns/net", os.O_RDONLY | os.O_CLOEXEC)
    unit_gone = os.pidfd_open(unit_pid)
    pid = os.fork()
    if pid:
        listener.close()
        os.close(netns)
        os.close(unit_gone)
        return pid
    try:
        os.setsid()
        devnull = os.open("/dev/null", os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(devnull, fd)
        linux.setns(netns, linux.CLONE_NEWNET)
        os.set_inheritable(listener.fileno(), True)
        os.set_inheritable(unit_gone, True)
        os.execv(relay, [relay, str(listener.fileno()), str(unit_gone), UNIT_ADDRESS[0], str(UNIT_ADDRESS[1])])
    finally:
        os._exit(127)
