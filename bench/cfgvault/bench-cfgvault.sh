#!/usr/bin/env bash
# The cost of one parameter read (NVRDBGetStr of a table-kept key) and of one write (NVRDBSetStr of the same key),
# each as a whole short-lived process (start, open the database, read or write, close, exit) the way cmdpost -n
# runs for every REST request; against a C++ program that only starts and exits, and the same program loading the
# library. Runs inside one simulated unit whose table the boot check has filled.
#   bench/cfgvault/bench-cfgvault.sh [BUILD_DIR]     (default: $KG_BUILD_DIR, else <repo>/build)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-${KG_BUILD_DIR:-$repo/build}}" && pwd)
unit="$repo/sim/unit"
bin="$build/bench/cfgvault"

if ! "$unit" check; then
  echo "bench-cfgvault: no simulated unit can be made here" >&2
  exit 77
fi
"$unit" run --build "$build" -- /bin/sh -c '
  set -e
  /usr/libexec/kgsim/nvrdbcheck >/dev/null
  json=$(mktemp)
  hyperfine --shell=none --warmup 20 --runs "$1" --export-json "$json" \
    --command-name "start and exit" "$2/bench_cfgvault_start" \
    --command-name "start, load libcfgvault, exit" "$2/bench_cfgvault_load" \
    --command-name "NVRDBGetStr (table-kept key)" "$2/bench_cfgvault_get" \
    --command-name "NVRDBSetStr (table-kept key)" "$2/bench_cfgvault_set"
  echo
  echo "Medians (the machine'"'"'s noise shows in the means):"
  python3 "$3/medians.py" "$json"
  rm -f "$json"
' bench "${RUNS:-300}" "$bin" "$repo/bench/cfgvault"
