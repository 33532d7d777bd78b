// Times of day: carries, the midnight step of the date, packed times, text and ticks of 10 ms.
#include "util/timeofday.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Writes the three fields directly, with no range check, so a test can start the clock at any
// reading.
void Set(TIME &t, DWORD h, DWORD m, DWORD s)
{
    t.dwHours = h;
    t.dwMinutes = m;
    t.dwSeconds = s;
}

// A null result becomes "(null)" so a refused conversion fails the comparison instead of building
// a std::string from null.
std::string Text(const TIME &t)
{
    char ac[9];
    const char *pc = TimeToString(&t, ac, sizeof ac);
    return pc != nullptr ? pc : "(null)";
}

std::string DateText(const DATE &d)
{
    char ac[11];
    return DateToString(&d, ac, sizeof ac);
}

// Splits the year as DATE holds it: 1999 gives century 1900 and year 99.
DATE Day(DWORD dwDay, DWORD dwMonth, DWORD dwYear)
{
    DATE d;
    DateInitialize(&d);
    d.dwDay = dwDay;
    d.dwMonth = dwMonth;
    d.dwCentury = dwYear / 100 * 100;
    d.dwYear = dwYear % 100;
    return d;
}

TEST(Time, NewIsMidnight)
{
    // TimeNew is paired with TimeDelete through the deleter; a new time carries the signature
    // "TIME" and reads midnight.
    std::unique_ptr<TIME, void (*)(PTIME)> t(TimeNew(), TimeDelete);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t->acSignature, 4), "TIME");
    EXPECT_EQ(Text(*t), "00:00:00");
}

TEST(Time, AddCarriesIntoMinutesAndHours)
{
    TIME t;
    TimeInitialize(&t);
    // 30 s carries 10:59:30 into 11:00:00; then 3599 s, 59 min 59 s, stays short of midnight, so
    // the date holds.
    Set(t, 10, 59, 30);
    DATE d = Day(1, 1, 2000);
    t.Add(&t, 30, &d);
    EXPECT_EQ(Text(t), "11:00:00");
    t.Add(&t, 3599, &d);
    EXPECT_EQ(Text(t), "11:59:59");
    EXPECT_EQ(DateText(d), "01/01/2000");
}

TEST(Time, MidnightCarriesIntoTheDate)
{
    TIME t;
    TimeInitialize(&t);
    Set(t, 23, 59, 59);
    DATE d = Day(31, 12, 1999);
    // Zero seconds leave the date alone; the next second crosses midnight into a new year.
    t.Add(&t, 0, &d);
    EXPECT_EQ(DateText(d), "12/31/1999");
    t.Add(&t, 1, &d);
    EXPECT_EQ(Text(t), "00:00:00");
    EXPECT_EQ(DateText(d), "01/01/2000");
    t.Add(&t, 2 * 86400 + 5, &d); // two midnights
    EXPECT_EQ(Text(t), "00:00:05");
    EXPECT_EQ(DateText(d), "01/03/2000");
}

TEST(Time, SubtractBorrowsFromTheDate)
{
    TIME t;
    TimeInitialize(&t);
    Set(t, 0, 0, 5);
    DATE d = Day(1, 3, 2000);
    // Going back to exactly midnight keeps the date; one second more borrows a day, February 29
    // because 2000 is a leap year.
    t.Subtract(&t, 5, &d);
    EXPECT_EQ(Text(t), "00:00:00");
    EXPECT_EQ(DateText(d), "03/01/2000");
    t.Subtract(&t, 1, &d);
    EXPECT_EQ(Text(t), "23:59:59");
    EXPECT_EQ(DateText(d), "02/29/2000");
    t.Subtract(&t, 86400 + 3600, &d);
    EXPECT_EQ(Text(t), "22:59:59");
    EXPECT_EQ(DateText(d), "02/28/2000");
}

