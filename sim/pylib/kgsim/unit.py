"""Inside a new unit: building it from the world, and its init (PID 1), which starts the command or the boot,
reaps every process and, when it ends, ends the unit. A started unit restarts with a new init in a new PID
namespace over the same mounts and network (remake)."""
import json
import os
import shutil
import signal
import time

from . import board, boot, fsroot, limits, linux, net, proc, ready, ssh, system


class Spec:
    """What a unit is made from; everything is read on the host before the unit exists."""

    def __init__(self, sim_dir, world, build_dir, share_dir=None):
        self.sim_dir = sim_dir
        self.world = world
        self.manifest = system.read_manifest(build_dir)
        self.host_dirs = [os.path.dirname(sim_dir), os.path.realpath(build_dir)]
        self.share_dir = share_dir and os.path.realpath(share_dir)

    def installs(self, dest):
        return any(d == dest for _, d in self.manifest)

    def standin_missing(self):
        return not any(dest == system.STANDIN for _, dest in self.manifest)


def make(spec):
    """Builds the unit around this process (PID 1 of the new namespaces)."""
    os.umask(0o022)
    world = spec.world
    # Host folders are opened in the unit's mount namespace (only its own mounts can be bound) before the
    # unit's trees cover them.
    held = fsroot.hold(spec.host_dirs)
    share_fd = spec.share_dir and os.open(spec.share_dir, os.O_PATH | os.O_DIRECTORY | os.O_CLOEXEC)
    network = net.Setup(world)
    steps = (
        ("file system", fsroot.build),
        ("host folders", lambda: fsroot.keep_visible(held)),
        ("folders", system.make_folders),
        ("network (unit side started)", network.start),
        ("fixture state", lambda: system.write_sim_state(world)),
        ("/proc fixtures", lambda: _proc_fixtures(world)),
        ("/sys", lambda: board.build_sys(world, spec.installs(board.CONFIGFS_EMULATOR))),
        ("/dev", lambda: board.build_dev(world)),
        ("identity", lambda: (system.write_identity(world), system.write_bootenv(world))),
        ("network (hosts side started)", network.hosts_side),
        ("accounts", lambda: system.make_admin_tree(system.write_accounts(world))),
        ("network files", lambda: net.write_config_files(world)),
        ("ssh server", ssh.prepare),
        ("stand-ins", lambda: system.install_standins(spec.sim_dir)),
        ("programs", lambda: system.install_programs(spec.manifest, spec.sim_dir)),
        ("configfs", lambda: spec.installs(board.CONFIGFS_EMULATOR)
         and board.start_configfs(world, proc.unit_environment(os.environ))),
        ("world files", lambda: system.write_world_files(world, spec.sim_dir)),
        ("share", lambda: share_fd and fsroot.bind_share(share_fd, f"{system.SIM_STATE}/share")),
        ("network (done)", network.finish),
    )
    timing = os.environ.get("KGSIM_TIMING") == "1"
    for name, step in steps:
        start = time.perf_counter()
        step()
        if timing:
            os.write(2, f"kgsim: {name}: {(time.perf_counter() - start) * 1000:.1f} ms\n".encode())
    linux.drop_bounding_caps((linux.CAP_SYS_TIME, linux.CAP_SYS_MODULE))
    os.chdir(system.APPS)


def _proc_fixtures(world):
    board.write_proc_fixtures(world)
    _bind_proc_fixtures()


def _bind_proc_fixtures():
    for name in ("cmdline", "mtd"):
        if os.path.exists(f"/proc/{name}"):  # procfs cannot get new files: /proc/mtd needs a kernel with MTD
            linux.bind(f"{board.PROC_FIXTURES}/{name}", f"/proc/{name}")


# What a restart leaves in /run: the simulation's own state (world, call log, fail markers, the stand-ins' state,
# the hosts' network namespace), which stands for the hardware and the world around the unit, not the unit's
# memory.
KEPT_IN_RUN = ("sim", "netns")
VOLATILE = ("/tmp", "/dev/shm")


def remake(sim_dir, env):
    """The unit as it comes back from a restart, built around this process (PID 1 of a new PID namespace in the
    unit's mount and network namespaces): what the unit keeps across a power cycle (/home, /etc, /var, /mnt, the
    flash and boot environment) stays; what lives in memory is gone (/run, /tmp, /dev/shm, the kernel target's
    configfs, every process). Host folders bound into those trees (the repository, the build, a test's share)
    stay where they are."""
    os.umask(0o022)
    with open(f"{system.SIM_STATE}/world.json", encoding="utf-8") as f:
        world = json.load(f)
    linux.umount("/proc", linux.MNT_DETACH)  # the ended PID namespace's, with the fixtures bound into it
    fsroot.mount_proc()
    _bind_proc_fixtures()
    mounts = _mount_points()
    for tree in VOLATILE:
        _empty(tree, mounts)
    _empty("/run", mounts, keep=tuple(f"/run/{name}" for name in KEPT_IN_RUN))
    system.make_folders(links=False)
    ssh.prepare_run()
    board.reset_configfs(world, proc.unit_environment(os.environ))
    net.restart_ports()
    os.chdir(system.APPS)


