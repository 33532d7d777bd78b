// The debug aids that touch nothing: strstrip, the moving memory print buffer, the tracer's dumps into it, output
// pacing without a tick timer and the call-stack placeholder with a printer.
#include "util/debug.h"
#include "util/dramdbg.h"
#include "util/tracer.h"

#include "printcapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using utiltest::Capture;
using utiltest::Out;

TEST(Strstrip, CutsTrailingAndSkipsLeadingWhiteSpace)
{
    struct Case {
        const char *in, *out, *kept; // the answer, and the text left in place
    };
    for (const Case &c : {Case{"  ab c \t\r\n", "ab c", "  ab c"}, Case{"abc", "abc", "abc"}, Case{"", "", ""},
                          Case{" \n ", "", ""}, Case{"\tx", "x", "\tx"}}) {
        std::string text = c.in;
        EXPECT_STREQ(strstrip(text.data()), c.out) << c.in;
        EXPECT_STREQ(text.c_str(), c.kept) << c.in;
    }
}

class DramBuffer : public ::testing::Test {
protected:
    void SetUp() override
    {
        area.assign(32, 'x');
        DramDbgSetBuffer(area.data(), static_cast<DWORD>(area.size()));
    }
    void TearDown() override { DramDbgSetBuffer(nullptr, 0); }
    std::vector<BYTE> area;
};

TEST_F(DramBuffer, TextsFollowOneAnotherAndTheCountGrows)
{
    EXPECT_EQ(DramPrintf("%s=%d;", "a", 12), 5);
    EXPECT_EQ(DramPrintf("%s", "bc"), 2);
    EXPECT_EQ(dwMemDumpAccum, 7u);
    EXPECT_EQ(pbyDramDbgBuffer, area.data() + 7);
    EXPECT_STREQ(reinterpret_cast<const char *>(area.data()), "a=12;bc");
}

TEST_F(DramBuffer, TheAreaIsNeverOverrun)
{
    const std::string big(40, 'z');
    EXPECT_EQ(DramPrintf("%s", big.c_str()), 31); // the last byte keeps the terminator
    EXPECT_EQ(area[31], 0);
    EXPECT_EQ(DramPrintf("%s", "more"), 0);
    EXPECT_EQ(dwMemDumpAccum, 31u);
    EXPECT_EQ(DramPrintfGetCount("%s", big.c_str()), 40); // counted, written nowhere
    EXPECT_EQ(dwMemDumpAccum, 31u);
}

TEST_F(DramBuffer, ThirtyOneCharactersFitThirtyTwoFillIt)
{
    EXPECT_EQ(DramPrintf("%s", std::string(31, 'a').c_str()), 31);
    DramDbgSetBuffer(area.data(), static_cast<DWORD>(area.size()));
    EXPECT_EQ(DramPrintf("%s", std::string(32, 'a').c_str()), 31);
}

TEST(DramBufferless, WritesNothingWithoutAnArea)
{
    DramDbgSetBuffer(nullptr, 100);
    EXPECT_EQ(DramPrintf("%s", "x"), 0);
    EXPECT_EQ(DramCopy("x", 1), 0u);
    EXPECT_EQ(DramPrintfGetCount("%d", 12345), 5);
}

TEST_F(DramBuffer, TracerDumpsIntoTheBuffer)
{
    std::vector<BYTE> big(256, 0);
    DramDbgSetBuffer(big.data(), static_cast<DWORD>(big.size()));
    TracerInit();
    TracerClear();
    TracerStart();
    TracerLog(0x41, 0x42);
    TracerStop();
    TracerDumpToDram();
    EXPECT_STREQ(reinterpret_cast<const char *>(big.data()), "Tracer Dump Start\r\n00000041 00000000 00000042 A\r\n");
    const DWORD dwText = dwMemDumpAccum;
    TracerDumpToDramFast();
    EXPECT_EQ(dwMemDumpAccum, 2 * dwText);
    // The raw records: three words each, and only as far as the area has room.
    DramDbgSetBuffer(big.data(), 20);
    TracerStart();
    TracerLog(0x43, 0x44);
    TracerStop();
    EXPECT_EQ(TracerCopyToDram(), 20u);
    const DWORD first[3] = {0x41, 0, 0x42};
    EXPECT_EQ(std::memcmp(big.data(), first, sizeof first), 0);
    TracerClear();
}

TEST(PaceOutput, WithoutATickTimerThereIsNothingToWait)
{
    EXPECT_EQ(PaceOutput(0, 50), 0u);
    EXPECT_EQ(PaceOutput(100, 99), 100u); // the clock reads 0, before the start
    EXPECT_EQ(PaceOutput(7, 150), 7u);
}

TEST(WalkCallStack, SaysItCannotThroughThePrinter)
{
    Out().clear();
    EXPECT_EQ(WalkCallStack(nullptr, Capture, 0x1234), 0x1234u);
    EXPECT_EQ(Out(), "WalkCallStack is not implemented.\r\n");
}

} // namespace
