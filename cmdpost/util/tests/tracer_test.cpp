// The tracer: its announcement, logging only while initialised and enabled, the dump and the wrap at 65,536.
#include "util/tracer.h"
#include "kernel/timer.h"
#include "util/console.h"

#include "printcapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using utiltest::Capture;
using utiltest::Out;

class Tracer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tracer output goes through the console finder, so pointing it at Capture makes it
        // readable from Out(); Init, Stop and Clear leave the tracer initialised, disabled and
        // empty.
        UtilSetConsoleFinder([]() -> UTILPRINTF { return Capture; });
        TracerInit();
        TracerStop();
        TracerClear();
        Out().clear();
    }
    void TearDown() override { UtilSetConsoleFinder(nullptr); }

    static std::string Status()
    {
        // Cleared first so only TracerStatus's text is returned.
        Out().clear();
        TracerStatus();
        return Out();
    }
};

TEST_F(Tracer, InitAnnouncesOnTheConsole)
{
    TracerInit();
    EXPECT_EQ(Out(), "\r\n\r\n#########################\r\nTracer Logging is enabled\r\n#########################\r\n\r\n");
}

TEST_F(Tracer, LogsOnlyWhileEnabled)
{
    EXPECT_EQ(TracerGetEnabled(), 0);
    // Logging while disabled stores nothing.
    TracerLog(1, 2);
    EXPECT_EQ(Status(), "Start index = 00000000\r\nNext index  = 00000000\r\nDiff        = 00000000\r\n");
    TracerStart();
    EXPECT_EQ(TracerGetEnabled(), 1);
    TracerLog(1, 2);
    TracerLogHiPrec(3, 4);
    TracerStop();
    // TracerLogHiPrec stores a record too, and the one after TracerStop is dropped, so the next
    // index is 2.
    TracerLog(5, 6);
    EXPECT_EQ(Status(), "Start index = 00000000\r\nNext index  = 00000002\r\nDiff        = 00000002\r\n");
}

TEST_F(Tracer, DumpShowsWordsAndBytes)
{
    pTimer = TimerNew();
    pTimer->dwTicks = 0x20;
    TracerStart();
    TracerLog(0x41424344, 0x45464748); // stamped with the tick count 0x20, a blank
    TimerDelete(pTimer);
    TracerLog(0xABCD, 0x31);
    Out().clear();
    TracerDump();
    // Each record prints its first word, its tick stamp and its second word, then the first two
    // words' bytes as text up to a zero byte: 44 43 42 41 and the blank 0x20 give "DCBA ", and
    // 0xABCD gives its bytes CD AB.
    EXPECT_EQ(Out(), "Tracer Dump Start\r\n"
                     "41424344 00000020 45464748 DCBA \r\n"
                     "0000ABCD 00000000 00000031 \xCD\xAB\r\n");
    Out().clear();
    // TracerDumpE writes through the function it is given instead of the console.
    TracerDumpE(Capture);
    EXPECT_EQ(Out().substr(0, 19), "Tracer Dump Start\r\n");
    TracerClear();
    Out().clear();
    TracerDump();
    EXPECT_EQ(Out(), "Tracer Dump Start\r\n");
}

TEST_F(Tracer, WrapsAt65536)
{
    TracerStart();
    for (DWORD i = 0; i < 65535; ++i)
        TracerLog(i, 0);
    // Indexes print in hex, Diff in decimal; 65536 slots keep at most 65535 records, so each log
    // after this drops the oldest.
    EXPECT_EQ(Status(), "Start index = 00000000\r\nNext index  = 0000ffff\r\nDiff        = 00065535\r\n");
    TracerLog(65535, 0); // the next index comes round to the start: the oldest record goes
    EXPECT_EQ(Status(), "Start index = 00000001\r\nNext index  = 00000000\r\nDiff        = 00065535\r\n");
    TracerLog(65536, 0);
    EXPECT_EQ(Status(), "Start index = 00000002\r\nNext index  = 00000001\r\nDiff        = 00065535\r\n");
    Out().clear();
    TracerDump();
    // The oldest kept record is the third logged, the newest the last.
    EXPECT_EQ(Out().substr(0, 19 + 9), "Tracer Dump Start\r\n00000002 ");
    const std::string tail = Out().substr(Out().size() - 40);
    EXPECT_NE(tail.find("00010000 00000000 00000000"), std::string::npos);
}

} // namespace
