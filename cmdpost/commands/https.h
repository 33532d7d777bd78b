// The REST service's certificates, as other commands reach them (changing the serial number throws them away).
#ifndef CMDPOST_COMMANDS_HTTPS_H
#define CMDPOST_COMMANDS_HTTPS_H

#include "engine/session.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Deletes every certificate file of the REST service (the outside network monitor makes new ones when it starts).
 * 0 when none is left; else prints "Failed to delete certificates" and answers -1. Takes no certificate lock. */
int CLIDeleteAllCerts(PCLIDATA pThis);

#ifdef __cplusplus
}
#endif
#endif
