#!/usr/bin/env bash
# The cost of one REST-style direct run, cmdpost.elf -n "get;ControllerName", as a whole process inside a booted
# simulated unit (its services running, as when the REST service starts cmdpost), against the floor of a direct get
# (a program that opens vexonvrdb.sqlite, reads that row with a bound query, prints it and exits: bench/floor); a
# program that only starts and a get of another table-kept key, SendEOMDeferredError, run beside them. The runs go
# side by side, round by round (interleave.py), RUNS rounds (default 300).
# Prints the dynamic loader's statistics of the floor and of cmdpost (LD_DEBUG=statistics: symbol and relative
# relocations, time in the loader; the objects each loads), then the medians and the ratios to the floor (goal for
# the get: at most 1.25).
#   bench/cmdpost/bench-cmdpost.sh [BUILD_DIR]     (default: $KG_BUILD_DIR, else <repo>/build)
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
  floor="$3 controllername" get="/home/admin/apps/cmdpost.elf -n get;ControllerName"
  echo "$($floor)" / "$($get)"
  stats() { # the loader statistics of one run of the words given, and the objects it loads
    LD_DEBUG=statistics "$@" 2>&1 >/dev/null | sed -n "s/^ *[0-9]*:[[:space:]]*//p" |
      grep -E "total startup time in dynamic loader|number of relocations|relative relocations" | sed "s/^/  /"
    echo "  objects loaded: $(LD_DEBUG=libs "$@" 2>&1 >/dev/null | grep -c "calling init:")"
  }
  echo "floor, LD_DEBUG=statistics:"; stats $floor
  echo "cmdpost -n get;ControllerName, LD_DEBUG=statistics:"; stats $get
  echo "medians of $1 rounds:"
  python3 "$4/interleave.py" --runs "$1" "floor: open, bound read, print=$floor" \
    "cmdpost.elf -n get;ControllerName=$get" \
    "cmdpost.elf -n get;SendEOMDeferredError=/home/admin/apps/cmdpost.elf -n get;SendEOMDeferredError" \
    "start and exit=$2"
  echo "goal: cmdpost.elf -n get;ControllerName at most 1.25 x the floor"
' bench "${RUNS:-300}" "$build/bench/cmdpost/bench_cmdpost_start" "$build/bench/floor/bench_floor_get" \
  "$repo/bench/cmdpost"
