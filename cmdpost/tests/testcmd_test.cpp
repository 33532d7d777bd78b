// The engineering test command TEST inside a unit: the dispatcher's answers and texts, Help's questions that never
// run a sub-command, the refusal in direct-command runs, the event exercisers against the event log, the e-mail
// script's results, the hex window's argument checks and transfer limit, the marker files, the shell ways in and
// the bindlink test request against bindery.
#include "capture.h"
#include "clirun.h"
#include "cmdpostrun.h"
#include "commands/records.h"
#include "commands/test.h"
#include "engine/cli.h"
#include "golden.h"
#include "progutil.h"
#include "simunit.h"

#include "board/bindclient.h"
#include "cfgvault.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using cmdpost::testing::Captured;
using cmdpost::testing::MakeSession;
using kg::test::CallArgvs;
using kg::test::ReadFile;
using kg::test::WriteFile;

// The dispatcher's closing line for a sub-command it refuses or that fails; many cases expect it
// after the sub-command's own message.
constexpr const char *kRefusal = "ERROR  Invalid Command. Type 'Help' for command list. \r\n";
// evpush prints this when a word is left unparsed, before the refusal.
constexpr const char *kWrongMissing = "\r\nERROR  Wrong/Missing Parameters\r\n";
// The unit's event log, read back by Events(); tests truncate it before each case so only that
// case's writes are compared.
constexpr const char *kEvents = "/home/admin/apps/vexoevlogdb.sqlite";
// Read and write without debug access: the access a console session has.
constexpr DWORD kConsole = CLI_ACCESS_READ | CLI_ACCESS_WRITE;

// A handler's return value and what was captured while it ran.
struct Reply {
    int result;
    std::string out;
};

// One command line through a record's handler in this process, as the console session runs it.
Reply RunLine(CLI_CMD_TBL &cmd, std::vector<std::string> words, DWORD dwFlags = 0)
{
    // argv points into the strings of words, which is taken by value so the buffers live until the
    // handler returns. A trailing null closes argv as main's would.
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // Each line gets a fresh session, cleaned up after the call, so no state of one line reaches
    // the next.
    CLIDATA s = MakeSession(kConsole, dwFlags);
    // argc counts the words only, not the trailing null; no input line is passed.
    const int result = cmd.DoCmd(static_cast<int>(words.size()), argv.data(), nullptr, &s);
    CLICleanup(&s);
    return {result, Captured()};
}

// TEST's own record, run as a console line.
Reply TestLine(const std::vector<std::string> &words, DWORD dwFlags = 0) { return RunLine(CliCmdTEST, words, dwFlags); }

// The dispatcher asked in one mode, as Help asks it.
int Ask(DWORD dwMode, const std::string &word)
{
    // The argv is "Help <word>", the shape Help uses when it asks the dispatcher about a
    // sub-command.
    std::string help = "Help", sub = word;
    char *argv[] = {help.data(), sub.data(), nullptr};
    CLIDATA s = MakeSession();
    // The mode is passed through the session's debug flags. In every case here the answer is 0 for
    // a sub-command that answers that mode and -1 for one that does not.
    s.dwDebugCmdFlags = dwMode;
    const int result = DebugCLITest(2, argv, nullptr, &s);
    CLICleanup(&s);
    return result;
}

// The event log as "<source> 0x<CODE> <text>" lines, oldest first.
std::vector<std::string> Events()
{
    std::vector<std::string> out;
    std::istringstream in(ReadFile(kEvents));
    for (std::string line; std::getline(in, line);) {
        // Two fields precede the source: everything up to the second space is dropped. "A B 0
        // 0xFEFE text" becomes "0 0xFEFE text".
        const size_t stamp = line.find(' ');
        out.push_back(line.substr(line.find(' ', stamp + 1) + 1));
    }
    return out;
}

bool Exists(const char *pcPath) { return access(pcPath, F_OK) == 0; }

class TestCmd : public cmdpost::testing::InProgramsFolder {};

// Every malformed or refused form ends with result 0 and exact text. Afterwards nothing on disk,
// in the event log or among the recorded calls has changed.
TEST_F(TestCmd, AnswersAndTexts)
{
    const std::string wrongCount = "ERROR: Wrong number of arguments.\r\n";
    const std::string badAddress = "ERROR: Unable to convert the provided address\r\n"
                                   "Example Usage: test hdump 0x21c0000 0x10\r\n";
    // emaildelay's usage, printed for a wrong kind word, a wrong count of words or a missing
    // delay.
    const std::string delayUsage = "\r\nERROR: Wrong ARGS.\r\n"
                                   "USAGE: test emaildelay [all | info | warn] [delay in seconds]\r\n"
                                   "NOTE: Delay should be greater than 24 and not 168.\r\n"
                                   "EXAMPLE: test emaildelay all 30\r\n"
                                   "EXAMPLE: test emaildelay info 45\r\n"
                                   "EXAMPLE: test emaildelay warn 20\r\n";
    // Clears the recorded calls so the systemctl check at the end sees only this test's lines.
    kg::test::ClearCalls();
    const char *pcMappingDb = "/home/admin/apps/vexomap.sqlite";
    // A file with known content in the mapping database's place proves that deletemappingdb prints
    // its notice and leaves the file as it was.
    WriteFile(pcMappingDb, "mapping database");
    // In the hdump cases, "0" fails to convert while "1" converts, 0x100000000 does not fit 32
    // bits and is refused, and 0xFFFFFFFF is the largest accepted address.
    const struct {
        std::vector<std::string> words;
        std::string out;
    } cases[] = {
        {{"TEST"}, kRefusal},
        {{"TEST", "nosuch"}, kRefusal},
        {{"TEST", "ASSERT"}, ""},
        {{"test", "assert", "extra"}, ""},
        {{"TEST", "deletemappingdb"},
         "Deleting the Mapping DB table\r\nUpon completion a restart is HIGHLY recommended\r\n"},
        {{"TEST", "VerboseLogging"}, std::string("Invalid arguments -- enabled/disabled\r\n") + kRefusal},
        {{"TEST", "VerboseLogging", "on"}, std::string("Invalid arguments -- enabled/disabled\r\n") + kRefusal},
        {{"TEST", "VerboseLogging", "enabled", "now"},
         std::string("Invalid arguments -- enabled/disabled\r\n") + kRefusal},
        {{"TEST", "evpush"}, std::string(kWrongMissing) + kRefusal},
        {{"TEST", "evpush", "USER", "bogus"}, std::string("\r\nGroup = USER\r\n\r\n") + kWrongMissing + kRefusal},
        {{"TEST", "evpush", "0"}, std::string("\r\nnumevents = 0\r\n\r\n") + kWrongMissing + kRefusal},
        {{"TEST", "hdump", "0x1000"}, wrongCount + "USAGE: test hdump <Addr> <Size>\r\n"},
        {{"TEST", "hdump", "0x1000", "16", "4"}, wrongCount + "USAGE: test hdump <Addr> <Size>\r\n"},
        {{"TEST", "hdump", "0", "16"}, badAddress + kRefusal},
        {{"TEST", "hdump", "0x12zz", "16"}, badAddress + kRefusal},
        {{"TEST", "hdump", "0x100000000", "16"}, badAddress + kRefusal},
        {{"TEST", "hdump", "0xFFFFFFFF", "16"}, "Converted address is: ffffffff\r\n"},
        {{"TEST", "hdump", "1", "16"}, "Converted address is: 00000001\r\n"},
        {{"TEST", "halter", "0x1000"}, wrongCount + "USAGE: test halter <Addr> <Value>\r\n"},
        {{"TEST", "halter", "0x1000", "5", "6"}, wrongCount + "USAGE: test halter <Addr> <Value>\r\n"},
        {{"TEST", "sendemail", "subject"},
         "ERROR: Wrong number of arguments (3) require 4.\r\n"
         "USAGE: test sendemail [subject] [message] [debug (optional)]\r\n"},
        {{"TEST", "emaildelay", "all"}, delayUsage},
        {{"TEST", "emaildelay", "hourly", "30"}, delayUsage},
        {{"TEST", "emaildelay", "all", "30", "30"}, delayUsage},
        {{"TEST", "evlogdebug", "1"}, "evlogdebug <level> <string>\r\n\r\n"},
        {{"TEST", "evlogdebug", "1x", "text"}, ""},
        {{"TEST", "nvramdebug", "2"}, "nvramdebug <level> <string>\r\n\r\n"},
        {{"TEST", "nvramdebug", "", "text"}, ""},
        {{"TEST", "SetLED", "fault"}, "test SetLED [sysfs LED str] [0/1]\r\n"},
        {{"TEST", "SetLED", "fault", "1", "1"}, "test SetLED [sysfs LED str] [0/1]\r\n"},
        {{"TEST", "python"}, std::string("One arg, must be Python script name\r\n") + kRefusal},
        {{"TEST", "python", "a.py", "b.py"}, std::string("One arg, must be Python script name\r\n") + kRefusal},
        {{"TEST", "bindlinktest", "9"}, "DONE!\r\n"},
        {{"TEST", "bindlinktest", "word"}, "DONE!\r\n"},
        {{"TEST", "EVDBGENA"}, "Enabling debug in the LogMgr\r\n"},
        {{"TEST", "evdbgdis"}, "Disabling debug in the LogMgr\r\n"},
        {{"TEST", "lunch", "$", "$$", "$$$"}, "No choices met the specified requirements.\r\n"},
        {{"TEST", "lunch", "sushi", "nowhere"},
         "\"nowhere\" is not a valid parameter.\r\n\r\nValid parameters are: [None], fast, near, $, $$, $$$, "
         "american, chinese, mexican, sushi, outside, buffet, sitdown, pickup, nearicecream, nearcoffee, monday, "
         "tuesday, wednesday, thursday, friday, quick.\r\n\r\n"},
    };
    for (const auto &c : cases) {
        const Reply r = TestLine(c.words);
        std::string line;
        // The words joined with spaces name the failing case in the message.
        for (const auto &w : c.words)
            line += w + " ";
        // The handler answers 0 here even when it refuses, since the refusal is printed rather
        // than returned.
        EXPECT_EQ(r.result, 0) << line;
        EXPECT_EQ(r.out, c.out) << line;
    }
    // None of the refused forms left anything behind, and deletemappingdb only talks.
    EXPECT_EQ(ReadFile(pcMappingDb), "mapping database");
    // VerboseLogging with a bad word must not create its marker file.
    EXPECT_FALSE(Exists("/var/tmp/verboselog"));
    EXPECT_TRUE(Events().empty());
    // emaildelay restarts the notifier through systemctl only after a valid line, so no call is
    // expected here.
    EXPECT_TRUE(CallArgvs("systemctl").empty());
}

