#!/usr/bin/python3
"""What change requests set off in a started unit (the system booted, the real cmdpost), from its hosts' network.
Run inside the unit:

    sim/unit exec --name N -- python3 $PWD/bench/restgate/changes.py --what runs
    sim/unit exec --name N -- python3 $PWD/bench/restgate/changes.py --what addresses --addresses 4 --span 60

runs: the cmdpost runs (counted by a wrapper bound over cmdpost.elf while it runs) of a PATCH of DP2 and a POST of
the e-mail settings with 4,000 parameters, with as many as the route knows (one parameter named again and again),
and with each of the route's parameters once.
addresses: two connections from each of --addresses addresses PATCH DP2's address for --span seconds, one request
after another, half of them with 5 addresses, half with 3,000; restgate's resident memory is sampled. Then the
administrator, from an address of its own, changes DP2's address: when its reply came, and when eth2 had the
address."""
import argparse
import base64
import ctypes
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time

MP1 = "192.168.0.1"
RUNS = "/tmp/cmdpost.runs"


def sh(*args):
    return subprocess.run(args, capture_output=True, text=True).stdout


def restgate_pid():
    out = sh("pgrep", "-f", "restgate.elf").split()
    return int(out[0]) if out else None


def rss_kb(pid):
    try:
        for line in open(f"/proc/{pid}/status"):
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def password():
    return "Kg7" + open("/etc/sn").read().strip()


def parm(key, value, label=None):
    return {"ParamType": "cmdpost", "Key": key, "FriendlyName": label or key, "KeyType": 0, "ValType": 1,
            "NewDynVal": value}


def curl(method, path, body, address=MP1, limit=600):
    with open("/tmp/change.json", "w") as f:
        json.dump(body, f)
    start = time.time()
    out = sh("sh", "-c", f"curl -sk --max-time {limit} -u admin:{password()} -X {method} -H 'Content-Type: "
             f"application/json' --data-binary @/tmp/change.json -o /tmp/change.reply -w '%{{http_code}}' "
             f"https://{address}{path}")
    return out, time.time() - start


def counted(method, path, body):
    """The request's status, and the cmdpost runs it made (those under way when its reply came included)."""
    if os.path.exists(RUNS):
        os.remove(RUNS)
    status, seconds = curl(method, path, body)
    time.sleep(1)  # (a run of the request that had begun as the reply left has logged itself by now)
    runs = len(open(RUNS).read().splitlines()) if os.path.exists(RUNS) else 0
    return status, seconds, runs


def runs():
    sh("cp", "/home/admin/apps/cmdpost.elf", "/tmp/cmdpost.real")
    with open("/tmp/cmdpost.count", "w") as f:
        f.write(f"#!/bin/sh\necho \"$*\" >> {RUNS}\nexec /tmp/cmdpost.real \"$@\"\n")
    os.chmod("/tmp/cmdpost.count", 0o755)
    sh("mount", "--bind", "/tmp/cmdpost.count", "/home/admin/apps/cmdpost.elf")
    try:
        netifc = ("PATCH", "/api/1.0/EthernetInterfaces/DP2", lambda p: {"Url": "/u", "Parameters": p}, 5,
                  lambda i: parm("interface-mtu", 9000 if i % 2 == 0 else 1500, "m"),
                  [parm("interface-dhcp", False), parm("interface-subnetmask", "255.255.0.0"),
                   parm("interface-gateway", ""), parm("interface-mtu", 1500)])
        email = ("POST", "/api/1.0/Systems/0/EmailManagement",
                 lambda p: {"Url": "/e", "Commands": [], "Recipients": [], "Parameters": p}, 10,
                 lambda i: parm("email-smtpserver", f"m{i % 10}.c", "m"),
                 [parm("email-notify", False), parm("email-smtpserver", "smtp.example.com"),
                  parm("email-serverport", "25"), parm("email-username", "bob"),
                  parm("email-senderaddress", "ops@example.com"), parm("email-informativedelay", "4"),
                  parm("email-warningdelay", "8")])
        for method, path, doc, known, same, each in (netifc, email):
            for count in (4000, known + 1, known):
                status, seconds, n = counted(method, path, doc([same(i) for i in range(count)]))
                print(f"{method} {path}, {count} parameters (one named again and again): {status} in {seconds:.2f} s, "
                      f"{n} cmdpost runs")
            status, seconds, n = counted(method, path, doc(each))
            print(f"{method} {path}, {len(each)} parameters each once: {status} in {seconds:.2f} s, {n} cmdpost runs")
    finally:
        sh("umount", "/home/admin/apps/cmdpost.elf")


