#!/bin/sh
# Sets a kernel setting: setsysctl.sh NAME VALUE. On/off settings take "enabled" or "disabled".
. "${0%/*}/../lib/common.sh"
sim_enter "$0" "$@" || exit $?
[ $# -eq 2 ] || { echo "usage: setsysctl.sh NAME VALUE" >&2; exit 2; }
case $1 in
    net.ipv4.tcp_sack)
        case $(printf '%s' "$2" | tr 'A-Z' 'a-z') in
            enabled) value=1 ;;
            disabled) value=0 ;;
            *) echo "expected enabled or disabled" >&2; exit 2 ;;
        esac ;;
    net.ipv4.tcp_congestion_control)
        case $2 in
            ''|*[!a-z0-9_]*) echo "not a congestion control algorithm: $2" >&2; exit 2 ;;
        esac
        value=$2 ;;
    *) echo "not a setting of these scripts: $1" >&2; exit 2 ;;
esac
sysctl -w "$1=$value" > /dev/null
