// The interactive session of the console and of SSH logins.
#ifndef CMDPOST_CLICONSOLE_H
#define CMDPOST_CLICONSOLE_H

#include "cli.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The start shared by console, SSH and configuration-file runs: version file, command lists, terminal, handles
 * and the banner (through the session's printer). */
void CLIStartSession(PCLIDATA pThis, DWORD dwModeFlags);
/* Releases what CLIStartSession took. */
void CLIEndSession(PCLIDATA pThis);
/* Runs the session on standard input and output until it ends; answers the process's exit status. */
int CLIRunInteractive(DWORD dwModeFlags);
/* The Exit command: ends the session and the process with status 0. */
int CLIExit(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);

#ifdef __cplusplus
}
#endif
#endif