TEST_F(TestCmd, AmusementsRunUnderTestOnly)
{
    // The color sub-command's whole output is compared with a golden file.
    KG_EXPECT_GOLDEN(TestLine({"TEST", "color"}).out, "test_color.txt");
    const std::string ball = TestLine({"TEST", "8ball"}).out;
    // Only the fixed head and the CRLF end are checked, since the answer is drawn at random.
    EXPECT_EQ(ball.rfind("The Magic 8-ball Says: ", 0), 0u) << ball;
    EXPECT_EQ(ball.substr(ball.size() - 2), "\r\n");
    // lunch takes no words, or filter words in any case; either form answers one place.
    for (const std::vector<std::string> &words : {std::vector<std::string>{"TEST", "lunch"},
                                                  {"TEST", "lunch", "QUICK", "near"}}) {
        const std::string lunch = TestLine(words).out;
        EXPECT_EQ(lunch.rfind("Your Lunch is: ", 0), 0u) << lunch;
    }
    // Every entry of the fixed tables comes up in enough draws: 47 answers, 53 places. "quick" asks what fast and
    // near ask together.
    auto draws = [](const std::vector<std::string> &words, const std::string &head) {
        // Distinct draws are collected; with 3000 draws over 53 places each one comes up about 57
        // times on average.
        std::set<std::string> seen;
        for (int i = 0; i < 3000; ++i) {
            const std::string out = TestLine(words).out;
            EXPECT_EQ(out.rfind(head, 0), 0u) << out;
            EXPECT_EQ(out.substr(out.size() - 2), "\r\n") << out;
            // The head and the trailing CRLF are cut off, leaving only the drawn entry.
            seen.insert(out.substr(head.size(), out.size() - head.size() - 2));
        }
        return seen;
    };
    const std::set<std::string> answers = draws({"TEST", "8ball"}, "The Magic 8-ball Says: ");
    EXPECT_EQ(answers.size(), 47u);
    EXPECT_TRUE(answers.count("Outlook Good"));
    EXPECT_TRUE(answers.count("My Reply Is No"));
    const std::set<std::string> places = draws({"TEST", "lunch"}, "Your Lunch is: ");
    EXPECT_EQ(places.size(), 53u);
    const std::set<std::string> quick = draws({"TEST", "lunch", "quick"}, "Your Lunch is: ");
    // "quick" draws exactly the set that "near" and "FAST" draw together, which also shows filter
    // words ignore case.
    EXPECT_EQ(quick, draws({"TEST", "lunch", "near", "FAST"}, "Your Lunch is: "));
    // Adding "near" to "fast" narrows the choice, so quick's set is smaller than fast's alone.
    EXPECT_LT(quick.size(), draws({"TEST", "lunch", "fast"}, "Your Lunch is: ").size());
    for (const char *word : {"lunch", "8ball", "color"}) {
        // Help's probe, its help request and its run-after-probe all refuse these words with -1
        // and print nothing.
        EXPECT_EQ(Ask(CLI_DEBUG_PROBE, word), -1) << word;
        EXPECT_EQ(Ask(CLI_DEBUG_HELP, word), -1) << word;
        EXPECT_EQ(Ask(CLI_DEBUG_RUN_AFTER_PROBE, word), -1) << word;
        EXPECT_EQ(Captured(), "") << word;
    }
}

