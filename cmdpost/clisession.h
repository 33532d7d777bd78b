// The session's start and end and the console printer.
#ifndef CMDPOST_CLISESSION_H
#define CMDPOST_CLISESSION_H

#include "cli.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The console printer: formats and writes the whole text to the console descriptor. */
int srlPrintf(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
/* Where srlPrintf writes (standard output unless a configuration-file run names its output file). */
void CLISetOutputDescriptor(int fd);
int CLIGetOutputDescriptor(void);
/* A direct-command session: no banner, no terminal, read and write access, handles opened on first use. */
void CLIInitDirect(PCLIDATA pThis, DWORD dwModeFlags);
/* Releases whatever handles the session holds (database, event log, bindlink) and clears them. */
void CLICleanup(PCLIDATA pThis);

#ifdef __cplusplus
}
#endif
#endif
