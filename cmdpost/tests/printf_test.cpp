#include "capture.h"
#include "engine/cli.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>

namespace {

using cmdpost::testing::Captured;
using cmdpost::testing::MakeSession;

TEST(CliPrintf, QuotedConversionTable)
{
    struct Case {
        const char *value;
        const char *out;
    } cases[] = {
        {"SN", "SN = "},
        {"my unit", "\"my unit\" = "},
        {"say \"hi\" now", "\"say \\\"hi\\\" now\" = "},
        {"", "\"\" = "},
        {"   ", "\"   \" = "},
        {"  lead", "  lead = "},
        {"  two words ", "  \"two words \" = "},
        {"trail ", "trail  = "},
    };
    for (const Case &c : cases) {
        CLIDATA s = MakeSession();
        CLIPrintf(&s, "%q = ", c.value);
        EXPECT_EQ(Captured(), c.out) << "[" << c.value << "]";
    }
}

TEST(CliPrintf, StandardConversionsTakeTheirOwnArgumentTypes)
{
    CLIDATA s = MakeSession();
    CLIPrintf(&s, "%lu|%s|%5.2f|%-4d|%*d|%.*s|%llx|%zu|%c|%%|%hhu", 4000000000UL, "next", 3.14159, 7, 3, 9, 2,
              "abcdef", 0x1234567890ULL, static_cast<size_t>(42), 'z', 300);
    EXPECT_EQ(Captured(), "4000000000|next| 3.14|7   |  9|ab|1234567890|42|z|%|44");
}

TEST(CliPrintf, PercentNIsNeverHonoured)
{
    CLIDATA s = MakeSession();
    int written = 12345;
    CLIPrintf(&s, "ab%ncd %s", &written, "tail");
    EXPECT_EQ(Captured(), "abcd tail");
    EXPECT_EQ(written, 12345);
}

TEST(CliPrintf, TextWithPercentIsPrintedAsIs)
{
    CLIDATA s = MakeSession();
    CLIPrintf(&s, "%s\r\n", "100% %s %n %d");
    EXPECT_EQ(Captured(), "100% %s %n %d\r\n");
    Captured().clear();
    CLIPrintf(&s, "50%% done%");
    EXPECT_EQ(Captured(), "50% done");
}

TEST(CliPrintf, UnknownLetterDropsItsConversionOnly)
{
    CLIDATA s = MakeSession();
    CLIPrintf(&s, "a%kb%dc", 5);
    EXPECT_EQ(Captured(), "ab5c");
}

TEST(CliPrintf, LongQuotedValueIsCut)
{
    CLIDATA s = MakeSession();
    std::string v(300, 'x');
    v[10] = ' ';
    CLIPrintf(&s, "%q", v.c_str());
    EXPECT_EQ(Captured().size(), 255u);
    EXPECT_EQ(Captured().front(), '"');
}

} // namespace

namespace {

// The JSON answer: one document, members in the order given, indented by 4, then CR LF.
TEST(PrintJson, OneDocumentInOrderThenCrLf)
{
    CLIDATA s = cmdpost::testing::MakeSession(CLI_ACCESS_READ | CLI_ACCESS_WRITE, CLI_FLAG_JSON);
    nlohmann::ordered_json doc;
    doc["Id"] = 3;
    doc["Present"] = true;
    doc["Type"] = "LTO-9";
    doc["Devices"] = nlohmann::ordered_json::array();
    doc["Pages"] = {{{"Description", "Errors"}, {"Value", "0"}}};
    CLIPrintJson(&s, doc);
    EXPECT_EQ(cmdpost::testing::Captured(), "{\n"
                                            "    \"Id\": 3,\n"
                                            "    \"Present\": true,\n"
                                            "    \"Type\": \"LTO-9\",\n"
                                            "    \"Devices\": [],\n"
                                            "    \"Pages\": [\n"
                                            "        {\n"
                                            "            \"Description\": \"Errors\",\n"
                                            "            \"Value\": \"0\"\n"
                                            "        }\n"
                                            "    ]\n"
                                            "}\r\n");
}

// Outside text in a document: control characters escaped, each byte that is not part of a UTF-8 character replaced
// by one U+FFFD (a cut character's two bytes by two), in both kinds of document; the program goes on.
TEST(PrintJson, OutsideTextAlwaysPrints)
{
    CLIDATA s = cmdpost::testing::MakeSession(CLI_ACCESS_READ | CLI_ACCESS_WRITE, CLI_FLAG_JSON);
    const std::string text = "KG\x1b[2J\xc2\x9b\xff\xe2\x82L9";
    const std::string want =
        "{\n    \"BarCode\": \"KG\\u001b[2J\xc2\x9b\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdL9\"\n}\r\n";
    nlohmann::ordered_json ordered;
    ordered["BarCode"] = text;
    cmdpost::testing::Captured().clear();
    CLIPrintJson(&s, ordered);
    EXPECT_EQ(cmdpost::testing::Captured(), want);
    nlohmann::json plain;
    plain["BarCode"] = text;
    cmdpost::testing::Captured().clear();
    CLIPrintJson(&s, plain);
    EXPECT_EQ(cmdpost::testing::Captured(), want);
}

} // namespace

