// The small conversions: both sides of every limit the routines have.
#include "util/date.h"
#include "util/general.h"
#include "util/timeofday.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(General, BcdConversionsStopAtTheirLimits)
{
    struct Case {
        DWORD in, bcd;
    };
    for (const Case &c : {Case{0, 0x00}, Case{9, 0x09}, Case{10, 0x10}, Case{59, 0x59}, Case{99, 0x99},
                          Case{100, 0}, Case{255, 0}, Case{0x163, 0}}) // 0x163: only the low byte (99) counts
        EXPECT_EQ(BinToBcd(c.in), c.in == 0x163 ? 0x99u : c.bcd) << c.in;
    for (const Case &c : {Case{0x59, 59}, Case{0x99, 99}, Case{0x09, 9}, Case{0x5A, 0}, Case{0x0F, 0}, Case{0xA0, 0},
                          Case{0x9F, 0}, Case{0x159, 59}})
        EXPECT_EQ(BcdToBin(c.in), c.bcd) << std::hex << c.in;
}

TEST(General, XtoiReadsLeadingHexDigitsAndLowersThem)
{
    struct Case {
        const char *in;
        DWORD value;
        const char *after;
    };
    for (const Case &c : {Case{"1AG", 26, "1aG"}, Case{"ff", 255, "ff"}, Case{"0x10", 0, "0x10"}, Case{"", 0, ""},
                          Case{"FFFFFFFF", 0xFFFFFFFF, "ffffffff"}, Case{"g1", 0, "g1"}, Case{"7 8", 7, "7 8"}}) {
        std::string text = c.in;
        EXPECT_EQ(xtoi(text.data()), c.value) << c.in;
        EXPECT_EQ(text, c.after) << c.in;
    }
}

TEST(General, VexoStrncmpComparesExactlyTheLength)
{
    const char a[] = {'a', 'b', '\0', 'x'};
    const char b[] = {'a', 'b', '\0', 'y'};
    EXPECT_EQ(VEXOstrncmp(a, b, 3), 0);
    EXPECT_EQ(VEXOstrncmp(a, b, 4), -1); // past the terminator too
    EXPECT_EQ(VEXOstrncmp("abc", "abd", 2), 0);
    EXPECT_EQ(VEXOstrncmp("abc", "abd", 3), -1);
    EXPECT_EQ(VEXOstrncmp("x", "y", 0), 0);
}

TEST(General, SmallHooksAnswerFixedValues)
{
    EXPECT_EQ(DNInCRetZeroNoPrint(), 0);
    EXPECT_EQ(SecondsSinceEpoch(), 0u);
    EXPECT_EQ(GetRtcTimeInSec(), 0u);
    EXPECT_EQ(ThermwatchSensorStatusValid("Missing"), 0);
    EXPECT_EQ(ThermwatchSensorStatusValid("OK"), 1);
    EXPECT_EQ(ThermwatchSensorStatusValid("missing"), 1);
}

TEST(General, Wildmatch)
{
    struct Case {
        const char *pattern, *text;
        DWORD limit;
        int match;
    };
    for (const Case &c : {
             Case{"*.TXT", "notes.txt", 100, 1},
             Case{"a?c", "abd", 100, 0},
             Case{"a?c", "abc", 100, 1},
             Case{"*", "", 100, 1},
             Case{"", "", 100, 1},
             Case{"**", "", 100, 1},
             Case{"a", "", 100, 0},
             Case{"", "a", 100, 0},
             Case{"abc", "ab", 100, 0},   // the text ends before the pattern
             Case{"ab", "abc", 100, 0},   // the pattern ends before the text
             Case{"ab*", "ab", 100, 1},
             Case{"a*b*c", "axxbyyc", 100, 1},
             Case{"a*b*c", "axxbyy", 100, 0},
             Case{"*ab", "aab", 100, 1},  // a retry one character further on
             Case{"*X*", "abc", 100, 0},
             Case{"a*", "anything", 100, 1},
             // the limit: after more than that many compared characters the rest of the pattern decides
             Case{"abc", "abc", 1, 0},
             Case{"abc", "abc", 2, 1}, // the third comparison passes the limit with nothing left of the pattern
             Case{"abcd", "abcd", 2, 0},
             Case{"abcd", "abcd", 3, 1},
             Case{"ab*", "abzzzz", 2, 1},
             Case{"*z", "aaaaz", 3, 0},
             Case{"*z", "aaaaz", 100, 1},
         })
        EXPECT_EQ(Wildmatch(c.pattern, c.text, c.limit), c.match) << c.pattern << " " << c.text << " " << c.limit;
}

TEST(General, MathRoundHalvesGoUp)
{
    EXPECT_EQ(MathRound(14, 4), 16u);
    EXPECT_EQ(MathRound(13, 4), 12u);
    EXPECT_EQ(MathRound(12, 4), 12u);
    EXPECT_EQ(MathRound(5, 0), 0u);
    EXPECT_EQ(MathRound(0xFFFFFFFF, 2), 0u); // 2^32 does not fit a DWORD
    EXPECT_EQ(MathRound(0xFFFFFFFE, 2), 0xFFFFFFFEu);
}

