#!/bin/sh
# Prints "enabled" while root may log in over SSH (see rootaccess.py), else "disabled".
. "${0%/*}/../lib/common.sh"
sim_enter "$0" "$@" || exit $?
if grep -qx 'PermitRootLogin yes' /etc/ssh/sshd_config.d/rootaccess.conf 2>/dev/null; then
    echo enabled
else
    echo disabled
fi
