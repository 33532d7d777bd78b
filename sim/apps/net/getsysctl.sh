#!/bin/sh
# Prints a kernel setting: getsysctl.sh NAME. On/off settings print "enabled" or "disabled".
. "${0%/*}/../lib/common.sh"
sim_enter "$0" "$@" || exit $?
[ $# -eq 1 ] || { echo "usage: getsysctl.sh NAME" >&2; exit 2; }
value=$(sysctl -n "$1") || exit 1
case $1 in
    net.ipv4.tcp_sack)
        if [ "$value" = 0 ]; then echo disabled; else echo enabled; fi ;;
    *) echo "$value" ;;
esac
