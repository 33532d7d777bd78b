"""The unit's file system: the host's root read-only, with the unit's own writable trees over it.

/etc and /usr are overlays of the host's (the host's files show, the unit's changes stay in the unit); /home,
/var, /tmp, /run, /mnt, /opt and /root are empty tmpfs trees filled from the world; /dev, /sys and /proc are
the unit's own. Nothing written inside reaches the host.
"""
import os

from . import files, linux

OVERLAY_TREES = ("/etc", "/usr")
TMPFS_TREES = (("/home", "755"), ("/var", "755"), ("/tmp", "1777"), ("/run", "755"), ("/opt", "755"),
               ("/root", "700"))
# Host trees the unit replaces: host folders the unit still needs inside them are bound back (keep_visible).
REPLACED = tuple(t for t, _ in TMPFS_TREES) + ("/mnt", "/dev", "/sys", "/proc")
# Taken from the real sysfs of the unit's network namespace, so /sys/class/net/ethN/... works.
_REAL_SYSFS_PARTS = ("class/net", "devices/virtual/net")
_DEV_NODES = (("null", 1, 3), ("zero", 1, 5), ("full", 1, 7), ("random", 1, 8), ("urandom", 1, 9),
              ("tty", 5, 0), ("fuse", 10, 229))
_SCRATCH = "/mnt"  # private tmpfs for the overlays' upper layers, hidden under the unit's own /mnt


def build():
    linux.mount(None, "/", None, linux.MS_REC | linux.MS_PRIVATE)
    linux.make_tree_readonly("/")
    linux.mount("kgsim-scratch", _SCRATCH, "tmpfs", 0, "mode=700")
    for tree in OVERLAY_TREES:
        upper, work = f"{_SCRATCH}{tree}.upper", f"{_SCRATCH}{tree}.work"
        os.mkdir(upper)
        os.mkdir(work)
        linux.mount("overlay", tree, "overlay", 0, f"lowerdir={tree},upperdir={upper},workdir={work}")
    _sys()
    linux.mount("tmpfs", "/mnt", "tmpfs", linux.MS_NOSUID, "mode=755")
    for tree, mode in TMPFS_TREES:
        linux.mount("tmpfs", tree, "tmpfs", linux.MS_NOSUID, f"mode={mode}")
    _dev()
    mount_proc()


def mount_proc():
    """/proc of this process's PID namespace."""
    linux.mount("proc", "/proc", "proc", linux.MS_NOSUID | linux.MS_NODEV | linux.MS_NOEXEC)
    # Kernel settings are the host's: the unit reads them, and its sysctl is a stand-in.
    for path in ("/proc/sys", "/proc/sysrq-trigger"):
        if os.path.exists(path):
            linux.bind(path, path, readonly=True)


def _sys():
    real = f"{_SCRATCH}/sysfs"
    os.mkdir(real)
    linux.mount("sysfs", real, "sysfs", linux.MS_NOSUID | linux.MS_NODEV | linux.MS_NOEXEC)
    linux.mount("tmpfs", "/sys", "tmpfs", linux.MS_NOSUID | linux.MS_NODEV | linux.MS_NOEXEC, "mode=755")
    for part in _REAL_SYSFS_PARTS:
        os.makedirs(f"/sys/{part}")
        linux.bind(f"{real}/{part}", f"/sys/{part}")
    linux.umount(real, linux.MNT_DETACH)


def _dev():
    linux.mount("tmpfs", "/dev", "tmpfs", linux.MS_NOSUID, "mode=755")
    for name, major, minor in _DEV_NODES:
        os.mknod(f"/dev/{name}", 0o20666, os.makedev(major, minor))
        os.chmod(f"/dev/{name}", 0o666)
    os.mkdir("/dev/pts")
    linux.mount("devpts", "/dev/pts", "devpts", linux.MS_NOSUID | linux.MS_NOEXEC,
                "newinstance,ptmxmode=0666,mode=0620,gid=5")
    os.symlink("pts/ptmx", "/dev/ptmx")
    os.mkdir("/dev/shm")
    linux.mount("tmpfs", "/dev/shm", "tmpfs", linux.MS_NOSUID | linux.MS_NODEV, "mode=1777")
    for name, target in (("fd", "/proc/self/fd"), ("stdin", "/proc/self/fd/0"), ("stdout", "/proc/self/fd/1"),
                         ("stderr", "/proc/self/fd/2")):
        os.symlink(target, f"/dev/{name}")


def hold(paths):
    """Descriptors for host folders that must stay reachable once the unit's trees cover them."""
    held = []
    wanted = sorted({p for p in paths if p and any(p == t or p.startswith(t + "/") for t in REPLACED)})
    for path in wanted:
        # A folder inside one already kept (the build tree inside the repository) comes along with it.
        if any(path.startswith(kept + "/") for kept, _ in held):
            continue
        held.append((path, os.open(path, os.O_PATH | os.O_CLOEXEC)))
    return held


def keep_visible(held):
    """Binds held host folders back at their own paths, read-only."""
    for path, fd in held:
        files.mkdir(path)
        linux.bind(f"/proc/self/fd/{fd}", path, readonly=True)
        os.close(fd)


def bind_share(fd, target):
    """A host folder the test wants files back in, writable."""
    os.makedirs(target, exist_ok=True)
    linux.mount(f"/proc/self/fd/{fd}", target, None, linux.MS_BIND)
    linux.mount(None, target, None, linux.MS_BIND | linux.MS_REMOUNT)
    os.close(fd)
