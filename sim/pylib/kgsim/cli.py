"""The commands of sim/unit (see sim/README.md)."""
import json
import os
import re
import select
import signal
import sys
import time

from . import forward, lease, limits, linux, proc, started, statedir, system
from .statedir import UsageError
from .world import WorldError

USAGE = """usage:
  sim/unit run [--build DIR] [--world FILE] [--share HOSTDIR] [--boot] [--end-with PID] -- COMMAND...
  sim/unit start [--name N] [--build DIR] [--world FILE] [--https-port PORT] [--end-with PID]
  sim/unit exec [--name N] -- COMMAND...
  sim/unit console [--name N]   (attaches to the unit's serial console; Ctrl-] detaches)
  sim/unit reboot [--name N]    (restarts it as a reboot in the unit does, and waits for its boot)
  sim/unit stop [--name N]
  sim/unit status
  sim/unit check            (0 when units can be made here, 77 when not)
--end-with PID: the unit ends when process PID ends (tests tie the units they start to themselves)
"""
SIM_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
STATE_ROOT = "/run/kgsim"
EXIT_SKIP = 77     # ctest's "skipped"
EXIT_NO_UNIT = 125  # the unit could not be made
_FLAGS = {"--boot"}
_VALUED = {"--build", "--world", "--share", "--name", "--https-port", "--end-with"}


def main(args):
    if not args or args[0] in ("-h", "--help", "help"):
        sys.stdout.write(USAGE)
        return 0 if args else 2
    command, rest = args[0], args[1:]
    handler = {"run": cmd_run, "start": cmd_start, "exec": cmd_exec, "console": cmd_console,
               "reboot": cmd_reboot, "stop": cmd_stop, "status": cmd_status, "check": cmd_check}.get(command)
    try:
        if handler is None:
            raise UsageError(f"unknown command {command!r}")
        return handler(*_parse(rest))
    except UsageError as e:
        sys.stderr.write(f"sim/unit: {e}\n{USAGE}")
        return 2
    except WorldError as e:
        sys.stderr.write(f"sim/unit: {e}\n")
        return EXIT_NO_UNIT
    except OSError as e:
        sys.stderr.write(f"sim/unit: {e}\n")
        return 1


def _parse(args):
    return statedir.parse(args, _FLAGS, _VALUED)


def _build_dir(opts):
    return opts.get("--build") or os.environ.get("KG_BUILD_DIR") or os.path.join(os.path.dirname(SIM_DIR), "build")


def _name(opts):
    name = opts.get("--name", "default")
    if not re.fullmatch(r"[A-Za-z0-9_-]{1,32}", name):
        raise UsageError(f"unit name {name!r}: use 1 to 32 letters, digits, '_' or '-'")
    return name


def _cannot(why):
    """No unit can be made here: a skip for tests, a failure under CI."""
    sys.stderr.write(f"sim/unit: cannot make a simulated unit here: {why}\n")
    return 1 if os.environ.get("CI") == "true" else EXIT_SKIP


def _support_problem():
    if os.geteuid() != 0:
        return (f"it needs root for its mount, PID and network namespaces (this runs as uid {os.geteuid()}); "
                "run the tests as root")
    return None


def cmd_check(opts, argv):
    why = _support_problem()
    if why is None:
        pid = os.fork()
        if pid == 0:
            try:
                linux.unshare(linux.UNIT_NAMESPACES)
                os._exit(0)
            except OSError as e:
                os.write(2, f"{e}\n".encode())
                os._exit(1)
        if proc.exit_status(os.waitpid(pid, 0)[1]) != 0:
            why = "namespaces cannot be made (a container without CAP_SYS_ADMIN?)"
    return 0 if why is None else _cannot(why)


def _spec(opts):
    from . import unit, world
    build_dir = _build_dir(opts)
    if not os.path.isfile(os.path.join(build_dir, "sim-manifest.txt")):
        raise WorldError(f"{build_dir} has no sim-manifest.txt: configure and build it first "
                         f"(cmake -S {os.path.dirname(SIM_DIR)} -B {build_dir} && cmake --build {build_dir})")
    share = opts.get("--share")
    if share and not os.path.isdir(share):
        raise UsageError(f"--share {share}: not a folder")
    spec = unit.Spec(SIM_DIR, world.load(SIM_DIR, opts.get("--world")), build_dir, share)
    if spec.standin_missing():
        sys.stderr.write(f"sim/unit: the stand-ins are not built in {build_dir} "
                         f"(cmake --build {build_dir} --target kgsim_standin): outside programs are missing\n")
    return spec