// Help's questions: the three sub-commands with help answer them and write nothing; every other sub-command is
// refused without running: no restart, no marker, no shell, no event, no output.
TEST_F(TestCmd, HelpQuestionsNeverRunASubCommand)
{
    // Clears the recorded calls so any process a refused sub-command started would show at the
    // end.
    kg::test::ClearCalls();
    // With the lock file present, flock would have something to lock if it ran; its refusal cannot
    // come from a missing file.
    WriteFile("/var/tmp/qsfp_info_lock", "");
    // The probe answers 0 silently for these three, and the help request prints their help text.
    for (const char *word : {"evpush", "evmsg", "EVINSERT"}) {
        EXPECT_EQ(Ask(CLI_DEBUG_PROBE, word), 0) << word;
        EXPECT_EQ(Captured(), "") << word;
        EXPECT_EQ(Ask(CLI_DEBUG_HELP, word), 0) << word;
        EXPECT_NE(Captured(), "") << word;
    }
    // Every other sub-command, including one that does not exist, answers -1 in both modes with no
    // output.
    for (const char *word : {"rtcsts", "linuxcmd", "linuxshell", "crittemp", "NVRDBDumpTable", "VerboseLogging",
                             "hdump", "halter", "FsState", "ShowFsMods", "DoFsMods", "UndoFsMods", "cmdline",
                             "sendemail", "emaildelay", "reboot", "exit", "ASSERT", "DebugLevel", "evdbgena",
                             "evdbgdis", "evlogdebug", "nvramdebug", "evlogwraptest", "bindlinktest", "python",
                             "deletemappingdb", "SetLED", "flock", "funlock", "nosuch"}) {
        for (DWORD dwMode : {CLI_DEBUG_PROBE, CLI_DEBUG_HELP}) {
            EXPECT_EQ(Ask(dwMode, word), -1) << word << " mode " << dwMode;
            EXPECT_EQ(Captured(), "") << word << " mode " << dwMode;
        }
    }
    EXPECT_FALSE(Exists("/tmp/crittemp"));
    EXPECT_TRUE(Events().empty());
    // No process was started by any of the refused words.
    EXPECT_TRUE(kg::test::ReadCalls().empty());
    // Help's own path: help text for a sub-command with help, the dispatcher's refusal for any other.
    EXPECT_EQ(RunLine(CliCmdDEBUG, {"Help", "evinsert"}).out,
              "evinsert <string>\r\n\r\nInserts checkpoints into the event log.  An optional string\r\nsurrounded by "
              "double quotes can be added to the event.\r\n");
    // crittemp has no help, so Help's own path gets the dispatcher's -1 and its marker is never
    // made.
    EXPECT_EQ(RunLine(CliCmdDEBUG, {"help", "crittemp"}).result, -1);
    EXPECT_FALSE(Exists("/tmp/crittemp"));
}

// DEBUG acts only on what answers the probe; a word that names an enabled command runs as its own command line.
TEST_F(TestCmd, DebugRunsOnlyWhatAnswersTheProbe)
{
    // DEBUG is on no command list: its record is pinned here.
    EXPECT_EQ(CliCmdDEBUG.dwIdentifier, 293u);
    // The whole record is pinned field by field, since DEBUG is reached by name and not through a
    // list.
    EXPECT_EQ(CliCmdDEBUG.dwFlags, 0x207u);
    EXPECT_STREQ(CliCmdDEBUG.pcCmdName, "DEBUG");
    EXPECT_STREQ(CliCmdDEBUG.pcUsage, "?");
    EXPECT_STREQ(CliCmdDEBUG.pcHelpText, "Debug Test");
    // The lists are built because a word naming an enabled command is handed to the command line;
    // "CLIJSON" relies on that.
    CLIHwInit();
    CLIInitMemory();
    // crittemp and lunch do not answer the probe and are refused. evinsert and evpush do, and run;
    // evpush then prints its own error. CLIJSON runs as a command and prints its state.
    const struct {
        std::vector<std::string> words;
        int result;
        std::string out;
        std::vector<std::string> events;
    } cases[] = {
        {{"DEBUG"}, 0, kRefusal, {}},
        {{"DEBUG", "crittemp"}, 0, kRefusal, {}},
        {{"DEBUG", "lunch"}, 0, kRefusal, {}},
        {{"DEBUG", "evinsert", "x"}, 0, "", {"0 0xFFFF Log Checkpoint x"}},
        {{"DEBUG", "evpush"}, 0, std::string(kWrongMissing) + kRefusal, {}},
        {{"DEBUG", "CLIJSON"}, 0, "disabled\r\n", {}},
    };
    for (const auto &c : cases) {
        // The event log is emptied before each case so each expected list holds only that case's
        // events.
        WriteFile(kEvents, "");
        const Reply r = RunLine(CliCmdDEBUG, c.words);
        EXPECT_EQ(r.result, c.result) << c.words.back();
        EXPECT_EQ(r.out, c.out) << c.words.back();
        EXPECT_EQ(Events(), c.events) << c.words.back();
    }
    EXPECT_FALSE(Exists("/tmp/crittemp"));
}

// The REST service reaches cmdpost only through direct commands: TEST (in any form) is refused there and does
// nothing; the run fails.
TEST_F(TestCmd, DirectCommandRunsAreRefused)
{
    // TEST in a direct command, in lower case, behind set; and quoted: all four are refused.
    for (const char *command : {"TEST;crittemp", "test;linuxcmd;touch /tmp/pwned", "set;TEST;crittemp",
                                "\"TEST\" crittemp"}) {
        const auto run = cmdpost::testing::RunDirect({command});
        // Each form prints the in-band refusal and the run ends with a non-zero status.
        EXPECT_EQ(run.out, "ERROR Unsupported In-Band Command\r\n") << command;
        EXPECT_NE(run.status, 0) << command;
    }
    // A non-interactive session refuses TEST with -1 even when it answers yes on its own.
    EXPECT_EQ(TestLine({"TEST", "crittemp"}, CLI_FLAG_NONINTERACTIVE | CLI_FLAG_AUTO_YES).result, -1);
    // DEBUG in a non-interactive session is refused with -1 as well.
    EXPECT_EQ(RunLine(CliCmdDEBUG, {"DEBUG", "crittemp"}, CLI_FLAG_NONINTERACTIVE).result, -1);
    EXPECT_FALSE(Exists("/tmp/crittemp"));
    EXPECT_FALSE(Exists("/tmp/pwned"));
    // The same sub-command in a console session acts.
    EXPECT_EQ(TestLine({"TEST", "crittemp"}).result, 0);
    EXPECT_TRUE(Exists("/tmp/crittemp"));
}

TEST_F(TestCmd, EvPushFloodsTheEventLog)
{
    // 25 events under group USER and level WARN; a progress line is printed after each tenth
    // event, so 25 gives lines for 10 and 20 only.
    const Reply r = TestLine({"TEST", "evpush", "25", "USER", "WARN"});
    EXPECT_EQ(r.out, "\r\nnumevents = 25\r\nGroup = USER\r\nLevel = WARN\r\n\r\n\r\nEVPUSH: 10\r\n\r\nEVPUSH: 20\r\n");
    std::vector<std::string> want;
    // Each event is numbered by its place in the flood, from 0 to 24.
    for (int i = 0; i < 25; ++i)
        want.push_back("0 0xFEFE Log test event " + std::to_string(i));
    EXPECT_EQ(Events(), want);
    // The numbering goes on across floods of one process; the words choose source, group and level.
    EXPECT_EQ(TestLine({"TEST", "evpush", "nvram", "system", "9", "factory", "2"}).out,
              "\r\nSubSys = NVRAM\r\nLevel = SYSTEM\r\nnumevents = 9\r\nGroup = FACTORY\r\nnumevents = 2\r\n\r\n");
    const std::vector<std::string> events = Events();
    // 25 from the first flood plus 2 from the second.
    ASSERT_EQ(events.size(), 27u);
    EXPECT_EQ(events[25], "1 0xFFF8 Log test event 25");
    EXPECT_EQ(events[26], "1 0xFFF8 Log test event 26");
    // Without words: group FACTORY, level INFO, source GEN. The last word of a kind holds.
    EXPECT_EQ(TestLine({"TEST", "evpush", "10"}).out, "\r\nnumevents = 10\r\n\r\n\r\nEVPUSH: 10\r\n");
    EXPECT_EQ(Events().back(), "0 0xFFFF Log test event 36");
    // Source GEN, group USER and level CRIT are the last of each kind, so the single event, number
    // 37, carries code 0xFEFC under source 0.
    EXPECT_EQ(TestLine({"TEST", "evpush", "NVRAM", "user", "CRIT", "Info", "1", "gen", "Crit"}).out,
              "\r\nSubSys = NVRAM\r\nGroup = USER\r\nLevel = CRIT\r\nLevel = INFO\r\nnumevents = 1\r\n"
              "SubSys = GEN\r\nLevel = CRIT\r\n\r\n");
    EXPECT_EQ(Events().back(), "0 0xFEFC Log test event 37");
    // Nine events reach no multiple of ten, so no progress line is printed.
    EXPECT_EQ(TestLine({"TEST", "evpush", "9"}).out, "\r\nnumevents = 9\r\n\r\n");
}

