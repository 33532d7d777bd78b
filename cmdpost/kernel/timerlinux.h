// The Linux tick timer (signature "TMRP"): the tick timer with this system's own operations. It measures time in
// ticks of 10 ms, stalls by sleeping, and stops or dumps through the watchdog driver's private requests. Nothing in
// cmdpost creates one; it is part of the kernel library for the boards whose start-up does.
#ifndef CMDPOST_KERNEL_TIMERLINUX_H
#define CMDPOST_KERNEL_TIMERLINUX_H

#include "kernel/timer.h"

#include <stddef.h>

/* The size of the record TimerLinuxNew allocates (zeroed): the tick timer and room after it. */
#define TIMER_LINUX_RECORD_LEN 104
/* The watchdog driver's private requests: stop the timer's watchdog (ioctl 11 of type 'W', reading an int, sent
 * with the value 1) and dump the core (ioctl 13 of type 'W', sent with the caller's argument). Both go to
 * descriptor 0. */
#define TIMER_LINUX_WDT_STOP 0x8004570BUL
#define TIMER_LINUX_WDT_COREDUMP 0x8004570DUL

/* Set while the timer's watchdog runs; Disable, Cleanup and Delete stop it and clear the flag. */
extern int iWatchdogStarted;
/* Where the watchdog requests go: (descriptor, request, argument). The driver's ioctl unless replaced. */
extern int (*pfnTimerLinuxIoctl)(int iFd, unsigned long ulRequest, unsigned long ulArg);

/* A new Linux timer (NULL when memory is short), initialised as TimerLinuxInitialize does. */
PTIMER TimerLinuxNew(void);
/* Initialises pThis as a tick timer (so the kernel's timer queue is emptied), signs it "TMRP" and fills the
 * Linux operations. */
void TimerLinuxInitialize(PTIMER pThis);
/* Stops a started watchdog, cleans the timer up and frees the record (and forgets it as pTimer). */
void TimerLinuxDelete(PTIMER pThis);
/* Stops a started watchdog and cleans the timer up. */
void TimerLinuxCleanup(PTIMER pThis);
/* Sleeps dwMicroseconds. */
void TimerLinuxStallExecution(PTIMER pThis, DWORD dwMicroseconds);
/* Stops a started watchdog. */
void TimerLinuxDisable(PTIMER pThis);
/* Nothing: the watchdog of this timer is not served by kicks. */
void TimerLinuxKickWatchDog(PTIMER pThis);
/* The tick count times 10. */
DWORD TimerLinuxGetMilliseconds(PTIMER pThis);
/* The tick count. */
DWORD TimerLinuxGetHiPrecCount(PTIMER pThis);
/* Sends the core-dump request with dwArg. */
void TimerLinuxCoreDump(PTIMER pThis, DWORD dwArg);

#endif
