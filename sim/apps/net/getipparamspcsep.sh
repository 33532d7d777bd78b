#!/bin/sh
# The hardware-address reader: like getipparam.sh, for lines whose fields are parted by blanks
# (getipparamspcsep.sh IFACE ether 2 prints the interface's hardware address).
. "${0%/*}/../lib/common.sh"
sim_enter "$0" "$@" || exit $?
[ $# -eq 3 ] || { echo "usage: getipparamspcsep.sh IFACE WORD FIELD" >&2; exit 2; }
sim_ifconfig_field "$1" "$2" "$3"
