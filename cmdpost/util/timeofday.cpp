// Times of day: seconds carry into minutes and hours, and midnight into the date that goes with the time.
#include "util/timeofday.h"
#include "util/general.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Seconds in a day; TimeAdd and TimeSubtract keep the stored time below this, so hours stay in
// 0..23 after either.
constexpr DWORD kSecondsPerDay = 86400;
// The eight characters of "HH:MM:SS" plus the terminator.
constexpr DWORD kMaxTimeText = 9;

// Hours are not reduced modulo 24, so callers pass a count below kSecondsPerDay. Example: 3725
// gives 01:02:05.
void SetSeconds(TIME &t, QWORD qwOfDay)
{
    t.dwSeconds = static_cast<DWORD>(qwOfDay % 60);
    t.dwMinutes = static_cast<DWORD>(qwOfDay / 60 % 60);
    t.dwHours = static_cast<DWORD>(qwOfDay / 3600);
}

int Sign(long v)
{
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

} // namespace

// Zeroing first leaves the time at midnight; the signature and every function pointer are then
// set, so a TIME on the stack works once this has run.
void TimeInitialize(PTIME pThis)
{
    std::memset(pThis, 0, sizeof *pThis);
    std::memcpy(pThis->acSignature, "TIME", 4);
    pThis->Delete = TimeDelete;
    pThis->Copy = TimeCopy;
    pThis->Add = TimeAdd;
    pThis->Subtract = TimeSubtract;
    pThis->ToString = TimeToString;
    pThis->ToDword = TimeToDword;
    pThis->DwordToTime = TimeDwordToTime;
    pThis->Elapsed = TimeElapsed;
    pThis->TickToString = TimeTickToString;
    pThis->ToSeconds = TimeToSeconds;
    pThis->Compare = TimeCompare;
}

PTIME TimeNew(void)
{
    auto *p = static_cast<PTIME>(std::malloc(sizeof(TIME)));
    if (p != nullptr)
        TimeInitialize(p);
    return p;
}

void TimeCleanup(PTIME)
{
}

void TimeDelete(PTIME pThis)
{
    std::free(pThis);
}

// The whole struct is copied, function pointers included, so the copy needs no initialising; NULL
// when allocation fails.
PTIME TimeCopy(const TIME *pThis)
{
    auto *p = static_cast<PTIME>(std::malloc(sizeof(TIME)));
    if (p != nullptr)
        *p = *pThis;
    return p;
}

DWORD TimeToSeconds(const TIME *pThis)
{
    return pThis->dwSeconds + 60 * pThis->dwMinutes + 3600 * pThis->dwHours;
}

// Sums in 64 bits so a large dwSeconds cannot wrap, moves the date one day per whole day in the
// total, then keeps the remainder. Example: 23:59:50 (86390) plus 20 is 86410, so the date moves
// once and the time becomes 00:00:10.
void TimeAdd(PTIME pThis, DWORD dwSeconds, PDATE pDate)
{
    const QWORD qwTotal = QWORD{TimeToSeconds(pThis)} + dwSeconds;
    if (pDate != nullptr)
        for (QWORD d = 0; d < qwTotal / kSecondsPerDay; ++d)
            pDate->Add(pDate, kSecondsPerDay);
    SetSeconds(*pThis, qwTotal % kSecondsPerDay);
}

// Borrows the fewest whole days that keep the result non-negative. Example: 00:00:10 minus 100
// borrows (90 + 86399) / 86400 = 1 day and leaves 86310, which is 23:58:30.
void TimeSubtract(PTIME pThis, DWORD dwSeconds, PDATE pDate)
{
    const QWORD qwNow = TimeToSeconds(pThis);
    QWORD qwBorrowed = 0;
    if (dwSeconds > qwNow)
        qwBorrowed = (dwSeconds - qwNow + kSecondsPerDay - 1) / kSecondsPerDay;
    if (pDate != nullptr)
        for (QWORD d = 0; d < qwBorrowed; ++d)
            pDate->Subtract(pDate, kSecondsPerDay);
    SetSeconds(*pThis, qwNow + qwBorrowed * kSecondsPerDay - dwSeconds);
}

char *TimeToString(const TIME *pThis, char *pcBuf, DWORD dwLen)
{
    if (dwLen > kMaxTimeText || pcBuf == nullptr)
        return nullptr;
    const int n = std::snprintf(pcBuf, dwLen, "%02ld:%02ld:%02ld", static_cast<long>(pThis->dwHours),
                                static_cast<long>(pThis->dwMinutes), static_cast<long>(pThis->dwSeconds));
    // snprintf reports the length it would have written, so dwLen or more means the text was cut:
    // dwLen 8 gives n = 8 and NULL.
    return n < 0 || static_cast<DWORD>(n) >= dwLen ? nullptr : pcBuf;
}

DWORD TimeToDword(const TIME *pThis)
{
    return BinToBcd(pThis->dwSeconds) | BinToBcd(pThis->dwMinutes) << 8 | BinToBcd(pThis->dwHours) << 16;
}

void TimeDwordToTime(PTIME pThis, DWORD dwPacked)
{
    pThis->dwSeconds = BcdToBin(dwPacked);
    pThis->dwMinutes = BcdToBin(dwPacked >> 8);
    pThis->dwHours = BcdToBin(dwPacked >> 16);
}

// The result is negative when the packed time is earlier, and no day wrap applies: from 10:00:00
// to 09:59:00 gives -60.
SDWORD TimeElapsed(const TIME *pThis, DWORD dwPacked)
{
    TIME other = *pThis;
    TimeDwordToTime(&other, dwPacked);
    return static_cast<SDWORD>(TimeToSeconds(&other)) - static_cast<SDWORD>(TimeToSeconds(pThis));
}

// The seconds are added with no date, so a day or more wraps. At 100 ticks per second, 150 ticks
// round to 2 seconds and 149 to 1.
char *TimeTickToString(const TIME *pThis, DWORD dwTicks, char *pcBuf, DWORD dwLen)
{
    TIME elapsed = *pThis;
    SetSeconds(elapsed, 0);
    const DWORD dwTicksPerSecond = 1000 / TIME_TICK_MS;
    TimeAdd(&elapsed, static_cast<DWORD>((QWORD{dwTicks} + dwTicksPerSecond / 2) / dwTicksPerSecond), nullptr);
    return TimeToString(&elapsed, pcBuf, dwLen);
}

// The casts to long keep unsigned differences from wrapping before Sign reads them.
int TimeCompare(const TIME *pThis, const TIME *pOther)
{
    if (pThis->dwHours != pOther->dwHours)
        return Sign(long(pThis->dwHours) - long(pOther->dwHours));
    if (pThis->dwMinutes != pOther->dwMinutes)
        return Sign(long(pThis->dwMinutes) - long(pOther->dwMinutes));
    return Sign(long(pThis->dwSeconds) - long(pOther->dwSeconds));
}
