"""Sends one e-mail to the notification recipients: sendemail.py -s SUBJECT -m MESSAGE [-d].

The settings are the unit's e-mail parameters in vexonvrdb.sqlite; the mail server is the world's "email" entry:
{"delivery": "sent" | "error" | "timeout"} (default "sent"). The exit status says what happened, checked in this
order:
    0   sent; one line is appended to /var/log/kgsim/sendemail.log (recipients, subject, message)
    255 e-mail notification is disabled            254 the settings cannot be read, or the arguments are wrong
    253 no recipient address is set                252 every recipient's level is "none"
    251 no password                                250 no server address
    249 no server port                             248 no user name
    247 the server refused the mail                246 the server did not answer in time
-d prints each step on standard output.
"""
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import common  # noqa: E402

APPS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
DATABASE = os.path.join(APPS, "vexonvrdb.sqlite")
WORLD = "/run/sim/world.json"
SENT_LOG = "/var/log/kgsim/sendemail.log"
SLOTS = range(1, 6)

DISABLED, INVALID, NO_ADDRESS, NO_LEVEL, NO_PASSWORD, NO_SERVER, NO_PORT, NO_USER, REFUSED, TIMEOUT = range(255, 245, -1)


def arguments(argv):
    """(subject, message, debug) of the command line, or None when it is not the script's form."""
    subject = message = None
    debug = False
    i = 0
    while i < len(argv):
        if argv[i] in ("-s", "-m") and i + 1 < len(argv):
            if argv[i] == "-s":
                subject = argv[i + 1]
            else:
                message = argv[i + 1]
            i += 2
        elif argv[i] == "-d":
            debug = True
            i += 1
        else:
            return None
    if subject is None or message is None:
        return None
    return subject, message, debug


def settings():
    """The unit-wide e-mail parameters: key -> value without its line end; None when they cannot be read."""
    try:
        db = sqlite3.connect(f"file:{DATABASE}?mode=ro", uri=True)
        try:
            rows = db.execute("SELECT key, paramvalue FROM nvrdb WHERE classifier = 'NOQUALIFIER' AND key LIKE 'email%'")
            return {key: (value or "").strip() for key, value in rows}
        finally:
            db.close()
    except sqlite3.Error:
        return None


def delivery():
    try:
        with open(WORLD, encoding="utf-8") as f:
            return json.load(f).get("email", {}).get("delivery", "sent")
    except (OSError, ValueError):
        return "sent"


def unset(value):
    return value in ("", "none")


def main():
    common.enter()
    args = arguments(sys.argv[1:])
    if args is None:
        print("usage: sendemail.py -s SUBJECT -m MESSAGE [-d]", file=sys.stderr)
        return INVALID
    subject, message, debug = args
    say = print if debug else (lambda *a: None)
    cfg = settings()
    if cfg is None or "emailnotify" not in cfg:
        say("sendemail: cannot read the e-mail settings")
        return INVALID
    if cfg["emailnotify"].lower() != "enabled":
        say("sendemail: e-mail notification is disabled")
        return DISABLED
    recipients = [(cfg.get(f"emailnotifyaddr_{n}", "none"), cfg.get(f"emailnotifylvl_{n}", "none")) for n in SLOTS]
    recipients = [(address, level) for address, level in recipients if not unset(address)]
    if not recipients:
        return NO_ADDRESS
    to = [address for address, level in recipients if level.lower() != "none"]
    if not to:
        return NO_LEVEL
    for key, status in (("emailpassword", NO_PASSWORD), ("emailserveraddr", NO_SERVER),
                        ("emailserverport", NO_PORT), ("emailusername", NO_USER)):
        if unset(cfg.get(key, "none")):
            say(f"sendemail: {key} is not set")
            return status
    outcome = delivery()
    say(f"sendemail: {cfg['emailserveraddr']}:{cfg['emailserverport']} to {', '.join(to)}: {outcome}")
    if outcome == "error":
        return REFUSED
    if outcome == "timeout":
        return TIMEOUT
    with open(SENT_LOG, "a", encoding="utf-8") as f:
        f.write(json.dumps({"to": to, "subject": subject, "message": message}) + "\n")
    return 0


sys.exit(main())
