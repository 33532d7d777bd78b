"""A started unit's REST service on the host: a forwarder that listens on the host's loopback and connects inside
the unit's network namespace, so a browser or curl on the host reaches https://127.0.0.1:PORT/ (the unit's
management address, port 443). It binds its listening socket before it enters the unit's network namespace (the
socket stays on the host's loopback); every connection it opens afterwards is made inside the unit. It ends with
the unit."""
import os
import select
import socket
import sys
import threading

from . import linux

UNIT_ADDRESS = ("192.168.0.1", 443)


def start(unit_pid, port):
    """Starts the forwarder for the unit whose init is unit_pid; returns its pid, or None when the port is taken."""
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
        _serve(listener, unit_gone)
    finally:
        os._exit(0)


def _serve(listener, unit_gone):
    while True:
        ready, _, _ = select.select([listener, unit_gone], [], [])
        if unit_gone in ready:
            return
        client, _ = listener.accept()
        threading.Thread(target=_pair, args=(client,), daemon=True).start()


def _pair(client):
    try:
        upstream = socket.create_connection(UNIT_ADDRESS, timeout=5)
    except OSError:
        client.close()
        return
    upstream.settimeout(None)
    # Each piece is passed on as it comes: with Nagle's algorithm a small piece would wait for the peer's delayed
    # acknowledgement (some 40 ms) on either side of the forward.
    for s in (client, upstream):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    with client, upstream:
        sockets = [client, upstream]
        while True:
            ready, _, _ = select.select(sockets, [], [])
            for s in ready:
                data = s.recv(65536)
                if not data:
                    return
                (upstream if s is client else client).sendall(data)
