"""The commands of sim/vm: a QEMU virtual machine that runs the unit's programs on the real Linux kernel and its
kernel target (see sim/README.md)."""
import json
import os
import re
import socket
import struct
import subprocess
import sys
import time

from . import lease, statedir
from .statedir import UsageError

USAGE = """usage:
  sim/vm start [--name N] [--build DIR] [--world FILE] [--iscsi-port P] [--end-with PID]
  sim/vm exec [--name N] -- COMMAND...
  sim/vm device [--name N] remove|add DEVICE...            (DEVICE: a world label or the guest's H:C:T:L)
  sim/vm device [--name N] [--pause SECONDS] replug DEVICE...
  sim/vm stop [--name N]
  sim/vm status
  sim/vm check            (0 when virtual machines can be started here, 77 when not)
--end-with PID: the machine ends when process PID ends (tests tie the machines they start to themselves)
"""
SIM_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
STATE_ROOT = "/run/kgvm"
QEMU = "qemu-system-x86_64"
AGENT_PORT = 7000   # the guest's exec agent, on its management port
ISCSI_PORT = 3260
BOOT_SECONDS = 180  # a generous bound: the guest boots in seconds, but emulated on a busy machine
EXIT_SKIP = 77
_VALUED = {"--build", "--world", "--name", "--iscsi-port", "--pause", "--end-with"}


class Refused(Exception):
    pass


def main(args):
    if not args or args[0] in ("-h", "--help", "help"):
        sys.stdout.write(USAGE)
        return 0 if args else 2
    command, rest = args[0], args[1:]
    handler = {"start": cmd_start, "exec": cmd_exec, "device": cmd_device, "stop": cmd_stop, "status": cmd_status,
               "check": cmd_check}.get(command)
    try:
        if handler is None:
            raise UsageError(f"unknown command {command!r}")
        return handler(*_parse(rest))
    except UsageError as e:
        sys.stderr.write(f"sim/vm: {e}\n{USAGE}")
        return 2
    except Refused as e:
        sys.stderr.write(f"sim/vm: {e}\n")
        return 1
    except OSError as e:
        sys.stderr.write(f"sim/vm: {e}\n")
        return 1


def _parse(args):
    return statedir.parse(args, (), _VALUED)


def _name(opts):
    name = opts.get("--name", "default")
    if not re.fullmatch(r"[A-Za-z0-9_-]{1,32}", name):
        raise UsageError(f"machine name {name!r}: use 1 to 32 letters, digits, '_' or '-'")
    return name


def _build_dir(opts):
    return opts.get("--build") or os.environ.get("KG_BUILD_DIR") or os.path.join(os.path.dirname(SIM_DIR), "build")


def _state_dir(name):
    return os.path.join(STATE_ROOT, name)


def support_problem():
    """Why no virtual machine can be started here, or None."""
    if not any(os.access(os.path.join(d, QEMU), os.X_OK) for d in os.environ.get("PATH", "").split(":") if d):
        return f"{QEMU} is not installed (scripts/setup-deps installs Debian's qemu-system-x86)"
    if os.uname().machine != "x86_64":
        return f"the guest is an x86-64 machine and emulating it on {os.uname().machine} is not supported"
    return None


def cmd_check(opts, argv):
    why = support_problem()
    if why is None:
        return 0
    sys.stderr.write(f"sim/vm: cannot start a virtual machine here: {why}\n")
    return 1 if os.environ.get("CI") == "true" else EXIT_SKIP


def _port(opts, key, default):
    text = opts.get(key, str(default))
    if not re.fullmatch(r"\d{1,5}", text) or int(text) > 65535:
        raise UsageError(f"{key} takes a port number (0: none)")
    return int(text)


def _free(port):
    """Whether 127.0.0.1:port can be bound now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


def _any_free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


_start_time = statedir.start_time


def _running(name):
    return statedir.running(_state_dir(name))


_STATE_FILES = ("info.json", "console.log", "qemu.log", "qemu.pid")


def _remove_state(name):
    statedir.remove_state(_state_dir(name), _STATE_FILES)


def _qemu_argv(image_dir, state, agent_port, iscsi_port):
    """Three ports as on the unit (management, two data ports), each a user-mode network of its own whose
    gateway is the port's peer address; the guest reaches nothing beyond them, and they carry no IPv6 (whose router
    advertisements would add addresses the unit's ports do not have)."""
    dp1 = f",hostfwd=tcp:127.0.0.1:{iscsi_port}-10.0.0.1:{ISCSI_PORT}" if iscsi_port else ""
    nets = [
        f"user,id=mp1,net=192.168.0.0/16,host=192.168.0.254,restrict=on,ipv6=off,"
        f"hostfwd=tcp:127.0.0.1:{agent_port}-192.168.0.1:{AGENT_PORT}",
        f"user,id=dp1,net=10.0.0.0/8,host=10.0.0.254,restrict=on,ipv6=off{dp1}",
        "user,id=dp2,net=172.16.0.0/12,host=172.16.0.254,restrict=on,ipv6=off",
    ]
    argv = [QEMU, "-nodefaults", "-no-user-config", "-machine", "pc", "-accel", "tcg", "-cpu", "max",
            "-m", "512", "-smp", "2", "-display", "none", "-no-reboot",
            "-kernel", os.path.join(image_dir, "vmlinuz"), "-initrd", os.path.join(image_dir, "initrd.img"),
            "-append", "console=ttyS0 panic=-1 quiet",
            "-serial", f"file:{state}/console.log", "-pidfile", f"{state}/qemu.pid", "-daemonize"]
    for n in nets:
        argv += ["-netdev", n, "-device", f"e1000,netdev={n.split(',')[1][3:]}"]
    return argv


