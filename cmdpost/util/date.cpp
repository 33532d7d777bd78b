// Calendar dates counted through Julian day numbers (the Fliegel and Van Flandern integer formulas).
#include "util/date.h"
#include "util/general.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

constexpr DWORD kSecondsPerDay = 86400;
constexpr DWORD kMaxDateText = 11;

DWORD JulianDay(const DATE &d)
{
    // dwCentury holds the full hundreds (for example 1900) and dwYear the last two digits, so
    // their sum is the four-digit year that the formula needs.
    return DateToJulianDay(d.dwDay, d.dwMonth, d.dwCentury + d.dwYear);
}

int Sign(long v)
{
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

} // namespace

DWORD DateToJulianDay(DWORD dwDay, DWORD dwMonth, DWORD dwYear)
{
    const long d = dwDay, m = dwMonth, y = dwYear;
    // a is -1 for January and February and 0 otherwise, because C++ division truncates toward
    // zero; this counts those two months at the end of the previous year. For 1 January 2000, a is
    // -1 and the terms are -32074 + 2483334 + 336 - 51 = 2451545.
    const long a = (m - 14) / 12;
    return static_cast<DWORD>(d - 32075 + 1461 * (y + 4800 + a) / 4 + 367 * (m - 2 - a * 12) / 12 -
                              3 * ((y + 4900 + a) / 100) / 4);
}

void DateJulianDayToDate(PDATE pThis, DWORD dwJulianDay)
{
    long l = static_cast<long>(dwJulianDay) + 68569;
    const long n = 4 * l / 146097;
    l -= (146097 * n + 3) / 4;
    const long i = 4000 * (l + 1) / 1461001;
    l = l - 1461 * i / 4 + 31;
    const long j = 80 * l / 2447;
    pThis->dwDay = static_cast<DWORD>(l - 2447 * j / 80);
    l = j / 11;
    pThis->dwMonth = static_cast<DWORD>(j + 2 - 12 * l);
    const long year = 100 * (n - 49) + i + l;
    // The year is split the way DATE keeps it: 2000 gives century 2000 and year 0, while 1999
    // gives century 1900 and year 99.
    pThis->dwCentury = static_cast<DWORD>(year / 100 * 100);
    pThis->dwYear = static_cast<DWORD>(year % 100);
}

void DateInitialize(PDATE pThis)
{
    // Zeroing first leaves no stray bytes in the signature or padding; the function pointers set
    // below let callers go through pThis->Add and the other members.
    std::memset(pThis, 0, sizeof *pThis);
    std::memcpy(pThis->acSignature, "DATE", 4);
    pThis->dwDay = 1;
    pThis->dwMonth = 1;
    pThis->dwYear = 90;
    pThis->dwCentury = 1900;
    pThis->Delete = DateDelete;
    pThis->Copy = DateCopy;
    pThis->Add = DateAdd;
    pThis->Subtract = DateSubtract;
    pThis->ToString = DateToString;
    pThis->ToDword = DateToDword;
    pThis->DwordToDate = DateDwordToDate;
    pThis->Elapsed = DateElapsed;
}

PDATE DateNew(void)
{
    auto *p = static_cast<PDATE>(std::malloc(sizeof(DATE)));
    if (p != nullptr)
        DateInitialize(p);
    return p;
}

void DateCleanup(PDATE)
{
}

void DateDelete(PDATE pThis)
{
    std::free(pThis);
}

PDATE DateCopy(const DATE *pThis)
{
    auto *p = static_cast<PDATE>(std::malloc(sizeof(DATE)));
    // This is a byte copy that includes the signature and the function pointers; nullptr comes
    // back when malloc fails.
    if (p != nullptr)
        *p = *pThis;
    return p;
}

void DateAdd(PDATE pThis, DWORD dwSeconds)
{
    // Integer division drops any partial day: 86399 seconds add nothing and 172800 seconds add two
    // days.
    DateJulianDayToDate(pThis, JulianDay(*pThis) + dwSeconds / kSecondsPerDay);
}

void DateSubtract(PDATE pThis, DWORD dwSeconds)
{
    DateJulianDayToDate(pThis, JulianDay(*pThis) - dwSeconds / kSecondsPerDay);
}

char *DateToString(const DATE *pThis, char *pcBuf, DWORD dwLen)
{
    // kMaxDateText is the 10 characters of MM/DD/YYYY plus the terminator.
    if (dwLen > kMaxDateText || pcBuf == nullptr)
        return nullptr;
    const int n = std::snprintf(pcBuf, dwLen, "%02ld/%02ld/%04ld", static_cast<long>(pThis->dwMonth),
                                static_cast<long>(pThis->dwDay), static_cast<long>(pThis->dwCentury + pThis->dwYear));
    // snprintf answers the length it wanted; a value equal to or above dwLen means the text was
    // cut, and cut text is never answered.
    return n < 0 || static_cast<DWORD>(n) >= dwLen ? nullptr : pcBuf;
}

DWORD DateToDword(const DATE *pThis)
{
    // For 25 December 99 this is 0x25 << 8 | 0x12 << 16 | 0x99 << 24, which gives 0x99122500; bits
    // 0-7 stay 0.
    return BinToBcd(pThis->dwDay) << 8 | BinToBcd(pThis->dwMonth) << 16 | BinToBcd(pThis->dwYear) << 24;
}

void DateDwordToDate(PDATE pThis, DWORD dwPacked)
{
    // BcdToBin keeps only the low byte, so each shift selects exactly one field.
    pThis->dwDay = BcdToBin(dwPacked >> 8);
    pThis->dwMonth = BcdToBin(dwPacked >> 16);
    pThis->dwYear = BcdToBin(dwPacked >> 24);
}

SDWORD DateElapsed(const DATE *pThis, DWORD dwPacked)
{
    DATE other = *pThis;
    DateDwordToDate(&other, dwPacked);
    // The copy keeps this date's century; casting the unsigned difference to SDWORD gives a
    // negative count when the packed date is earlier.
    return static_cast<SDWORD>(JulianDay(other) - JulianDay(*pThis));
}

int DateCompare(DWORD dwPackedA, DWORD dwPackedB)
{
    // Year is compared first, then month, then day; only two-digit years are compared, so 00 sorts
    // before 99.
    for (int shift : {24, 16, 8}) {
        const long a = BcdToBin(dwPackedA >> shift), b = BcdToBin(dwPackedB >> shift);
        if (a != b)
            return Sign(a - b);
    }
    return 0;
}
