"""Small file helpers for building the unit's trees (parents are made as needed)."""
import os

_FLAGS = os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC


def write(path, data, mode=0o644):
    if isinstance(data, str):
        data = data.encode()
    try:
        fd = os.open(path, _FLAGS, mode)
    except FileNotFoundError:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        fd = os.open(path, _FLAGS, mode)
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        if mode & 0o7000:
            os.fchmod(fd, mode)  # the umask never takes set-id and sticky bits from open()
    finally:
        os.close(fd)


def mkdir(path, mode=0o755, owner=None):
    os.makedirs(path, exist_ok=True)
    os.chmod(path, mode)
    if owner:
        os.chown(path, *owner)


def symlink(target, path):
    try:
        os.symlink(target, path)
    except FileNotFoundError:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.symlink(target, path)
    except FileExistsError:
        os.unlink(path)
        os.symlink(target, path)


def relative_link(target, path):
    """A symbolic link at path to target, written relative to path's folder as sysfs and udev write them."""
    symlink(os.path.relpath(target, os.path.dirname(path)), path)


def copy_file(src, dst):
    mode = os.stat(src).st_mode & 0o7777
    with open(src, "rb") as f:
        write(dst, f.read(), mode)
    os.chmod(dst, mode)


def copy_tree(src, dst):
    """Copies a folder's files and subfolders, keeping their permission bits."""
    for root, dirs, names in os.walk(src):
        rel = os.path.relpath(root, src)
        target = dst if rel == "." else os.path.join(dst, rel)
        os.makedirs(target, exist_ok=True)
        dirs[:] = [d for d in dirs if d != "__pycache__"]
        for name in names:
            path = os.path.join(root, name)
            if os.path.islink(path):
                symlink(os.readlink(path), os.path.join(target, name))
            else:
                copy_file(path, os.path.join(target, name))
