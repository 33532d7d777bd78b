#!/usr/bin/env bash
# The cost of one simulated unit: every case of a kg_unit_test program runs in a fresh one, so making and ending
# a unit must stay cheap (the aim: well under 200 ms). Compares "sim/unit run -- /bin/true" with /bin/true alone
# and with a command that uses the unit (its network and files), then shows where one unit's set-up time goes,
# and how long a started unit takes to boot and to restart.
#   bench/unit/bench-unit.sh [BUILD_DIR]     (default: $KG_BUILD_DIR, else <repo>/build)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${KG_BUILD_DIR:-$repo/build}}
unit="$repo/sim/unit"

if ! "$unit" check; then
  echo "bench-unit: no simulated unit can be made here" >&2
  exit 77
fi
export KGSIM_TIMING=0
hyperfine --shell=none --warmup 5 --runs "${RUNS:-50}" \
  --command-name "/bin/true" "/bin/true" \
  --command-name "sim/unit run -- /bin/true" "$unit run --build $build -- /bin/true" \
  --command-name "sim/unit run -- sh -c 'ip -br addr; cat /etc/sn'" \
      "$unit run --build $build -- /bin/sh -c 'ip -br addr >/dev/null; cat /etc/sn >/dev/null'"
echo
echo "Where one unit's set-up goes (KGSIM_TIMING=1, one run):"
KGSIM_TIMING=1 "$unit" run --build "$build" -- /bin/true

echo
echo "A started unit's boot and restart (sim/unit start, then sim/unit reboot; each boot's time is in unit.log):"
name="bench-unit-$$"
trap '"$unit" stop --name "$name" >/dev/null 2>&1 || true' EXIT
hyperfine --shell=none --runs 1 --command-name "sim/unit start" \
  "$unit start --name $name --build $build --https-port 0 --end-with $$"
hyperfine --shell=none --runs "${REBOOT_RUNS:-5}" --command-name "sim/unit reboot" "$unit reboot --name $name"
grep -h "took" "/run/kgsim/$name/unit.log"
