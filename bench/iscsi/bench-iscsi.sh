#!/usr/bin/env bash
# Whole-process costs of the storage reports the REST service reads, cmdpost.elf -j -n "ShowDevices" and
# cmdpost.elf -n "iSCSIShowMaps", in a simulated unit with sixteen drives linked by bindery (the world of
# bench/bindery/world-16-drives.json), against the floor of a direct get: one process that opens the parameter
# database, reads one row with a bound query, prints it and exits (bench/floor). Prints the medians and the ratios.
#   bench/iscsi/bench-iscsi.sh [BUILD_DIR]     (default: $KG_BUILD_DIR, else <repo>/build); RUNS (default 300)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-${KG_BUILD_DIR:-$repo/build}}" && pwd)
unit="$repo/sim/unit"
if ! "$unit" check; then
  echo "bench-iscsi: no simulated unit can be made here" >&2
  exit 77
fi
"$unit" run --build "$build" --world "$repo/bench/bindery/world-16-drives.json" --boot -- /bin/sh -c '
  set -e
  cd /home/admin/apps
  bindreq=$1/bindery/bindreq
  "$bindreq" 1 >/dev/null
  # The device watch links the drives: wait for all sixteen LUNs in the target report.
  for i in $(seq 300); do
    [ "$("$bindreq" 8 | grep -c "^  lun ")" -ge 16 ] && break
    sleep 0.1
  done
  [ "$("$bindreq" 8 | grep -c "^  lun ")" -ge 16 ] || { echo "bench-iscsi: the drives were not all linked" >&2; exit 1; }
  ./cmdpost.elf -n iSCSIShowMaps | head -4
  json=$(mktemp)
  hyperfine --shell=none --warmup 20 --runs "$2" --export-json "$json" \
    --command-name "direct get (floor)" "$1/bench/floor/bench_floor_get" \
    --command-name "cmdpost.elf -j -n ShowDevices" "./cmdpost.elf -j -n ShowDevices" \
    --command-name "cmdpost.elf -n iSCSIShowMaps" "./cmdpost.elf -n iSCSIShowMaps"
  python3 - "$json" <<PY
import json, sys
r = json.load(open(sys.argv[1]))["results"]
floor = r[0]["median"]
print(f"\nmedians: direct get {floor*1e3:.3f} ms", end="")
for x in r[1:]:
    name, med = x["command"], x["median"]
    print(f"; {name} {med*1e3:.3f} ms ({med/floor:.2f} x the floor)", end="")
print()
PY
  rm -f "$json"
' bench "$build" "${RUNS:-300}"
