"""Checks or changes an account's password in the unit's /etc/shadow:
    passwd.py verifycurr USER PASSWORD   exit 0 when PASSWORD is the account's password
    passwd.py update USER PASSWORD       gives the account PASSWORD (8 to 32 printable characters)
The password is handed to openssl on its standard input, never on a command line.
"""
import hmac
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import common  # noqa: E402

SHADOW = "/etc/shadow"


def stored_hash(user):
    with open(SHADOW) as f:
        for line in f:
            fields = line.rstrip("\n").split(":")
            if fields[0] == user and len(fields) > 1:
                return fields[1]
    return None


def crypt(password, scheme, salt):
    args = ["openssl", "passwd", f"-{scheme}", "-stdin"]
    if salt is not None:
        args[3:3] = ["-salt", salt]
    rc, out = common.run(args, password + "\n")
    return out.strip() if rc == 0 else None


def printable(password):
    return all(" " <= c <= "~" for c in password)


def main():
    common.enter()
    if len(sys.argv) != 4 or sys.argv[1] not in ("verifycurr", "update"):
        common.refuse("usage: passwd.py verifycurr|update USER PASSWORD")
    verb, user, password = sys.argv[1:]
    if not printable(password):
        common.refuse("the password holds characters that cannot be typed")
    if verb == "verifycurr":
        stored = stored_hash(user) or ""
        parts = stored.split("$")
        if len(parts) < 4 or parts[1] not in ("1", "5", "6"):
            sys.exit(1)
        computed = crypt(password, parts[1], parts[2])
        sys.exit(0 if computed and hmac.compare_digest(computed, stored) else 1)
    if not 8 <= len(password) <= 32:
        common.refuse("a password has 8 to 32 characters")
    hashed = crypt(password, "6", None)
    if hashed is None:
        sys.exit(1)
    rc, _ = common.run(["usermod", "-p", hashed, user])
    sys.exit(0 if rc == 0 else 1)


main()
