// Dates: Julian day numbers against the calendar, whole-day arithmetic, packed dates and the text form.
#include "util/date.h"
#include "util/general.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Frees each DATE from DateNew or Copy through DateDelete.
struct Deleter {
    void operator()(PDATE p) const { DateDelete(p); }
};
using Date = std::unique_ptr<DATE, Deleter>;

// Splits a full year the way DATE stores it: 1999 gives century 1900 and year 99, and 2000 gives
// century 2000 and year 0.
void Set(DATE &d, DWORD dwDay, DWORD dwMonth, DWORD dwFullYear)
{
    d.dwDay = dwDay;
    d.dwMonth = dwMonth;
    d.dwCentury = dwFullYear / 100 * 100;
    d.dwYear = dwFullYear % 100;
}

// "MM/DD/YYYY" needs 10 characters plus the terminator. A null answer becomes "(null)" so that a
// refusal shows up as a failed comparison instead of building a string from null.
std::string Text(const DATE &d)
{
    char ac[11];
    const char *pc = DateToString(&d, ac, sizeof ac);
    return pc != nullptr ? pc : "(null)";
}

TEST(Date, NewIsFirstJanuary1990)
{
    Date d(DateNew());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::string(d->acSignature, 4), "DATE");
    EXPECT_EQ(d->dwDay, 1u);
    EXPECT_EQ(d->dwMonth, 1u);
    EXPECT_EQ(d->dwYear, 90u);
    EXPECT_EQ(d->dwCentury, 1900u);
    EXPECT_EQ(Text(*d), "01/01/1990");
}

struct KnownDay {
    DWORD dwDay, dwMonth, dwYear, dwJulian;
};

class DateJulian : public ::testing::TestWithParam<KnownDay> {};

TEST_P(DateJulian, KnownDays)
{
    const KnownDay &k = GetParam();
    // Well-known Julian day numbers. 1900 has no 29 February (2415079 is followed by 1 March),
    // 2000 has one, and 15 October 1582 is the first Gregorian day.
    EXPECT_EQ(DateToJulianDay(k.dwDay, k.dwMonth, k.dwYear), k.dwJulian);
    DATE d;
    DateInitialize(&d);
    DateJulianDayToDate(&d, k.dwJulian);
    EXPECT_EQ(d.dwDay, k.dwDay);
    EXPECT_EQ(d.dwMonth, k.dwMonth);
    // The century is a multiple of 100 and the two-digit year is added to it to give back the full
    // year.
    EXPECT_EQ(d.dwCentury + d.dwYear, k.dwYear);
    EXPECT_EQ(d.dwCentury % 100, 0u);
}

INSTANTIATE_TEST_SUITE_P(Calendar, DateJulian,
                         ::testing::Values(KnownDay{1, 1, 1970, 2440588}, KnownDay{1, 1, 2000, 2451545},
                                           KnownDay{31, 12, 1999, 2451544}, KnownDay{29, 2, 2000, 2451604},
                                           KnownDay{1, 3, 1900, 2415080}, KnownDay{28, 2, 1900, 2415079},
                                           KnownDay{15, 10, 1582, 2299161}));

// Every day of 1900 to 2099 against the standard library's calendar, one day number after the other.
TEST(Date, RoundTripOver1900To2099)
{
    using namespace std::chrono;
    const sys_days first = year{1900} / January / 1, last = year{2099} / December / 31;
    // Starting from 1 January 1900 and adding 1 per day checks all 73,049 days (200 × 365 + 49
    // leap days) without a gap.
    DWORD dwJulian = DateToJulianDay(1, 1, 1900);
    DATE d;
    DateInitialize(&d);
    for (sys_days day = first; day <= last; day += days{1}, ++dwJulian) {
        const year_month_day ymd{day};
        const auto dwD = unsigned(ymd.day()), dwM = unsigned(ymd.month());
        // year is signed; it is converted through int before becoming a DWORD.
        const auto dwY = static_cast<DWORD>(int(ymd.year()));
        ASSERT_EQ(DateToJulianDay(dwD, dwM, dwY), dwJulian) << dwY << '-' << dwM << '-' << dwD;
        DateJulianDayToDate(&d, dwJulian);
        ASSERT_EQ(d.dwDay, dwD);
        ASSERT_EQ(d.dwMonth, dwM);
        ASSERT_EQ(d.dwCentury, dwY / 100 * 100);
        ASSERT_EQ(d.dwYear, dwY % 100);
    }
}