// Each write is the event asked for, and the debug log names what was sent (its source and code, or which form of
// checkpoint).
TEST_F(TestCmd, EvMsgAndEvInsertWriteTheirEvents)
{
    // cmdpost's debug log, where level 3 lines record what evmsg sent and which evinsert form ran.
    const char *pcDebugLog = "/var/log/sysrec/cmdpost.log";
    // The words are taken in place: "SYSTEM text" writes SYSTEM as the text, "a b c d" writes a,
    // and "INFO USER" writes nothing. Five or more words print "Too many parameters"; with one
    // layout the event is still written first.
    const struct {
        std::vector<std::string> words;
        std::string out;
        std::vector<std::string> events;
        std::string logged; // the debug line (level 3), or "" for none
    } cases[] = {
        {{"TEST", "evmsg", "WARN", "user", "hello world"}, "", {"0 0xFEFE hello world"}, "Sending [0][65278][hello world]"},
        {{"TEST", "evmsg", "NVRAM", "CRIT", "disk %s %n"}, "", {"1 0xFFFC disk %s %n"}, "Sending [1][65532][disk %s %n]"},
        {{"TEST", "evmsg", "SYSTEM", "text"}, "", {"0 0xFFFF SYSTEM"}, "Sending [0][65535][SYSTEM]"},
        {{"TEST", "evmsg", "INFO", "USER"}, "", {}, ""},
        {{"TEST", "evmsg", "a", "b", "c", "d"}, "", {"0 0xFFFF a"}, "Sending [0][65535][a]"},
        {{"TEST", "evmsg", "NVRAM", "USER", "CRIT", "GEN", "factory"}, "ERROR: Too many parameters.\r\n", {}, ""},
        {{"TEST", "evmsg", "crit", "info", "gen", "t"}, "", {"0 0xFFFF t"}, "Sending [0][65535][t]"},
        {{"TEST", "evmsg", "WARN", "USER", "GEN", "x", "y"}, "ERROR: Too many parameters.\r\n", {"0 0xFEFE x"},
         "Sending [0][65278][x]"},
        {{"TEST", "evinsert"}, "", {"0 0xFFFF Log Checkpoint"}, "Logging checkpoint:[Log Checkpoint]"},
        {{"TEST", "evinsert", "3"}, "", {"0 0xFFFF Loop test:[2]", "0 0xFFFF Loop test:[1]", "0 0xFFFF Loop test:[0]"},
         ""},
        {{"TEST", "evinsert", "1"}, "", {"0 0xFFFF Loop test:[0]"}, ""},
        {{"TEST", "evinsert", "0"}, "", {}, ""},
        {{"TEST", "evinsert", "3x"}, "", {"0 0xFFFF Log Checkpoint 3x"}, "Logging text:[3x]"},
        {{"TEST", "evinsert", "NOHDL"}, "", {"0 0xFFFF Log Checkpoint Logging without a handle"},
         "Logging text with no handle"},
        {{"TEST", "evinsert", "a %s b"}, "", {"0 0xFFFF Log Checkpoint a %s b"}, "Logging text:[a %s b]"},
    };
    // Both the event log and the debug log are emptied before each case so only its own writes are
    // seen.
    for (const auto &c : cases) {
        WriteFile(kEvents, "");
        WriteFile(pcDebugLog, "");
        const Reply r = TestLine(c.words);
        EXPECT_EQ(r.result, 0) << c.words[2];
        EXPECT_EQ(r.out, c.out) << c.words[2];
        EXPECT_EQ(Events(), c.events) << c.words[2];
        const std::string log = ReadFile(pcDebugLog);
        if (c.logged.empty()) {
            // With no expected line, neither evmsg's "Sending [" nor evinsert's "Logging " may
            // appear.
            EXPECT_EQ(log.find("Sending ["), std::string::npos) << log;
            EXPECT_EQ(log.find("Logging "), std::string::npos) << log;
        } else {
            // The debug line carries level 3 and this process's pid. Codes are in decimal: 65278
            // is 0xFEFE and 65532 is 0xFFFC.
            EXPECT_NE(log.find("[3][" + std::to_string(getpid()) + "]: " + c.logged + "\r\n"), std::string::npos)
                << c.logged << "\n" << log;
        }
    }
}

// Fifty entries of 58 to 64 characters tagged AA to BX, then one of 256 characters made of four "ZZ!" runs.
TEST_F(TestCmd, EvLogWrapTestWritesItsSeries)
{
    // The series is written silently; only the event log shows it.
    EXPECT_EQ(TestLine({"TEST", "evlogwraptest"}).out, "");
    const std::vector<std::string> events = Events();
    ASSERT_EQ(events.size(), 51u);
    const std::string head = "0 0xFEFE ";
    for (size_t i = 0; i < 50; ++i) {
        ASSERT_EQ(events[i].rfind(head, 0), 0u);
        const std::string text = events[i].substr(head.size());
        // Two letters from the index in base 26 and a "!": i = 49 gives 'A' + 1 and 'A' + 23, so
        // "BX!".
        const std::string tag = {static_cast<char>('A' + i / 26), static_cast<char>('A' + i % 26), '!'};
        EXPECT_EQ(text.substr(0, 3), tag);
        EXPECT_GE(text.size(), 58u) << text;
        EXPECT_LE(text.size(), 64u) << text;
        // After the three-character tag the rest of the entry is digits only.
        EXPECT_EQ(text.find_first_not_of("0123456789", 3), std::string::npos) << text;
    }
    EXPECT_EQ(events[49].substr(head.size(), 3), "BX!");
    const std::string last = events[50].substr(head.size());
    EXPECT_EQ(last.size(), 256u);
    // The runs start at 0, 64, 128 and 192 in the 256-character entry.
    for (size_t at = 0; at < 256; at += 64)
        EXPECT_EQ(last.substr(at, 3), "ZZ!") << at;
}

