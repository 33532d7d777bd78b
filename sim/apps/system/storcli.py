"""The SAS controller's reports for the CLI, from storcli64:

    storcli.py show firmware        the controller's firmware version (one line)
    storcli.py show phys            every PHY's link state, speed and what is attached to it
    storcli.py show stats [verbose] every PHY's error counters; "verbose" first explains the column heads

A report storcli64 does not give (it failed, or its tables are missing) prints nothing and exits 1.
"""
import re
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import common  # noqa: E402

USAGE = "usage: storcli.py show firmware | show phys | show stats [verbose]"

# storcli64's error-counter columns, the heads printed for them and what they count.
COUNTERS = (("InvalidDWord", "InvDW", "Invalid DWORDs received"),
            ("RunningDisparity", "RunDisp", "Running disparity errors"),
            ("LossOfSync", "LossSync", "Losses of DWORD synchronisation"),
            ("PhyResetProblem", "ResetProb", "PHY reset problems"))


def storcli(*args):
    rc, out = common.run(["storcli64", *args])
    return out if rc == 0 else None


def table(out, title):
    """The rows of one of storcli64's tables (each a list of words, the header row first); None when absent."""
    lines = out.splitlines()
    try:
        start = lines.index(f"{title} :")
    except ValueError:
        return None
    rules = [i for i in range(start, len(lines)) if lines[i] and set(lines[i]) == {"-"}]
    if len(rules) < 3:
        return None
    return [lines[rules[0] + 1].split()] + [line.split() for line in lines[rules[1] + 1:rules[2]]]


def show_firmware():
    out = storcli("/c0", "show")
    match = re.search(r"^\s*FW Version\s*=\s*(\S.*?)\s*$", out or "", re.MULTILINE)
    if match is None:
        return 1
    print(match.group(1))
    return 0


def show_phys():
    rows = table(storcli("/c0/pall", "show") or "", "Phy Information")
    if rows is None:
        return 1
    print("PHY  Link  Speed     Attached")
    for phy, link, speed, attached in (r[:4] for r in rows[1:]):
        print(f"{phy:>3}  {link:<4}  {speed:<8}  {attached}")
    return 0


def show_stats(verbose):
    rows = table(storcli("/c0/pall", "show", "all") or "", "Phy Error Counters")
    if rows is None:
        return 1
    at = {name: i for i, name in enumerate(rows[0])}
    if any(name not in at for name, _, _ in COUNTERS):
        return 1
    if verbose:
        for _, head, meaning in COUNTERS:
            print(f"{head:<10} {meaning}")
        print()
    print("PHY  " + "  ".join(f"{head:>9}" for _, head, _ in COUNTERS))
    for row in rows[1:]:
        print(f"{row[0]:>3}  " + "  ".join(f"{row[at[name]]:>9}" for name, _, _ in COUNTERS))
    return 0


common.enter()
args = sys.argv[1:]
if args == ["show", "firmware"]:
    sys.exit(show_firmware())
if args == ["show", "phys"]:
    sys.exit(show_phys())
if args[:2] == ["show", "stats"] and [a.lower() for a in args[2:]] in ([], ["verbose"]):
    sys.exit(show_stats(bool(args[2:])))
common.refuse(USAGE)
