"""The resource limits a service of the unit runs with, as systemd gives them: its service file's Limit* lines,
else systemd's defaults (open files: soft 1,024, hard 524,288; the other limits are the unit's init's own).

A limit is set as systemd sets it: when the hard limit asked for is above what this process may raise it to (the
machine's own hard limit: a namespace cannot raise it), it is that limit instead, and the soft limit at most that.

    python3 -m kgsim.limits SERVICE -- COMMAND...   runs COMMAND with the limits of SERVICE, a file of the unit's
                                                    systemd/ folder ("vexo_gui.service") or a service file's path
    python3 -m kgsim.limits --defaults -- COMMAND...   runs COMMAND with systemd's defaults"""
import os
import resource
import sys

from . import servicefile

INFINITY = resource.RLIM_INFINITY
# systemd's DefaultLimitNOFILE: what a service whose file says nothing gets, and the unit's init itself.
DEFAULTS = {resource.RLIMIT_NOFILE: (1024, 524288)}

_BYTES = ("FSIZE", "DATA", "STACK", "CORE", "RSS", "AS", "MEMLOCK", "MSGQUEUE")
_NAMES = {f"Limit{n}": getattr(resource, f"RLIMIT_{n}")
          for n in ("CPU", "NOFILE", "NPROC", "SIGPENDING", "RTPRIO", "RTTIME") + _BYTES}
_NAMES["LimitLOCKS"] = 10  # RLIMIT_LOCKS, which Python's resource module does not name
_BYTE_LIMITS = {getattr(resource, f"RLIMIT_{n}") for n in _BYTES}
_SUFFIXES = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30, "T": 1 << 40, "P": 1 << 50, "E": 1 << 60}


def _value(limit, text):
    if text == "infinity":
        return INFINITY
    scale = 1
    if limit in _BYTE_LIMITS and text[-1:] in _SUFFIXES:
        text, scale = text[:-1], _SUFFIXES[text[-1]]
    if not text.isdigit():
        raise ValueError
    return int(text) * scale


def _above(a, b):
    """a > b, infinity above every number."""
    return a != b and (a == INFINITY or (b != INFINITY and a > b))


def parse(settings):
    """({limit: (soft, hard)}, problems) of a service file's settings: its Limit* lines (LIMIT=value, or soft:hard)
    over systemd's defaults. A line that cannot be read is left out and named in problems, as systemd ignores it."""
    limits, problems = dict(DEFAULTS), []
    for key, text in settings.items():
        if not key.startswith("Limit"):
            continue
        limit = _NAMES.get(key)
        try:
            if limit is None:
                raise ValueError
            soft_text, _, hard_text = text.partition(":")
            soft = _value(limit, soft_text)
            hard = _value(limit, hard_text) if hard_text else soft
            if _above(soft, hard):
                raise ValueError
        except ValueError:
            problems.append(f"{key}={text}: not a limit this unit reads")
            continue
        limits[limit] = (soft, hard)
    return limits, problems


def for_file(path):
    return parse(servicefile.settings(path))


def apply(limits):
    """Sets this process's limits (inherited by what it starts); a hard limit it may not raise that far is kept
    where it is."""
    for limit, (soft, hard) in limits.items():
        try:
            resource.setrlimit(limit, (soft, hard))
        except (ValueError, OSError):
            _, have = resource.getrlimit(limit)
            hard = have if _above(hard, have) else hard
            resource.setrlimit(limit, (hard if _above(soft, hard) else soft, hard))


def main(args):
    usage = "usage: python3 -m kgsim.limits SERVICE|--defaults -- COMMAND...\n"
    if len(args) < 3 or args[1] != "--":
        sys.stderr.write(usage)
        return 2
    if args[0] == "--defaults":
        limits, problems = dict(DEFAULTS), []
    else:
        path = args[0] if "/" in args[0] else os.path.join(servicefile.folder(_SIM_DIR), args[0])
        try:
            limits, problems = for_file(path)
        except OSError as e:
            sys.stderr.write(f"kgsim.limits: {args[0]}: {e.strerror}\n")
            return 2
    if problems:
        sys.stderr.write("".join(f"kgsim.limits: {args[0]}: {p}\n" for p in problems))
        return 2
    apply(limits)
    env = dict(os.environ)
    if os.path.realpath(env.get("PYTHONPATH", "/")) == os.path.join(_SIM_DIR, "pylib"):  # set only to reach this module
        del env["PYTHONPATH"]
    try:
        os.execvpe(args[2], args[2:], env)
    except OSError as e:
        sys.stderr.write(f"kgsim.limits: {args[2]}: {e.strerror}\n")
        return 127


_SIM_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
