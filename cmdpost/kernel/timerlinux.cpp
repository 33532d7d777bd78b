// The Linux tick timer: the tick timer's record with operations over the Linux clock and the watchdog driver.
#include "kernel/timerlinux.h"

#include <sys/ioctl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

// TimerLinuxNew allocates TIMER_LINUX_RECORD_LEN bytes and TimerInitialize writes sizeof(TIMER) of
// them, so the record must be at least that large.
static_assert(sizeof(TIMER) <= TIMER_LINUX_RECORD_LEN, "the Linux timer's record holds the tick timer");

// Nonzero while the watchdog counts as started; the stop below is sent only then, and it clears
// the mark.
int iWatchdogStarted = 0;

namespace {

// The default for pfnTimerLinuxIoctl: passes the call straight to ioctl.
int DriverIoctl(int iFd, unsigned long ulRequest, unsigned long ulArg)
{
    return ioctl(iFd, ulRequest, ulArg);
}

// The watchdog answers on descriptor 0, where the board's start-up leaves it.
constexpr int kWatchdogFd = 0;

// Clearing the mark after the request is what makes a second Disable, Cleanup or Delete send
// nothing.
void StopStartedWatchdog()
{
    if (!iWatchdogStarted)
        return;
    pfnTimerLinuxIoctl(kWatchdogFd, TIMER_LINUX_WDT_STOP, 1);
    iWatchdogStarted = 0;
}

void Overflow(PTIMER)
{
}

} // namespace

// Tests point this at a recorder, so no driver is reached.
int (*pfnTimerLinuxIoctl)(int, unsigned long, unsigned long) = DriverIoctl;

// Starts from the plain tick timer's setup, so TimerTick stays TimerTimerTick and the timer queue
// is emptied, then overrides the signature and the other operations.
void TimerLinuxInitialize(PTIMER pThis)
{
    TimerInitialize(pThis);
    std::memcpy(pThis->acSignature, "TMRP", 4);
    pThis->Delete = TimerLinuxDelete;
    pThis->StallExecution = TimerLinuxStallExecution;
    pThis->Disable = TimerLinuxDisable;
    pThis->KickWatchDog = TimerLinuxKickWatchDog;
    pThis->Overflow = Overflow;
    pThis->GetMilliseconds = TimerLinuxGetMilliseconds;
    pThis->GetHiPrecCount = TimerLinuxGetHiPrecCount;
    pThis->CoreDump = TimerLinuxCoreDump;
}

PTIMER TimerLinuxNew(void)
{
    // calloc over the full record length zeroes the bytes past TIMER.
    auto *p = static_cast<PTIMER>(std::calloc(1, TIMER_LINUX_RECORD_LEN));
    if (p != nullptr)
        TimerLinuxInitialize(p);
    return p;
}

void TimerLinuxCleanup(PTIMER pThis)
{
    StopStartedWatchdog();
    TimerCleanup(pThis);
}

// Cleanup runs while the record is still allocated; TimerDelete then frees it and clears pTimer if
// the record was the process timer.
void TimerLinuxDelete(PTIMER pThis)
{
    TimerLinuxCleanup(pThis);
    TimerDelete(pThis);
}

void TimerLinuxStallExecution(PTIMER, DWORD dwMicroseconds)
{
    std::this_thread::sleep_for(std::chrono::microseconds(dwMicroseconds));
}

void TimerLinuxDisable(PTIMER)
{
    StopStartedWatchdog();
}

void TimerLinuxKickWatchDog(PTIMER)
{
}

// Each tick is 10 ms: 7 ticks give 70.
DWORD TimerLinuxGetMilliseconds(PTIMER pThis)
{
    return pThis->dwTicks * 10;
}

DWORD TimerLinuxGetHiPrecCount(PTIMER pThis)
{
    return pThis->dwTicks;
}

// Sent whether or not the mark is set, and it leaves the mark alone.
void TimerLinuxCoreDump(PTIMER, DWORD dwArg)
{
    pfnTimerLinuxIoctl(kWatchdogFd, TIMER_LINUX_WDT_COREDUMP, dwArg);
}
