#!/usr/bin/python3
"""A crowd of clients against a started unit's REST service, from its hosts' network, while the administrator's
Basic and port-80 requests are timed every two seconds from an address of its own, and restgate's threads and
resident memory are sampled. Run inside a started unit (the system booted, the real cmdpost):

    sim/unit exec --name N -- python3 $PWD/bench/restgate/crowd.py --kind static --addresses 4

Kinds: static (slow readers of a 2 MB static file), reports (slow readers of reports), bodies (command bodies of
1 MiB held back before their last byte), uploads (12 firmware images of 128 MiB held back), pipelined (pre-flights
3,000 deep read slowly), diag (1,024 Diag commands whose clients leave half-way), idle (idle and half-open
connections), trickle (uploads that trickle), systems (the system document asked for again and again, each on a
connection of its own: some 14 commands each), escaped (six DumpCliLog of a command log filled with set lines full of
backslashes, each reply some 7 MB once escaped, left unread); --connections sets how many. It prints the
administrator's slowest answer and any refusal, restgate's peak threads and memory, its open-file limit, its
processor time (in cores) over the crowd's second half and once the crowd has gone, the most removed report archives
it held open at once (and their bytes), the Diag runs, and the most programs restgate had under way at once (its
children, sampled every 10 ms); for diag, the Diag runs that began after the clients left."""
import argparse
import base64
import json
import os
import resource
import socket
import ssl
import subprocess
import sys
import threading
import time

HOSTS = "/run/netns/hosts"
MP1 = "192.168.0.1"


def sh(*args, check=False):
    return subprocess.run(args, capture_output=True, text=True, check=check).stdout


def restgate_pid():
    out = sh("pgrep", "-f", "restgate.elf").split()
    return int(out[0]) if out else None


def usage(pid):
    threads = rss = 0
    try:
        for line in open(f"/proc/{pid}/status"):
            if line.startswith("Threads:"):
                threads = int(line.split()[1])
            elif line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    except OSError:
        pass
    return threads, rss


