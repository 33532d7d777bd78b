#!/usr/bin/python3
"""The logs of /var/log/sysrec while clients with credentials read and write through the REST service. Run inside a
started unit (the system booted, the real cmdpost and restgate):

    sim/unit exec --name N -- python3 $PWD/bench/restgate/debuglogs.py --span 600

First cfgvault.log and cmdpost.log are made longer than 1.5 MiB (lines of their form, as a unit that ran without
the bound left them). Then 8 connections keep reading GET /api/1.0/Systems/0 and 8 more keep setting the e-mail
user name (POST /api/1.0/Systems/0/EmailManagement, a new value each time), from the hosts' network, for the span.
Half-way, ClearCliLog runs between two logged commands of its own. Every 100 ms the logs, their copies in
/var/log/sysrec/archive and the whole folder are looked at. It prints the requests answered, for each log the largest
size seen and how often it moved, the largest copy made during the run and the most copies seen, the folder's
largest size, what ClearCliLog left, and how many of the lines kept are not whole."""
import argparse
import base64
import http.client
import json
import os
import re
import ssl
import subprocess
import threading
import time

from crowd import MP1, into_hosts, password

FOLDER = "/var/log/sysrec"
ARCHIVE = FOLDER + "/archive"
LOGS = ["clicmd.log", "cmdpost.log", "cfgvault.log", "bindery.log", "thermwatch.log", "firstlight.log"]
CMDPOST = "/home/admin/apps/cmdpost.elf"


def client(kind, source, auth, stop, counts, index):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    headers = {"Authorization": f"Basic {auth}", "Content-Type": "application/json"}
    conn = None
    n = 0
    while not stop.is_set():
        try:
            if conn is None:
                conn = http.client.HTTPSConnection(MP1, 443, timeout=60, context=ctx, source_address=(source, 0))
            if kind == "read":
                conn.request("GET", "/api/1.0/Systems/0", headers=headers)
            else:
                n += 1
                body = json.dumps({"Url": "x", "Commands": ["update"], "Recipients": [], "Parameters": [
                    {"ParamType": "cmdpost", "Key": "email-username", "FriendlyName": "Username", "KeyType": 0,
                     "ValType": 1, "NewDynVal": f"c{index}n{n}"}]})
                conn.request("POST", "/api/1.0/Systems/0/EmailManagement", body, headers)
            reply = conn.getresponse()
            reply.read()
            key = f"{kind} {reply.status}"
            counts[key] = counts.get(key, 0) + 1
        except (OSError, http.client.HTTPException):
            counts[f"{kind} failed"] = counts.get(f"{kind} failed", 0) + 1
            if conn is not None:
                conn.close()
            conn = None
    if conn is not None:
        conn.close()


STAMP = rb"\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4} "
# A whole line: its time stamp, then the program, level and process (a debug log) or the process (the command log),
# the message, the line end; a line cut or run into another shows no stamp at its start or a second one inside.
WHOLE = re.compile(STAMP + rb"(?:[\w.-]+\[-?\d+\]\[\d+\]: |PID:\d+ )(?:(?!" + STAMP + rb").)*\r\n")


def stat(path):
    try:
        st = os.stat(path)
        return st.st_size, (st.st_dev, st.st_ino)
    except OSError:
        return -1, None


def folder_bytes():
    total = 0
    for top, _dirs, files in os.walk(FOLDER):
        for name in files:
            total += max(stat(os.path.join(top, name))[0], 0)
    return total


def copies():
    try:
        return sorted(os.listdir(ARCHIVE))
    except OSError:
        return []


def cmdpost(*words):
    return subprocess.run([CMDPOST, "-n", ";".join(words)], cwd="/home/admin/apps", capture_output=True, text=True)


def prefill(name, most):
    """The log made longer than `most` with lines of its form."""
    path = os.path.join(FOLDER, name)
    size = max(stat(path)[0], 0)
    with open(path, "ab") as f:
        n = 0
        while size <= most:
            line = f"Mon Dec 14 10:00:00 2026 cmdpost[3][1]: a line from before the bound, {n}\r\n".encode()
            f.write(line)
            size += len(line)
            n += 1
    return stat(path)[1]