def _unshare_or_explain(namespaces=linux.UNIT_NAMESPACES):
    """Makes the unit's namespaces (with a PID namespace, the next child is its PID 1); returns (why not, the
    host's namespaces)."""
    why = _support_problem()
    if why is not None:
        return why, []
    host = [(os.open(f"/proc/self/ns/{ns}", os.O_RDONLY | os.O_CLOEXEC), flag) for ns, flag in linux.NAMESPACE_FILES]
    host.append((os.open(".", os.O_PATH | os.O_CLOEXEC), None))  # the working folder, lost by setns
    try:
        linux.unshare(namespaces)
    except OSError as e:
        _close(host)
        return f"namespaces cannot be made: {e}", []
    return None, host


def _close(host):
    for fd, _ in host:
        os.close(fd)


def _back_to_host(host):
    """The caller of fork returns to the host's namespaces; only the child stays in the unit's."""
    for fd, flag in host:
        if flag is None:
            os.fchdir(fd)
        else:
            linux.setns(fd, flag)
    _close(host)


def _as_unit_init(host, life):
    """In the forked child, PID 1 of the new namespaces: runs life() and ends with its status. The child never
    returns into the caller's code; a unit that cannot be made says why and ends with 125."""
    status = EXIT_NO_UNIT
    try:
        _close(host)
        status = life()
    except BaseException as e:
        sys.stderr.write(f"sim/unit: cannot make the unit: {e}\n")
    finally:
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(status)


def cmd_run(opts, argv):
    if not argv:
        raise UsageError("run needs a COMMAND")
    why = _support_problem()
    if why:
        return _cannot(why)
    spec = _spec(opts)
    try:
        starter = lease.open_starter(opts)
    except lease.Gone as e:
        sys.stderr.write(f"sim/unit: {e}\n")
        return EXIT_NO_UNIT
    why, host = _unshare_or_explain()
    if why:
        return _cannot(why)
    env = proc.unit_environment(os.environ)
    run_pid = os.getpid()
    pid = os.fork()
    if pid == 0:
        linux.set_parent_death_signal(signal.SIGKILL)  # the unit never outlives its run...
        if _start_time(run_pid) is None:               # ...even when the run ended before that was set
            os._exit(EXIT_NO_UNIT)

        def life():
            from . import unit
            unit.make(spec)
            init = unit.Init(env)
            if opts.get("--boot"):
                init.boot(SIM_DIR)
            return init.run(argv)
        _as_unit_init(host, life)
    _back_to_host(host)
    lease.end_with(starter, os.getpid())  # the run ends, and its unit with it
    return _wait_unit(pid, is_init=True)


def _wait_unit(pid, is_init=False):
    """Waits for a unit's init or a command started in a unit; signals meant for it are passed on."""
    for sig in (signal.SIGINT, signal.SIGQUIT):
        signal.signal(sig, signal.SIG_IGN)
    def pass_on(sig, _frame):
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, pass_on)
    _, status = os.waitpid(pid, 0)
    if is_init and os.WIFSIGNALED(status) and os.WTERMSIG(status) in (signal.SIGHUP, signal.SIGINT):
        what = "restarted" if os.WTERMSIG(status) == signal.SIGHUP else "was powered off"
        sys.stderr.write(f"sim/unit: the unit {what} (reboot(2) inside it) and has ended\n")
    return proc.exit_status(status)


# --- long-lived units ---------------------------------------------------------------------------------------

def _state_dir(name):
    return os.path.join(STATE_ROOT, name)


_start_time = statedir.start_time


def _running_unit(name):
    """The info of the named unit when it is running, else None. Its "pid" is the holder's (started.py)."""
    return statedir.running(_state_dir(name))


_STATE_FILES = ("info.json", "unit.log", started.BOOT_STATE)


def _remove_state(name):
    statedir.remove_state(_state_dir(name), _STATE_FILES)