// The debug writers take the engineer's text as data; the event log's writes only while its debug is on.
TEST_F(TestCmd, DebugWriters)
{
    const char *pcJournalDebug = "/var/log/journalkit/debug.log";
    // The level and text are echoed with "%s" kept as text. While the event log's debug is off
    // nothing reaches the journal log.
    EXPECT_EQ(TestLine({"TEST", "evlogdebug", "2", "first %s"}).out, "evlogdebug(2, first %s);\r\n");
    EXPECT_EQ(ReadFile(pcJournalDebug).find("first"), std::string::npos);
    EXPECT_EQ(TestLine({"TEST", "evdbgena"}).result, 0);
    // "0x3" is read as level 3. With debug enabled the line is written with the journal's tag, the
    // level and this process's pid.
    EXPECT_EQ(TestLine({"TEST", "evlogdebug", "0x3", "second %n"}).out, "evlogdebug(3, second %n);\r\n");
    EXPECT_NE(ReadFile(pcJournalDebug).find("journalkit[3][" + std::to_string(getpid()) + "]: second %n"),
              std::string::npos)
        << ReadFile(pcJournalDebug);
    EXPECT_EQ(TestLine({"TEST", "evdbgdis"}).result, 0);
    // After evdbgdis the write is dropped again.
    TestLine({"TEST", "evlogdebug", "1", "third"});
    EXPECT_EQ(ReadFile(pcJournalDebug).find("third"), std::string::npos);

    // nvramdebug writes its text to the configuration store's log with no enable step.
    EXPECT_EQ(TestLine({"TEST", "nvramdebug", "1", "value %s %n"}).out, "nvramdebug(1, value %s %n);\r\n");
    EXPECT_NE(ReadFile("/var/log/sysrec/cfgvault.log").find("]: value %s %n"), std::string::npos);

    // DebugLevel prints nothing and writes one line at each of levels 0 to 3 to cmdpost's log.
    EXPECT_EQ(TestLine({"TEST", "DebugLevel"}).out, "");
    const std::string log = ReadFile("/var/log/sysrec/cmdpost.log");
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(log.find("[" + std::to_string(i) + "][" + std::to_string(getpid()) + "]: DebugLevel" +
                           std::to_string(i)),
                  std::string::npos)
            << i << log;
}

