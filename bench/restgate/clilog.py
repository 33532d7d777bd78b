#!/usr/bin/python3
"""Logged commands through the REST service for a while, and the command log's size meanwhile. Run inside a started
unit (the system booted, the real cmdpost and restgate):

    sim/unit exec --name N -- python3 $PWD/bench/restgate/clilog.py --connections 32 --span 60

Each connection, from the hosts' network with the administrator's credentials, keeps posting CliCommand requests of
six set commands of some 540 characters each (every one logged with its result line: about 7 KB of log a request).
/var/log/sysrec/clicmd.log and its copies in /var/log/sysrec/archive are looked at every 10 ms; it prints the
requests answered, the lines logged, the largest log and copy seen, how often it moved, the copies' sizes at the end
and how many of the lines kept are not whole."""
import argparse
import base64
import http.client
import json
import os
import re
import ssl
import threading
import time

from crowd import MP1, into_hosts, password

LOG = "/var/log/sysrec/clicmd.log"
ARCHIVE = "/var/log/sysrec/archive"


def client(source, auth, stop, counts, index):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    args = []
    for c in range(6):
        args += ["-n", f"set;ControllerName;c{index}r{c}" + "x" * 520]
    body = json.dumps({"Url": "c", "Commands": ["exec"], "Arguments": args}).encode()
    headers = {"Authorization": f"Basic {auth}", "Content-Type": "application/json"}
    conn = None
    while not stop.is_set():
        try:
            if conn is None:
                conn = http.client.HTTPSConnection(MP1, 443, timeout=30, context=ctx, source_address=(source, 0))
            conn.request("POST", "/api/1.0/Systems/0/CliCommand", body, headers)
            reply = conn.getresponse()
            reply.read()
            counts[reply.status] = counts.get(reply.status, 0) + 1
        except (OSError, http.client.HTTPException):
            counts["failed"] = counts.get("failed", 0) + 1
            if conn is not None:
                conn.close()
            conn = None
    if conn is not None:
        conn.close()


# A whole line of the log: its time stamp, the process, the message, the line end; a line cut or run into another
# shows no stamp at its start or a second one inside.
WHOLE = re.compile(rb"\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4} PID:\d+ (?:(?!\w{3} \w{3} [ \d]\d \d\d:\d\d:).)*\r\n")


def torn(path):
    try:
        lines = open(path, "rb").read().splitlines(keepends=True)
    except OSError:
        return 0, 0
    return len(lines), sum(1 for line in lines if not WHOLE.fullmatch(line))


def size(path):
    try:
        st = os.stat(path)
        return st.st_size, st.st_ino
    except OSError:
        return -1, None


def inner(args):
    auth = base64.b64encode(f"admin:{password()}".encode()).decode()
    sources = [f"192.168.1.{i}" for i in range(1, args.addresses + 1)]
    stop = threading.Event()
    counts = [dict() for _ in range(args.connections)]
    threads = [threading.Thread(target=client, args=(sources[i % len(sources)], auth, stop, counts[i], i))
               for i in range(args.connections)]
    before, inode = size(LOG)
    largest, moves, samples = before, 0, 0
    largest_copy = 0
    begin = time.monotonic()
    for t in threads:
        t.start()
    while time.monotonic() - begin < args.span:
        now, ino = size(LOG)
        largest = max(largest, now)
        largest_copy = max([largest_copy] + [size(f"{ARCHIVE}/clicmd.log.{n}")[0] for n in (1, 2, 3, 4)])
        if ino is not None and inode is not None and ino != inode:
            moves += 1
        inode = ino if ino is not None else inode
        samples += 1
        time.sleep(0.01)
    stop.set()
    for t in threads:
        t.join()
    after, _ = size(LOG)
    largest = max(largest, after)
    total = {}
    for c in counts:
        for k, v in c.items():
            total[k] = total.get(k, 0) + v
    copies = sorted(n for n in os.listdir(ARCHIVE) if n.startswith("clicmd")) if os.path.isdir(ARCHIVE) else []
    kept = after + sum(size(os.path.join(ARCHIVE, n))[0] for n in copies)
    answered = total.get(200, 0) + total.get(500, 0)
    print(f"{args.connections} connections from {len(sources)} addresses for {args.span:.0f} s: {answered} requests "
          f"answered ({total}), about {answered * 12} lines logged")
    print(f"clicmd.log: {before} bytes before, largest seen {largest} bytes ({samples} looks), {after} at the end; "
          f"moved into the archive at least {moves} times; largest copy seen {largest_copy} bytes")
    print("archive: " + (", ".join(f"{n} {size(os.path.join(ARCHIVE, n))[0]} bytes" for n in copies) or "none") +
          f"; log and copies together {kept} bytes")
    counted = [torn(p) for p in [LOG] + [os.path.join(ARCHIVE, n) for n in copies]]
    print(f"lines kept: {sum(c[0] for c in counted)}, not whole: {sum(c[1] for c in counted)}")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--connections", type=int, default=32)
    p.add_argument("--addresses", type=int, default=4)
    p.add_argument("--span", type=float, default=60)
    p.add_argument("--inner", action="store_true")
    args = p.parse_args()
    if args.inner:
        return inner(args)
    into_hosts(args.addresses)


if __name__ == "__main__":
    main()
