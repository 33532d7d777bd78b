#!/bin/sh
# Checks the unit's service files with systemd-analyze verify, in a scratch root that holds the distribution's
# units, these files and a stand-in for each program, and checks that they start in the unit's boot order:
# firstlight once, then bindery, thermwatch and the REST service (vexo_gui).
set -eu
src=$(cd "$(dirname "$0")" && pwd)
units="firstlight.service bindery.service thermwatch.service vexo_gui.service"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/usr/lib/systemd" "$root/etc/systemd/system"
cp -a /usr/lib/systemd/system "$root/usr/lib/systemd/"
for u in $units; do
  cp "$src/$u" "$root/etc/systemd/system/"
  exe=$(sed -n 's/^ExecStart=//p' "$src/$u")
  mkdir -p "$root$(dirname "$exe")"
  printf '#!/bin/sh\n' >"$root$exe"
  chmod 755 "$root$exe"
done

fail=0
out=$(systemd-analyze verify --man=no --root="$root" $units 2>&1) || fail=1
if [ -n "$out" ] || [ $fail -ne 0 ]; then
  echo "systemd-analyze verify:"
  echo "$out"
  exit 1
fi

# Each service comes after the one before it, and the services need firstlight.
after() { sed -n 's/^After=//p' "$src/$1" | tr ' ' '\n' | grep -qx "$2" || { echo "$1 is not after $2"; exit 1; }; }
after bindery.service firstlight.service
after thermwatch.service bindery.service
after vexo_gui.service thermwatch.service
for u in bindery.service thermwatch.service vexo_gui.service; do
  grep -qx 'Requires=firstlight.service' "$src/$u" || { echo "$u does not require firstlight.service"; exit 1; }
done
grep -qx 'Type=oneshot' "$src/firstlight.service" || { echo "firstlight.service is not a one-shot"; exit 1; }
grep -qx 'Type=notify' "$src/bindery.service" || { echo "bindery.service is not of notify type"; exit 1; }
grep -qx 'LimitNOFILE=[1-9][0-9]*' "$src/vexo_gui.service" || { echo "vexo_gui.service sets no open-file limit"; exit 1; }
echo "service files verified"
