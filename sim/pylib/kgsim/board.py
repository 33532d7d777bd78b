"""The unit's board as the programs see it: the /sys tree, the device nodes and udev links under /dev, and the
fixture files behind /proc/cmdline and /proc/mtd. Everything is built from the world into tmpfs folders."""
import json
import os
import select
import shutil
import stat

from . import files, linux, proc
from .world import WorldError, checked, items, number

CPLD = "/sys/devices/platform/soc/2180000.i2c/i2c-3/3-0030/cpld"
FMAN = "/sys/devices/platform/soc/1a00000.fman"
CONFIGFS_TARGET = "/sys/kernel/config/target"
CONFIGFS_EMULATOR = "/usr/lib/kgsim/configfs"
LOGINS = "/run/sim/logins"
PROC_FIXTURES = "/run/sim/proc"

# SCSI peripheral device types (INQUIRY byte 0) and the names udev gives the by-path links.
_PDT = {"disk": 0x00, "tape": 0x01, "changer": 0x08}
_ST_MAJOR, _SG_MAJOR, _SD_MAJOR = 9, 21, 8


def attr(path, value):
    """A sysfs attribute: its value followed by a line end, as the kernel shows it."""
    files.write(path, f"{value}\n")


def build_sys(world, emulated_configfs=False):
    _cpld(world)
    _ethernet(world)
    _thermal(world)
    if emulated_configfs:
        files.mkdir(CONFIGFS_TARGET)  # start_configfs mounts the emulator here once the programs are in
    else:
        _configfs(world)
    files.write("/sys/kernel/debug/ReroTick", "", 0o600)
    files.mkdir("/sys/bus/scsi/devices")  # the SCSI layer's list, there without devices too (the emulator watches it)
    for dev in _devices(world):
        scsi_sysfs(world, dev)


def build_dev(world):
    """Device nodes of the board (tapes, changers, disks, watchdog, flash partitions) and their udev links."""
    by_path = checked(world["sas"]["by_path"], r"[A-Za-z0-9.:_-]+", "sas by_path")
    for folder in ("/dev/tape/by-path", "/dev/tape/by-id", "/dev/disk/by-path"):
        os.makedirs(folder)  # present even with no device of the kind, as udev leaves them
    for dev in _devices(world):
        device_nodes(by_path, dev)
    files.write("/dev/watchdog", b"", 0o600)  # a plain file: what the programs write to it stays readable
    for index, part in enumerate(world.get("mtd") or []):
        path = f"/dev/mtdblock{index}"
        size = number(part["size"], "mtd size", 0, 1 << 26)
        data = _mtd_data(part)
        if len(data) > size:
            raise WorldError(f"world: the data of mtd {part['name']!r} does not fit its size")
        files.write(path, data)
        os.truncate(path, size)


def _mtd_data(part):
    """What a flash partition holds from its start: "words" (32-bit numbers, little-endian; "0x..." texts allowed)
    or "json" (a record written as JSON text). The rest of the partition reads as zeros."""
    if part.get("words") is not None:
        out = b""
        for word in part["words"]:
            if isinstance(word, str):
                word = int(checked(word, r"0x[0-9A-Fa-f]{1,8}", "mtd word"), 16)
            out += number(word, "mtd word", 0, 2**32 - 1).to_bytes(4, "little")
        return out
    if part.get("json") is not None:
        return json.dumps(part["json"]).encode()
    return b""


def device_nodes(by_path, dev):
    """One checked device's nodes and udev links (a device of _devices): the kernel's nodes first, then udev's
    links of each."""
    kernel_nodes(dev)
    for node in node_names(dev):
        for link in udev_links(by_path, dev, node):
            files.symlink(f"../../{node}", link)


def node_names(dev):
    """The device's nodes under /dev, in the order the kernel adds them."""
    names = [f"sg{dev['sg']}"]
    if dev["type"] == "tape":
        names += [f"st{dev['st']}", f"nst{dev['st']}"]
    elif dev["type"] == "disk":
        names.append(dev["disk"])
    return names


def kernel_nodes(dev):
    """The device's nodes, as the kernel makes them in /dev (devtmpfs) before it tells udev."""
    _node(f"/dev/sg{dev['sg']}", _SG_MAJOR, dev["sg"])
    if dev["type"] == "tape":
        _node(f"/dev/st{dev['st']}", _ST_MAJOR, dev["st"])
        _node(f"/dev/nst{dev['st']}", _ST_MAJOR, dev["st"] + 128)
    elif dev["type"] == "disk":
        _node(f"/dev/{dev['disk']}", _SD_MAJOR, 16 * (ord(dev["disk"][-1]) - ord("a")), block=True)