def _mount_points():
    with open("/proc/self/mountinfo", encoding="utf-8") as f:
        return {line.split()[4].encode().decode("unicode_escape") for line in f}


def _empty(folder, mounts, keep=()):
    """Removes what is in folder, but for the kept paths and the mount points in it (and the folders that lead to
    them)."""
    for entry in os.listdir(folder):
        path = f"{folder}/{entry}"
        if path in keep or path in mounts:
            continue
        if any(m.startswith(path + "/") for m in mounts):
            _empty(path, mounts)
        elif os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.unlink(path)


class Init:
    """PID 1 of the unit. Terminal signals reach the command directly (same process group), so init ignores
    them; SIGTERM and SIGHUP go to the command, or end a unit that has none."""

    def __init__(self, env):
        self.env = env
        # systemd's own defaults, which every program it starts outside a service (a command, the console) keeps.
        limits.apply(limits.DEFAULTS)
        self.command = None
        self.services = {}  # pid: boot.Service
        self.pending = []  # (monotonic time due, boot.Service): restarts the services' files ask for
        self.log_from = (None, 0)
        for sig in (signal.SIGINT, signal.SIGQUIT, signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU):
            signal.signal(sig, signal.SIG_IGN)
        for sig in (signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, self._on_stop)
        signal.signal(signal.SIGCHLD, lambda _sig, _frame: None)  # wakes the idle wait to reap orphans

    def _on_stop(self, sig, _frame):
        if self.command is not None:
            os.kill(self.command, sig)
            return
        os.kill(-1, signal.SIGTERM)
        os._exit(0)  # the kernel ends whatever is left of the unit

    def boot(self, sim_dir):
        self.log_from = ready.log_size()
        self.services = boot.boot(sim_dir, self.env)

    def report_ready(self, fd):
        """Writes to fd, from a child of init, "ready" once the booted unit is ready, or "starting" and what is
        still starting (kgsim.ready), and closes it; init goes on reaping meanwhile."""
        pid = os.fork()
        if pid == 0:
            status = 1
            try:
                names = {p: service.name for p, service in self.services.items()}
                why = ready.wait(names, self.log_from, self.env)
                os.write(fd, b"ready\n" if why is None else f"starting {why}\n".encode())
                status = 0
            finally:
                os._exit(status)
        os.close(fd)

    def run(self, argv):
        """Runs the command and returns its exit status (127: not found, 126: cannot be run)."""
        try:
            self.command = proc.spawn(argv, self.env)
        except FileNotFoundError:
            os.write(2, f"sim/unit: {argv[0]}: command not found in the unit\n".encode())
            return 127
        except OSError as e:
            os.write(2, f"sim/unit: {argv[0]}: {e.strerror}\n".encode())
            return 126
        return self.reap(until=self.command)

    def reap(self, until=None):
        while True:
            due = min((t for t, _ in self.pending), default=None)
            if due is not None and time.monotonic() >= due:
                self._restart_due()
                continue
            try:
                pid, status = os.waitpid(-1, 0 if due is None else os.WNOHANG)
            except ChildProcessError:
                pid = 0
                if due is None:
                    if until is not None:
                        return 0
                    signal.pause()
                    continue
            if pid == 0:  # a restart is due soon: look again in a moment
                time.sleep(max(0.0, min(0.05, due - time.monotonic())))
                continue
            if pid == until:
                return proc.exit_status(status)
            service = self.services.pop(pid, None)
            if service:
                boot.note(service.name, f"{service.name} ended with status {proc.exit_status(status)}")
                self._after_end(service, status)

    def _after_end(self, service, status):
        """Schedules the restart that the service's file asks for after this end, as systemd would: not while the
        unit is going down, and not beyond the start limit."""
        if not service.restarts_after(status) or os.path.exists(boot.STOPPING):
            return
        now = time.monotonic()
        if not service.within_start_limit(now):
            boot.note(service.name, f"start limit hit: {service.name} is not restarted (Restart={service.restart})")
            return
        boot.note(service.name, f"restarting {service.name} in {service.restart_sec:g} s (Restart={service.restart})")
        self.pending.append((now + service.restart_sec, service))

    def _restart_due(self):
        now = time.monotonic()
        due = [s for t, s in self.pending if t <= now]
        self.pending = [(t, s) for t, s in self.pending if t > now]
        for service in due:
            pid, state, ended = boot.start(service, self.env)
            boot.note("boot", f"service {service.name} {state} (restart)")
            if ended is None:
                self.services[pid] = service
            else:
                self._after_end(service, ended)