def _unbuilt(build_dir):
    """The targets the guest image takes whose files are not built (BUILD/vm-inputs.txt)."""
    try:
        with open(os.path.join(build_dir, "vm-inputs.txt"), encoding="utf-8") as f:
            lines = [line.split() for line in f if line.strip()]
    except OSError:
        return []
    return [target for path, target in lines if not os.path.exists(path)]


def build_inputs(build_dir):
    """Builds what the guest image takes of the build when some of it is not built yet (after a build of some
    targets only), saying so first."""
    missing = _unbuilt(build_dir)
    if not missing:
        return
    argv = ["cmake", "--build", build_dir, "--target", "vm-inputs"]
    sys.stderr.write(f"sim/vm: the guest image needs what {build_dir} has not built yet ({', '.join(missing)}): "
                     f"{' '.join(argv)}\n")
    sys.stderr.flush()
    res = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=sys.stderr.fileno(), stderr=subprocess.STDOUT)
    missing = _unbuilt(build_dir)
    if res.returncode != 0 or missing:
        raise Refused(f"the build of what the guest image needs failed ({', '.join(missing) or 'see above'}); "
                      f"build it with: {' '.join(argv)}")


def make_image(build_dir, world):
    """The guest image of the build (made when missing or older than its inputs); its folder."""
    if not os.path.isfile(os.path.join(build_dir, "sim-manifest.txt")):
        raise Refused(f"{build_dir} has no sim-manifest.txt: configure and build it first")
    build_inputs(build_dir)
    argv = [os.path.join(SIM_DIR, "guest", "mkimage"), build_dir] + ([world] if world else [])
    # mkimage says nothing when the image is up to date; while it makes one (some 20 s) it says what it does.
    sys.stderr.flush()
    res = subprocess.run(argv, stdout=sys.stderr.fileno(), stderr=subprocess.PIPE, text=True)
    if res.returncode != 0:
        raise Refused(f"the guest image could not be made:\n{res.stderr.rstrip()}")
    return os.path.join(build_dir, "vm")