// The markers that drive other programs, and the LED attribute.
TEST_F(TestCmd, MarkerFilesAndLed)
{
    EXPECT_EQ(TestLine({"TEST", "VerboseLogging", "Enabled"}).out, "");
    EXPECT_TRUE(Exists("/var/tmp/verboselog"));
    EXPECT_EQ(TestLine({"TEST", "verboselogging", "DISABLED"}).out, "");
    EXPECT_FALSE(Exists("/var/tmp/verboselog"));
    // Disabling when the marker is already gone still answers 0.
    EXPECT_EQ(TestLine({"TEST", "VerboseLogging", "disabled"}).result, 0); // already gone
    EXPECT_EQ(TestLine({"TEST", "CRITTEMP"}).out, "");
    EXPECT_TRUE(Exists("/tmp/crittemp"));
    // Another account's file, FIFO or link under a marker's name would not count as the marker: the marker made is
    // root's own in its place (what the link points at is left alone), and root's own is left as it is.
    const struct {
        const char *pcMarker;
        std::vector<std::string> line;
    } markers[] = {{"/tmp/crittemp", {"TEST", "crittemp"}},
                   {"/var/tmp/verboselog", {"TEST", "VerboseLogging", "enabled"}}};
    // lstat does not follow links. The inode is answered only for a regular file owned by root; a
    // link, FIFO or another account's file gives 0.
    auto inode = [](const char *pcPath) {
        struct stat st {};
        return lstat(pcPath, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 ? st.st_ino : 0;
    };
    for (const auto &m : markers) {
        // A file with content, a FIFO and a link to an absent target are each made under the
        // marker's name by account 1002.
        for (const char *pcMake : {"printf theirs >", "mkfifo", "ln -s /root/marker-target"}) {
            SCOPED_TRACE(std::string(pcMake) + " " + m.pcMarker);
            // The previous round's marker is removed so account 1002 can create its own object in
            // its place.
            unlink(m.pcMarker);
            ASSERT_TRUE(kg::ProgRun({"setpriv", "--reuid=1002", "--regid=1002", "--clear-groups", "/bin/sh", "-c",
                                     std::string(pcMake) + " " + m.pcMarker})
                            .Ok());
            // The marker is then root's own empty regular file, and the link's target has not been
            // created.
            EXPECT_EQ(TestLine(m.line).result, 0);
            EXPECT_NE(inode(m.pcMarker), 0u);
            EXPECT_EQ(ReadFile(m.pcMarker), "");
            EXPECT_FALSE(Exists("/root/marker-target"));
        }
        // Running the line again when root's marker is already there keeps the same inode.
        const ino_t own = inode(m.pcMarker);
        EXPECT_EQ(TestLine(m.line).result, 0);
        EXPECT_EQ(inode(m.pcMarker), own);
    }
    // The CPLD fault LED's sysfs attribute in the unit.
    const std::string fault = "/sys/bus/platform/devices/2180000.i2c/i2c-3/3-0030/cpld/fault";
    // "0x1" is read as 1. Only the first character of the attribute is compared.
    EXPECT_EQ(TestLine({"TEST", "SetLED", "fault", "0x1"}).out, "");
    EXPECT_EQ(ReadFile(fault).substr(0, 1), "1");
    EXPECT_EQ(TestLine({"TEST", "SetLED", "fault", "0"}).out, "");
    EXPECT_EQ(ReadFile(fault).substr(0, 1), "0");
}

// sendemail's results come from the e-mail script's exit code (e becomes e - 256); the words reach the script as
// one argument each.
TEST_F(TestCmd, SendEmailExplainsTheScriptsResult)
{
    using cmdpost::test::Cli;
    // The command line cmdpost shows before the script's result code and message.
    const std::string shown = "Email Command => /usr/bin/python /home/admin/apps/net/sendemail.py -s \"Subj\" -m "
                              "\"Body text\", returned after: ";
    // Setups build on one another: each case adds one setting, so the result moves from -1 to -8
    // as each missing setting is supplied, and 0 once all are set.
    const struct {
        // "fail:N" makes the script exit with N. By the rule above, 251 gives -5, 250 gives -6,
        // 254 gives -2, 245 gives -11 and 1 gives -255.
        std::string setup;  // a direct command, or "world:<delivery>", or "fail:<exit code>"
        std::string out;
    } cases[] = {
        {"", "-1\r\n\r\nERROR: EmailNotify feature is disabled\r\n"},
        {"set;EmailNotify;enabled", "-3\r\n\r\nERROR: EmailNotifyAddress not set.\r\n"},
        {"set;EmailNotifyAddress;2;ops@example.com;none", "-4\r\n\r\nERROR: No matching level.\r\n"},
        {"set;EmailNotifyAddress;2;ops@example.com;critical", "-5\r\n\r\nERROR: EmailPassword not set.\r\n"},
        {"set;EmailPassword;secret", "-6\r\n\r\nERROR: EmailServerAddress not set.\r\n"},
        {"set;EmailServerAddress;smtp.example.com", "-7\r\n\r\nERROR: EmailServerPort not set.\r\n"},
        {"set;EmailServerPort;587", "-8\r\n\r\nERROR: EmailUsername not set.\r\n"},
        {"set;EmailUsername;ops", "0\r\nEmail sent successfully\r\n"},
        {"world:error", "-9\r\n\r\nERROR encountered when sending email.\r\n"},
        {"world:timeout", "-10\r\n\r\nERROR: Timeout occurred when sending email.\r\n"},
        {"fail:251", "-5\r\n\r\nERROR: EmailPassword not set.\r\n"},
        {"fail:250", "-6\r\n\r\nERROR: EmailServerAddress not set.\r\n"},
        {"fail:254", "-2\r\n\r\nERROR: Invalid Configuration\r\n"},
        {"fail:245", "-11\r\n\r\nERROR:Unknown return code encountered.\r\n"},
        {"fail:1", "-255\r\n\r\nERROR:Unknown return code encountered.\r\n"},
    };
    // The world file is saved once and written back before each case, so a "world:" change lasts
    // for its own case only.
    const std::string world = ReadFile("/run/sim/world.json");
    for (const auto &c : cases) {
        // The failure file is removed before each case so only a "fail:" case's own run exits with
        // its code.
        unlink("/run/sim/fail/sendemail.py");
        WriteFile("/run/sim/world.json", world);
        if (c.setup.rfind("world:", 0) == 0) {
            nlohmann::json changed = nlohmann::json::parse(world);
            changed["email"]["delivery"] = c.setup.substr(6);
            WriteFile("/run/sim/world.json", changed.dump());
        } else if (c.setup.rfind("fail:", 0) == 0) {
            mkdir("/run/sim/fail", 0755);
            WriteFile("/run/sim/fail/sendemail.py", c.setup.substr(5));
        } else if (!c.setup.empty()) {
            // A configuration step is a direct command and must succeed for later cases to mean
            // anything.
            ASSERT_EQ(Cli(c.setup).status, 0) << c.setup;
        }
        const Reply r = TestLine({"TEST", "sendemail", "Subj", "Body text"});
        EXPECT_EQ(r.result, 0) << c.setup;
        EXPECT_EQ(r.out, shown + c.out) << c.setup;
    }
    // The world and a normal script exit are put back before the argument checks.
    unlink("/run/sim/fail/sendemail.py");
    WriteFile("/run/sim/world.json", world);
    kg::test::ClearCalls();
    const std::string subject = "it's $(touch /tmp/pwned) `id`";
    // The subject holds shell syntax and the message holds quotes; the trailing DEBUG asks for the
    // script's debug flag.
    const Reply r = TestLine({"TEST", "SENDEMAIL", subject, "\"q\"; rm -rf /", "DEBUG"});
    EXPECT_NE(r.out.find("Email sent successfully\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("sendemail: smtp.example.com:587 to ops@example.com: sent\n"), std::string::npos) << r.out;
    // Each word arrives as its own argument, unchanged, and DEBUG becomes "-d".
    EXPECT_EQ(CallArgvs("sendemail.py"),
              (std::vector<std::vector<std::string>>{
                  {"net/sendemail.py", "-s", subject, "-m", "\"q\"; rm -rf /", "-d"}}));
    // The touch in the subject never ran.
    EXPECT_FALSE(Exists("/tmp/pwned"));
    kg::test::ClearCalls();
    // "verbose" adds no flag, while "debug" in lower case adds "-d".
    TestLine({"TEST", "sendemail", "S", "M", "verbose"});
    TestLine({"TEST", "sendemail", "S", "M", "debug"});
    EXPECT_EQ(CallArgvs("sendemail.py"), (std::vector<std::vector<std::string>>{
                                             {"net/sendemail.py", "-s", "S", "-m", "M"},
                                             {"net/sendemail.py", "-s", "S", "-m", "M", "-d"}}));
    const std::string sentLog = ReadFile("/var/log/kgsim/sendemail.log");
    // The script logs the subject exactly as it was given.
    EXPECT_NE(sentLog.find(R"("subject": "it's $(touch /tmp/pwned) `id`")"), std::string::npos) << sentLog;
}

TEST_F(TestCmd, EmailDelayStoresAndRestartsTheNotifier)
{
    auto stored = [](const char *pcKey) {
        sqlite3 *db = NVRDBInitialize();
        char acValue[4096] = {};
        NVRDBGetParamVal(db, pcKey, "NOQUALIFIER", acValue);
        NVRDBClose(db);
        return std::string(acValue);
    };
    kg::test::ClearCalls();
    // "ALL" sets both delays and prints a line for each.
    EXPECT_EQ(TestLine({"TEST", "emaildelay", "ALL", "30"}).out,
              "\r\nINFO: Setting Info email delay to: 30\r\n\r\nINFO: Setting Warn email delay to: 30\r\n");
    EXPECT_EQ(stored("emaildelayinfo"), "30");
    EXPECT_EQ(stored("emaildelaywarn"), "30");
    EXPECT_EQ(TestLine({"TEST", "emaildelay", "info", "45"}).out, "\r\nINFO: Setting Info email delay to: 45\r\n");
    EXPECT_EQ(TestLine({"TEST", "emaildelay", "warn", "20"}).out, "\r\nINFO: Setting Warn email delay to: 20\r\n");
    EXPECT_EQ(stored("emaildelayinfo"), "45");
    EXPECT_EQ(stored("emaildelaywarn"), "20");
    // A delay is stored as given, number or not; one equal to the stored delay as a number is not stored again.
    EXPECT_EQ(TestLine({"TEST", "emaildelay", "info", "30x"}).out, "\r\nINFO: Setting Info email delay to: 30x\r\n");
    EXPECT_EQ(TestLine({"TEST", "emaildelay", "warn", "-5"}).out, "\r\nINFO: Setting Warn email delay to: -5\r\n");
    EXPECT_EQ(stored("emaildelayinfo"), "30x");
    EXPECT_EQ(stored("emaildelaywarn"), "-5");
    // "30" equals the stored "30x" read as a number, so the line prints but the stored text stays
    // "30x".
    EXPECT_EQ(TestLine({"TEST", "emaildelay", "info", "30"}).out, "\r\nINFO: Setting Info email delay to: 30\r\n");
    EXPECT_EQ(stored("emaildelayinfo"), "30x");
    // The notifier's restarts across these lines are pinned at six identical systemctl calls.
    EXPECT_EQ(CallArgvs("systemctl"), (std::vector<std::vector<std::string>>(6, {"systemctl", "restart", "vexonotify"})));
}

// The hex window's device is a kernel driver the unit does not have. Without it the open fails (and is logged);
// a plain file in its place shows the transfer: at most the buffer's 4096 bytes, whatever size is asked for.
TEST_F(TestCmd, HexWindowOpenFailureAndTransferLimit)
{
    using cmdpost::test::Console;
    // hdump converts the address and then fails to open the device, so it never reports bytes
    // read.
    std::string out = Console("TEST hdump 0x1000 16\r\nTEST halter 0x1000 0x5\r\n");
    EXPECT_NE(out.find("Converted address is: 00001000\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Bytes Read"), std::string::npos) << out;
    const std::string log = ReadFile("/var/log/sysrec/cmdpost.log");
    const std::string openFailed = "HexDump device (/dev/VexoHexDump) open returned an error Code:2";
    size_t first = log.find(openFailed);
    ASSERT_NE(first, std::string::npos) << log;
    // A second logged failure, after the first, comes from halter's own open attempt.
    EXPECT_NE(log.find(openFailed, first + 1), std::string::npos) << "halter's open failure";

    std::string image;
    // Byte i holds i / 16 as a char, so each 16-byte row of the image repeats one value.
    for (int i = 0; i < 8192; ++i)
        image += static_cast<char>(i / 16);
    // A plain file in the device's place lets the reads succeed.
    WriteFile(TEST_HEXDUMP_DEVICE, image);
    // 4096, 4097 and 0x100000000 are each asked for; all three read 4096 bytes.
    out = Console("TEST hdump 0x1000 4096\r\nTEST hdump 0x1000 4097\r\nTEST hdump 0x1000 0x100000000\r\n");
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        // Each search starts one past the last match, so the three reports must be three separate
        // ones.
        at = out.find("Bytes Read = 4096\r\n", at);
        ASSERT_NE(at, std::string::npos) << i << out;
        ++at;
    }
    EXPECT_EQ(out.find("Bytes Read = 4097"), std::string::npos);
    // Both dumps are labelled with the 4096 bytes read, not the size asked for.
    EXPECT_NE(out.find("Dump at 0000000000001000 0x1000=4096 (Big Endian)\r\n"), std::string::npos);
    EXPECT_NE(out.find("Dump at 0000000000001000 0x1000=4096 (Little Endian)\r\n"), std::string::npos);
    // hdump shows the bytes most significant first, then a blank line, then as stored.
    out = Console("TEST hdump 0x1000 16\r\n");
    const size_t big = out.find("Bytes Read = 16\r\nDump at 0000000000001000 0x10=16 (Big Endian)\r\n");
    const size_t asStored = out.find("\r\n\r\nDump at 0000000000001000 0x10=16 (Little Endian)\r\n");
    ASSERT_NE(big, std::string::npos) << out;
    ASSERT_NE(asStored, std::string::npos) << out;
    EXPECT_LT(big, asStored) << out;

    // The file is emptied so what halter writes can be read back alone.
    WriteFile(TEST_HEXDUMP_DEVICE, "");
    out = Console("TEST halter 0x21c0000 0x5\r\n");
    // The write carries the address word; reading back shows what the device holds.
    EXPECT_EQ(ReadFile(TEST_HEXDUMP_DEVICE), std::string("\x00\x00\x1c\x02", 4));
    // halter the other way round: as stored, a blank line, most significant first.
    const size_t stored = out.find("Dump at 00000000021c0000 0x4=4 (Little Endian)\r\n021c0000 [000] 021c0000\r\n");
    const size_t msbFirst = out.find("\r\n\r\nDump at 00000000021c0000 0x4=4 (Big Endian)\r\n021c0000 [000] 00001c02\r\n");
    ASSERT_NE(stored, std::string::npos) << out;
    ASSERT_NE(msbFirst, std::string::npos) << out;
    EXPECT_LT(stored, msbFirst) << out;
}

TEST_F(TestCmd, ShellWaysIn)
{
    using cmdpost::test::Console;
    // linuxcmd's output passes through as the shell wrote it, with plain newlines.
    EXPECT_EQ(TestLine({"TEST", "linuxcmd", "echo one; echo two"}).out, "one\ntwo\n");
    EXPECT_EQ(TestLine({"TEST", "cmdline"}).out, ReadFile("/proc/cmdline"));
    // Without gcc-9 present the state is Release.
    EXPECT_EQ(TestLine({"TEST", "FsState"}).out, "***** Current FS State: Release *****\r\n");
    // The engineering file system is the one whose compiler answers; one that is there but fails is no sign.
    for (const auto &[script, state] : {std::pair{"#!/bin/sh\nexit 0\n", "Engineering"}, {"#!/bin/sh\nexit 1\n", "Release"}}) {
        WriteFile("/usr/bin/gcc-9", script);
        ASSERT_EQ(chmod("/usr/bin/gcc-9", 0755), 0);
        EXPECT_EQ(TestLine({"TEST", "FsState"}).out, std::string("***** Current FS State: ") + state + " *****\r\n");
    }
    // The fake compiler is removed so later steps see Release again.
    unlink("/usr/bin/gcc-9");
    // The unit has no real-time clock driver: a cat first on the path shows what it was asked to read.
    mkdir("/tmp/bin", 0755);
    WriteFile("/tmp/bin/cat", "#!/bin/sh\necho \"cat $*\"\n");
    ASSERT_EQ(chmod("/tmp/bin/cat", 0755), 0);
    // PATH is restored right after the one call so nothing later runs the fake cat.
    const std::string path = getenv("PATH");
    setenv("PATH", ("/tmp/bin:" + path).c_str(), 1);
    const std::string rtc = TestLine({"TEST", "rtcsts"}).out;
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(rtc, "cat /proc/driver/rtc\n");

    // Each output line is shown in brackets, then split into tokens at spaces. An empty line shows
    // "[]" with no tokens, and the 1030 x's arrive as 1022 and then 8.
    WriteFile("/tmp/script.py", "import sys\nprint('hello  world')\nprint()\nprint('x' * 1030)\nsys.exit(0)\n");
    Reply r = TestLine({"TEST", "python", "/tmp/script.py"});
    EXPECT_EQ(r.result, 0);
    const std::string x1022(1022, 'x'), x8(8, 'x');
    EXPECT_EQ(r.out, "Executing: [python /tmp/script.py]\r\nBegin buffer dump...\r\n[hello  world]\r\nToken:[hello]\r\n"
                     "Token:[world]\r\n[]\r\n[" + x1022 + "]\r\nToken:[" + x1022 + "]\r\n[" + x8 + "]\r\nToken:[" + x8 +
                         "]\r\nEnd buffer dump...\r\n");
    // A script that exits non-zero shows an empty dump and then the refusal.
    WriteFile("/tmp/fails.py", "raise SystemExit(3)\n");
    r = TestLine({"TEST", "python", "/tmp/fails.py"});
    EXPECT_EQ(r.out, "Executing: [python /tmp/fails.py]\r\nBegin buffer dump...\r\nEnd buffer dump...\r\n" +
                         std::string(kRefusal));
    // The script name is one argument: no shell reads it.
    TestLine({"TEST", "python", "/tmp/none.py;touch /tmp/pwned"});
    // A name with a ";" is passed whole as the script name, so the touch never runs.
    EXPECT_FALSE(Exists("/tmp/pwned"));

    // Calls are cleared so only the two process_rootfs.py runs below are recorded.
    kg::test::ClearCalls();
    // DoFsMods opens with its banner and a sed command, and ends with the completion line.
    r = TestLine({"TEST", "DoFsMods"});
    const std::string done = "\n***** Release Fs Mods Complete *****\r\n";
    EXPECT_EQ(r.out.rfind("***** Performing Release Fs Mods Now *****\r\nsed -i ", 0), 0u) << r.out;
    ASSERT_GE(r.out.size(), done.size());
    EXPECT_EQ(r.out.substr(r.out.size() - done.size()), done) << r.out;
    // UndoFsMods shows reinstalling gcc-9, which restores the Engineering state.
    r = TestLine({"TEST", "UndoFsMods"});
    EXPECT_NE(r.out.find("apt -y install gcc-9"), std::string::npos) << r.out;
    const std::string undone = "\n***** Engineering Fs Mods Complete *****\r\n";
    EXPECT_EQ(r.out.rfind("***** Performing Engineering Fs Mods Now (Undo) *****\r\n", 0), 0u) << r.out;
    ASSERT_GE(r.out.size(), undone.size());
    EXPECT_EQ(r.out.substr(r.out.size() - undone.size()), undone) << r.out;
    // One run for release and one for engineering, in the order the lines ran.
    EXPECT_EQ(CallArgvs("process_rootfs.py"),
              (std::vector<std::vector<std::string>>{{"apps/process_rootfs.py", "release"},
                                                     {"apps/process_rootfs.py", "engineering"}}));
    // ShowFsMods prints the release section first, then the engineering one; each command is
    // checked to sit in its own section.
    r = TestLine({"TEST", "ShowFsMods"});
    const size_t engineering = r.out.find("***** Engineering Fs Mods *****\r\n");
    ASSERT_NE(engineering, std::string::npos) << r.out;
    EXPECT_EQ(r.out.rfind("***** Release Fs Mods *****\r\n", 0), 0u);
    EXPECT_NE(r.out.find("dpkg --purge cifs-utils"), std::string::npos);
    EXPECT_LT(r.out.find("dpkg --purge cifs-utils"), engineering);
    EXPECT_GT(r.out.find("apt -y --fix-broken install"), engineering);

    // The shell loop reads the session's own lines and ends the process.
    const cmdpost::test::CliReply shell =
        cmdpost::test::CliArgs({}, "TEST linuxshell\r\ncd /var/tmp\r\necho $((6*7))\r\n\r\nexit\r\nInfo\r\n");
    EXPECT_EQ(shell.status, 0);
    // The prompt is the working directory on a line of its own, then ">>> ".
    const size_t start = shell.out.find("\n/home/admin/apps\n>>> ");
    ASSERT_NE(start, std::string::npos) << shell.out;
    // 6*7 prints 42, the empty line prints nothing, and the next prompt shows /var/tmp, so the cd
    // lasts across lines.
    const size_t answer = shell.out.find("42\n\n/var/tmp\n>>> ", start);
    EXPECT_NE(answer, std::string::npos) << shell.out;
    const std::string goodbye = "\nGoodbye\n";
    ASSERT_GE(shell.out.size(), goodbye.size());
    // exit ends the process with status 0; the line after it is never read.
    EXPECT_EQ(shell.out.substr(shell.out.size() - goodbye.size()), goodbye) << shell.out; // Info never ran
    // The end of the input leaves the loop as "exit" does.
    const std::string atEnd = Console("TEST linuxshell\r\n");
    const std::string leaving = "\n/home/admin/apps\n>>> \nGoodbye\n";
    ASSERT_GE(atEnd.size(), leaving.size());
    EXPECT_EQ(atEnd.substr(atEnd.size() - leaving.size()), leaving) << atEnd;
    // exit ends the process at once.
    const cmdpost::test::CliReply ended = cmdpost::test::CliArgs({}, "TEST exit\r\nTEST crittemp\r\n");
    // TEST exit ends with status 0, and the crittemp line after it never runs.
    EXPECT_EQ(ended.status, 0);
    EXPECT_FALSE(Exists("/tmp/crittemp"));
}

TEST_F(TestCmd, SfpLockIsHeldUntilReleased)
{
    // Without the lock file flock is refused.
    EXPECT_EQ(TestLine({"TEST", "flock"}).out, kRefusal); // no lock file: nothing to lock
    WriteFile("/var/tmp/qsfp_info_lock", "");
    // A non-blocking flock from another process succeeds only while no one holds the lock.
    auto othersGetIt = [] { return kg::ProgRun({"flock", "-n", "/var/tmp/qsfp_info_lock", "true"}).Ok(); };
    EXPECT_TRUE(othersGetIt());
    // While TEST holds the lock, the other process cannot take it; after funlock it can.
    EXPECT_EQ(TestLine({"TEST", "flock"}).out, "");
    EXPECT_FALSE(othersGetIt());
    EXPECT_EQ(TestLine({"TEST", "funlock"}).out, "");
    EXPECT_TRUE(othersGetIt());
    // funlock with nothing held still answers 0.
    EXPECT_EQ(TestLine({"TEST", "funlock"}).result, 0); // nothing held
}

TEST_F(TestCmd, NvrdbDumpTable)
{
    // With no table name, the schema is listed.
    std::string out = TestLine({"TEST", "NVRDBDumpTable"}).out;
    EXPECT_NE(out.find("table nvrdb nvrdb "), std::string::npos) << out;
    out = TestLine({"TEST", "nvrdbdumptable", "nvrdb"}).out;
    EXPECT_NE(out.find(" emailnotify "), std::string::npos);
    // A name that is no plain table name is refused, and the table stays.
    out = TestLine({"TEST", "NVRDBDumpTable", "nvrdb; DROP TABLE nvrdb"}).out;
    EXPECT_EQ(out.rfind("Error executing", 0), 0u) << out;
    EXPECT_NE(TestLine({"TEST", "NVRDBDumpTable", "nvrdb"}).out.find(" emailnotify "), std::string::npos);
}

TEST_F(TestCmd, BindlinkTestAsksBindery)
{
    // Booting starts bindery, which answers the test request.
    kg::test::BootThisUnit();
    EXPECT_EQ(TestLine({"TEST", "bindlinktest"}).out, "Response:[Test Response, GOOD]\r\n");
    EXPECT_EQ(TestLine({"TEST", "bindlinktest"}).out, "Response:[Test Response, GOOD]\r\n"); // the channel was given back
}

// The channel's single steps, each on its own semaphore; and a channel another client holds: the test request is
// never sent and the dispatcher answers -1.
TEST_F(TestCmd, BindlinkTestStepsAndABusyChannel)
{
    CLIHwInit();
    CLIInitMemory();
    // Another client registers first; TEST's steps act on the same semaphores, read here through
    // this handle.
    PBINDLINK_HANDLE other = BindlinkRegister();
    ASSERT_NE(other, nullptr);
    auto value = [](sem_t *p) {
        int i = -1;
        sem_getvalue(p, &i);
        return i;
    };
    // The steps run as 3, 1, 4, 2 so every wait follows a post and none blocks, and both
    // semaphores end at 0.
    const struct {
        const char *step;
        const char *line;
        int req, rsp; // the semaphores' values afterwards
    } steps[] = {
        {"3", "sem_post(pReqSem), ", 1, 0},
        {"1", "sem_wait(pReqSem), ", 0, 0},
        {"4", "sem_post(pRspSem), ", 0, 1},
        {"2", "sem_wait(pRspSem), ", 0, 0},
    };
    for (const auto &c : steps) {
        const std::string out = TestLine({"TEST", "bindlinktest", c.step}).out;
        // The line, 8 lowercase hex digits, CRLF, then "DONE!" and CRLF: 8 + 2 + 7 characters
        // after the line.
        ASSERT_EQ(out.size(), std::string(c.line).size() + 8 + 2 + 7) << out;
        EXPECT_EQ(out.substr(0, std::string(c.line).size()), c.line) << out;
        // The first character that is not hex, past the line, is the CR at size - 9, so exactly
        // the 8 digits sit between.
        EXPECT_EQ(out.find_first_not_of("0123456789abcdef", std::string(c.line).size()), out.size() - 9) << out;
        EXPECT_EQ(out.substr(out.size() - 9), "\r\nDONE!\r\n") << out;
        EXPECT_EQ(value(other->pReqSem), c.req) << c.step;
        EXPECT_EQ(value(other->pRspSem), c.rsp) << c.step;
    }
    // The other client takes the request side and puts opcode 77 in the shared block, so TEST
    // cannot acquire it.
    ASSERT_EQ(BindlinkAcquireRequest(other), 0);
    other->pShm->dwOpcode = 77;
    // TEST prints the acquire failure and the refusal.
    EXPECT_EQ(TestLine({"TEST", "bindlinktest"}).out, std::string("BindlinkAcquireRequest Failed\r\n") + kRefusal);
    // DEBUG hands a word that is a command to the command line and answers what the command answered: here a failure.
    const Reply maps = RunLine(CliCmdDEBUG, {"DEBUG", "iSCSIShowMaps"});
    EXPECT_EQ(maps.out, "Unable to fetch target report\r\n");
    // The command's own failure text and its -1 come back through DEBUG unchanged.
    EXPECT_EQ(maps.result, -1);
    // The other client's opcode is untouched, so nothing was written into the shared request.
    EXPECT_EQ(other->pShm->dwOpcode, 77u);
    // The request is completed and the handle released so the channel is free again.
    BindlinkCompleteRequest(other);
    BindlinkRelease(other);
}

} // namespace