TEST(Date, AddAndSubtractWholeDays)
{
    DATE d;
    DateInitialize(&d);
    Set(d, 28, 2, 2000);
    // 28 February 2000 plus one day is the leap day.
    d.Add(&d, 86400);
    EXPECT_EQ(Text(d), "02/29/2000");
    d.Add(&d, 2 * 86400 - 1); // a day and 86,399 seconds: one whole day
    EXPECT_EQ(Text(d), "03/01/2000");
    d.Subtract(&d, 86399); // less than a day
    EXPECT_EQ(Text(d), "03/01/2000");
    Set(d, 1, 1, 2000);
    d.Subtract(&d, 86400);
    EXPECT_EQ(Text(d), "12/31/1999");
    EXPECT_EQ(d.dwCentury, 1900u);
    EXPECT_EQ(d.dwYear, 99u);
    // From 31 December 1999, 365 days reach 30 December 2000, because 2000 has 366 days.
    d.Add(&d, 365 * 86400);
    EXPECT_EQ(Text(d), "12/30/2000");
}

TEST(Date, TextNeedsElevenBytesAtMost)
{
    DATE d;
    DateInitialize(&d);
    Set(d, 4, 7, 2026);
    char ac[16];
    // Of the sizes tried, only 11 is accepted; 12 and 10 are both refused.
    EXPECT_STREQ(DateToString(&d, ac, 11), "07/04/2026");
    EXPECT_EQ(DateToString(&d, ac, 12), nullptr);
    std::memset(ac, 'x', sizeof ac);
    EXPECT_EQ(DateToString(&d, ac, 10), nullptr); // does not fit: refused, nothing written past the buffer
    EXPECT_EQ(ac[10], 'x');
}

TEST(Date, PackedForm)
{
    DATE d;
    DateInitialize(&d);
    Set(d, 31, 12, 1999);
    // Packed as BCD bytes of year, month, day and a zero byte: 31/12/1999 becomes 0x99, 0x12,
    // 0x31, 0x00. The century is not packed, so unpacking keeps the one already there.
    EXPECT_EQ(d.ToDword(&d), 0x99123100u);
    d.DwordToDate(&d, 0x05061500u);
    EXPECT_EQ(d.dwDay, 15u);
    EXPECT_EQ(d.dwMonth, 6u);
    EXPECT_EQ(d.dwYear, 5u);
    EXPECT_EQ(d.dwCentury, 1900u); // the century stays
}

TEST(Date, ElapsedDaysToPackedDate)
{
    DATE d;
    DateInitialize(&d);
    Set(d, 1, 1, 1990);
    // Days from the date to the packed date: 1 January to 1 February 1990 is 31, to 1 January 1991
    // is 365, and the day before gives -1.
    EXPECT_EQ(d.Elapsed(&d, 0x90020100u), 31);
    EXPECT_EQ(d.Elapsed(&d, 0x91010100u), 365);
    EXPECT_EQ(d.Elapsed(&d, 0x89123100u), -1);
    EXPECT_EQ(d.Elapsed(&d, 0x90010100u), 0);
}

TEST(Date, ComparePackedDates)
{
    // Answers 1, 0 or -1 as the first date is later, equal or earlier, comparing year, then month,
    // then day.
    EXPECT_EQ(DateCompare(0x99123100u, 0x99123100u), 0);
    EXPECT_EQ(DateCompare(0x99123100u, 0x98123100u), 1);
    EXPECT_EQ(DateCompare(0x99113100u, 0x99123000u), -1);
    EXPECT_EQ(DateCompare(0x99123000u, 0x99123100u), -1);
    EXPECT_EQ(DateCompare(0x99123100u, 0x99123000u), 1);
}

TEST(Date, CopyIsIndependent)
{
    Date d(DateNew());
    // Copy makes a separate DATE; moving the copy on by a day leaves the original at 01/01/1990.
    Date c(d->Copy(d.get()));
    ASSERT_NE(c, nullptr);
    c->Add(c.get(), 86400);
    EXPECT_EQ(Text(*d), "01/01/1990");
    EXPECT_EQ(Text(*c), "01/02/1990");
}

TEST(Bcd, BothDirections)
{
    EXPECT_EQ(BinToBcd(0), 0x00u);
    EXPECT_EQ(BinToBcd(59), 0x59u);
    EXPECT_EQ(BinToBcd(99), 0x99u);
    // Out-of-range input gives 0 in both directions: 100 is past two digits, and 0x9A and 0xA0
    // hold a nibble above 9.
    EXPECT_EQ(BinToBcd(100), 0u);
    EXPECT_EQ(BcdToBin(0x99), 99u);
    EXPECT_EQ(BcdToBin(0x9A), 0u);
    EXPECT_EQ(BcdToBin(0xA0), 0u);
    EXPECT_EQ(BcdToBin(0x1259), 59u); // only the low byte
}

} // namespace
