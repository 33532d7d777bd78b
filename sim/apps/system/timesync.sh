#!/bin/sh
# Network time synchronisation: timesync.sh get | timesync.sh set enabled|disabled (through timedatectl).
. "${0%/*}/../lib/common.sh"
sim_enter "$0" "$@" || exit $?
case $1 in
    get)
        [ $# -eq 1 ] || exit 2
        status=$(timedatectl status) || exit 1
        ntp=$(printf '%s\n' "$status" | awk -F': ' '$1 ~ /NTP service$/ { print $2; exit }')
        if [ "$ntp" = active ]; then echo enabled; else echo disabled; fi ;;
    set)
        [ $# -eq 2 ] || exit 2
        case $(printf '%s' "$2" | tr 'A-Z' 'a-z') in
            enabled) timedatectl set-ntp true ;;
            disabled) timedatectl set-ntp false ;;
            *) echo "expected enabled or disabled" >&2; exit 2 ;;
        esac ;;
    *) echo "usage: timesync.sh get | timesync.sh set enabled|disabled" >&2; exit 2 ;;
esac
