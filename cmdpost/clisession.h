// The session's start and end and the console printer.
#ifndef CMDPOST_CLISESSION_H
#define CMDPOST_CLISESSION_H

#include "cli.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The console printer: formats the text and hands it to VEXOprintf. */
int srlPrintf(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
/* Hands a text to the console terminal's srlWrite operation; until that is set (the hardware configuration sets
 * it), the text is dropped and counted in ttyMain.acPad1[0]. */
void VEXOprintf(const char *pcText);
/* This model's srlWrite: the whole text to the console descriptor. */
int srlWriteQG6620(PTTYCONTROL pTty, const char *pcText);
/* This model's PrintStringI: the text as a factory warning event. */
void PrintStringIQG6620(PTTYCONTROL pTty, const char *pcText);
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
