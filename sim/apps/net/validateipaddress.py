"""Exit status 0 when TEXT is a well-formed address of the family: validateipaddress.py IPv4|IPv6 TEXT.

IPv4: four decimal numbers 0-255 parted by dots, no leading zeros. IPv6: the RFC 4291 text forms (an embedded
IPv4 tail allowed), without a zone ("%eth0") or prefix length. Anything else exits 1; a wrong call exits 2.
"""
import ipaddress
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import common  # noqa: E402

FAMILIES = {"IPv4": ipaddress.IPv4Address, "IPv6": ipaddress.IPv6Address}


def valid(family, text):
    if not text.isascii() or not text.isprintable() or any(c in text for c in " %/"):
        return False
    try:
        FAMILIES[family](text)
    except ValueError:
        return False
    return True


def main():
    common.enter()
    if len(sys.argv) != 3 or sys.argv[1] not in FAMILIES:
        common.refuse("usage: validateipaddress.py IPv4|IPv6 TEXT")
    sys.exit(0 if valid(sys.argv[1], sys.argv[2]) else 1)


if __name__ == "__main__":
    main()
