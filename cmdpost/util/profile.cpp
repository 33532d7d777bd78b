// The profiling switch: set once, seen once.
#include "util/profile.h"

BOOL32 bProfileTrigger = 0;

void ProfileInit(void)
{
}

void ProfileEnable(void)
{
}

void ProfileSetTrigger(void)
{
    bProfileTrigger = 1;
}

BOOL32 ProfileCheckTrigger(void)
{
    BOOL32 bWas = bProfileTrigger;
    bProfileTrigger = 0;
    return bWas;
}
