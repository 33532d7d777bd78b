// The tracer: a ring of 65,536 timestamped records of three 32-bit words.
#ifndef CMDPOST_UTIL_TRACER_H
#define CMDPOST_UTIL_TRACER_H

#include "util/console.h"
#include "vexotypes.h"

#define TRACER_RECORDS 65536

typedef UTILPRINTF TRACERPRINTF;

void TracerInit(void);  /* announces the tracer on the console and marks it initialised */
void TracerStart(void);
void TracerStop(void);
void TracerClear(void); /* empties the ring */
BOOL32 TracerGetEnabled(void);
void TracerLog(DWORD dwValue, DWORD dwValue2);       /* stamped with the tick count */
void TracerLogHiPrec(DWORD dwValue, DWORD dwValue2); /* stamped with the high-precision count */
void TracerDump(void);                  /* to the console */
void TracerDumpE(TRACERPRINTF pfPrint); /* through the caller's print function */
void TracerDumpToDram(void);            /* the dump, as text into the memory debug buffer */
void TracerDumpToDramFast(void);        /* the same text, each record formatted once (DramPrintf moves on) */
/* The records from start to next as they are (three words each) into the memory debug buffer, as far as it has
 * room; answers the bytes copied. */
DWORD TracerCopyToDram(void);
void TracerStatus(void);                /* start and next index and the records held, on the console */

#endif
