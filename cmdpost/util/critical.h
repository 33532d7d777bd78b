// The critical-error report of the runtime library.
#ifndef CMDPOST_UTIL_CRITICAL_H
#define CMDPOST_UTIL_CRITICAL_H

#include "vexotypes.h"

/* Reports a critical error (a bad self-test result): this unit has no error blink, so it only says so on the
 * console. */
void ProcessCriticalError(DWORD dwType, DWORD dwDetail);
/* The software interrupt of boards that have one: nothing on this unit. */
void GenerateSWI(void);

#endif
