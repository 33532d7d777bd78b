// The profiling switch: a one-shot trigger.
#ifndef CMDPOST_UTIL_PROFILE_H
#define CMDPOST_UTIL_PROFILE_H

#include "vexotypes.h"

extern BOOL32 bProfileTrigger;

void ProfileInit(void);
void ProfileEnable(void);
void ProfileSetTrigger(void);
BOOL32 ProfileCheckTrigger(void); /* the trigger, which it clears */

#endif