def connect(source):
    raw = socket.create_connection((MP1, 443), timeout=30, source_address=(source, 0))
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx.wrap_socket(raw)


def reply(sock):
    """The status of one reply read whole."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise OSError("closed")
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise OSError("closed")
        rest += chunk
    return head.split(b" ")[1].decode()


def crowd(source, count, net, stop, stats):
    auth = base64.b64encode(f"admin:{password()}".encode()).decode()
    params = [parm("interface-ipaddress", f"10.{net}.{i // 250}.{i % 250 + 1}") for i in range(count)]
    body = json.dumps({"Url": "/u", "Parameters": params}).encode()
    request = (f"PATCH /api/1.0/EthernetInterfaces/DP2 HTTP/1.1\r\nHost: {MP1}\r\nAuthorization: Basic {auth}\r\n"
               f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n").encode() + body
    sock = None
    while not stop.is_set():
        try:
            if sock is None:
                sock = connect(source)
            sock.sendall(request)
            status = reply(sock)
            stats[status] = stats.get(status, 0) + 1
        except OSError:
            stats["failed"] = stats.get("failed", 0) + 1
            if sock is not None:
                sock.close()
            sock = None
            time.sleep(0.1)


def eth2_address():
    for word in sh("ip", "-4", "-o", "addr", "show", "eth2").split():
        if "/" in word and word[0].isdigit():
            return word.split("/")[0]
    return ""


def addresses(args):
    for i in range(1, args.addresses + 1):
        sh("ip", "netns", "exec", "hosts", "ip", "addr", "add", f"192.168.1.{i}/16", "dev", "mp1")
    pid = restgate_pid()
    before = rss_kb(pid)
    stop = threading.Event()
    stats = {}
    peak = [before]

    def sample():
        while not stop.is_set():
            peak[0] = max(peak[0], rss_kb(pid))
            time.sleep(0.1)

    def client(source, count, net):
        # A socket stays in the namespace it was made in: this thread's are made in the hosts' network.
        fd = os.open("/run/netns/hosts", os.O_RDONLY)
        ctypes.CDLL(None, use_errno=True).setns(fd, 0x40000000)  # CLONE_NEWNET
        os.close(fd)
        crowd(source, count, net, stop, stats)

    threads = [threading.Thread(target=sample)]
    for i in range(2 * args.addresses):
        threads.append(threading.Thread(target=client, args=(f"192.168.1.{i % args.addresses + 1}",
                                                              5 if i % 2 == 0 else 3000, 20 + i)))
    for t in threads:
        t.start()
    time.sleep(args.span)
    stop.set()
    for t in threads:
        t.join()
    old = eth2_address()
    new = "172.16.0.77" if old != "172.16.0.77" else "172.16.0.78"
    sent = time.time()
    status = sh("ip", "netns", "exec", "hosts", "sh", "-c",
                f"curl -sk --max-time 60 -u admin:{password()} -X PATCH -H 'Content-Type: application/json' "
                f"--data-binary '{json.dumps({'Url': '/u', 'Parameters': [parm('interface-ipaddress', new)]})}' "
                f"-o /dev/null -w '%{{http_code}}' https://10.0.0.1/api/1.0/EthernetInterfaces/DP2")
    answered = time.time()
    made = None
    while made is None and time.time() - answered < 120:
        if eth2_address() == new:
            made = time.time()
        time.sleep(0.05)
    print(f"{2 * args.addresses} connections from {args.addresses} addresses for {args.span:.0f} s: replies {stats}; "
          f"restgate's resident memory {before // 1024} MB before, {peak[0] // 1024} MB at most, "
          f"{rss_kb(pid) // 1024} MB after")
    when = f"made {made - answered:.2f} s after its reply" if made else "not made within 120 s of its reply"
    print(f"the administrator's change of DP2 ({old} -> {new}): {status} in {answered - sent:.2f} s, {when}")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--what", choices=("runs", "addresses"), required=True)
    p.add_argument("--addresses", type=int, default=4)
    p.add_argument("--span", type=float, default=60)
    args = p.parse_args()
    runs() if args.what == "runs" else addresses(args)


if __name__ == "__main__":
    main()
