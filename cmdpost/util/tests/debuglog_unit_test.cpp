// The debug log's lines and the debug aids that write events (inside a unit: they write /var/log files).
#include "util/debug.h"
#include "util/console.h"

#include "printcapture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using utiltest::Capture;
using utiltest::Out;

// A file that cannot be opened yields no lines, because the failed stream ends the loop at once.
std::vector<std::string> Lines(const char *pcPath)
{
    std::ifstream in(pcPath);
    std::vector<std::string> v;
    for (std::string l; std::getline(in, l);)
        v.push_back(l);
    return v;
}

// The message part of each debug line ("<stamp> cmdpost[<level>][<pid>]: <message>\r"), with its level.
std::vector<std::string> Messages()
{
    std::vector<std::string> v;
    const std::string pid = std::to_string(getpid());
    for (const std::string &l : Lines("/var/log/sysrec/cmdpost.log")) {
        const size_t at = l.find(" cmdpost[");
        if (at == std::string::npos)
            continue;
        // " cmdpost[" is 9 characters long, so the remainder starts at the level.
        const std::string rest = l.substr(at + 9); // "<level>][<pid>]: <message>\r"
        const std::string level = rest.substr(0, rest.find(']'));
        const size_t colon = rest.find("]: ");
        // Skips the level and "][" to reach the pid. For "3][1234]: m\r", level is "3", colon is
        // 7, and substr(3, 4) gives "1234".
        EXPECT_EQ(rest.substr(level.size() + 2, colon - level.size() - 2), pid);
        v.push_back(level + " " + rest.substr(colon + 3));
    }
    return v;
}

// Passes a va_list to cmdpostdebug, so a test can reach any level by number, such as 5 or 7.
void Debug(int iLevel, const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    cmdpostdebug(iLevel, pcFmt, ap);
    va_end(ap);
}

class DebugLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Level-0 lines reach the console through Capture and land in Out(). Removing the marker
        // file keeps levels above 3 silent until a test creates it.
        UtilSetConsoleFinder([]() -> UTILPRINTF { return Capture; });
        Out().clear();
        unlink("/var/tmp/verboselog");
    }
    void TearDown() override { UtilSetConsoleFinder(nullptr); }
};

TEST_F(DebugLog, LinesAreStrippedAndCut)
{
    cmdpostdebug1("  two blanks each side  \n");
    cmdpostdebug0("  shown on the console  \n");
    // 200 characters come back as 127 plus the "\r".
    cmdpostdebug3("%s", std::string(200, 'm').c_str());
    EXPECT_EQ(Messages(), (std::vector<std::string>{"1 two blanks each side\r", "0 shown on the console\r",
                                                    "3 " + std::string(127, 'm') + "\r"}));
    EXPECT_EQ(Out(), "  shown on the console\r\n"); // level 0 only, leading blanks kept
}

// A log that cannot be opened (a folder stands in its place) writes nothing and shows nothing, not even level 0.
TEST_F(DebugLog, ALogThatCannotBeOpenedShowsNoConsoleLine)
{
    // ENOENT is accepted so the test runs whether or not a log already exists; the folder then
    // takes the log's path so that opening it fails.
    ASSERT_TRUE(unlink("/var/log/sysrec/cmdpost.log") == 0 || errno == ENOENT);
    ASSERT_EQ(mkdir("/var/log/sysrec/cmdpost.log", 0755), 0);
    cmdpostdebug0("not shown");
    Debug(0, "%s", "not shown either");
    EXPECT_EQ(Out(), "");
    ASSERT_EQ(rmdir("/var/log/sysrec/cmdpost.log"), 0);
    cmdpostdebug0("shown again");
    EXPECT_EQ(Out(), "shown again\r\n");
    EXPECT_EQ(Messages(), (std::vector<std::string>{"0 shown again\r"}));
}

TEST_F(DebugLog, VerboseLevelsNeedTheMarker)
{
    cmdpostdebug4("quiet");
    Debug(5, "%s", "quiet too");
    Debug(3, "%s", "always");
    // An empty marker file is enough to let levels 4 and above through. The console still gets
    // nothing, because only level 0 goes there.
    std::ofstream("/var/tmp/verboselog") << "";
    cmdpostdebug4("verbose");
    Debug(7, "%s", "verbose too");
    EXPECT_EQ(Messages(), (std::vector<std::string>{"3 always\r", "4 verbose\r", "7 verbose too\r"}));
    EXPECT_EQ(Out(), "");
}

std::vector<std::string> Events()
{
    std::vector<std::string> v;
    for (const std::string &l : Lines("/home/admin/apps/vexoevlogdb.sqlite")) {
        // "<seq> <stamp> <source> 0x<CODE> <text>": keep source, code and text
        const size_t a = l.find(' ');
        const size_t b = l.find(' ', a + 1);
        v.push_back(l.substr(b + 1));
    }
    return v;
}

TEST(DebugEvents, WalkCallStackWithoutAPrinterAndDebugEventlogWriteEvents)
{
    EXPECT_EQ(WalkCallStack(nullptr, nullptr, 9), 9u);
    DebugEventlog("%s %d", "value", 5);
    DebugEventlog("%s", std::string(100, 'e').c_str());
    // WalkCallStack without a printer writes its notice as code 0xFFFF. DebugEventlog writes code
    // 0xFFFE and keeps 79 of the 100 characters.
    EXPECT_EQ(Events(), (std::vector<std::string>{"0 0xFFFF WalkCallStack is not implemented.", "0 0xFFFE value 5",
                                                  "0 0xFFFE " + std::string(79, 'e')}));
}

} // namespace