TEST(General, QwordToAsciiFitsOrGivesNothing)
{
    struct Case {
        QWORD value;
        BOOL32 hex;
        DWORD size;
        const char *text;
    };
    for (const Case &c : {Case{0, 0, 8, "0"}, Case{0, 1, 8, "0"}, Case{1234, 0, 5, "1234"}, Case{1234, 0, 4, ""},
                          Case{0xABCDEF, 1, 8, "abcdef"}, Case{0x100000000ULL, 1, 10, "100000000"},
                          Case{0x1000000ABULL, 1, 9, ""}, Case{0x1234567890ULL, 1, 16, "1234567890"},
                          Case{18446744073709551615ULL, 0, 21, "18446744073709551615"},
                          Case{18446744073709551615ULL, 0, 20, ""}}) {
        char ac[32];
        std::memset(ac, 'x', sizeof ac);
        EXPECT_EQ(QwordToAscii(c.value, ac, c.size, c.hex), std::strlen(c.text)) << c.text;
        EXPECT_STREQ(ac, c.text);
    }
}

TEST(General, PrintDataSize)
{
    struct Case {
        QWORD bytes;
        DWORD size;
        const char *text;
    };
    for (const Case &c : {
             Case{1536, 16, "1.50KB"},
             Case{0, 16, "0B "},
             Case{999, 16, "999B "},
             Case{1000, 16, "0.97KB"},
             Case{1024, 16, "1.0KB"},     // a fraction below 0.05 is 0, printed as the one digit it has
             Case{1084, 16, "1.10KB"},    // from 0.05 up to 0.1 it is 0.1
             Case{999999, 16, "976.56KB"},
             Case{1000000, 16, "0.95MB"},
             Case{1073741824ULL * 3, 16, "3.0GB"},
             Case{999999999999999999ULL, 16, "888.17PB"},
             Case{1000000000000000000ULL, 16, ""}, // 19 digits
             Case{1536, 9, "1.50KB"},
             Case{1536, 8, ""},
         }) {
        char ac[32];
        std::memset(ac, 'x', sizeof ac);
        EXPECT_EQ(PrintDataSize(c.bytes, ac, c.size), std::strlen(c.text)) << c.bytes;
        EXPECT_STREQ(ac, c.text) << c.bytes;
    }
}

TEST(General, CdbLengthFollowsTheGroupCode)
{
    struct Case {
        BYTE op;
        size_t digits;
    };
    for (const Case &c : {Case{0x12, 12}, Case{0x28, 20}, Case{0x5A, 20}, Case{0x7F, 12}, Case{0x88, 32},
                          Case{0xA8, 24}, Case{0xC0, 12}, Case{0xFF, 12}}) {
        BYTE cdb[16];
        for (BYTE i = 0; i < 16; ++i)
            cdb[i] = static_cast<BYTE>(i * 0x11);
        cdb[0] = c.op;
        char ac[40];
        std::memset(ac, 'x', sizeof ac);
        EXPECT_EQ(ConvertCdbToHexStr(cdb, ac), 2);
        EXPECT_EQ(std::strlen(ac), c.digits) << std::hex << int(c.op);
    }
    const BYTE read10[16] = {0x28, 0x00, 0x00, 0x00, 0x10, 0xAB, 0x00, 0x00, 0x08, 0x00, 0xEE};
    char ac[40];
    ConvertCdbToHexStr(read10, ac);
    EXPECT_STREQ(ac, "2800000010AB00000800");
}

TEST(General, EpochToTimeDate)
{
    PDATE pDate = DateNew();
    PTIME pTime = TimeNew();
    struct Case {
        DWORD seconds;
        DWORD day, month, year, century, hours, minutes, secs;
    };
    for (const Case &c : {Case{0, 1, 1, 70, 1900, 0, 0, 0}, Case{86399, 1, 1, 70, 1900, 23, 59, 59},
                          Case{86400, 2, 1, 70, 1900, 0, 0, 0}, Case{951782400, 29, 2, 0, 2000, 0, 0, 0},
                          Case{4102444799u, 31, 12, 99, 2000, 23, 59, 59}}) {
        EpochToTimeDate(c.seconds, pTime, pDate);
        EXPECT_EQ(pDate->dwDay, c.day) << c.seconds;
        EXPECT_EQ(pDate->dwMonth, c.month) << c.seconds;
        EXPECT_EQ(pDate->dwYear, c.year) << c.seconds;
        EXPECT_EQ(pDate->dwCentury, c.century) << c.seconds;
        EXPECT_EQ(pTime->dwHours, c.hours) << c.seconds;
        EXPECT_EQ(pTime->dwMinutes, c.minutes) << c.seconds;
        EXPECT_EQ(pTime->dwSeconds, c.secs) << c.seconds;
    }
    TimeDelete(pTime);
    DateDelete(pDate);
}

} // namespace
