"""Sets the unit's global DNS settings: setdns.py dns|domain VALUE.

VALUE is one argument: up to 3 name servers (IPv4 or IPv6) or up to 6 domains, parted by blanks; a VALUE of
blanks only clears the list. The settings are those resolvectl reports as "Global" (in the simulated unit the
resolver's state, /run/sim/state/dns.json, that the resolvectl stand-in keeps). A refused value changes nothing
(exit 2).
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import common  # noqa: E402

sys.path.insert(0, "/usr/lib/kgsim/behave")
import kgworld  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from validateipaddress import valid  # noqa: E402  (the address check of this folder)

DOMAIN = re.compile(r"([a-z0-9]+(-[a-z0-9]+)*\.)+[a-z]{2,}")
KINDS = {"dns": ("servers", 3, lambda w: valid("IPv4", w) or valid("IPv6", w)),
         "domain": ("domains", 6, lambda w: DOMAIN.fullmatch(w) is not None)}


def main():
    common.enter()
    if len(sys.argv) != 3 or sys.argv[1] not in KINDS:
        common.refuse("usage: setdns.py dns|domain VALUE")
    key, most, check = KINDS[sys.argv[1]]
    words = sys.argv[2].split(" ")
    words = [] if not sys.argv[2].strip(" ") else words
    if len(words) > most or not all(check(w) for w in words):
        common.refuse(f"not a list of at most {most} {key}: {sys.argv[2]!r}")
    with kgworld.State("dns", lambda: {"global": dict(kgworld.world().get("dns") or {}), "links": {}}) as state:
        state["global"][key] = words


main()
