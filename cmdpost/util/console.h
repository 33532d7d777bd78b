// The console that the runtime library prints on (level-0 debug lines, the tracer, the critical-error report).
// The library knows no session: the engine tells it how to find the console session's printer.
#ifndef CMDPOST_UTIL_CONSOLE_H
#define CMDPOST_UTIL_CONSOLE_H

/* A printf-like printer; answers the characters written. */
typedef int (*UTILPRINTF)(const char *pcFmt, ...);
/* Answers the console's printer as it is now (it changes while the program runs), or NULL. */
typedef UTILPRINTF (*UTILCONSOLEFINDER)(void);

/* Sets how the console's printer is found; NULL leaves the library without a console. */
void UtilSetConsoleFinder(UTILCONSOLEFINDER pfFind);
/* The console's printer, or NULL when there is none. */
UTILPRINTF UtilConsole(void);

#endif
