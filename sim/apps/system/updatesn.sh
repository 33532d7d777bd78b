#!/bin/sh
# Writes the unit's serial number: updatesn.sh FILE SERIAL (1 to 31 letters, digits, '-' or '.').
. "${0%/*}/../lib/common.sh"
sim_enter "$0" "$@" || exit $?
[ $# -eq 2 ] || { echo "usage: updatesn.sh FILE SERIAL" >&2; exit 2; }
case $2 in
    ''|*[!A-Za-z0-9.-]*) echo "not a serial number: $2" >&2; exit 2 ;;
esac
[ ${#2} -le 31 ] || { echo "serial number too long" >&2; exit 2; }
sim_write_file "$1" "$2"
