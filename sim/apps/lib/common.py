"""Python side of the parameter scripts' common helper; the call log and the failure markers are described, and
kept, in lib/common.sh."""
import os
import subprocess
import sys
import tempfile

LIB_DIR = os.path.dirname(os.path.abspath(__file__))


def enter():
    """Records this script's call and ends it while the unit's fixture state makes it fail."""
    rc = subprocess.run(["sh", "-c", '. "$0"; sim_enter "$@"', os.path.join(LIB_DIR, "common.sh"),
                         sys.argv[0], *sys.argv[1:]]).returncode
    if rc != 0:
        sys.exit(rc)


def refuse(message):
    """Ends a script whose arguments are refused: nothing changed, exit 2."""
    print(message, file=sys.stderr)
    sys.exit(2)


def run(argv, stdin_text=None):
    """Runs a program by argument vector (no shell); returns (exit status, standard output)."""
    try:
        res = subprocess.run(argv, input=stdin_text, capture_output=True, text=True)
    except OSError as err:
        print(f"{argv[0]}: {err}", file=sys.stderr)
        return 127, ""
    return res.returncode, res.stdout


def write_atomic(path, text, mode=0o644):
    """Replaces a file's content in one rename, so that no reader meets half a file."""
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(path) or ".", prefix=os.path.basename(path) + ".")
    try:
        with os.fdopen(fd, "w") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, mode)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


class DirLock:
    """An exclusive lock on a file's folder, held while a script reads, edits and replaces a file in it."""

    def __init__(self, path):
        self.dir = os.path.dirname(os.path.abspath(path))
        self.fd = -1

    def __enter__(self):
        import fcntl
        self.fd = os.open(self.dir, os.O_RDONLY)
        fcntl.flock(self.fd, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        os.close(self.fd)


def on_off(value):
    """'enabled' / 'disabled' in any letter case as True / False; anything else is refused."""
    word = value.lower()
    if word not in ("enabled", "disabled"):
        refuse(f"expected enabled or disabled, not {value!r}")
    return word == "enabled"

