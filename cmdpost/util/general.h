// General-purpose routines of cmdpost's runtime library.
#ifndef CMDPOST_UTIL_GENERAL_H
#define CMDPOST_UTIL_GENERAL_H

#include "vexotypes.h"

/* Seconds since 1 January 1970 as the unit's clock gives them: this build has no clock, so 0. */
DWORD SecondsSinceEpoch(void);

#endif
