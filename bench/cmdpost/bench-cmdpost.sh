#!/usr/bin/env bash
# The cost of one REST-style direct run, cmdpost.elf -n "get;SendEOMDeferredError" (a table-kept key), as a whole
# process inside a simulated unit whose table the boot check has filled, against the floor of a direct get (a program
# that opens vexonvrdb.sqlite, reads that row with a bound query, prints it and exits: bench/floor) and a program that
# only starts.
# Prints the medians and the ratio to the floor (goal: at most 1.2).
#   bench/cmdpost/bench-cmdpost.sh [BUILD_DIR]     (default: $KG_BUILD_DIR, else <repo>/build)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-${KG_BUILD_DIR:-$repo/build}}" && pwd)
unit="$repo/sim/unit"

if ! "$unit" check; then
  echo "bench-cmdpost: no simulated unit can be made here" >&2
  exit 77
fi
"$unit" run --build "$build" -- /bin/sh -c '
  set -e
  /usr/libexec/kgsim/nvrdbcheck >/dev/null
  cd /home/admin/apps
  json=$(mktemp)
  hyperfine --shell=none --warmup 20 --runs "$1" --export-json "$json" \
    --command-name "start and exit" "$2" \
    --command-name "floor: open, bound read, print" "$3" \
    --command-name "cmdpost.elf -n get;SendEOMDeferredError" "/home/admin/apps/cmdpost.elf -n get;SendEOMDeferredError"
  python3 - "$json" <<PY
import json, sys
r = json.load(open(sys.argv[1]))["results"]
start, floor, run = (x["median"] for x in r)
print(f"\nmedians: start {start*1e3:.3f} ms, floor {floor*1e3:.3f} ms, cmdpost -n {run*1e3:.3f} ms")
print(f"ratio to the floor {run/floor:.2f} (goal <= 1.2); to a bare start {run/start:.2f}")
PY
  rm -f "$json"
' bench "${RUNS:-300}" "$build/bench/cmdpost/bench_cmdpost_start" "$build/bench/floor/bench_floor_get"
