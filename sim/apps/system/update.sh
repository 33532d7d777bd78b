#!/bin/sh
# Writes one of the unit's identity or state files under /etc: update.sh FILE VALUE (one line of text).
. "${0%/*}/../lib/common.sh"
sim_enter "$0" "$@" || exit $?
[ $# -eq 2 ] || { echo "usage: update.sh FILE VALUE" >&2; exit 2; }
case $1 in
    /etc/vendorid|/etc/productid|/etc/model|/etc/iqnprefix|/etc/connconfig|/etc/extpower) ;;
    *) echo "not a file of these scripts: $1" >&2; exit 2 ;;
esac
nl='
'
case $2 in
    *"$nl"*) echo "the value must be one line" >&2; exit 2 ;;
esac
[ ${#2} -le 255 ] || { echo "value too long" >&2; exit 2; }
sim_write_file "$1" "$2"