def udev_links(by_path, dev, node):
    """The links udev makes for one of the device's nodes (each to ../../<node>): by-path and by-id."""
    stem = f"{by_path}-phy{dev['phy']}-lun-{dev['lun']}"
    if dev["type"] == "tape" and node == f"st{dev['st']}":
        return [f"/dev/tape/by-path/{stem}", f"/dev/tape/by-id/scsi-{dev['serial']}"]
    if dev["type"] == "tape" and node == f"nst{dev['st']}":
        return [f"/dev/tape/by-path/{stem}-nst", f"/dev/tape/by-id/scsi-{dev['serial']}-nst"]
    if dev["type"] == "changer" and node == f"sg{dev['sg']}":
        return [f"/dev/tape/by-path/{stem}-changer", f"/dev/tape/by-id/scsi-{dev['serial']}-changer"]
    if dev["type"] == "disk" and node == dev["disk"]:
        return [f"/dev/disk/by-path/{stem}"]
    return []


def write_proc_fixtures(world):
    """The texts bound over /proc/cmdline and /proc/mtd; tests may change them in place."""
    files.write(f"{PROC_FIXTURES}/cmdline", world["cmdline"] + "\n")
    lines = ["dev:    size   erasesize  name\n"]
    for index, part in enumerate(world.get("mtd") or []):
        name = checked(part["name"], r"[A-Za-z0-9 ._-]+", "mtd name")
        lines.append(f'mtd{index}: {part["size"]:08x} {part["erasesize"]:08x} "{name}"\n')
    files.write(f"{PROC_FIXTURES}/mtd", "".join(lines))


def _node(path, major, minor, block=False):
    os.mknod(path, (stat.S_IFBLK if block else stat.S_IFCHR) | 0o660, os.makedev(major, minor))


def _cpld(world):
    for name, value in items(world["cpld"]):
        attr(f"{CPLD}/{checked(name, r'[a-z0-9_]+', 'cpld attribute')}", value)
    files.relative_link("/sys/devices/platform/soc/2180000.i2c", "/sys/bus/platform/devices/2180000.i2c")


def _ethernet(world):
    for ifname, port in items(world["ports"]):
        mac_dir = checked(port["sysfs"], r"[0-9a-f]+\.ethernet", "port sysfs name")
        net = f"{FMAN}/{mac_dir}/net/{ifname}"
        attr(f"{net}/stat_rst", "0")
        if port.get("led_ctrl") is not None:
            attr(f"{net}/led_ctrl", port["led_ctrl"])
    files.relative_link(FMAN, "/sys/bus/platform/devices/1a00000.fman")


def _thermal(world):
    for zone, spec in items(world["thermal"]):
        checked(zone, r"thermal_zone[0-9]{1,2}", "thermal zone")
        base = f"/sys/devices/virtual/thermal/{zone}"
        attr(f"{base}/type", spec["type"])
        attr(f"{base}/temp", number(spec["temp"], f"{zone} temp", -300000, 300000))
        attr(f"{base}/mode", "enabled")
        attr(f"{base}/policy", "step_wise")
        for i, trip in enumerate(spec.get("trips") or []):
            attr(f"{base}/trip_point_{i}_temp", trip["temp"])
            attr(f"{base}/trip_point_{i}_type", trip.get("type", "critical"))
            attr(f"{base}/trip_point_{i}_hyst", trip.get("hyst", 0))
        files.relative_link(base, f"/sys/class/thermal/{zone}")


def _configfs(world):
    """The kernel target's configfs as a plain tree (the programs create and remove its folders themselves)."""
    t = CONFIGFS_TARGET
    files.mkdir(f"{t}/core")
    attr(f"{t}/version", "Target Engine Core ConfigFS Infrastructure v5.0 on Linux/aarch64 using 6.1.0")
    attr(f"{t}/dbroot", "/var/target")
    attr(f"{t}/iscsi/lio_version", "Datera Inc. iSCSI Target v4.1.0")
    for name, value in (("enforce_discovery_auth", "0"), ("authenticate_target", "0"), ("userid", "NULL"),
                        ("password", "NULL"), ("userid_mutual", "NULL"), ("password_mutual", "NULL")):
        attr(f"{t}/iscsi/discovery_auth/{name}", value)
    for name, value in items(world["configfs"]):
        attr(f"{t}/{checked(name, r'[a-z_]+', 'configfs attribute')}", value)


def reset_configfs(world, env):
    """The kernel target's configfs as a restart leaves it: empty again (it lives in the kernel's memory)."""
    if os.path.exists(CONFIGFS_EMULATOR):
        try:  # the emulator ended with the unit's processes: its mount is dead, or gone when it ended in time
            linux.umount(CONFIGFS_TARGET, linux.MNT_DETACH)
        except OSError:
            pass
        start_configfs(world, env)
    else:
        shutil.rmtree(CONFIGFS_TARGET)
        _configfs(world)


