"""Whether a booted unit is ready for its users: the boot list is done, and bindery, which scans the devices only
once a session of the serial console has reported the boot complete (opcode 1), lists every device of the world.
Until then ShowDevices would say "No drives attached" and iSCSIShowMaps "No targets configured".

Runs in the unit after the boot. bindery's answer to the device report waits while its device-watch thread holds
the device table for a scan, so once the report lists the world's devices they are linked as LUNs too."""
import json
import os
import re
import select
import subprocess
import time

from . import system

BINDREQ = "/usr/lib/kgsim/bindreq"  # sends one bindlink request (bindery/tools/bindreq.cpp)
BINDERY_LOG = "/var/log/sysrec/bindery.log"
# Where the log goes when it is full: it is moved there as its newest copy, and a new log begins.
BINDERY_LOG_COPY = "/var/log/sysrec/archive/bindery.log.1"
# Seconds after the boot before start and reboot say what is still starting (KGSIM_READY_SECONDS changes it).
LIMIT = 60.0
_POLL = 0.1


def log_size():
    """Where bindery's debug log ends now, (its file, its size): its lines from a boot that follows are read from
    there (in that file, which may have become the newest copy meanwhile, and in any newer log)."""
    try:
        st = os.stat(BINDERY_LOG)
        return (st.st_dev, st.st_ino), st.st_size
    except FileNotFoundError:
        return None, 0


def wait(services, log_from, env):
    """None once the unit is ready, else what is still starting after the limit. services: {pid: name} that the
    boot left running; log_from: where bindery's debug log ended before the boot (log_size)."""
    deadline = time.monotonic() + float(os.environ.get("KGSIM_READY_SECONDS") or LIMIT)
    by_name = {name: pid for pid, name in services.items()}
    if "bindery" not in by_name:
        return None if not os.path.exists(system.APPS + "/bindery.elf") else "bindery is not running"
    if "cmdpost" not in by_name:
        return "no session on the serial console reports the boot complete, so bindery scans no devices"
    started = re.compile(rb"bindery\[\d+\]\[%d\]: Target manager start\r?$" % by_name["bindery"], re.M)
    while not _logged(started, log_from):
        if time.monotonic() >= deadline:
            return "the console's session has not reported the boot complete to bindery"
        select.select([], [], [], _POLL)
    wanted = _world_devices()
    while True:
        listed, why = _listed_serials(env)
        missing = [label for label, serial in wanted.items() if serial not in listed]
        if why is None and not missing:
            return None
        if time.monotonic() >= deadline:
            return why or (f"bindery lists {len(wanted) - len(missing)} of the world's {len(wanted)} devices "
                           f"(not yet: {', '.join(missing)})")
        select.select([], [], [], _POLL)


def _logged(pattern, log_from):
    """Whether the pattern is in bindery's lines written since log_from: the rest of the file that was the log then
    (the log, or its newest copy once it was full), and the whole of a newer log."""
    known, offset = log_from
    for path in (BINDERY_LOG_COPY, BINDERY_LOG):
        try:
            with open(path, "rb") as f:
                st = os.fstat(f.fileno())
                if (st.st_dev, st.st_ino) == known:
                    f.seek(offset)
                elif path == BINDERY_LOG_COPY:
                    continue
                if pattern.search(f.read()) is not None:
                    return True
        except FileNotFoundError:
            pass
    return False


def _world_devices():
    """{label: serial number} of the world's devices."""
    with open(f"{system.SIM_STATE}/world.json", encoding="utf-8") as f:
        devices = json.load(f).get("devices") or {}
    return {label: str(dev.get("serial", "")) for label, dev in devices.items() if dev}


def _listed_serials(env):
    """(the serial numbers bindery's device report lists, None) or (an empty set, why it could not be read)."""
    try:
        done = subprocess.run([BINDREQ, "7"], env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=30, check=False)
    except FileNotFoundError:
        return set(), f"{BINDREQ} is not built, so bindery's devices cannot be asked for"
    except subprocess.TimeoutExpired:
        return set(), "bindery does not answer the device report"
    if done.returncode != 0:
        return set(), "bindery does not answer the device report"
    return set(re.findall(r"^drive .* sn (\S+) target", done.stdout, re.M)), None
