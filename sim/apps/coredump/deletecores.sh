#!/bin/sh
# Deletes the core dumps the core-dump handler keeps: deletecores.sh all
# removes every file of /var/lib/systemd/coredump (the dumps and their information files).
. "${0%/*}/../lib/common.sh"
sim_enter "$0" "$@" || exit $?
[ $# -eq 1 ] && [ "$1" = all ] || { echo "usage: deletecores.sh all" >&2; exit 2; }
find /var/lib/systemd/coredump -mindepth 1 -maxdepth 1 -type f -delete