def clear_between_marks():
    """ClearCliLog between two logged commands: what the command log and its copies hold right after."""
    cmdpost("set", "EmailUsername", "beforeclear")
    started = time.monotonic()
    cleared = cmdpost("ClearCliLog")
    took = time.monotonic() - started
    cmdpost("set", "EmailUsername", "afterclear")
    log = open(os.path.join(FOLDER, "clicmd.log"), "rb").read()
    left = [n for n in copies() if n.startswith("clicmd")]
    return (f"ClearCliLog (status {cleared.returncode}, {took:.3f} s) during the run: copies left right after: "
            f"{left or 'none'}; the line logged before it {'KEPT' if b'beforeclear' in log else 'gone'}, the line "
            f"logged after it {'there' if b'afterclear' in log else 'MISSING'} ({log.count(b'afterclear')} times); "
            f"the log then {len(log)} bytes")


def inner(args):
    auth = base64.b64encode(f"admin:{password()}".encode()).decode()
    old = {name: prefill(name, 3 << 19) for name in ("cfgvault.log", "cmdpost.log")}  # their files
    sources = [f"192.168.1.{i}" for i in range(1, args.addresses + 1)]
    stop = threading.Event()
    counts = [dict() for _ in range(2 * args.connections)]
    threads = [threading.Thread(target=client, args=("read" if i < args.connections else "write",
                                                      sources[i % len(sources)], auth, stop, counts[i], i))
               for i in range(2 * args.connections)]
    before = {name: stat(os.path.join(FOLDER, name))[0] for name in LOGS}
    largest = {name: 0 for name in LOGS}  # of each log this run wrote (not one from before that waits to be moved)
    inode = {name: stat(os.path.join(FOLDER, name))[1] for name in LOGS}
    moves = {name: 0 for name in LOGS}
    largest_copy, most_copies, largest_folder, samples = 0, 0, folder_bytes(), 0
    folder_before = largest_folder
    cleared = None
    begin = time.monotonic()
    for t in threads:
        t.start()
    def look():
        nonlocal largest_copy, most_copies, largest_folder, samples
        for name in LOGS:
            size, ino = stat(os.path.join(FOLDER, name))
            if ino not in old.values():
                largest[name] = max(largest[name], size)
            if ino is not None and inode[name] is not None and ino != inode[name]:
                moves[name] += 1
            inode[name] = ino if ino is not None else inode[name]
        names = copies()
        for log in LOGS:
            most_copies = max(most_copies, sum(1 for n in names if n.startswith(log + ".")))
        for n in names:
            size, ino = stat(os.path.join(ARCHIVE, n))
            if ino not in old.values():  # a log from before the run is moved whole, as it was
                largest_copy = max(largest_copy, size)
        largest_folder = max(largest_folder, folder_bytes())
        samples += 1

    while time.monotonic() - begin < args.span:
        look()
        if cleared is None and time.monotonic() - begin >= args.span / 2:
            cleared = clear_between_marks()
        time.sleep(0.1)
    stop.set()
    for t in threads:
        t.join()
    look()
    total = {}
    for c in counts:
        for k, v in c.items():
            total[k] = total.get(k, 0) + v
    print(f"{args.connections} connections reading Systems/0 and {args.connections} setting the e-mail user name, from "
          f"{len(sources)} addresses, for {args.span:.0f} s: {total}")
    for name in LOGS:
        print(f"{name}: {before[name]} bytes before, "
              f"largest seen {largest[name]} bytes, a new file at least {moves[name]} times (moved, or "
              f"removed by ClearCliLog), "
              f"{stat(os.path.join(FOLDER, name))[0]} bytes at the end")
    print(f"archive: largest copy made during the run {largest_copy} bytes, at most {most_copies} copies of a log; "
          f"at the end: " + ", ".join(f"{n} {stat(os.path.join(ARCHIVE, n))[0]}" for n in copies()))
    print(f"{FOLDER}: {folder_before} bytes before, at most {largest_folder} bytes ({samples} looks), "
          f"{folder_bytes()} at the end")
    print(cleared)
    kept = not_whole = 0
    for top, _dirs, files in os.walk(FOLDER):
        for name in files:
            if not name.startswith(tuple(LOGS)):
                continue
            for line in open(os.path.join(top, name), "rb").read().splitlines(keepends=True):
                kept += 1
                if not WHOLE.fullmatch(line):
                    not_whole += 1
                    if not_whole <= 5:
                        print(f"not whole, in {name}: {line[:160]!r}")
    print(f"lines kept: {kept}, not whole: {not_whole}")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--connections", type=int, default=8)
    p.add_argument("--addresses", type=int, default=4)
    p.add_argument("--span", type=float, default=600)
    p.add_argument("--inner", action="store_true")
    args = p.parse_args()
    if args.inner:
        return inner(args)
    into_hosts(args.addresses)


if __name__ == "__main__":
    main()
