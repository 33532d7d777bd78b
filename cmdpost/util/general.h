// General-purpose routines of cmdpost's runtime library.
#ifndef CMDPOST_UTIL_GENERAL_H
#define CMDPOST_UTIL_GENERAL_H

#include "vexotypes.h"

/* Seconds since 1 January 1970 as the unit's clock gives them: this build has no clock, so 0. */
DWORD SecondsSinceEpoch(void);

/* A number 0..99 as two BCD digits (tens in the high nibble); 100 and more give 0. Only the low byte is used. */
DWORD BinToBcd(DWORD dwBin);
/* Two BCD digits as a number; a byte of at least 0xA0 or with a low nibble of 10 or more gives 0. */
DWORD BcdToBin(DWORD dwBcd);

#endif
