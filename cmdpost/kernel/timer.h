// The tick timer (signature "TMR "): one tick every 10 ms drives the task kernel's timeouts.
#ifndef CMDPOST_KERNEL_TIMER_H
#define CMDPOST_KERNEL_TIMER_H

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

/* The process's tick timer; the kernel's start makes one when there is none. */
extern PTIMER pTimer;

/* Speed 1, divisor 1, counts 0; creating or initialising a timer empties the kernel's timer queue. */
PTIMER TimerNew(void);
void TimerInitialize(PTIMER pThis);
void TimerCleanup(PTIMER pThis);
void TimerDelete(PTIMER pThis);
void TimerTimerTick(PTIMER pThis);
/* The tick count of pTimer, 0 while there is no tick timer. */
DWORD TimerTickCount(void);

#endif
