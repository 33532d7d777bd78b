// Console output of this model: where srlPrintf writes and the terminal's output operations.
#ifndef CMDPOST_CONSOLE_OUTPUT_H
#define CMDPOST_CONSOLE_OUTPUT_H

#include "engine/session.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Where srlPrintf writes (standard output unless a configuration-file run names its output file). */
void CLISetOutputDescriptor(int fd);
int CLIGetOutputDescriptor(void);
/* This model's srlWrite: the whole text to the console descriptor. */
int srlWriteQG6620(pTTYControl pTty, const char *pcText);
/* This model's PrintStringI: the text as a factory warning event. */
void PrintStringIQG6620(pTTYControl pTty, const char *pcText);

#ifdef __cplusplus
}
#endif

#endif