namespace {

// Four address bytes as a dotted address, each byte in decimal.
TEST(PrintIPv4ByteString, Table)
{
    const struct {
        BYTE aby[4];
        const char *pcText;
    } cases[] = {
        {{192, 168, 0, 1}, "192.168.0.1"},
        {{0, 0, 0, 0}, "0.0.0.0"},
        {{255, 255, 255, 255}, "255.255.255.255"},
        {{10, 0, 100, 254}, "10.0.100.254"},
    };
    for (const auto &c : cases) {
        CLIDATA s = cmdpost::testing::MakeSession();
        CLIPrintIPv4ByteString(&s, c.aby);
        EXPECT_EQ(cmdpost::testing::Captured(), c.pcText);
    }
}

// A value over a divisor with two decimals: the divisor is taken as a whole number of thousandths (divided by 1000
// from 1000 up, else 1000 divided by it), and the third decimal rounds half up.
TEST(FormatPerformanceValue, Table)
{
    const struct {
        QWORD qwValue, qwDivisor;
        DWORD dwSize;
        const char *pcText;
    } cases[] = {
        {1500000, 1000000, 16, "1.50"},
        {1234000, 1000000, 16, "1.23"},
        {1234999, 1000000, 16, "1.23"}, // thousandths: 1234, the fourth decimal is gone before rounding
        {1235000, 1000000, 16, "1.24"},
        {1995000, 1000000, 16, "2.00"},
        {999, 1000, 16, "1.00"},
        {1000, 1000, 16, "1.00"},
        {1500, 1500, 16, "1.50"},  // 1500 / 1000 is a factor of 1
        {999, 999, 16, "1.00"},    // 1000 / 999 is a factor of 1: 0.999 rounds to 1.00
        {5, 3, 16, "1.67"},        // 1000 / 3 = 333: 1.665 rounds up
        {7, 1, 16, "7.00"},
        {0, 1, 16, "0.00"},
        {4, 1000, 16, "0.00"},
        {5, 1000, 16, "0.01"},
        {12345, 0, 16, "0.00"},    // no divisor: zero
        {123456789000ull, 1000, 16, "123456789.00"},
        {1500000, 1000000, 4, "1.5"}, // cut to the buffer
        {1500000, 1000000, 1, ""},
    };
    for (const auto &c : cases) {
        char ac[16];
        std::memset(ac, 'x', sizeof ac);
        EXPECT_EQ(CLIFormatPerformanceValue(ac, c.dwSize, c.qwValue, c.qwDivisor), ac);
        EXPECT_STREQ(ac, c.pcText) << c.qwValue << " / " << c.qwDivisor;
    }
}

} // namespace

namespace {

// The pieces CLIPrintf prints: each runs from the end of the last one through the letter of the next conversion.
TEST(FormatPieces, LengthOfNextPieceTable)
{
    const struct {
        const char *fmt;
        size_t len;
    } cases[] = {
        {"", 0},
        {"no conversion", 0},
        {"100%% done", 0},
        {"%d", 2},
        {"a %s b %d", 4},
        {"%-*.*lu rest", 7},
        {"x%%%5.2f y", 8},
        {"%hhd", 4},
        {"%q", 2},
        {"cut %5", 0},
        {"cut %-", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CLILengthOfNextFmt(c.fmt), c.len) << c.fmt;
    }
}

TEST(FormatPieces, ConversionStartAndStarCount)
{
    const struct {
        const char *piece;
        size_t start;
        int stars;
    } cases[] = {
        {"%d", 0, 0},
        {"abc %*d", 4, 1},
        {"x%%%5.2f", 3, 0},
        {"%-*.*lu", 0, 2},
        {"no percent", 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CLIGetFormatStart(c.piece, strlen(c.piece)), c.start) << c.piece;
        EXPECT_EQ(CLINumStarArgs(c.piece), c.stars) << c.piece;
    }
}

} // namespace
