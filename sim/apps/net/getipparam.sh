#!/bin/sh
# Prints one field of an interface's state line that holds a word: getipparam.sh IFACE WORD FIELD
# (for example "eth0 netmask 4" prints the IPv4 netmask; the lines are described in lib/common.sh).
. "${0%/*}/../lib/common.sh"
sim_enter "$0" "$@" || exit $?
[ $# -eq 3 ] || { echo "usage: getipparam.sh IFACE WORD FIELD" >&2; exit 2; }
sim_ifconfig_field "$1" "$2" "$3"
