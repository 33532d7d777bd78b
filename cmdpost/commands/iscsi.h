// What the iSCSI command files share, and what their tests reach.
#ifndef CMDPOST_COMMANDS_ISCSI_H
#define CMDPOST_COMMANDS_ISCSI_H

#include "engine/session.h"

/* Accepts exactly one argument after the command name. */
int ValidateOneArg(int argc, char **argv, PCLIDATA pThis);

/* A data port's rate: a byte count over a number of seconds, in B/s, KB/s or MB/s (64-bit throughout). */
struct IscsiRate {
    QWORD qwValue;
    const char *pcUnit;
};
IscsiRate CLIiSCSIDecodeRate(QWORD qwBytes, QWORD qwSeconds);

#endif
