// The console printer and the session's start in direct-command runs.
#ifndef CMDPOST_CLISESSION_H
#define CMDPOST_CLISESSION_H

#include "console/output.h"
#include "engine/session.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The console printer: formats the text and hands it to VEXOprintf. */
int srlPrintf(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
/* Hands a text to the console terminal's srlWrite operation; until that is set (the hardware configuration sets
 * it), the text is dropped and counted in ttyMain.acPad1[0]. */
void VEXOprintf(const char *pcText);
/* A direct-command session: no banner, no terminal, read and write access, handles opened on first use. */
void CLIInitDirect(PCLIDATA pThis, DWORD dwModeFlags);

#ifdef __cplusplus
}
#endif
#endif
