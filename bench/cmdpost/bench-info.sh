#!/usr/bin/env bash
# The cost of the system summary, cmdpost.elf -n "Info", as a whole process inside a simulated unit whose table
# the boot check has filled, against the floor of a direct get (bench/floor: open the database, read one row with a
# bound query, print it, exit). Prints both medians and their ratio.
#   bench/cmdpost/bench-info.sh [BUILD_DIR]     (default: $KG_BUILD_DIR, else <repo>/build)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-${KG_BUILD_DIR:-$repo/build}}" && pwd)
unit="$repo/sim/unit"

if ! "$unit" check; then
  echo "bench-info: no simulated unit can be made here" >&2
  exit 77
fi
"$unit" run --build "$build" -- /bin/sh -c '
  set -e
  /usr/libexec/kgsim/nvrdbcheck >/dev/null
  json=$(mktemp)
  hyperfine --shell=none --warmup 3 --runs "$1" --export-json "$json" \
    --command-name "direct get (floor)" "$2" \
    --command-name "cmdpost.elf -n Info" "/home/admin/apps/cmdpost.elf -n Info"
  python3 - "$json" <<PY
import json, sys
r = json.load(open(sys.argv[1]))["results"]
base, run = r[0]["median"], r[1]["median"]
print(f"\nmedians: direct get {base*1e3:.3f} ms, cmdpost -n Info {run*1e3:.1f} ms, ratio {run/base:.0f}")
PY
  rm -f "$json"
' bench "${RUNS:-30}" "$build/bench/floor/bench_floor_get"
