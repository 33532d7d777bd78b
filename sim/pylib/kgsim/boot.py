"""The unit's boot: the steps and services listed in sim/boot.txt."""
import os
import select
import signal
import time

from . import limits, proc, servicefile

KINDS = ("step", "service", "notify", "console")
LOG_DIR = "/var/log/kgsim"
RUN_DIR = "/run/kgsim"
# Made by kgsim-power before it asks every process to end: the unit is going down, and nothing is restarted.
STOPPING = f"{RUN_DIR}/stopping"
# The serial console: runs a console line's program on the terminal that stands in for /dev/ttyS0.
CONSOLE_SERVER = "/usr/lib/kgsim/behave/kgsim-console"
# How long a notify service is waited for (systemd gives 90 s): room for a slow build, such as the sanitizers'.
_READY_TIMEOUT = 30.0
_CLEAN_SIGNALS = (signal.SIGHUP, signal.SIGINT, signal.SIGTERM, signal.SIGPIPE)
_START_LIMIT_BURST, _START_LIMIT_INTERVAL = 5, 10.0  # systemd's defaults: 5 starts within 10 s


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


class Service:
    """A program the boot left running, and what its service file says to do when it ends."""

    def __init__(self, kind, argv, sim_dir):
        self.kind, self.argv, self.name = kind, argv, service_name(argv[0])
        _, settings = servicefile.running(sim_dir, argv[0])
        self.restart, self.restart_sec = restart_policy(settings)
        # Its resource limits, as systemd gives them, at every start; a Limit* line that cannot be read is noted.
        self.limits, self.limit_problems = limits.parse(settings)
        self.starts = []  # monotonic times of its starts, for the start limit

    def restarts_after(self, wait_status):
        """Whether an end with this wait status calls for a restart (systemd's Restart=, its clean exits being
        status 0 and the signals HUP, INT, TERM and PIPE)."""
        signalled = os.WIFSIGNALED(wait_status)
        unclean_signal = signalled and os.WTERMSIG(wait_status) not in _CLEAN_SIGNALS
        clean = not unclean_signal and (signalled or os.waitstatus_to_exitcode(wait_status) == 0)
        return {"always": True, "on-success": clean, "on-failure": not clean, "on-abnormal": unclean_signal,
                "on-abort": unclean_signal}.get(self.restart, False)

    def within_start_limit(self, now):
        """False once it has started as often as systemd's default start limit allows within its interval."""
        self.starts = [t for t in self.starts if now - t < _START_LIMIT_INTERVAL]
        return len(self.starts) < _START_LIMIT_BURST


def restart_policy(settings):
    """Restart= and RestartSec= of a service file's settings: ("no", 0.1), systemd's defaults, when it gives
    none."""
    return settings.get("Restart", "no"), _seconds(settings.get("RestartSec", "100ms"))


def _seconds(text):
    for suffix, scale in (("ms", 0.001), ("min", 60.0), ("s", 1.0)):
        if text.endswith(suffix):
            return float(text[:-len(suffix)]) * scale
    return float(text)


def start(service, env):
    """Starts the service (a notify service waited for until it is ready, at most 30 s); answers its pid, how it
    started (for the boot log) and, when it ended before it was ready, its wait status (else None)."""
    kind, argv, name = service.kind, service.argv, service.name
    service.starts.append(time.monotonic())
    for problem in service.limit_problems:
        note(name, f"{name}'s service file: {problem} (ignored, as systemd ignores it)")
    log = os.open(f"{LOG_DIR}/{name}.log", os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_CLOEXEC, 0o644)
    devnull = os.open("/dev/null", os.O_RDONLY | os.O_CLOEXEC)
    sock = None
    try:
        run_env = env
        if kind == "notify":
            import socket
            path = f"{RUN_DIR}/notify-{name}"
            os.makedirs(RUN_DIR, exist_ok=True)
            if os.path.exists(path):
                os.unlink(path)  # an earlier start's
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM | socket.SOCK_CLOEXEC)
            sock.bind(path)
            run_env = dict(env, NOTIFY_SOCKET=path)
        run_argv = [CONSOLE_SERVER] + argv if kind == "console" else argv
        pid = proc.spawn(run_argv, run_env, stdin=devnull, stdout=log, stderr=log, limits=service.limits)
    finally:
        os.close(log)
        os.close(devnull)
    state, status = ("started on the serial console" if kind == "console" else "started"), None
    if sock is not None:
        with sock:
            state, status = _wait_ready(sock, pid)
    return pid, state, status


def boot(sim_dir, env):
    """Runs the boot; returns {pid: Service} of the services it left running."""
    services = {}
    for kind, argv in load(sim_dir):
        if not os.access(argv[0], os.X_OK):
            continue
        service = Service(kind, argv, sim_dir)
        pid, state, _ = start(service, env)
        if kind == "step":
            _, status = os.waitpid(pid, 0)
            note("boot", f"step {service.name} ended with status {proc.exit_status(status)}")
            continue
        note("boot", f"service {service.name} {state}")
        if not state.startswith("ended"):
            services[pid] = service
    return services


def _wait_ready(sock, pid):
    deadline = time.monotonic() + _READY_TIMEOUT
    while (left := deadline - time.monotonic()) > 0:
        if select.select([sock], [], [], min(left, 0.1))[0]:
            if b"READY=1" in sock.recv(4096).split(b"\n"):
                return "ready", None
            continue
        done, status = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            return f"ended with status {proc.exit_status(status)} before it was ready", status
    return f"started (no READY=1 within {_READY_TIMEOUT:.0f} s)", None


if __name__ == "__main__":
    # From inside a running unit (a test that wants its unit booted): python3 -m kgsim.boot SIM_DIR
    import sys
    boot(sys.argv[1], dict(os.environ))
