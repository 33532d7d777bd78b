// A time of day (signature "TIME") and its packed form: BCD seconds in bits 0-7, minutes 8-15, hours 16-23.
#ifndef CMDPOST_UTIL_TIMEOFDAY_H
#define CMDPOST_UTIL_TIMEOFDAY_H

#include "util/date.h"

#define TIME_TICK_MS 10 /* one tick of the tick timer */

typedef struct timeofday TIME, *PTIME;

struct timeofday {
    char acSignature[4]; /* "TIME" */
    DWORD dwSeconds;
    DWORD dwMinutes;
    DWORD dwHours;
    void (*Delete)(PTIME pThis);
    PTIME (*Copy)(const TIME *pThis);
    void (*Add)(PTIME pThis, DWORD dwSeconds, PDATE pDate);
    void (*Subtract)(PTIME pThis, DWORD dwSeconds, PDATE pDate);
    char *(*ToString)(const TIME *pThis, char *pcBuf, DWORD dwLen);
    DWORD (*ToDword)(const TIME *pThis);
    void (*DwordToTime)(PTIME pThis, DWORD dwPacked);
    SDWORD (*Elapsed)(const TIME *pThis, DWORD dwPacked);
    char *(*TickToString)(const TIME *pThis, DWORD dwTicks, char *pcBuf, DWORD dwLen);
    DWORD (*ToSeconds)(const TIME *pThis);
    int (*Compare)(const TIME *pThis, const TIME *pOther);
};

PTIME TimeNew(void); /* midnight */
void TimeInitialize(PTIME pThis);
void TimeCleanup(PTIME pThis);
void TimeDelete(PTIME pThis);
PTIME TimeCopy(const TIME *pThis); /* a new time equal to this one */
/* Seconds later or earlier; every midnight passed moves pDate (when given) one day on or back. */
void TimeAdd(PTIME pThis, DWORD dwSeconds, PDATE pDate);
void TimeSubtract(PTIME pThis, DWORD dwSeconds, PDATE pDate);
/* "HH:MM:SS" into a buffer of dwLen bytes, at most 9; NULL for a longer request or a text that does not fit. */
char *TimeToString(const TIME *pThis, char *pcBuf, DWORD dwLen);
DWORD TimeToDword(const TIME *pThis);
void TimeDwordToTime(PTIME pThis, DWORD dwPacked);
SDWORD TimeElapsed(const TIME *pThis, DWORD dwPacked); /* seconds from this time to the packed one */
/* A tick count (ticks of 10 ms, rounded to seconds) as elapsed "HH:MM:SS", as TimeToString writes it. */
char *TimeTickToString(const TIME *pThis, DWORD dwTicks, char *pcBuf, DWORD dwLen);
DWORD TimeToSeconds(const TIME *pThis);
int TimeCompare(const TIME *pThis, const TIME *pOther); /* -1, 0, 1 by hours, minutes, seconds */

#endif
