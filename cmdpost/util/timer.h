// The tick timer (signature "TMR "): one tick every 10 ms drives the task kernel's timeouts.
#ifndef CMDPOST_UTIL_TIMER_H
#define CMDPOST_UTIL_TIMER_H

#include "vexotypes.h"

typedef struct timer TIMER, *PTIMER;

struct timer {
    char acSignature[4]; /* "TMR " */
    DWORD dwOflowCount;
    DWORD dwTicks;
    DWORD dwSpeed;
    DWORD dwDivisor;
    void (*Delete)(PTIMER pThis);
    void (*TimerTick)(PTIMER pThis);
    void (*StallExecution)(PTIMER pThis, DWORD dwMicroseconds);
    void (*Disable)(PTIMER pThis);
    void (*KickWatchDog)(PTIMER pThis);
    void (*Overflow)(PTIMER pThis);
    DWORD (*GetMilliseconds)(PTIMER pThis);
    DWORD (*GetHiPrecCount)(PTIMER pThis);
    void (*CoreDump)(PTIMER pThis, DWORD dwArg);
};

/* The process's tick timer; nothing sets it in this build. */
extern PTIMER pTimer;

PTIMER TimerNew(void); /* speed 1, divisor 1, counts 0 */
void TimerInitialize(PTIMER pThis);
void TimerCleanup(PTIMER pThis);
void TimerDelete(PTIMER pThis);
void TimerTimerTick(PTIMER pThis);
/* The tick count of pTimer, 0 while there is no tick timer. */
DWORD TimerTickCount(void);

#endif
