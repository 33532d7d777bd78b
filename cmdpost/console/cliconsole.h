// The interactive session of the console and of SSH logins.
#ifndef CMDPOST_CLICONSOLE_H
#define CMDPOST_CLICONSOLE_H

#include "engine/session.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The unit's identity texts from the parameter database (vendorid, productid, model, iqnprefixrev1), read when a
 * session with a banner starts (CLIInit); NULL before that or when the database has none. */
extern char *pcVendorID;
extern char *pcProductID;
extern char *pcModelID;
extern char *pcIQNPrefix;

/* The start shared by console, SSH and configuration-file runs: version file, command lists, terminal, handles
 * and the banner (through the session's printer). */
void CLIStartSession(PCLIDATA pThis, DWORD dwModeFlags);
/* Releases what CLIStartSession took. */
void CLIEndSession(PCLIDATA pThis);
/* The session's start in the run mode of its dwFlags: a direct run (non-interactive) takes no terminal and prints
 * no banner; the others start the console through CLIStartSession. The terminal's output operations are filled
 * first in both. Called by the model's console hook (CLIInitQG6620). */
void CLIInit(pTTYControl pTty, PCLIDATA pThis);
/* Starts the console session again on its terminal: the terminal's clean-up, the session's handles released, the
 * start (banner included) and the previous access restored, then the prompt. Only the first UART's session can be
 * reset; any other is left as it is, with a debug-log line. */
void CLIResetSerial(PCLIDATA pThis);
/* Runs the started session on its terminal until the terminal is marked for closing (the console, or an SSH login
 * when dwFlags has CLI_FLAG_SSH). */
void CLIMain(PCLIDATA pThis);

#ifdef __cplusplus
}
#endif
#endif
