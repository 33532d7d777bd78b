"""Starting programs in the unit: argument vectors only (no shell), default signal handling, the unit's
environment."""
import errno
import os
import signal

from . import limits as rlimits

# Signals Python ignores or handles for itself; a started program gets the default for each.
_DEFAULT_SIGNALS = tuple(s for s in signal.valid_signals() if s not in (signal.SIGKILL, signal.SIGSTOP))

UNIT_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
# Passed from the caller when set: the terminal type, the CI switch, and the sanitizers' options for test builds.
_PASSED = ("TERM", "CI", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")


def unit_environment(caller_env):
    env = {"PATH": UNIT_PATH, "HOME": "/root", "LANG": "C.UTF-8"}
    env.update((k, caller_env[k]) for k in _PASSED if k in caller_env)
    return env


def spawn(argv, env, stdin=None, stdout=None, stderr=None, setsid=False, fd3=None, limits=None):
    """Starts argv[0] (looked up in PATH) and returns its pid; stdin/stdout/stderr/fd3 are descriptors or None;
    limits: the resource limits it starts with (kgsim.limits), else this process's."""
    dups = [(fd, target) for fd, target in ((stdin, 0), (stdout, 1), (stderr, 2), (fd3, 3)) if fd is not None]
    if limits is None:
        return os.posix_spawnp(argv[0], argv, env, file_actions=[(os.POSIX_SPAWN_DUP2, fd, t) for fd, t in dups],
                               setsigdef=_DEFAULT_SIGNALS, setsigmask=(), setsid=setsid)
    return _fork_exec(argv, env, dups, setsid, limits)


def _fork_exec(argv, env, dups, setsid, limits):
    """spawn() for a program with limits of its own: they are set in the child, between fork and exec (a hard limit
    lowered in this process could not be raised again). A failed exec raises here, as posix_spawnp's does."""
    err_r, err_w = os.pipe()  # both close on exec: the parent reads nothing once the exec is done
    pid = os.fork()
    if pid == 0:
        try:
            os.close(err_r)
            for sig in _DEFAULT_SIGNALS:
                signal.signal(sig, signal.SIG_DFL)
            signal.pthread_sigmask(signal.SIG_SETMASK, ())
            if setsid:
                os.setsid()
            for fd, target in dups:
                os.dup2(fd, target)
            rlimits.apply(limits)
            os.execvpe(argv[0], argv, env)
        except BaseException as e:  # what the parent raises: the exec's error, else EINVAL
            os.write(err_w, str(getattr(e, "errno", None) or errno.EINVAL).encode())
        finally:
            os._exit(127)
    os.close(err_w)
    with os.fdopen(err_r, "rb") as f:
        failed = f.read()
    if failed:
        os.waitpid(pid, 0)
        number = int(failed)
        raise OSError(number, os.strerror(number), argv[0])
    return pid


def exit_status(wait_status):
    """The status a shell would report: the exit code, or 128 plus the signal that ended the program."""
    if os.WIFSIGNALED(wait_status):
        return 128 + os.WTERMSIG(wait_status)
    return os.waitstatus_to_exitcode(wait_status)


class Started:
    """A program started with its input written (it must fit a pipe's buffer) and its error output kept."""

    def __init__(self, argv, env, input_text):
        devnull = os.open("/dev/null", os.O_RDWR | os.O_CLOEXEC)
        in_r, in_w = os.pipe()
        err_r, err_w = os.pipe()
        try:
            self.pid = spawn(argv, env, stdin=in_r, stdout=devnull, stderr=err_w)
            os.write(in_w, input_text.encode())
        finally:
            for fd in (devnull, in_r, in_w, err_w):
                os.close(fd)
        self.err_fd = err_r

    def wait(self):
        """(exit status, standard error text)."""
        with os.fdopen(self.err_fd, "r", errors="replace") as f:
            err = f.read()
        _, status = os.waitpid(self.pid, 0)
        return exit_status(status), err


def close_other_fds(keep):
    """Closes every descriptor from 3 on but those in keep: what a process that outlives its caller must not hold
    (the caller's pipes, a listening socket)."""
    low = 3
    for fd in sorted(fd for fd in keep if fd >= 3):
        os.closerange(low, fd)
        low = fd + 1
    os.closerange(low, os.sysconf("SC_OPEN_MAX"))