def cmd_start(opts, argv):
    if argv:
        raise UsageError("start takes no COMMAND (use exec once it runs)")
    name = _name(opts)
    iscsi_port = _port(opts, "--iscsi-port", ISCSI_PORT)
    why = support_problem()
    if why:
        return cmd_check(opts, argv)
    try:
        starter = lease.open_starter(opts)
    except lease.Gone as e:
        raise Refused(str(e)) from None
    if _running(name):
        raise Refused(f"machine {name!r} is already running (sim/vm stop --name {name})")
    if iscsi_port and not _free(iscsi_port):
        raise Refused(f"port {iscsi_port} on 127.0.0.1 is taken: choose another with --iscsi-port")
    _remove_state(name)
    world = opts.get("--world") and os.path.realpath(opts["--world"])
    image_dir = make_image(os.path.realpath(_build_dir(opts)), world)
    state = _state_dir(name)
    os.makedirs(state, mode=0o700)
    began = time.monotonic()

    def start_qemu():
        for _attempt in range(3):  # the agent's port is picked free, but another program may take it first
            agent_port = _any_free_port()
            res = subprocess.run(_qemu_argv(image_dir, state, agent_port, iscsi_port), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if res.returncode == 0 or f"127.0.0.1:{agent_port}" not in res.stdout:
                break
        pid = None
        if res.returncode == 0:
            with open(os.path.join(state, "qemu.pid"), encoding="ascii") as f:
                pid = int(f.read().strip())
        return pid, {"pid": pid, "agent_port": agent_port, "output": res.stdout}

    # QEMU is started by its watcher, which holds it from its first moment: a start command killed meanwhile leaves
    # no machine that outlives the test.
    started = lease.start_watched(starter, start_qemu, state, _STATE_FILES)
    if not started or started["pid"] is None:
        _remove_state(name)
        raise Refused(f"{QEMU} did not start: {(started or {}).get('output', '').strip()}")
    lease.killed_at("qemu")
    pid, agent_port = started["pid"], started["agent_port"]
    info = {"name": name, "pid": pid, "start_time": _start_time(pid), "agent_port": agent_port,
            "iscsi_port": iscsi_port or None, "build": os.path.realpath(_build_dir(opts)), "world": world,
            "started": time.strftime("%Y-%m-%d %H:%M:%S")}
    with open(os.path.join(state, "info.json"), "w", encoding="utf-8") as f:
        json.dump(info, f)
    outcome = _wait_boot(state, pid, info["start_time"])
    if outcome != "up":
        console = _read(os.path.join(state, "console.log"))
        _stop(name, info)
        raise Refused(f"machine {name!r} did not come up ({outcome}); its console:\n{console}")
    seconds = time.monotonic() - began
    flag = "" if name == "default" else f" --name {name}"
    print(f"machine {name!r} is up in {seconds:.1f} s (qemu pid {pid})\n"
          f"  sim/vm exec{flag} -- COMMAND...  a command in it\n"
          f"  sim/vm stop{flag}               end it\n"
          f"  boot log: sim/vm exec{flag} -- cat /var/log/kgsim/boot.log"
          + (f"\n  iSCSI: 127.0.0.1:{iscsi_port} (the guest's 10.0.0.1:{ISCSI_PORT})" if iscsi_port else ""))
    return 0


def _read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def _wait_boot(state, pid, start_time):
    deadline = time.monotonic() + BOOT_SECONDS
    console = os.path.join(state, "console.log")
    while time.monotonic() < deadline:
        text = _read(console)
        if "kgvm: up" in text:
            return "up"
        m = re.search(r"kgvm: boot failed: (.*)", text)
        if m:
            return m.group(1)
        if _start_time(pid) != start_time:
            return "qemu ended"
        time.sleep(0.1)
    return f"not up within {BOOT_SECONDS} s"


def _stop(name, info):
    statedir.end(info)
    _remove_state(name)


def cmd_stop(opts, argv):
    name = _name(opts)
    info = _running(name)
    if info is None:
        _remove_state(name)
        sys.stderr.write(f"sim/vm: no machine {name!r} is running\n")
        return 1
    _stop(name, info)
    print(f"machine {name!r} stopped")
    return 0


def cmd_status(opts, argv):
    names = sorted(os.listdir(STATE_ROOT)) if os.path.isdir(STATE_ROOT) else []
    if not names:
        print("no machines")
    for name in names:
        info = _running(name)
        if info:
            print(f"{name}: running, qemu pid {info['pid']}, since {info['started']}, build {info['build']}"
                  + (f", iSCSI port {info['iscsi_port']}" if info.get("iscsi_port") else ""))
        else:
            print(f"{name}: not running (stale state; sim/vm stop --name {name} cleans it)")
    return 0


def _recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("the guest's agent closed the connection")
        data += chunk
    return data


def cmd_exec(opts, argv):
    if not argv:
        raise UsageError("exec needs a COMMAND")
    return _exec(_name(opts), argv)


def cmd_device(opts, argv):
    """The guest's SCSI devices taken away and added back as what they were (/usr/lib/kgvm/scsi-device)."""
    if len(argv) < 2 or argv[0] not in ("remove", "add", "replug"):
        raise UsageError("device takes remove, add or replug and one or more DEVICEs")
    pause = opts.get("--pause")
    if pause is not None and (argv[0] != "replug" or not re.fullmatch(r"\d{1,3}(\.\d{1,3})?", pause)):
        raise UsageError("--pause takes the seconds between the removal and the add of replug (0 to 999.999)")
    return _exec(_name(opts), ["/usr/lib/kgvm/scsi-device", argv[0]] + (["-p", pause] if pause else []) + argv[1:])


def _exec(name, argv):
    info = _running(name)
    if info is None:
        raise Refused(f"no machine {name!r} is running (sim/vm start --name {name})")
    request = struct.pack(">I", len(argv))
    for a in argv:
        b = os.fsencode(a)
        request += struct.pack(">I", len(b)) + b
    try:
        with socket.create_connection(("127.0.0.1", info["agent_port"]), timeout=30) as sock:
            sock.settimeout(None)
            sock.sendall(request)
            while True:
                head = _recv_exact(sock, 5)
                kind, size = head[:1], struct.unpack(">I", head[1:])[0]
                body = _recv_exact(sock, size)
                if kind == b"x":
                    return struct.unpack(">I", body)[0]
                out = sys.stdout if kind == b"o" else sys.stderr
                out.buffer.write(body)
                out.flush()
    except (OSError, ConnectionError) as e:
        raise Refused(f"machine {name!r} did not answer: {e}") from None
