// Restoring the unit's configuration (the RestoreConfiguration command and the restore button) and the SSDP
// server switch the restore uses.
#ifndef CMDPOST_CLIRESTORE_H
#define CMDPOST_CLIRESTORE_H

#include "engine/session.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Word 1 "factory", "default" or "Clear": restores the parameters (keeping the serial number) or deletes the
 * database and the network files, resets bindery's modes, enables the SSDP server, records the request for the
 * next boot and restarts the unit. -1 when refused or when a step that must succeed fails. */
int CLIRestoreCfig(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
/* "enabled" (any case) enables and starts the SSDP server's service, anything else disables and stops it; -1 when
 * systemctl could not do it. */
int CLISSDPServer(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);

#ifdef __cplusplus
}
#endif
#endif
