// The console terminal of a session.
#ifndef CMDPOST_TTY_H
#define CMDPOST_TTY_H

#include "engine/session.h"
#include "engine/terminal.h"


#ifdef __cplusplus
extern "C" {
#endif

/* The console terminal of the session, and the USB console's that nothing starts. */
extern TTYCONTROL ttyMain;
extern TTYCONTROL ttyUsb;

/* Fills the terminal's console output operations (srlWrite, PrintStringI) and its clean-up (Cleanup). */
void TTYClassInit(PTTYCONTROL pTty);
/* Takes the session's descriptors: saves the settings of each that is a terminal (put back at exit), switches
 * them to the console's editing mode and makes the terminating signals harmless once. */
int TTYInit(PTTYCONTROL pTty, int iInFd, int iOutFd);
/* Echo of typed characters (off while a password is typed). */
void TTYSetEcho(PTTYCONTROL pTty, int bOn);
/* Reads one edited line into pcBuf (at most iLen - 1 characters and a terminator); answers its length. At end of
 * input the session is marked for closing and every read answers 0. */
int TTYGetLine(PTTYCONTROL pTty, char *pcBuf, int iLen);
/* When pfnInterrupted answers non-zero, TTYGetLine answers 0 at once instead of waiting for input, so that the
 * session can act on what iSignal reported between commands. The signal is held back from the check until the wait,
 * so one that arrives just before the wait still ends it. */
void TTYSetInterruptCheck(int (*pfnInterrupted)(void), int iSignal);
/* Makes the first SIGQUIT, SIGSEGV, SIGABRT, SIGTERM, SIGBUS or SIGFPE harmless (one-shot: the next one of a kind
 * takes its default action). TTYInit does it; a direct run, which starts no terminal, does it itself. */
void TTYInstallTermSignals(void);
/* Sets the working settings (termCfg) on the input and then the output descriptor, where each is a terminal. */
void TTYCommitChanges(PTTYCONTROL pTty);
/* Puts the terminals' start settings back. */
void TTYRestore(void);
/* The terminal's clean-up (its Cleanup operation): puts the start settings back and marks both descriptors closed.
 * The descriptors themselves stay open: they are the process's (standard input and output, or a configuration-file
 * run's output file), which a new start of the terminal takes again. */
void TTYCleanupQG6620(PTTYCONTROL pTty);

#ifdef __cplusplus
}
#endif
#endif
