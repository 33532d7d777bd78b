#!/usr/bin/env bash
# bindery's start-to-ready time, its time to a restored configuration with every device linked, and the round trip
# of one bindlink request, inside a simulated unit.
#   bench/bindery/bench-bindery.sh [BUILD_DIR]     (default: $KG_BUILD_DIR, else <repo>/build)
# STARTS (default 20) and REQUESTS (default 5000) set the sample sizes; WORLD a world file (world-16-drives.json:
# sixteen drives, two LUNs on each of PHYs 0-7); DEVICES how many LUN links the world's devices make (16 for that
# world, 3 for the default one; 0, the default, leaves the linked figures out). The daemon's settling wait before
# the restore (5 s on the unit) is left out, so the figures are its own work; the device watch that opcode 1
# starts scans at once and has no fixed wait when every device's serial-number page is readable.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-${KG_BUILD_DIR:-$repo/build}}" && pwd)
unit="$repo/sim/unit"
if ! "$unit" check; then
  echo "bench-bindery: no simulated unit can be made here" >&2
  exit 77
fi
"$unit" run --build "$build" ${WORLD:+--world "$WORLD"} -- "$build/bench/bindery/bindery_bench" "${STARTS:-20}" \
  "${REQUESTS:-5000}" "${DEVICES:-0}"
