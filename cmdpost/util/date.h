// A calendar date (signature "DATE") and its packed form: BCD day in bits 8-15, month 16-23, two-digit year 24-31.
#ifndef CMDPOST_UTIL_DATE_H
#define CMDPOST_UTIL_DATE_H

#include "vexotypes.h"

typedef struct date DATE, *PDATE;

struct date {
    char acSignature[4]; /* "DATE" */
    DWORD dwDay;
    DWORD dwMonth;
    DWORD dwYear;    /* two digits */
    DWORD dwCentury; /* for example 1900 */
    void (*Delete)(PDATE pThis);
    PDATE (*Copy)(const DATE *pThis);
    void (*Add)(PDATE pThis, DWORD dwSeconds);
    void (*Subtract)(PDATE pThis, DWORD dwSeconds);
    char *(*ToString)(const DATE *pThis, char *pcBuf, DWORD dwLen);
    DWORD (*ToDword)(const DATE *pThis);
    void (*DwordToDate)(PDATE pThis, DWORD dwPacked);
    SDWORD (*Elapsed)(const DATE *pThis, DWORD dwPacked);
};

PDATE DateNew(void);                 /* 1 January 90, century 1900 */
void DateInitialize(PDATE pThis);
void DateCleanup(PDATE pThis);
void DateDelete(PDATE pThis);
PDATE DateCopy(const DATE *pThis);   /* a new date equal to this one */
void DateAdd(PDATE pThis, DWORD dwSeconds);      /* whole days of the seconds */
void DateSubtract(PDATE pThis, DWORD dwSeconds); /* whole days of the seconds */
/* "MM/DD/YYYY" into a buffer of dwLen bytes, at most 11; NULL for a longer request or a text that does not fit. */
char *DateToString(const DATE *pThis, char *pcBuf, DWORD dwLen);
DWORD DateToDword(const DATE *pThis);
void DateDwordToDate(PDATE pThis, DWORD dwPacked); /* the century stays */
SDWORD DateElapsed(const DATE *pThis, DWORD dwPacked); /* days from this date to the packed one, same century */
int DateCompare(DWORD dwPackedA, DWORD dwPackedB);    /* -1, 0, 1 */
/* Julian day number of a Gregorian date (four-digit year), and back into day, month, century and year. */
DWORD DateToJulianDay(DWORD dwDay, DWORD dwMonth, DWORD dwYear);
void DateJulianDayToDate(PDATE pThis, DWORD dwJulianDay);

#endif
