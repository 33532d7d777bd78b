// The self-test printers: what each prints for a pass and a failure, with and without the extended output.
#include "board/hwcfg.h"
#include "board/post.h"
#include "console/tty.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Holds the text that RecWrite receives in place of the main terminal's writer.
std::string g_main;

int RecWrite(pTTYControl, const char *pcText)
{
    g_main += pcText;
    return 0;
}

// Runs fn and returns what it wrote to standard output; the lambdas below capture nothing, so they
// convert to this function pointer.
std::string Stdout(void (*fn)())
{
    ::testing::internal::CaptureStdout();
    fn();
    return ::testing::internal::GetCapturedStdout();
}

TEST(Post, PassFailReports)
{
    EXPECT_EQ(Stdout([] { PostReportPassFail(1, "DRAM", "ok"); }), "DRAM Passed ok\r\n");
    EXPECT_EQ(Stdout([] { PostReportPassFail(0, "DRAM", "bad"); }), "DRAM Failed bad\r\n");
    EXPECT_EQ(Stdout([] { PostReportPassFail(2, "DRAM", "x"); }), "DRAM Failed x\r\n"); // only 1 passes
    EXPECT_EQ(Stdout([] { ExtendedPostDoNothing(7, "Fan", "none"); }), "Fan Passed none\r\n");
    EXPECT_EQ(Stdout([] { PostPrintfLogOnly("%s", "hidden"); }), "");
}

TEST(Post, ExtendedReportsFollowTheSoftJumper)
{
    // The soft jumper is a global, so it is saved here and restored at the end for the other
    // tests.
    const DWORD saved = dwExtPostSftJmpr;
    dwExtPostSftJmpr = 0;
    // With the jumper cleared, a pass prints nothing while a failure still prints.
    EXPECT_EQ(Stdout([] { ExtPostReportPassFail(1, "Link", "up"); }), "");
    EXPECT_EQ(Stdout([] { ExtPostReportPassFail(0, "Link", "down"); }), "LinkLink Failed down\r\n");
    dwExtPostSftJmpr = EXT_POST_VERBOSE;
    EXPECT_EQ(Stdout([] { ExtPostReportPassFail(1, "Link", "up"); }), "Link Passed up\r\n");
    EXPECT_EQ(Stdout([] { ExtPostReportPassFail(0, "Link", "down"); }), "Link Failed down\r\n");
    dwExtPostSftJmpr = saved;
}

TEST(Post, ExtendedPrinterWritesOnTheMainTerminalWhenOn)
{
    const DWORD saved = dwExtPostSftJmpr;
    auto *savedWrite = ttyMain.srlWrite;
    // ExtPostPrintf writes through ttyMain's writer rather than standard output, so the writer is
    // swapped to record it.
    ttyMain.srlWrite = RecWrite;
    g_main.clear();
    dwExtPostSftJmpr = 0;
    ExtPostPrintf("%d items\r\n", 3);
    EXPECT_EQ(g_main, "");
    dwExtPostSftJmpr = EXT_POST_VERBOSE;
    ExtPostPrintf("%d items\r\n", 3);
    EXPECT_EQ(g_main, "3 items\r\n");
    ttyMain.srlWrite = savedWrite;
    dwExtPostSftJmpr = saved;
}

TEST(Post, ExtendedPostRunsTheModelsTest)
{
    auto *savedWrite = ttyMain.srlWrite;
    ttyMain.srlWrite = RecWrite; // the console printer's text, kept off the real console
    GetHwcPtr();                 // built first: building it says so on the console and sets the terminal up
    // Set again after GetHwcPtr, whose terminal setup can leave another writer in place.
    ttyMain.srlWrite = RecWrite;
    g_main.clear();
    // ExtendedPost answers 1, prints its title padded with blanks on standard output and sends
    // only a line end to the console.
    EXPECT_EQ(Stdout([] { EXPECT_EQ(ExtendedPost(), 1); }), "Extended POST Test               ");
    EXPECT_EQ(g_main, "\r\n");
    ttyMain.srlWrite = savedWrite;
}

} // namespace
