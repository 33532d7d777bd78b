#!/usr/bin/env bash
# bindery's start-to-ready time and the round trip of one bindlink request, inside a simulated unit.
#   bench/bindery/bench-bindery.sh [BUILD_DIR]     (default: $KG_BUILD_DIR, else <repo>/build)
# STARTS (default 20) and REQUESTS (default 5000) set the sample sizes; WORLD a world file (world-16-drives.json:
# sixteen drives, so the restore builds 16 targets with 16 devices). The daemon's settling wait before the
# restore (5 s on the unit) is left out, so the figures are its own work.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-${KG_BUILD_DIR:-$repo/build}}" && pwd)
unit="$repo/sim/unit"
if ! "$unit" check; then
  echo "bench-bindery: no simulated unit can be made here" >&2
  exit 77
fi
"$unit" run --build "$build" ${WORLD:+--world "$WORLD"} -- "$build/bench/bindery/bindery_bench" "${STARTS:-20}" "${REQUESTS:-5000}"
