#!/bin/sh
# Prints the interface's IPv4 default gateway, or "none": getgateway.sh IFACE
. "${0%/*}/../lib/common.sh"
sim_enter "$0" "$@" || exit $?
[ $# -eq 1 ] || { echo "usage: getgateway.sh IFACE" >&2; exit 2; }
gw=$(ip -4 route show default dev "$1" 2>/dev/null | awk '$2 == "via" { print $3; exit }')
echo "${gw:-none}"
