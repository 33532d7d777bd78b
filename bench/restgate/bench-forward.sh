#!/usr/bin/env bash
# A started unit's REST service through the host's forwarded port against the same request made inside the unit:
# the README's curl (a new connection and a Basic login each time) and one kept-alive connection (wrk, one
# connection, median latency). The ratios printed are what the goal is judged by (at most 1.2).
#   bench/restgate/bench-forward.sh [BUILD_DIR]     (default: $KG_BUILD_DIR, else <repo>/build; needs root)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${KG_BUILD_DIR:-$repo/build}}
unit="$repo/sim/unit"
name=rgfwd$$
port=${PORT:-$((20000 + $$ % 20000))}
runs=${RUNS:-100}

if ! "$unit" check; then
  echo "bench-forward: no simulated unit can be made here" >&2
  exit 77
fi
"$unit" start --name "$name" --build "$build" --https-port "$port" --end-with $$ >/dev/null
trap '"$unit" stop --name "$name" >/dev/null 2>&1 || true' EXIT
inside() { "$unit" exec --name "$name" -- "$@"; }
pw="Kg7$(inside cat /etc/sn)"
for _ in $(seq 100); do
  [ "$(curl -sk -o /dev/null -w '%{http_code}' -u "admin:$pw" "https://127.0.0.1:$port/api/1.0" || true)" = 200 ] && break
  sleep 0.2
done
auth="Authorization: Basic $(printf 'admin:%s' "$pw" | base64)"
host_url="https://127.0.0.1:$port/api/1.0"
unit_url="https://192.168.0.1/api/1.0"

# Three rounds, host and unit side by side in each, so that a change of the machine's load hits both; the ratio
# printed is the median of the rounds' ratios.
for round in 1 2 3; do
  hyperfine -N -w 5 -r "$runs" --export-json /tmp/$name-host$round.json "curl -sk -u admin:$pw $host_url" >/dev/null
  inside hyperfine -N -w 5 -r "$runs" --export-json /tmp/unit.json "curl -sk -u admin:$pw $unit_url" >/dev/null
  inside cat /tmp/unit.json > /tmp/$name-unit$round.json
  wrk -t1 -c1 -d3s --latency -H "$auth" "$host_url" > /tmp/$name-host$round.wrk
  inside wrk -t1 -c1 -d3s --latency -H "$auth" "$unit_url" > /tmp/$name-unit$round.wrk
done
python3 - /tmp/$name <<'PY'
import json, re, sys
p = sys.argv[1]
def median(values):
    return sorted(values)[len(values) // 2]
def curl(side, r):
    return json.load(open(f"{p}-{side}{r}.json"))["results"][0]["median"] * 1000
def p50(side, r):
    m = re.search(r" 50%\s+([\d.]+)(us|ms|s)", open(f"{p}-{side}{r}.wrk").read())
    return float(m.group(1)) * {"us": 1e-3, "ms": 1, "s": 1e3}[m.group(2)]
for label, f, unit in (("curl (new connection, Basic login; the README's request), median", curl, "ms"),
                       ("kept-alive connection (wrk, one connection), median latency", p50, "ms")):
    h = [f("host", r) for r in (1, 2, 3)]
    u = [f("unit", r) for r in (1, 2, 3)]
    print(f"{label}: forwarded {median(h):.3f} {unit}, inside the unit {median(u):.3f} {unit}, "
          f"ratio {median([a / b for a, b in zip(h, u)]):.2f} (median of 3 rounds' ratios; goal <= 1.2)")
PY
rm -f /tmp/$name-*
