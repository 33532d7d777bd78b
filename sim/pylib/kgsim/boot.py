"""The unit's boot: the steps and services listed in sim/boot.txt."""
import os
import select
import time

from . import proc

KINDS = ("step", "service", "notify", "console")
LOG_DIR = "/var/log/kgsim"
# The serial console: runs a console line's program on the terminal that stands in for /dev/ttyS0.
CONSOLE_SERVER = "/usr/lib/kgsim/behave/kgsim-console"
_READY_TIMEOUT = 10.0


def load(sim_dir):
    entries = []
    with open(os.path.join(sim_dir, "boot.txt"), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if words[0] not in KINDS or len(words) < 2 or not os.path.isabs(words[1]):
                raise ValueError(f"sim/boot.txt:{number}: expected KIND /PATH [ARG...], KIND one of {KINDS}")
            entries.append((words[0], words[1:]))
    return entries


def service_name(path):
    name = os.path.basename(path)
    return name[:-4] if name.endswith(".elf") else name


def note(name, text):
    with open(f"{LOG_DIR}/{name}.log", "a", encoding="utf-8") as f:
        f.write(f"kgsim: {text}\n")


def boot(sim_dir, env):
    """Runs the boot; returns {pid: name} of the services it left running."""
    services = {}
    for kind, argv in load(sim_dir):
        if not os.access(argv[0], os.X_OK):
            continue
        name = service_name(argv[0])
        log = os.open(f"{LOG_DIR}/{name}.log", os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_CLOEXEC, 0o644)
        devnull = os.open("/dev/null", os.O_RDONLY | os.O_CLOEXEC)
        sock = None
        try:
            run_env = env
            if kind == "notify":
                import socket
                path = f"/run/kgsim/notify-{name}"
                os.makedirs("/run/kgsim", exist_ok=True)
                sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM | socket.SOCK_CLOEXEC)
                sock.bind(path)
                run_env = dict(env, NOTIFY_SOCKET=path)
            run_argv = [CONSOLE_SERVER] + argv if kind == "console" else argv
            pid = proc.spawn(run_argv, run_env, stdin=devnull, stdout=log, stderr=log)
        finally:
            os.close(log)
            os.close(devnull)
        if kind == "step":
            _, status = os.waitpid(pid, 0)
            note("boot", f"step {name} ended with status {proc.exit_status(status)}")
            continue
        state = "started on the serial console" if kind == "console" else "started"
        if sock is not None:
            with sock:
                state = _wait_ready(sock, pid)
        note("boot", f"service {name} {state}")
        if not state.startswith("ended"):
            services[pid] = name
    return services


def _wait_ready(sock, pid):
    deadline = time.monotonic() + _READY_TIMEOUT
    while (left := deadline - time.monotonic()) > 0:
        if select.select([sock], [], [], min(left, 0.1))[0]:
            if b"READY=1" in sock.recv(4096).split(b"\n"):
                return "ready"
            continue
        done, status = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            return f"ended with status {proc.exit_status(status)} before it was ready"
    return "started (no READY=1 within 10 s)"


if __name__ == "__main__":
    # From inside a running unit (a test that wants its unit booted): python3 -m kgsim.boot SIM_DIR
    import sys
    boot(sys.argv[1], dict(os.environ))