def cmd_start(opts, argv):
    if argv:
        raise UsageError("start takes no COMMAND (use exec once it runs)")
    name = _name(opts)
    why = _support_problem()
    if why:
        return _cannot(why)
    port_text = opts.get("--https-port", "8443")
    if not re.fullmatch(r"\d{1,5}", port_text) or int(port_text) > 65535:
        raise UsageError("--https-port takes a port number (0: no forward)")
    https_port = int(port_text)
    try:
        starter = lease.open_starter(opts)
    except lease.Gone as e:
        return _refuse(name, str(e))
    if _running_unit(name):
        return _refuse(name, f"the name is in use: unit {name!r} is already running (sim/unit stop --name {name}, "
                             "or start with another --name)")
    spec = _spec(opts)
    try:
        listener = https_port and forward.listen(https_port, spec.manifest)
    except forward.Refused as e:
        return _refuse(name, str(e))
    _remove_state(name)
    state = _state_dir(name)
    os.makedirs(state, mode=0o700)
    state_fd = os.open(state, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    log = os.open(os.path.join(state, "unit.log"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o644)
    why, host = _unshare_or_explain(linux.UNIT_NAMESPACES & ~linux.CLONE_NEWPID)
    if why:
        _remove_state(name)
        return _cannot(why)
    env = proc.unit_environment(os.environ)
    ready_r, ready_w = os.pipe()
    # The holder makes nothing before its watcher holds it: until this command says "go", once the watcher runs, it
    # waits; a start command killed before that leaves a holder that finds the pipe's end and ends at once.
    go_r, go_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        status = EXIT_NO_UNIT
        try:
            _close(host)
            os.setsid()
            os.close(ready_r)
            os.close(go_w)
            if os.read(go_r, 2) != b"go":
                statedir.remove_state(state, _STATE_FILES)
                return
            os.close(go_r)
            devnull = os.open("/dev/null", os.O_RDONLY)
            os.dup2(devnull, 0)
            os.dup2(log, 1)
            os.dup2(log, 2)
            # Whatever else the caller left open (its pipes, the forward's socket) must not be held for the
            # unit's whole life.
            proc.close_other_fds((ready_w, state_fd))
            holder = started.Holder(spec, env, SIM_DIR, state_fd)
            status = holder.run(ready_w)
            if holder.abandoned:
                statedir.remove_state(state, _STATE_FILES)
        except BaseException as e:
            sys.stderr.write(f"sim/unit: cannot make the unit: {e}\n")
        finally:
            sys.stdout.flush()
            sys.stderr.flush()
            os._exit(status)
    _back_to_host(host)
    os.close(go_r)
    lease.killed_at("holder")
    os.close(ready_w)
    os.close(log)
    os.close(state_fd)
    lease.end_with(starter, pid, state, _STATE_FILES)
    os.write(go_w, b"go")
    os.close(go_w)
    lease.killed_at("watched")
    began = time.monotonic()
    with os.fdopen(ready_r, "rb") as f:
        up = f.readline() == b"up\n"
        if not up:
            if listener:
                listener.close()
            with open(os.path.join(state, "unit.log"), encoding="utf-8", errors="replace") as log_file:
                sys.stderr.write(log_file.read())
            os.waitpid(pid, 0)
            _remove_state(name)
            sys.stderr.write(f"sim/unit: unit {name!r} did not come up\n")
            return 1
        if listener:
            forward.start(pid, listener, spec.manifest)
        info = {"name": name, "pid": pid, "start_time": _start_time(pid),
                "build": os.path.realpath(_build_dir(opts)), "https_port": https_port or None,
                "world": opts.get("--world") and os.path.realpath(opts["--world"]),
                "started": time.strftime("%Y-%m-%d %H:%M:%S")}
        with open(os.path.join(state, "info.json"), "w", encoding="utf-8") as info_file:
            json.dump(info, info_file)
        # Booted: the unit is usable; start returns once its users find it ready (kgsim.ready).
        readiness = _readiness(f.readline())
    flag = "" if name == "default" else f" --name {name}"
    print(f"unit {name!r} is up in {time.monotonic() - began:.1f} s (holder pid {pid}); {_ready_text(readiness)}\n"
          f"  sim/unit console{flag}            its serial console (the CLI) on this terminal\n"
          f"  sim/unit exec{flag} -- COMMAND...  a command in the unit\n"
          f"  sim/unit reboot{flag}             restart it\n"
          f"  sim/unit stop{flag}               end it\n"
          f"  boot log: sim/unit exec{flag} -- cat /var/log/kgsim/boot.log"
          + (f"\n  REST service: https://127.0.0.1:{https_port}/api/1.0 (the unit's 192.168.0.1:443)"
             if https_port else ""))
    return 0


def _refuse(name, why):
    sys.stderr.write(f"sim/unit: cannot start unit {name!r}: {why}\n")
    return 1


def _alive(info):
    return lambda: _start_time(info["pid"]) == info["start_time"]


def _enter(info):
    """Joins this process to the running unit's namespaces (its children start inside the unit's PID space); while
    the unit restarts, waits for its boot to be done. False when the unit ended meanwhile."""
    state = started.wait_up(_state_dir(info["name"]), _alive(info))
    if state is None:
        return False
    fds = [(os.open(f"/proc/{state['init'] if flag == linux.CLONE_NEWPID else info['pid']}/ns/{ns}",
                    os.O_RDONLY | os.O_CLOEXEC), flag)
           for ns, flag in linux.NAMESPACE_FILES]
    for fd, flag in fds:
        linux.setns(fd, flag)
        os.close(fd)
    os.chdir(system.APPS)
    linux.drop_bounding_caps((linux.CAP_SYS_TIME, linux.CAP_SYS_MODULE))
    return True


def _not_running(name):
    sys.stderr.write(f"sim/unit: no unit {name!r} is running (sim/unit start --name {name})\n")
    return 1


def _run_in(name, argv):
    info = _running_unit(name)
    if info is None or not _enter(info):
        return _not_running(name)
    env = proc.unit_environment(os.environ)
    try:
        pid = proc.spawn(argv, env, limits=limits.DEFAULTS)  # as the unit's init gives them
    except FileNotFoundError:
        sys.stderr.write(f"sim/unit: {argv[0]}: command not found in the unit\n")
        return 127
    return _wait_unit(pid)


def cmd_exec(opts, argv):
    if not argv:
        raise UsageError("exec needs a COMMAND")
    return _run_in(_name(opts), argv)


def cmd_console(opts, argv):
    from . import attach
    name = _name(opts)
    info = _running_unit(name)
    if info is None:
        return _not_running(name)
    unit_gone = os.pidfd_open(info["pid"])
    if not _enter(info):
        return _not_running(name)
    return attach.attach(name, lambda: not select.select([unit_gone], [], [], 0)[0])


def cmd_stop(opts, argv):
    name = _name(opts)
    info = _running_unit(name)
    if info is None:
        _remove_state(name)
        sys.stderr.write(f"sim/unit: no unit {name!r} is running\n")
        return 1
    statedir.end(info)
    _remove_state(name)
    print(f"unit {name!r} stopped")
    return 0


def cmd_reboot(opts, argv):
    """Restarts the unit as its own power switch would be cycled by a program in it asking for a reboot, and
    waits until it has booted again."""
    name = _name(opts)
    info = _running_unit(name)
    before = info and started.read_state(_state_dir(name))
    if before is None:
        return _not_running(name)
    began = time.monotonic()
    child = os.fork()
    if child == 0:  # the unit's namespaces are joined in a child: this process keeps the host's view
        os._exit(_run_in(name, [started.POWER, "reboot"]))
    status = proc.exit_status(os.waitpid(child, 0)[1])
    if status != 0:
        sys.stderr.write(f"sim/unit: unit {name!r} could not be restarted (status {status})\n")
        return 1
    after = started.wait_up(_state_dir(name), _alive(info), after_boot=before["boot"], ready=True)
    if after is None:
        sys.stderr.write(f"sim/unit: unit {name!r} did not come back up (see {_state_dir(name)}/unit.log)\n")
        return 1
    print(f"unit {name!r} restarted in {time.monotonic() - began:.1f} s (boot {after['boot']}, init pid "
          f"{after['init']}); {_ready_text(after['ready'])}")
    return 0


def _readiness(line):
    """True for the holder's line "ready", else what is still starting."""
    if line == b"ready\n":
        return True
    text = line.decode(errors="replace").strip()
    return text[len("starting "):] if text.startswith("starting ") else "the unit ended before it was ready"


def _ready_text(readiness):
    return "ready: bindery lists its devices" if readiness is True else f"still starting: {readiness}"


def cmd_status(opts, argv):
    names = sorted(os.listdir(STATE_ROOT)) if os.path.isdir(STATE_ROOT) else []
    if not names:
        print("no units")
    for name in names:
        info = _running_unit(name)
        if info:
            boot = started.read_state(_state_dir(name)) or {}
            ready = boot.get("ready")
            state = ("booting" if not boot.get("up") else "running, starting" if ready is None
                     else "running, ready" if ready is True else f"running, still starting ({ready})")
            print(f"{name}: {state}, boot {boot.get('boot')}, "
                  f"holder pid {info['pid']}, since {info['started']}, build {info['build']}"
                  + (f", world {info['world']}" if info.get("world") else ""))
        else:
            print(f"{name}: not running (stale state; sim/unit stop --name {name} cleans it)")
    return 0
