"""A started unit's REST service on the host: the relay kgsim-forward (sim/forward/) listens on the host's loopback
and connects inside the unit's network namespace, so a browser or curl on the host reaches https://127.0.0.1:PORT/
(the unit's management address, port 443). The listening socket is bound before the relay enters the unit's
network namespace (the socket stays on the host's loopback); every connection it opens afterwards is made inside
the unit. It ends with the unit."""
import os
import socket

from . import linux

UNIT_ADDRESS = ("192.168.0.1", 443)
RELAY = "/usr/lib/kgsim/forward"  # the relay's entry in the build's manifest


class Refused(Exception):
    """The forward cannot be made: the unit is not started."""


def listen(port, manifest):
    """The host's listening socket for the forward; Refused says why there can be none."""
    if relay_of(manifest) is None:
        raise Refused(f"kgsim-forward is not built, so nothing can forward 127.0.0.1:{port} to the unit "
                      "(build the target kgsim_forward, or start with --https-port 0)")
    try:
        return socket.create_server(("127.0.0.1", port), reuse_port=False)
    except OSError as e:
        raise Refused(f"port 127.0.0.1:{port} is taken ({os.strerror(e.errno)}): another unit or program listens on it "
                      "(choose another with --https-port PORT, or 0 for no forward)") from e


def relay_of(manifest):
    return next((source for source, dest in manifest if dest == RELAY), None)


def start(unit_pid, listener, manifest):
    """Starts the forwarder on the listening socket for the unit whose holder is unit_pid (the network namespace
    stays the same through the unit's restarts); answers its pid."""
    relay = relay_of(manifest)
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
