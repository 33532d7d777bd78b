#!/bin/sh
# Prints the SSH server's public host keys and the fingerprints of its private keys: keydisp.sh
. "${0%/*}/../lib/common.sh"
sim_enter "$0" "$@" || exit $?
[ $# -eq 0 ] || { echo "usage: keydisp.sh" >&2; exit 2; }
found=0
for key in /etc/ssh/ssh_host_*_key.pub; do
    [ -e "$key" ] || continue
    found=1
    cat "$key"
done
for key in /etc/ssh/ssh_host_*_key; do
    [ -e "$key" ] || continue
    ssh-keygen -l -f "$key"
done
[ $found -eq 1 ] || { echo "No host keys" >&2; exit 1; }
