#!/bin/sh
# Runs inside a booted simulated unit (sim/unit run --boot): GET /api/1.0/EthernetInterfaces/MP1 from the unit's own
# restgate with the real cmdpost, against the cmdpost runs that request makes, each timed alone. Means on both sides
# (a sum of medians is not the median of a sum). The ratio printed is what the goal is judged by (at most 1.1).
set -eu
W=/tmp/rgmp1
mkdir -p $W
ADDR=192.168.0.1
PW="Kg7$(cat /etc/sn)"
i=0
until [ "$(curl -sk -o /dev/null -w '%{http_code}' -u "admin:$PW" https://$ADDR/api/1.0)" = 200 ]; do
    i=$((i + 1)); [ $i -lt 100 ] || { echo "restgate does not answer"; exit 1; }; sleep 0.2
done
sleep 1 # a login is remembered once the password files are older than a second
curl -sk -o /dev/null -u "admin:$PW" https://$ADDR/api/1.0
AUTH="Authorization: Basic $(printf 'admin:%s' "$PW" | base64)"
curl -sk -H "$AUTH" https://$ADDR/api/1.0/EthernetInterfaces/MP1 | head -c 300; echo
wrk -t1 -c1 -d5s --latency -H "$AUTH" "https://$ADDR/api/1.0/EthernetInterfaces/MP1" > $W/mp1.txt
cd /home/admin/apps
hyperfine -N -w 5 -r 100 --export-json $W/runs.json "./cmdpost.elf -n get;ipdhcp;MP1" "./cmdpost.elf -n get;ipsubnetmask;MP1" \
    "./cmdpost.elf -n get;ipgateway;MP1" "./cmdpost.elf -n get;ethmtu;all" "./cmdpost.elf -n get;ethport" > /dev/null 2>&1
python3 - $W <<'PY'
import json, re, sys
w = sys.argv[1]
m = re.search(r"Latency\s+([\d.]+)(us|ms|s)", open(f"{w}/mp1.txt").read())
route = float(m.group(1)) * {"us": 1e-3, "ms": 1, "s": 1e3}[m.group(2)]
runs = [r["mean"] * 1000 for r in json.load(open(f"{w}/runs.json"))["results"]]
print("cmdpost runs (means): " + ", ".join(f"{r:.2f} ms" for r in runs))
print(f"GET EthernetInterfaces/MP1 with the real cmdpost: mean {route:.2f} ms; its {len(runs)} cmdpost runs {sum(runs):.2f} ms; "
      f"ratio {route / sum(runs):.2f} (goal <= 1.1)")
PY
