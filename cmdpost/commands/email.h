// What the e-mail commands (commands/email.cpp) offer other commands.
#ifndef CMDPOST_COMMANDS_EMAIL_H
#define CMDPOST_COMMANDS_EMAIL_H

#include "engine/session.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Stores pcValue under the unit-wide key when it differs, as a decimal number, from the stored value: 1 when it
 * was stored, 0 when the value stays, -1 when the store failed. */
int CLIUpdateDelay(PCLIDATA pThis, const char *pcKey, const char *pcValue);

#ifdef __cplusplus
}
#endif

#endif
