"""Allows or refuses root logins over SSH: rootaccess.py enabled|disabled.

The setting is the SSH server's drop-in file CONF.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import common  # noqa: E402

CONF = "/etc/ssh/sshd_config.d/rootaccess.conf"

common.enter()
if len(sys.argv) != 2:
    common.refuse("usage: rootaccess.py enabled|disabled")
allow = common.on_off(sys.argv[1])
os.makedirs(os.path.dirname(CONF), exist_ok=True)
common.write_atomic(CONF, f"PermitRootLogin {'yes' if allow else 'no'}\n")
