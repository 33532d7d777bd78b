"""A started unit's life on the host: its holder, which outlives the unit's restarts.

The holder is a host process in the unit's mount, network, UTS and IPC namespaces. Each start of the unit is a
new PID namespace whose init (PID 1) the holder forks: the first builds the unit from the world, later ones take
it as a restart leaves it (unit.remake) and boot it again. When the init ends because a program in the unit
asked for a restart (reboot(2) in a PID namespace ends its init as if by SIGHUP), the holder starts the next one;
when it ends otherwise (power-off ends it as if by SIGINT, or `sim/unit stop`), the unit is gone.

The holder keeps `boot.json` in the unit's state folder on the host: {"init": pid, "boot": n, "up": bool,
"ready": null, true or a text}, the init that `exec` and `console` join, whether its boot is done, and then whether
the unit is ready for its users or what is still starting (kgsim.ready)."""
import json
import os
import select
import signal
import sys
import time

from . import linux

BOOT_STATE = "boot.json"
RESTARTABLE = "/run/sim/restartable"  # in the unit: programs asking for a restart or power-off are obeyed
POWER = "/usr/lib/kgsim/behave/kgsim-power"  # in the unit: restarts it or powers it off


class Holder:
    def __init__(self, spec, env, sim_dir, state_fd):
        self.spec = spec
        self.env = env
        self.sim_dir = sim_dir
        self.state_fd = state_fd
        self.init = 0
        self.stopping = False
        self.abandoned = False  # its start command ended before the unit was ready
        # Taken before the unit's /proc covers the host's: the holder's own PID namespace, which each start's
        # new namespace is made from.
        self.own_pid_ns = os.open("/proc/self/ns/pid", os.O_RDONLY | os.O_CLOEXEC)
        self.own = os.pidfd_open(os.getpid())  # tells each init whether the holder has ended before it could see
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            signal.signal(sig, self._on_stop)

    def _on_stop(self, _sig, _frame):
        self.stopping = True
        if self.init:
            try:
                os.kill(self.init, signal.SIGTERM)
            except ProcessLookupError:
                pass

    def run(self, ready_w):
        """Starts the unit and restarts it for as long as it asks; answers the status to end with. ready_w gets
        the line "up" once the first boot is done (or "no"), then "ready" or "starting" and what is still
        starting."""
        self.ready_w = ready_w
        boot = 0
        while True:
            boot += 1
            started = time.monotonic()
            up_r = self._start_init(first=boot == 1)
            self._write_state(boot, up=False)
            with os.fdopen(up_r, "rb") as f:
                up = f.readline() == b"up\n"
                self._tell(b"up\n" if up else b"no\n")
                if up:
                    self._write_state(boot, up=True)
                    sys.stderr.write(f"kgsim: boot {boot} took {time.monotonic() - started:.1f} s\n")
                    sys.stderr.flush()
                    line = f.readline() or b"starting the unit ended before it was ready\n"
                    ready = True if line == b"ready\n" else line.decode(errors="replace")[len("starting "):].strip()
                    self._write_state(boot, up=True, ready=ready)
                    state = "ready" if ready is True else f"still starting: {ready}"
                    sys.stderr.write(f"kgsim: boot {boot} {state} after {time.monotonic() - started:.1f} s\n")
                    sys.stderr.flush()
                    self._tell(line)
            if self.ready_w is not None:
                os.close(self.ready_w)
                self.ready_w = None
            _, status = os.waitpid(self.init, 0)
            self.init = 0
            if self.stopping or not up:
                return 0
            if os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGHUP:
                sys.stderr.write(f"kgsim: the unit restarts (boot {boot} ended by reboot(2))\n")
                continue
            why = ("was powered off" if os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGINT
                   else f"ended (its init's status {status})")
            sys.stderr.write(f"kgsim: the unit {why}\n")
            return 0

    def _start_init(self, first):
        """Forks the init of a new PID namespace; answers the pipe its boot says "up" on."""
        linux.setns(self.own_pid_ns, linux.CLONE_NEWPID)  # children in the holder's own namespace again...
        linux.unshare(linux.CLONE_NEWPID)                 # ...then in a new one, whose PID 1 comes next
        up_r, up_w = os.pipe()
        pid = os.fork()
        if pid == 0:
            status = 125
            try:
                # The unit never outlives its holder, however the holder ends (stop's SIGKILL after 5 s too).
                linux.set_parent_death_signal(signal.SIGKILL)
                if select.select([self.own], [], [], 0)[0]:
                    return
                for fd in (up_r, self.own_pid_ns, self.state_fd, self.ready_w, self.own):
                    if fd is not None:
                        os.close(fd)
                status = self._init_life(first, up_w)
            except BaseException as e:
                sys.stderr.write(f"sim/unit: cannot make the unit: {e}\n")
            finally:
                sys.stdout.flush()
                sys.stderr.flush()
                os._exit(status)
        os.close(up_w)
        self.init = pid
        if self.stopping:
            os.kill(pid, signal.SIGTERM)
        return up_r

    def _init_life(self, first, up_w):
        from . import files, unit
        if first:
            unit.make(self.spec)
        else:
            unit.remake(self.sim_dir, self.env)
        files.write(RESTARTABLE, b"")
        init = unit.Init(self.env)
        init.boot(self.sim_dir)
        os.write(up_w, b"up\n")
        init.report_ready(up_w)
        return init.reap()

    def _tell(self, line):
        if self.ready_w is None:
            return
        try:
            os.write(self.ready_w, line)
        except BrokenPipeError:
            # The start command is gone before the unit was ready (killed): nobody knows of the unit, which ends.
            os.close(self.ready_w)
            self.ready_w = None
            self.abandoned = True
            self._on_stop(signal.SIGTERM, None)

    def _write_state(self, boot, up, ready=None):
        text = json.dumps({"init": self.init, "boot": boot, "up": up, "ready": ready}).encode()
        fd = os.open(BOOT_STATE + ".new", os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o644,
                     dir_fd=self.state_fd)
        try:
            os.write(fd, text)
        finally:
            os.close(fd)
        os.rename(BOOT_STATE + ".new", BOOT_STATE, src_dir_fd=self.state_fd, dst_dir_fd=self.state_fd)


def read_state(state_dir):
    try:
        with open(os.path.join(state_dir, BOOT_STATE), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def wait_up(state_dir, holder_alive, after_boot=0, limit=180.0, ready=False):
    """The boot state once a boot after after_boot is done (with ready: once it is also known whether the unit is
    ready); None when the unit ended or took too long."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline and holder_alive():
        state = read_state(state_dir)
        if state and state["boot"] > after_boot and state["up"] and (not ready or state.get("ready") is not None):
            return state
        select.select([], [], [], 0.05)
    return None
