"""Sets the network time servers of systemd-timesyncd: settimeserver.py FILE SERVER [SERVER [SERVER]] | delete.
Replaces the NTP= line of FILE's [Time] section (one to three names of letters, digits, '.', ':' and '-', at most
40 characters each; "delete" in any case leaves it empty) and restarts systemd-timesyncd. Exit 2 when the servers
are refused, 1 when the change fails; the first line of the output says why."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import common  # noqa: E402

SERVER = re.compile(r"[A-Za-z0-9.:-]{1,40}")


def fail(message, status):
    print(message)
    sys.exit(status)


def with_servers(text, servers):
    """The file's text with NTP= set in its [Time] section (added where missing)."""
    lines = text.splitlines()
    out, section, done = [], None, False
    for line in lines:
        stripped = line.strip()
        if stripped.startswith("["):
            if section == "[Time]" and not done:
                out.append("NTP=" + servers)
                done = True
            section = stripped
        elif section == "[Time]" and re.match(r"#?\s*NTP\s*=", stripped):
            if not done:
                out.append("NTP=" + servers)
                done = True
            continue
        out.append(line)
    if not done:
        if section != "[Time]":
            out.append("[Time]")
        out.append("NTP=" + servers)
    return "\n".join(out) + "\n"


def main():
    common.enter()
    if len(sys.argv) < 3:
        fail("usage: settimeserver.py FILE SERVER [SERVER [SERVER]] | delete", 2)
    path, names = sys.argv[1], sys.argv[2:]
    if len(names) == 1 and names[0].lower() == "delete":
        servers = ""
    elif len(names) > 3:
        fail("at most three time servers", 2)
    else:
        for name in names:
            if not SERVER.fullmatch(name):
                fail(f"not a time server name: {name}", 2)
        servers = " ".join(names)
    try:
        with common.DirLock(path):
            try:
                with open(path, encoding="utf-8") as f:
                    text = f.read()
            except FileNotFoundError:
                text = ""
            common.write_atomic(path, with_servers(text, servers))
    except OSError as err:
        fail(f"cannot write {path}: {err.strerror}", 1)
    rc, _ = common.run(["systemctl", "restart", "systemd-timesyncd.service"])
    if rc != 0:
        fail("systemd-timesyncd did not restart", 1)


main()
