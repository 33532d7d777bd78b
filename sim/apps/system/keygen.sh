#!/bin/sh
# Replaces the SSH server's host keys by new ones and restarts the server: keygen.sh
# Prints what it does, one line a step.
. "${0%/*}/../lib/common.sh"
sim_enter "$0" "$@" || exit $?
[ $# -eq 0 ] || { echo "usage: keygen.sh" >&2; exit 2; }
mkdir -p /etc/ssh || exit 1
rm -f /etc/ssh/ssh_host_*_key /etc/ssh/ssh_host_*_key.pub
ssh-keygen -A 2>&1 || exit 1
for key in /etc/ssh/ssh_host_*_key.pub; do
    [ -e "$key" ] && echo "New key: $key"
done
systemctl restart ssh.service && echo "SSH server restarted"