TEST(Time, WithoutADateTheClockWraps)
{
    TIME t;
    TimeInitialize(&t);
    Set(t, 23, 0, 0);
    // A null date drops the day count: 23:00 plus 7200 s wraps to 01:00.
    t.Add(&t, 7200, nullptr);
    EXPECT_EQ(Text(t), "01:00:00");
}

TEST(Time, SecondsAndCompare)
{
    TIME a, b;
    TimeInitialize(&a);
    TimeInitialize(&b);
    Set(a, 1, 2, 3);
    // 3600 + 120 + 3 = 3723 s.
    EXPECT_EQ(a.ToSeconds(&a), 3723u);
    Set(b, 1, 2, 3);
    EXPECT_EQ(a.Compare(&a, &b), 0);
    Set(b, 1, 2, 4);
    EXPECT_EQ(a.Compare(&a, &b), -1);
    Set(b, 0, 59, 59);
    // Hours weigh before minutes: 01:02:03 is later than 00:59:59.
    EXPECT_EQ(a.Compare(&a, &b), 1);
    Set(b, 1, 3, 0);
    EXPECT_EQ(a.Compare(&a, &b), -1);
}

TEST(Time, PackedFormAndElapsed)
{
    TIME t;
    TimeInitialize(&t);
    Set(t, 23, 45, 6);
    // Each two-digit field packs as hex digits, hours in the top byte.
    EXPECT_EQ(t.ToDword(&t), 0x234506u);
    t.DwordToTime(&t, 0x123456u);
    EXPECT_EQ(Text(t), "12:34:56");
    // Seconds from this time to the packed one, negative when earlier: 12:35:56 is 60 on, 11:34:56
    // is 3600 back.
    EXPECT_EQ(t.Elapsed(&t, 0x123556u), 60);
    EXPECT_EQ(t.Elapsed(&t, 0x113456u), -3600);
}

TEST(Time, TextNeedsNineBytesAtMost)
{
    TIME t;
    TimeInitialize(&t);
    Set(t, 9, 8, 7);
    char ac[12];
    // Nine succeeds, ten and eight give null, and with eight the ninth byte keeps its 'x'.
    EXPECT_STREQ(TimeToString(&t, ac, 9), "09:08:07");
    EXPECT_EQ(TimeToString(&t, ac, 10), nullptr);
    std::memset(ac, 'x', sizeof ac);
    EXPECT_EQ(TimeToString(&t, ac, 8), nullptr);
    EXPECT_EQ(ac[8], 'x');
}

struct TickCase {
    DWORD dwTicks;
    const char *text;
};

// Names a failing case by its tick count.
void PrintTo(const TickCase &c, std::ostream *os)
{
    *os << c.dwTicks;
}

class TimeTicks : public ::testing::TestWithParam<TickCase> {};

// Ticks of 10 ms, rounded to whole seconds.
TEST_P(TimeTicks, AsElapsedTime)
{
    TIME t;
    TimeInitialize(&t);
    Set(t, 5, 6, 7);
    char ac[9];
    EXPECT_STREQ(t.TickToString(&t, GetParam().dwTicks, ac, sizeof ac), GetParam().text);
    EXPECT_EQ(Text(t), "05:06:07"); // the time itself is left alone
}

// Rounding is at half a second: 49 ticks is 0.49 s, so 0, and 50 gives 1; 8639949 is 86399.49 s,
// 23:59:59, but 8639999 rounds to 86400 s and wraps to midnight.
INSTANTIATE_TEST_SUITE_P(TenMs, TimeTicks,
                         ::testing::Values(TickCase{0, "00:00:00"}, TickCase{49, "00:00:00"}, TickCase{50, "00:00:01"},
                                           TickCase{149, "00:00:01"}, TickCase{150, "00:00:02"},
                                           TickCase{6000, "00:01:00"}, TickCase{360000, "01:00:00"},
                                           TickCase{8639999, "00:00:00"}, TickCase{8639949, "23:59:59"}));

} // namespace
