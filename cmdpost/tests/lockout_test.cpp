// The console's lock-out as a line meets it, and the readers of the self-test marker.
#include "capture.h"
#include "engine/cli.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

namespace {

using cmdpost::testing::Captured;
using cmdpost::testing::MakeSession;

// The text OneLine hands to the session for every line it reads. Each test points it at the line
// to be run before calling Run.
const char *g_pcLine = "";

// Installed as the session's GetLine in SetUp. It copies at most iLen - 1 bytes of g_pcLine and
// returns the length copied, so a longer text is cut: with iLen 4, "frobnicate" gives "fro" and 3.
int OneLine(pTTYControl, char *pcBuf, int iLen)
{
    std::strncpy(pcBuf, g_pcLine, static_cast<size_t>(iLen) - 1);
    // strncpy leaves the buffer unterminated when the source fills the limit, so the last byte is
    // set here.
    pcBuf[iLen - 1] = '\0';
    return static_cast<int>(std::strlen(pcBuf));
}

const std::string kPrompt = "\r\nReady.\r\n";
const std::string kUnknown = "ERROR  Invalid Command. Type 'Help' for command list. \r\n";

class Lockout : public ::testing::Test {
protected:
    void SetUp() override
    {
        CLIHwInit();
        // A direct session, so that nothing reaches the audit log.
        s = MakeSession(CLI_ACCESS_READ | CLI_ACCESS_WRITE, CLI_FLAG_NONINTERACTIVE);
        s.GetLine = OneLine;
        g_pcLine = "frobnicate";
    }
    // Clearing here keeps a test that stops partway while locked from leaving later tests locked
    // out.
    void TearDown() override { CLILockoutClear(); }
    // The capture is emptied first, so the result holds only this one line's output.
    // CLIProcessLine is expected to return 0 whether or not the console is locked.
    std::string Run()
    {
        Captured().clear();
        EXPECT_EQ(CLIProcessLine(&s), 0);
        return Captured();
    }
    CLIDATA s{};
};

TEST_F(Lockout, LockedLinesAreAnsweredWithTheReasonAndNotRun)
{
    ASSERT_EQ(bCliLockout, 0); // nothing sets it
    // The baseline answer to an unknown word while unlocked. It is compared again after the
    // lock-out is cleared.
    const std::string unlocked = Run();
    EXPECT_NE(unlocked.find(kUnknown), std::string::npos) << unlocked;
    // A null reason is shown as "CLI Locked.", and a given reason is shown as it is, so an empty
    // reason leaves the text between "ERROR: " and the line end empty.
    const struct {
        const char *reason;
        std::string shown;
    } cases[] = {
        {nullptr, "CLI Locked."},
        {"Firmware update in progress", "Firmware update in progress"},
        {"", ""},
    };
    for (const auto &c : cases) {
        std::string reason = c.reason != nullptr ? c.reason : "";
        // A null pointer is passed for the first case rather than an empty string, so that the
        // default text is tested.
        CLILockoutSet(c.reason != nullptr ? reason.c_str() : nullptr);
        reason.assign("overwritten"); // the lock-out keeps its own copy
        EXPECT_EQ(bCliLockout, 1);
        EXPECT_EQ(pcCliLockoutReason == nullptr, c.reason == nullptr);
        // Every line is answered with the same lock-out text and prompt, whether it is unknown,
        // empty or a known command.
        for (const char *line : {"frobnicate", "", "Help"}) {
            g_pcLine = line;
            EXPECT_EQ(Run(), "\r\nERROR: " + c.shown + "\r\nNo additional commands may be entered.\r\n" + kPrompt)
                << line;
        }
        Captured().clear();
        // While locked, CLILockoutCheck returns 1 and prints the notice itself.
        EXPECT_EQ(CLILockoutCheck(&s), 1);
        EXPECT_NE(Captured().find("No additional commands may be entered."), std::string::npos);
    }
    CLILockoutClear();
    EXPECT_EQ(bCliLockout, 0);
    EXPECT_EQ(pcCliLockoutReason, nullptr);
    Captured().clear();
    // Once cleared, the check returns 0 and prints nothing.
    EXPECT_EQ(CLILockoutCheck(&s), 0);
    EXPECT_EQ(Captured(), "");
    g_pcLine = "frobnicate";
    EXPECT_EQ(Run(), unlocked);
}

// One row per marker file: its content, whether the file exists at all, and the answers both
// readers should give.
struct MarkerCase {
    const char *name;
    std::string content;
    bool bMissing;
    int read;            // GetSelftestStatusString's answer
    int good;            // GetSelftestStatusVal's answer
};

TEST(SelftestStatus, MarkerContentsTable)
{
    const MarkerCase cases[] = {
        {"good", "Good", false, 4, 1},
        {"good_with_line_end", "Good\n", false, 5, 0},
        {"short", "Goo", false, 3, 0},
        {"other_case", "good", false, 4, 0},
        {"bad", "BAD", false, 3, 0},
        {"good_twice", "GoodGood", false, 8, 0},
        {"longer_than_eight", "Good and more", false, 8, 0},
        {"empty", "", false, 0, 0},
        {"missing", "", true, -1, 0},
    };
    // The path is in the test temp folder and carries the process id, so parallel runs do not
    // share a marker.
    const std::string path = ::testing::TempDir() + "selftest-" + std::to_string(getpid());
    for (const MarkerCase &c : cases) {
        // The previous case's file is removed first. For the missing case nothing is written
        // afterwards.
        unlink(path.c_str());
        if (!c.bMissing)
            std::ofstream(path, std::ios::binary) << c.content;
        char acOut[8];
        // The 'x' fill shows whether the reader clears all 8 bytes, not just the ones it reads.
        std::memset(acOut, 'x', sizeof acOut);
        EXPECT_EQ(GetSelftestStatusString(path.c_str(), acOut), c.read) << c.name;
        // The area is cleared first and holds the first bytes read.
        const std::string want = c.content.substr(0, c.read > 0 ? static_cast<size_t>(c.read) : 0);
        EXPECT_EQ(std::string(acOut, sizeof acOut), want + std::string(sizeof acOut - want.size(), '\0')) << c.name;
        // Only the exact four bytes "Good" give 1. A line end, a different case or extra bytes
        // give 0.
        EXPECT_EQ(GetSelftestStatusVal(path.c_str()), c.good) << c.name;
    }
    unlink(path.c_str());
}

} // namespace
