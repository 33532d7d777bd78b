"""sim/unit console: this terminal attached to a started unit's serial console (served in the unit by
kgsim-console at /run/kgsim/console.sock). The session on the console runs on whether anybody is attached or not;
detaching leaves it as it is. Through a restart of the unit the terminal stays attached, as to a serial line."""
import os
import select
import socket
import sys
import termios
import time
import tty

SOCKET = "/run/kgsim/console.sock"
DETACH = b"\x1d"          # Ctrl-]
DETACH_NAME = "Ctrl-]"
QUIET = 0.5               # with input from a file or pipe: detach once its end is sent and the console is quiet


def _connect(unit_alive, wait):
    """A connection to the console; None when the unit ended (or, without wait, when nothing serves it)."""
    while True:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM | socket.SOCK_CLOEXEC)
        try:
            s.connect(SOCKET)
            return s
        except OSError:
            s.close()
        if not wait or not unit_alive():
            return None
        time.sleep(0.1)


def attach(name, unit_alive):
    conn = _connect(unit_alive, wait=False)
    if conn is None:
        sys.stderr.write(f"sim/unit: unit {name!r} has no serial console (cmdpost is not built, or the boot has not "
                         "reached it: see /var/log/kgsim/boot.log in the unit)\n")
        return 1
    interactive = os.isatty(0)
    saved = termios.tcgetattr(0) if interactive else None
    sys.stderr.write(f"sim/unit: attached to the serial console of unit {name!r}"
                     + (f"; {DETACH_NAME} detaches" if interactive else "") + "\r\n")
    sys.stderr.flush()
    if interactive:
        tty.setraw(0)
    try:
        return _relay(conn, interactive, unit_alive)
    finally:
        if saved is not None:
            termios.tcsetattr(0, termios.TCSADRAIN, saved)


def _relay(conn, interactive, unit_alive):
    stdin_open = True
    last_output = time.monotonic()
    while True:
        fds = [conn] + ([0] if stdin_open else [])
        ready = select.select(fds, [], [], QUIET / 5)[0]
        if conn in ready:
            try:
                data = conn.recv(65536)
            except OSError:
                data = b""
            if data:
                os.write(1, data)
                last_output = time.monotonic()
            else:  # the console went away: the unit restarts (attach again once it is back) or has ended
                conn.close()
                conn = _connect(unit_alive, wait=True)
                if conn is None:
                    os.write(2, b"\r\nsim/unit: the unit has ended\r\n")
                    return 0
                continue
        if 0 in ready:
            data = os.read(0, 4096)
            if not data:
                stdin_open = False
                last_output = time.monotonic()
            elif interactive and DETACH in data:
                conn.sendall(data[:data.index(DETACH)])
                os.write(2, b"\r\nsim/unit: detached (the console session keeps running)\r\n")
                return 0
            else:
                conn.sendall(data)
        if not stdin_open and time.monotonic() - last_output >= QUIET:
            return 0
