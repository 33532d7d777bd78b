#!/usr/bin/env bash
# The cost of one REST-style direct run, cmdpost.elf -n "get;SendEOMDeferredError" (a table-kept key), as a whole
# process inside a simulated unit whose table the boot check has filled, against a C++ program that only starts
# and exits. Prints both medians and their ratio (goal: at most 2).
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
  json=$(mktemp)
  hyperfine --shell=none --warmup 20 --runs "$1" --export-json "$json" \
    --command-name "start and exit" "$2" \
    --command-name "cmdpost.elf -n get;SendEOMDeferredError" "/home/admin/apps/cmdpost.elf -n get;SendEOMDeferredError"
  python3 - "$json" <<PY
import json, sys
r = json.load(open(sys.argv[1]))["results"]
base, run = r[0]["median"], r[1]["median"]
print(f"\nmedians: start {base*1e3:.3f} ms, cmdpost -n {run*1e3:.3f} ms, ratio {run/base:.2f} (goal <= 2)")
PY
  rm -f "$json"
' bench "${RUNS:-300}" "$build/bench/cmdpost/bench_cmdpost_start"
