#!/bin/sh
# Prints the interface's IPv6 default gateway, or "none": getgatewayv6.sh IFACE
. "${0%/*}/../lib/common.sh"
sim_enter "$0" "$@" || exit $?
[ $# -eq 1 ] || { echo "usage: getgatewayv6.sh IFACE" >&2; exit 2; }
gw=$(ip -6 route show default dev "$1" 2>/dev/null | awk '$2 == "via" { print $3; exit }')
echo "${gw:-none}"
