#!/bin/sh
# Prints the port's link speed ("1000Mb/s"), or "unknown" while it has none: getportspeed.sh IFACE
# (the speed ethtool reports, else the kernel's).
. "${0%/*}/../lib/common.sh"
sim_enter "$0" "$@" || exit $?
[ $# -eq 1 ] || { echo "usage: getportspeed.sh IFACE" >&2; exit 2; }
speed=$(ethtool "$1" 2>/dev/null | awk '$1 == "Speed:" { sub(/Mb\/s$/, "", $2); print $2; exit }')
[ -n "$speed" ] || speed=$(cat "/sys/class/net/$1/speed" 2>/dev/null)
case $speed in
    ''|-*|*[!0-9]*) echo "unknown" ;;
    *) echo "${speed}Mb/s" ;;
esac
