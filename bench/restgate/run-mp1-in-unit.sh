#!/bin/sh
# Runs inside a booted simulated unit (sim/unit run --boot): GET /api/1.0/EthernetInterfaces/MP1 from the unit's own
# restgate with the real cmdpost, against the five cmdpost runs that request makes, each started alone, round by
# round (restgate_route_bench says how). The ratio printed is what the goal is judged by (at most 1.1).
# Arguments: the build folder, then optionally the number of rounds (default 200).
set -eu
BUILD=$1
ROUNDS=${2:-200}
ADDR=192.168.0.1
PW="Kg7$(cat /etc/sn)"
i=0
until [ "$(curl -sk -o /dev/null -w '%{http_code}' -u "admin:$PW" https://$ADDR/api/1.0)" = 200 ]; do
    i=$((i + 1)); [ $i -lt 100 ] || { echo "restgate does not answer"; exit 1; }; sleep 0.2
done
sleep 1 # a login is remembered once the password files are older than a second
curl -sk -u "admin:$PW" https://$ADDR/api/1.0/EthernetInterfaces/MP1 | head -c 300; echo
"$BUILD/bench/restgate/restgate_route_bench" admin "$PW" "$ROUNDS"
