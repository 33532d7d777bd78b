#!/usr/bin/env bash
# The cost of one REST-style direct run, cmdpost.elf -n "get;ControllerName", as a whole process inside a booted
# simulated unit (its services running, as when the REST service starts cmdpost), against the floor of a direct get
# (a program that opens vexonvrdb.sqlite, reads that row with a bound query, prints it and exits: bench/floor) and a
# program that only starts; all three side by side in one hyperfine run. A table-kept key of another record,
# SendEOMDeferredError, runs beside them.
# Prints the medians, the ratio to the floor (goal: at most 1.25) and the dynamic loader's statistics of the floor
# and of cmdpost (LD_DEBUG=statistics: libraries loaded, symbol and relative relocations, time in the loader).
#   bench/cmdpost/bench-cmdpost.sh [BUILD_DIR]     (default: $KG_BUILD_DIR, else <repo>/build); RUNS (default 300)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-${KG_BUILD_DIR:-$repo/build}}" && pwd)
unit="$repo/sim/unit"

if ! "$unit" check; then
  echo "bench-cmdpost: no simulated unit can be made here" >&2
  exit 77
fi
"$unit" run --build "$build" --boot -- /bin/sh -c '
  set -e
  cd /home/admin/apps
  start=$2 floor="$3 controllername" get="/home/admin/apps/cmdpost.elf -n get;ControllerName"
  $floor
  $get
  stats() { # the loader statistics of one run of the words given
    LD_DEBUG=statistics "$@" 2>&1 >/dev/null | sed -n "s/^ *[0-9]*:[[:space:]]*//p" |
      grep -E "total startup time in dynamic loader|number of relocations|relative relocations|loaded objects"
  }
  echo "floor, LD_DEBUG=statistics:"; stats $floor | sed "s/^/  /"
  echo "cmdpost -n get;ControllerName, LD_DEBUG=statistics:"; stats $get | sed "s/^/  /"
  json=$(mktemp)
  hyperfine --shell=none --warmup 20 --runs "$1" --export-json "$json" \
    --command-name "start and exit" "$start" \
    --command-name "floor: open, bound read, print" "$floor" \
    --command-name "cmdpost.elf -n get;ControllerName" "$get" \
    --command-name "cmdpost.elf -n get;SendEOMDeferredError" "/home/admin/apps/cmdpost.elf -n get;SendEOMDeferredError"
  python3 - "$json" <<PY
import json, sys
r = json.load(open(sys.argv[1]))["results"]
start, floor, run, other = (x["median"] for x in r)
print(f"\nmedians: start {start*1e3:.3f} ms, floor {floor*1e3:.3f} ms, cmdpost -n get;ControllerName {run*1e3:.3f} ms, "
      f"get;SendEOMDeferredError {other*1e3:.3f} ms")
print(f"ratio to the floor {run/floor:.2f} (goal <= 1.25); SendEOMDeferredError {other/floor:.2f}; "
      f"to a bare start {run/start:.2f}")
PY
  rm -f "$json"
' bench "${RUNS:-300}" "$build/bench/cmdpost/bench_cmdpost_start" "$build/bench/floor/bench_floor_get"
