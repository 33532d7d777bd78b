"""The unit's SSH server: none of the host's host keys show in the unit (the unit makes its own at its boot), nor
the host's switch that keeps its own server off; the server's privilege-separation folder and the login records it
keeps exist, as on the unit's image. Its configuration is a file of the world (/etc/ssh/sshd_config)."""
import glob
import grp
import os

from . import files

# (path, mode) of the login records: utmp (who is logged in), wtmp and btmp (logins and failed ones), lastlog
_LOGIN_RECORDS = (("/run/utmp", 0o664), ("/var/log/wtmp", 0o664), ("/var/log/btmp", 0o660),
                  ("/var/log/lastlog", 0o664))


def prepare():
    for path in glob.glob("/etc/ssh/ssh_host_*") + glob.glob("/etc/ssh/sshd_not_to_be_run"):
        os.unlink(path)
    prepare_run()


def prepare_run():
    """What the server needs in /run, at every start of the unit (the login records there are volatile)."""
    files.mkdir("/run/sshd", 0o755)
    try:
        utmp = grp.getgrnam("utmp").gr_gid
    except KeyError:
        utmp = 0
    for path, mode in _LOGIN_RECORDS:
        if path.startswith("/run/") or not os.path.exists(path):
            files.write(path, b"", mode)
        os.chown(path, 0, utmp)
