// The console terminal of a session.
#ifndef CMDPOST_TTY_H
#define CMDPOST_TTY_H

#include "cli.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Takes the session's descriptors: saves the settings of each that is a terminal (put back at exit), switches
 * them to the console's editing mode and makes the terminating signals harmless once. */
int TTYInit(PTTYCONTROL pTty, int iInFd, int iOutFd);
/* Echo of typed characters (off while a password is typed). */
void TTYSetEcho(PTTYCONTROL pTty, int bOn);
/* Reads one edited line into pcBuf (at most iLen - 1 characters and a terminator); answers its length. At end of
 * input the session is marked for closing and every read answers 0. */
int TTYGetLine(PTTYCONTROL pTty, char *pcBuf, int iLen);
/* Puts the terminals' start settings back. */
void TTYRestore(void);

#ifdef __cplusplus
}
#endif
#endif
