// The tick timer. Its tick is the task kernel's timeout step; the other operations do nothing here.
#include "kernel/timer.h"
#include "kernel/ossem.h"

#include <cstdlib>
#include <cstring>

PTIMER pTimer = nullptr;

namespace {

void StallExecution(PTIMER, DWORD)
{
}

void NoOp(PTIMER)
{
}

DWORD NoCount(PTIMER)
{
    return 0;
}

void CoreDump(PTIMER, DWORD)
{
}

} // namespace

void TimerInitialize(PTIMER pThis)
{
    OsTimerQClear(); // a new tick timer starts with no timeouts
    std::memset(pThis, 0, sizeof *pThis);
    std::memcpy(pThis->acSignature, "TMR ", 4);
    pThis->dwSpeed = 1;
    pThis->dwDivisor = 1;
    pThis->Delete = TimerDelete;
    pThis->TimerTick = TimerTimerTick;
    pThis->StallExecution = StallExecution;
    pThis->Disable = NoOp;
    pThis->KickWatchDog = NoOp;
    pThis->Overflow = NoOp;
    pThis->GetMilliseconds = NoCount;
    pThis->GetHiPrecCount = NoCount;
    pThis->CoreDump = CoreDump;
}

PTIMER TimerNew(void)
{
    auto *p = static_cast<PTIMER>(std::malloc(sizeof(TIMER)));
    if (p != nullptr)
        TimerInitialize(p);
    return p;
}

void TimerCleanup(PTIMER)
{
}

void TimerDelete(PTIMER pThis)
{
    if (pThis == pTimer)
        pTimer = nullptr;
    std::free(pThis);
}

void TimerTimerTick(PTIMER)
{
    OsTimerTick();
}

DWORD TimerTickCount(void)
{
    return pTimer != nullptr ? pTimer->dwTicks : 0;
}