def start_configfs(world, env):
    """Mounts the configfs emulator (sim/configfs) at the kernel target's path and waits until it serves."""
    files.write(LOGINS, "", 0o666)
    os.chmod(LOGINS, 0o666)
    argv = [CONFIGFS_EMULATOR, "--ready-fd", "3", "--logins", LOGINS, CONFIGFS_TARGET]
    argv += [f"{checked(name, r'[a-z_]+', 'configfs attribute')}={value}" for name, value in items(world["configfs"])]
    log_path = "/var/log/kgsim/configfs.log"
    log = os.open(log_path, os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_CLOEXEC, 0o644)
    ready_r, ready_w = os.pipe()
    try:
        proc.spawn(argv, env, stdout=log, stderr=log, setsid=True, fd3=ready_w)
    finally:
        os.close(log)
        os.close(ready_w)
    with os.fdopen(ready_r, "rb") as ready:
        if not select.select([ready], [], [], 10)[0] or ready.read(1) != b"1":
            with open(log_path, encoding="utf-8", errors="replace") as f:
                raise OSError(f"the configfs emulator did not come up: {f.read().strip() or 'it ended or said nothing within 10 s'}")


def _devices(world):
    """The world's SCSI devices, checked, with their LUN and sysfs folder worked out."""
    out = []
    for label, dev in items(world["devices"]):
        kind = dev.get("type")
        if kind not in _PDT:
            raise WorldError(f"world: device {label}: type {kind!r} is not tape, changer or disk")
        hctl = checked(dev["hctl"], r"[0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}", f"device {label} hctl")
        host, chan, target, lun = hctl.split(":")
        d = dict(dev, label=label, hctl=hctl, lun=int(lun))
        d["phy"] = number(dev["phy"], f"device {label} phy", 0, 99)
        d["sg"] = number(dev["sg"], f"device {label} sg", 0, 255)
        for key in ("vendor", "model", "rev", "serial"):
            d[key] = checked(dev[key], r"[A-Za-z0-9 ._-]{1,32}", f"device {label} {key}")
        if kind == "tape":
            d["st"] = number(dev["st"], f"device {label} st", 0, 127)
        if kind == "disk":
            d["disk"] = checked(dev["disk"], r"sd[a-p]", f"device {label} disk")
        sas = checked(world["sas"]["sysfs"], r"/sys/devices/[A-Za-z0-9.:_/-]+", "sas sysfs")
        d["sysfs"] = (f"{sas}/host{host}/port-{host}:{d['phy']}/end_device-{host}:{d['phy']}"
                      f"/target{host}:{chan}:{target}/{hctl}")
        out.append(d)
    return out


def _class_entry(dev, cls, name, major=None, minor=None):
    """dev/<cls>/<name> with its dev number (for nodes) and device link, and the /sys/class link to it."""
    base = f"{dev['sysfs']}/{cls}/{name}"
    if major is not None:
        attr(f"{base}/dev", f"{major}:{minor}")
    files.symlink(f"../../../{dev['hctl']}", f"{base}/device")
    files.relative_link(base, f"/sys/class/{cls}/{name}")


def scsi_sysfs(world, dev):
    """One checked device's sysfs folder and its class entries, and its SCSI host's (which stays when it goes)."""
    base = dev["sysfs"]
    host_base = base[:base.index("/port-")]
    host = host_base.rsplit("/host", 1)[1]
    files.mkdir(f"{host_base}/scsi_host/host{host}")
    files.relative_link(f"{host_base}/scsi_host/host{host}", f"/sys/class/scsi_host/host{host}")
    attr(f"{base}/vendor", f"{dev['vendor']:<8}")
    attr(f"{base}/model", f"{dev['model']:<16}")
    attr(f"{base}/rev", f"{dev['rev']:<4}")
    attr(f"{base}/type", _PDT[dev["type"]])
    attr(f"{base}/state", "running")
    attr(f"{base}/scsi_level", "7")
    serial = dev["serial"].encode()
    files.write(f"{base}/vpd_pg80", bytes([_PDT[dev["type"]], 0x80, 0, len(serial)]) + serial, 0o444)
    _class_entry(dev, "scsi_generic", f"sg{dev['sg']}", _SG_MAJOR, dev["sg"])
    files.symlink(f"scsi_generic/sg{dev['sg']}", f"{base}/generic")
    _class_entry(dev, "scsi_device", dev["hctl"])
    # The SAS end device the SCSI target sits behind, as the kernel's SAS transport shows it: the PHY it is attached
    # to (udev names the by-path link after it). It stays when the device goes, as the host does. The world's
    # sas.transport false leaves it out, as a host without the SAS transport (the real kernel's scsi_debug) shows none.
    if world["sas"].get("transport", True):
        end_device = base[:base.index("/target")]
        sas = f"{end_device}/sas_device/{os.path.basename(end_device)}"
        attr(f"{sas}/phy_identifier", dev["phy"])
        files.relative_link(sas, f"/sys/class/sas_device/{os.path.basename(end_device)}")
    files.relative_link(base, f"/sys/bus/scsi/devices/{dev['hctl']}")
    if dev["type"] == "tape":
        _class_entry(dev, "scsi_tape", f"st{dev['st']}", _ST_MAJOR, dev["st"])
        _class_entry(dev, "scsi_tape", f"nst{dev['st']}", _ST_MAJOR, dev["st"] + 128)
    elif dev["type"] == "disk":
        attr(f"{base}/block/{dev['disk']}/dev", f"{_SD_MAJOR}:{16 * (ord(dev['disk'][-1]) - ord('a'))}")
