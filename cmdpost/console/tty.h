// The console terminal of a session.
#ifndef CMDPOST_TTY_H
#define CMDPOST_TTY_H

#include "engine/session.h"
#include "engine/terminal.h"
#include "board/hwcfg.h"


#ifdef __cplusplus
extern "C" {
#endif

/* The console terminal of the session, and the USB console's that nothing starts. */
extern TTYControl ttyMain;
extern TTYControl ttyUsb;

/* Fills the terminal's operations (the UART configuration's TTYClassInit hook; pUc is not used). */
void TTYClassInitQG6620(UART_CFG *pUc, pTTYControl pTty);
/* Takes the session's descriptors: saves the settings of each that is a terminal (put back at exit), switches
 * them to the console's editing mode and makes the terminating signals harmless once. */
int TTYInitQG6620(pTTYControl pTty, int iInFd, int iOutFd);
/* Echo of typed characters (off while a password is typed). */
void TTYSetEcho(pTTYControl pTty, int bOn);
/* Reads one edited line into pcBuf (at most iLen - 1 characters and a terminator); answers its length. At end of
 * input the session is marked for closing and every read answers 0. */
int TTYGetLineQG6620(pTTYControl pTty, char *pcBuf, int iLen);
/* When pfnInterrupted answers non-zero, TTYGetLineQG6620 answers 0 at once instead of waiting for input, so that
 * the session can act on what iSignal reported between commands. The signal is held back from the check until the
 * wait, so one that arrives just before the wait still ends it. */
void TTYSetInterruptCheck(int (*pfnInterrupted)(void), int iSignal);
/* Does nothing: the handler that makes the first terminating signal of a kind harmless. */
void TTYHandleTermSignalQG6620(int iSignal);
/* Makes the first SIGQUIT, SIGSEGV, SIGABRT, SIGTERM, SIGBUS or SIGFPE harmless (one-shot: the next one of a kind
 * takes its default action). TTYInitQG6620 does it; a direct run, which starts no terminal, does it itself. */
void TTYInstallTermSignals(void);
/* Sets the working settings (termCfg) on the input and then the output descriptor, where each is a terminal. */
void TTYCommitChangesQG6620(pTTYControl pTty);
/* One character to the output descriptor; answers 1, or 0 after a failure that will not pass (recorded as an event
 * naming the terminal's UART). */
int TTYPutCharQG6620(pTTYControl pTty, char c);
/* The text (iLen characters) to the output descriptor, retried while the descriptor is busy; answers the count
 * written (short after an error that will not pass), -1 without a descriptor. */
int TTYWriteQG6620(pTTYControl pTty, const char *pcText, int iLen);
/* The whole text through TTYWriteQG6620. */
int TTYWriteStringQG6620(pTTYControl pTty, const char *pcText);
/* One character, written as a text. */
int EchoRawCharQG6620(pTTYControl pTty, char c);
/* Puts the terminals' start settings back (registered with atexit by TTYInitQG6620). */
void TTYResetTTYConfigQG6620(void);
/* The terminal's clean-up (its Cleanup operation): puts the start settings back and marks both descriptors closed.
 * The descriptors themselves stay open: they are the process's (standard input and output, or a configuration-file
 * run's output file), which a new start of the terminal takes again. */
void TTYCleanupQG6620(pTTYControl pTty);

#ifdef __cplusplus
}
#endif
#endif