def cpu_seconds(pid):
    try:
        text = open(f"/proc/{pid}/stat").read()
    except OSError:
        return 0.0
    fields = text[text.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def removed_archives(pid):
    """The removed files under /home/sftp/sftp that the process still holds open: how many, and their bytes."""
    seen = {}
    try:
        names = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return 0, 0
    for name in names:
        try:
            target = os.readlink(f"/proc/{pid}/fd/{name}")
            if target.startswith("/home/sftp/sftp/") and target.endswith(" (deleted)"):
                st = os.stat(f"/proc/{pid}/fd/{name}")
                seen[(st.st_dev, st.st_ino)] = st.st_size
        except OSError:
            pass
    return len(seen), sum(seen.values())


def file_limit(pid):
    try:
        for line in open(f"/proc/{pid}/limits"):
            if line.startswith("Max open files"):
                return " ".join(line.split()[3:5])
    except OSError:
        pass
    return "?"


def password():
    return "Kg7" + open("/etc/sn").read().strip()


def head(line, fields, length):
    return f"{line}\r\nHost: {MP1}\r\n{fields}Content-Length: {length}\r\n\r\n".encode()


def way(kind, auth):
    basic = f"Authorization: Basic {auth}\r\n"
    json_type = "Content-Type: application/json\r\n"
    cli = "POST /api/1.0/Systems/0/CliCommand HTTP/1.1"
    if kind == "static":
        return dict(count=2048, opening=f"GET /bundle.js HTTP/1.1\r\nHost: {MP1}\r\n\r\n".encode(), read=2048)
    if kind == "reports":
        body = json.dumps({"Url": "r", "Commands": [], "Format": "tgz", "Enabled": True, "InProg": False}).encode()
        return dict(count=256, opening=head("POST /api/1.0/Systems/0/Report HTTP/1.1", basic + json_type, len(body)) +
                    body, read=2048, stagger=10)
    if kind == "bodies":
        return dict(count=2048, opening=head(cli, basic + json_type, 1 << 20) + b" " * ((1 << 20) - 1), step=1)
    if kind in ("uploads", "trickle"):
        top = (b"--BND\r\nContent-Disposition: form-data; name=\"JsonData\"\r\n\r\n{\"Url\":\"f\",\"Commands\":[\"upload\"]}"
               b"\r\n--BND\r\nContent-Disposition: form-data; name=\"FileData\"; filename=\"fw.zbd\"\r\n"
               b"Content-Type: application/octet-stream\r\n\r\n")
        fields = basic + "Content-Type: multipart/form-data; boundary=BND\r\n"
        line = "POST /api/1.0/Systems/0/FlashManagement HTTP/1.1"
        if kind == "trickle":
            return dict(count=2048, opening=head(line, fields, 100000000) + top, trickle=b"-")
        image = (128 << 20) - len(top) - len(b"\r\n--BND--\r\n")
        return dict(count=12, opening=head(line, fields, 128 << 20) + top + b"i" * (image - 64), step=1)
    if kind == "pipelined":
        one = f"OPTIONS /api/1.0 HTTP/1.1\r\nHost: {MP1}\r\n\r\n".encode()
        return dict(count=2048, opening=one * 3000, read=512)
    if kind == "diag":
        body = json.dumps({"Url": "c", "Commands": ["exec"], "Arguments": ["-n", "Diag"]}).encode()
        return dict(count=1024, opening=head(cli, basic + json_type, len(body)) + body, remade=False, leave=True)
    if kind == "idle":
        return dict(count=2048, opening=b"", tcp_only=True)
    if kind == "systems":
        return dict(count=512, opening=f"GET /api/1.0/Systems/0 HTTP/1.1\r\nHost: {MP1}\r\n{basic}"
                    "Connection: close\r\n\r\n".encode(), read=65536)
    if kind == "escaped":
        body = json.dumps({"Url": "c", "Commands": ["exec"], "Arguments": ["-n", "DumpCliLog"] * 6}).encode()
        return dict(count=16, opening=head(cli, basic + json_type, len(body)) + body, unread=True, remade=False)
    raise SystemExit(f"unknown kind {kind}")


class Conn:
    def __init__(self):
        self.sock = None
        self.sent = 0
        self.made = False


def connect(source, tls, rcvbuf):
    raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    raw.settimeout(3)
    if rcvbuf:
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    raw.bind((source, 0))
    raw.connect((MP1, 443))
    if tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        raw = ctx.wrap_socket(raw)
    raw.setblocking(False)
    return raw


def drive(w, source, count, stop, leave, stats):
    conns = [Conn() for _ in range(count)]
    start = time.monotonic()
    step = w.get("step", 4)
    while not stop.is_set() and not leave.is_set():
        now = time.monotonic()
        for i, c in enumerate(conns):
            if stop.is_set() or leave.is_set():
                break
            if now < start + w.get("stagger", 0) * i / count:
                continue
            if c.sock is None:
                if c.made and not w.get("remade", True):
                    continue
                try:
                    c.sock = connect(source, not w.get("tcp_only") or i % 3,
                                     4096 if w.get("read") or w.get("unread") else 0)
                    c.sent, c.made = 0, True
                    stats["made"] += 1
                except OSError:
                    stats["refused"] += 1
                    c.sock = None
                continue
            try:
                if c.sent < len(w["opening"]):
                    c.sent += c.sock.send(w["opening"][c.sent:c.sent + (1 << 20)])
                elif w.get("read") and int(now / step) % 2 == i % 2:
                    if not c.sock.recv(w["read"]):
                        raise OSError("closed")
                elif w.get("trickle") and int(now) % 4 == i % 4:
                    c.sock.send(w["trickle"])
            except (ssl.SSLWantReadError, ssl.SSLWantWriteError, BlockingIOError):
                pass
            except OSError:
                c.sock.close()
                c.sock = None
        time.sleep(0.1)
    for c in conns:
        if c.sock is not None:
            c.sock.close()
    stats["closed"] = max(stats.get("closed", 0), time.time())


def administrator(auth_pw):
    answers = []
    tls = f"-k https://10.0.0.1/api/1.0"
    for what, args in (("Basic", f"-u admin:{auth_pw} {tls}"), ("port 80", "http://10.0.0.1/api/1.0")):
        out = sh("sh", "-c", f"curl -s --max-time 20 -o /dev/null -w '%{{http_code}} %{{time_total}}' {args}")
        code, seconds = (out.split() + ["000", "-1"])[:2]
        answers.append((what, code, float(seconds)))
    return answers


def inner(args):
    # The crowd's connections are this process's files: as many as the unit's hard limit allows.
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    auth = base64.b64encode(f"admin:{password()}".encode()).decode()
    w = way(args.kind, auth)
    sources = [f"192.168.1.{i}" for i in range(1, args.addresses + 1)]
    stop, leave = threading.Event(), threading.Event()
    stats = {"made": 0, "refused": 0}
    total = min(args.connections or w["count"], 512 * len(sources))
    parts = [total // len(sources) + (1 if i < total % len(sources) else 0) for i in range(len(sources))]
    threads = [threading.Thread(target=drive, args=(w, s, n, stop, leave, stats)) for s, n in zip(sources, parts)]
    for t in threads:
        t.start()
    pid = restgate_pid()
    peak = (0, 0)
    # Each Diag run's process, and when it was first seen: a run begins when cmdpost starts it.
    diag_runs = {}
    def watch_diag():
        while not stop.is_set() or sh("pgrep", "-f", "cmdpost.elf -n Diag"):
            for p in sh("pgrep", "-f", "cmdpost.elf -n Diag").split():
                diag_runs.setdefault(p, time.time())
            time.sleep(0.05)
    watcher = threading.Thread(target=watch_diag)
    watcher.start()
    # The programs restgate has under way: its children (each a process group of its own, what it starts within).
    most_children = [0]
    def watch_children():
        while not stop.is_set():
            n = 0
            for entry in os.listdir("/proc"):
                if entry.isdigit():
                    try:
                        with open(f"/proc/{entry}/stat") as f:
                            text = f.read()
                        n += int(text[text.rindex(")") + 2:].split()[1]) == pid
                    except (OSError, ValueError):
                        pass
            most_children[0] = max(most_children[0], n)
            time.sleep(0.01)
    children = threading.Thread(target=watch_children)
    children.start()
    answers = []
    begin = time.monotonic()
    left = None
    half = None
    removed = (0, 0)
    while time.monotonic() - begin < args.span:
        time.sleep(2)
        answers += administrator(password())
        t, r = usage(pid)
        peak = (max(peak[0], t), max(peak[1], r))
        removed = max(removed, removed_archives(pid))
        if half is None and time.monotonic() - begin >= args.span / 2:
            half = (time.monotonic(), cpu_seconds(pid))
        if w.get("leave") and left is None and time.monotonic() - begin >= args.span / 2:
            leave.set()
            left = time.time()
    cores = (cpu_seconds(pid) - half[1]) / (time.monotonic() - half[0]) if half else 0.0
    stop.set()
    for t in threads:
        t.join()
    watcher.join()
    children.join()
    time.sleep(3)
    idle_from = cpu_seconds(pid)
    time.sleep(2)
    idle = (cpu_seconds(pid) - idle_from) / 2
    worst = max(a[2] for a in answers)
    refused = [a for a in answers if a[1] not in ("200", "301")]
    print(f"{args.kind} from {len(sources)} addresses ({total} connections, {stats['made']} made, {stats['refused']} "
          f"not made): administrator's slowest {worst:.3f} s, {len(refused)} of {len(answers)} not answered; "
          f"restgate peak {peak[0]} threads, {peak[1] // 1024} MB")
    print(f"restgate's open-file limit {file_limit(pid)}; processor {cores:.3f} cores in the crowd's second half, "
          f"{idle:.3f} once it had gone; removed archives held open at most {removed[0]} ({removed[1]} bytes); "
          f"Diag runs {len(diag_runs)}; programs under way at once at most {most_children[0]}")
    if left is not None:
        gone = stats.get("closed", left)
        late = [t for t in diag_runs.values() if t > gone + 0.5]
        last = max(diag_runs.values(), default=gone)
        print(f"Diag runs: {len(diag_runs)}, {len(late)} of them begun after the clients left (the last left "
              f"{gone - left:.3f} s after they were told to; the last run began {last - gone:+.3f} s from then)")


def into_hosts(addresses):
    """Gives the hosts' network the client addresses 192.168.1.1 to .N and runs the calling script again there, with
    its arguments and --inner."""
    for i in range(1, addresses + 1):
        sh("ip", "netns", "exec", "hosts", "ip", "addr", "add", f"192.168.1.{i}/16", "dev", "mp1")
    os.execvp("ip", ["ip", "netns", "exec", "hosts", sys.executable, os.path.abspath(sys.argv[0])] + sys.argv[1:] +
              ["--inner"])


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--kind", required=True)
    p.add_argument("--addresses", type=int, default=4)
    p.add_argument("--span", type=float, default=20)
    p.add_argument("--connections", type=int, default=0)
    p.add_argument("--inner", action="store_true")
    args = p.parse_args()
    if args.inner:
        return inner(args)
    if args.kind == "static":
        sh("sh", "-c", "head -c 2000000 /dev/urandom > /home/admin/apps/webgui/web/bundle.js")
    if args.kind == "escaped":
        fill_log_with_backslashes()
    into_hosts(args.addresses)


def fill_log_with_backslashes():
    """The command log (1 MiB) filled with refused set lines of backslashes, through the REST service."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    auth = base64.b64encode(f"admin:{password()}".encode()).decode()
    command = "set;EmailServerAddress;" + "\\" * 1000
    body = json.dumps({"Url": "c", "Commands": ["exec"], "Arguments": ["-n", command] * 6}).encode()
    request = head("POST /api/1.0/Systems/0/CliCommand HTTP/1.1",
                   f"Authorization: Basic {auth}\r\nContent-Type: application/json\r\nConnection: close\r\n",
                   len(body)) + body
    for _ in range(200):
        with ctx.wrap_socket(socket.create_connection((MP1, 443))) as s:
            s.sendall(request)
            while s.recv(65536):
                pass


if __name__ == "__main__":
    main()
