// The dispatcher on a small synthetic command table (inside a unit: it writes the audit log).
#include "capture.h"
#include "engine/cli.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using cmdpost::testing::Captured;
using cmdpost::testing::MakeSession;

// One recorded handler invocation: which handler ran and a copy of the words it received, the
// command name first.
struct Call {
    std::string what;
    std::vector<std::string> argv;
};
// Each table case clears this before dispatch and compares it, rendered by Describe, with the
// case's expected calls.
std::vector<Call> g_calls;
std::vector<DWORD> g_running; // dwNumCommandRunning as each handler saw it
// The value Do returns; each test sets it before dispatching and puts it back to 0 afterwards.
int g_result = 0;

// The set handler of every record that has one; its return is what CLIProcessCmdLine passes back,
// so "s Plain v1" with handlerResult 7 yields 7.
int Do(int argc, char **argv, const char *, PCLIDATA pThis)
{
    g_calls.push_back({"do", std::vector<std::string>(argv, argv + argc)});
    g_running.push_back(pThis->dwNumCommandRunning);
    return g_result;
}
// The get handler returns nothing, so a get line's result comes from the dispatcher alone: "get
// Plain" yields 0 even while g_result is -1.
void Get(int argc, char **argv, const char *, PCLIDATA pThis)
{
    g_calls.push_back({"get", std::vector<std::string>(argv, argv + argc)});
    g_running.push_back(pThis->dwNumCommandRunning);
}
// Accepts exactly the name plus one value: "set Plain v1" passes, while "set Plain" and "set Plain
// a b" get the usage text.
int OneArg(int argc, char **, PCLIDATA)
{
    return argc == 2;
}
// The text goes through "%s", so its percent signs stay literal; the cases expect it printed
// verbatim in place of the usage.
int RefuseWithText(int, char **, PCLIDATA pThis)
{
    CLISetLastError(pThis, "%s", "ERROR  Bad value %s %n %d\r\n");
    return 0;
}
// Refuses without setting a last error, so the dispatcher falls back to printing the usage.
int RefuseSilently(int, char **, PCLIDATA)
{
    return 0;
}

// Positional fields: set handler, set validator, a third validator (the one "get Texty" is refused
// by), get handler, flags, name, usage for set, usage for get, help and identifier.
CLI_CMD_TBL Plain = {Do, OneArg, nullptr, Get, 0, "Plain", "k", "[v]", "[g]", "help", 100};
CLI_CMD_TBL NoValidator = {Do, nullptr, nullptr, nullptr, 0, "Loose", nullptr, "[x]", "", "", 101};
CLI_CMD_TBL Oem = {Do, nullptr, nullptr, nullptr, SetOemOnly, "OemOnly", nullptr, "", "", "", 102};
CLI_CMD_TBL Debug = {Do, nullptr, nullptr, Get, DebugAccessCmd, "Eng", nullptr, "", "", "", 103};
CLI_CMD_TBL InBand = {Do, nullptr, nullptr, Get, InBandCmd, "Band", nullptr, "", "", "", 104};
CLI_CMD_TBL Crit = {Do, nullptr, nullptr, nullptr, DisableOnError, "Crit", nullptr, "", "", "", 105};
CLI_CMD_TBL Texty = {Do, RefuseWithText, RefuseWithText, Get, 0, "Texty", nullptr, "[t]", "", "", 106};
CLI_CMD_TBL Silent = {Do, RefuseSilently, nullptr, nullptr, ImmediateCmd, "Quiet", nullptr, "<q>", "", "", 107};
CLI_CMD_TBL ImmRo = {Do, nullptr, nullptr, nullptr, ImmediateCmd | ImmediateROAllowed, "Show", nullptr, "", "", "",
    108};
CLI_CMD_TBL ImmRoVal = {Do, OneArg, nullptr, nullptr, ImmediateCmd | ImmediateROAllowed, "Look", nullptr, "", "",
    "", 109};
CLI_CMD_TBL ImmRw = {Do, nullptr, nullptr, nullptr, ImmediateCmd | DisableOnError, "Act", nullptr, "", "", "", 110};
// Has no set handler, so "set Reading 1" is refused with a usage holding only the get line.
CLI_CMD_TBL ReadOnly = {nullptr, nullptr, nullptr, Get, 0, "Reading", nullptr, "", "[r]", "", 111};
// NullCmd hides the record: "set Off" is an invalid command and CLIGetEnabledCmd for 112 gives 0.
CLI_CMD_TBL Disabled = {Do, nullptr, nullptr, nullptr, NullCmd, "Off", nullptr, "", "", "", 112};
// The identifier CLI_NUMBER_OF_COMMANDS marks the end of the list for every walk.
CLI_CMD_TBL End = {nullptr, nullptr, nullptr, nullptr, NoReservation, nullptr, nullptr, nullptr, nullptr, nullptr,
    CLI_NUMBER_OF_COMMANDS};
PCLI_CMD_TBL g_list[] = {&Plain, &NoValidator, &Oem, &Debug, &InBand, &Crit, &Texty, &Silent, &ImmRo, &ImmRoVal,
    &ImmRw, &ReadOnly, &Disabled, &End, &Plain};

constexpr const char *kInvalid = "ERROR  Invalid Command. Type 'Help' for command list. \r\n";
constexpr const char *kDenied = "ERROR  Access Denied.\r\n";
constexpr const char *kPlainUsage = "\r\nERROR  Wrong/Missing Parameters\r\nUsage:\r\nget Plain [g]\r\nset Plain [v]\r\n\r\n";

// access holds the session's bits, crit is written to iCritError, handlerResult to g_result, and
// expect is CLIProcessCmdLine's result.
struct Case {
    const char *line;
    DWORD access;
    int crit;
    int handlerResult;
    int expect;
    std::string out;
    std::vector<std::string> calls; // "do a b" / "get a"
};

// Renders a call as "do a b", the form Case::calls uses.
std::string Describe(const Call &c)
{
    std::string s = c.what;
    for (const std::string &a : c.argv)
        s += " " + a;
    return s;
}

constexpr DWORD RW = CLI_ACCESS_READ | CLI_ACCESS_WRITE;

class DispatchTable : public ::testing::TestWithParam<Case> {};

TEST_P(DispatchTable, Line)
{
    const Case &c = GetParam();
    // Every test installs the synthetic list itself, since ppCLICmd and iCritError are shared
    // globals.
    ppCLICmd = g_list;
    iCritError = c.crit;
    g_result = c.handlerResult;
    g_calls.clear();
    CLIDATA s = MakeSession(c.access);
    std::string line = c.line;
    char *argv[CLI_MAX_ARGS] = {};
    int argc = 0;
    // The line must parse before dispatch; a failure here stops the case instead of testing a
    // half-filled argv.
    ASSERT_EQ(CLIParseCmdLine(line.data(), &argc, argv, &s), 0);
    EXPECT_EQ(CLIProcessCmdLine(argc, argv, &s), c.expect) << c.line;
    EXPECT_EQ(Captured(), c.out) << c.line;
    std::vector<std::string> calls;
    for (const Call &call : g_calls)
        calls.push_back(Describe(call));
    EXPECT_EQ(calls, c.calls) << c.line;
    // The running count must be back to 0 after every line, refused ones included.
    EXPECT_EQ(s.dwNumCommandRunning, 0u);
    // Cleared so a critical-error case does not leak into the next test.
    iCritError = 0;
}

INSTANTIATE_TEST_SUITE_P(Lines, DispatchTable, ::testing::Values(
    // not found
    Case{"set", RW, 0, 0, 0, kInvalid, {}},
    Case{"get", RW, 0, 0, 0, kInvalid, {}},
    Case{"nosuch", RW, 0, 0, 0, kInvalid, {}},
    Case{"set nosuch 1", RW, 0, 0, 0, kInvalid, {}},
    Case{"Pla", RW, 0, 0, 0, kInvalid, {}},
    Case{"set Off", RW, 0, 0, 0, kInvalid, {}},
    // forms and handler calls; names match in any case
    Case{"SET plain v1", RW, 0, 0, 0, "", {"do plain v1"}},
    Case{"s Plain v1", RW, 0, 7, 7, "", {"do Plain v1"}},
    Case{"set Plain v1", RW, 0, -1, -1, "", {"do Plain v1"}},
    Case{"g Plain x", RW, 0, 0, 0, "", {"get Plain x"}},
    Case{"Plain x", RW, 0, 0, 0, "", {"get Plain x"}},
    Case{"set Loose", RW, 0, 0, 0, "", {"do Loose"}},
    Case{"show a", CLI_ACCESS_READ, 0, 3, 3, "", {"do show a"}},
    Case{"get Look a", CLI_ACCESS_READ, 0, 0, 0, "", {"do Look a"}},
    Case{"set Reading 1", RW, 0, 0, 0, "\r\nERROR  Wrong/Missing Parameters\r\nUsage:\r\nget Reading [r]\r\n\r\n", {}},
    // validation, with and without a last error
    Case{"set Plain", RW, 0, 0, 0, kPlainUsage, {}},
    Case{"set Plain a b", RW, 0, 0, 0, kPlainUsage, {}},
    Case{"set Texty a", RW, 0, 0, 0, "ERROR  Bad value %s %n %d\r\n", {}},
    Case{"get Texty", RW, 0, 0, 0, "ERROR  Bad value %s %n %d\r\n", {}},
    Case{"Quiet", RW, 0, 0, 0, "\r\nERROR  Wrong/Missing Parameters\r\nUsage:\r\nQuiet <q>\r\n\r\n", {}},
    // access
    Case{"set Plain v", CLI_ACCESS_READ, 0, 0, 0, kDenied, {}},
    Case{"get Plain", CLI_ACCESS_WRITE, 0, 0, 0, kDenied, {}},
    Case{"act", CLI_ACCESS_READ, 0, 0, 0, kDenied, {}},
    Case{"set OemOnly", RW, 0, 0, 0, kDenied, {}},
    Case{"set OemOnly", RW | CLI_ACCESS_OEM, 0, 0, 0, "", {"do OemOnly"}},
    Case{"set Eng", RW, 0, 0, 0, kDenied, {}},
    Case{"get Eng", RW | CLI_ACCESS_DEBUG, 0, 0, 0, "", {"get Eng"}},
    // in-band sessions run only in-band commands, and their refusal is a failed line
    Case{"set Plain v", RW | CLI_ACCESS_INBAND, 0, 0, -1, "ERROR Unsupported In-Band Command\r\n", {}},
    Case{"get Plain", RW | CLI_ACCESS_INBAND, 0, 0, -1, "ERROR Unsupported In-Band Command\r\n", {}},
    Case{"show", RW | CLI_ACCESS_INBAND, 0, 0, -1, "ERROR Unsupported In-Band Command\r\n", {}},
    Case{"set Band", RW | CLI_ACCESS_INBAND, 0, 0, 0, "", {"do Band"}},
    // critical-error refusal, lifted by engineering access
    Case{"set Crit", RW, 1, 0, 0, "ERROR  This command is disabled during a critical system error.\r\n", {}},
    Case{"act", RW, 1, 0, 0, "ERROR  This command is disabled during a critical system error.\r\n", {}},
    Case{"set Crit", RW | CLI_ACCESS_DEBUG, 1, 0, 0, "", {"do Crit"}},
    Case{"set Plain v", RW, 1, 0, 0, "", {"do Plain v"}}),
    [](const ::testing::TestParamInfo<Case> &info) {
        // The index prefix keeps names unique, since "act" and "set OemOnly" occur twice; other
        // characters become '_', so case 20 is named "20_set_Plain_v".
        std::string name = std::to_string(info.index) + "_";
        for (const char *p = info.param.line; *p; ++p)
            name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(Dispatch, ListWalkStopsAtTheEndRecord)
{
    ppCLICmd = g_list;
    CLIDATA s = MakeSession();
    // g_list holds Plain again after the end record; a look-up by identifier must not reach it.
    EXPECT_EQ(CLICmdGetName(ppCLICmd, 100), std::string("Plain"));
    // "off" is Disabled's name in another case; a NullCmd record is not found.
    EXPECT_EQ(CLICmdLookup(ppCLICmd, "off", &s), nullptr);
    EXPECT_EQ(CLIGetEnabledCmd(ppCLICmd, 112), 0);
    // An identifier absent from the list gives no flags.
    EXPECT_EQ(CLICmdGetFlags(ppCLICmd, 999), 0u);
}

// The running-command count is 1 while a handler runs, whichever path ran it and whatever it answered, and 0 after;
// a decrement never takes it below 0.
TEST(Dispatch, OneCommandRunningWhileAHandlerRuns)
{
    ppCLICmd = g_list;
    CLIDATA s = MakeSession();
    g_running.clear();
    // Three lines under two handler results give six handler calls, each of which must see a count
    // of 1.
    for (int result : {0, -1}) {
        g_result = result;
        for (const char *text : {"set Plain v1", "get Plain", "show"}) {
            std::string line = text;
            char *argv[CLI_MAX_ARGS] = {};
            int argc = 0;
            ASSERT_EQ(CLIParseCmdLine(line.data(), &argc, argv, &s), 0);
            // Only the set and show lines run Do, so only they return g_result.
            EXPECT_EQ(CLIProcessCmdLine(argc, argv, &s), std::string(text) == "get Plain" ? 0 : result) << text;
            EXPECT_EQ(s.dwNumCommandRunning, 0u) << text;
        }
    }
    g_result = 0;
    EXPECT_EQ(g_running, std::vector<DWORD>(6, 1u));
    CLIDecNumCommandRunning(&s);
    EXPECT_EQ(s.dwNumCommandRunning, 0u);
    CLIIncNumCommandRunning(&s);
    EXPECT_EQ(s.dwNumCommandRunning, 1u);
}

std::vector<std::string> AuditLines()
{
    // Each line of the audit log, without its final LF.
    std::ifstream in("/var/log/sysrec/clicmd.log");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l.substr(l.find(" PID:") == std::string::npos ? 0 : l.find(' ', l.find(" PID:") + 1) + 1));
    return lines;
}

// The dispatcher's result is ignored; only the log is checked.
void RunLine(const char *text, PCLIDATA s)
{
    std::string line = text;
    char *argv[CLI_MAX_ARGS] = {};
    int argc = 0;
    ASSERT_EQ(CLIParseCmdLine(line.data(), &argc, argv, s), 0);
    CLIProcessCmdLine(argc, argv, s);
}

TEST(Dispatch, AuditLogMasksSecretsAndSkipsReadsOfDirectRuns)
{
    ppCLICmd = g_list;
    g_result = 0;
    CLIDATA inter = MakeSession();
    RunLine("set Plain v1", &inter);
    // Logged as " (password)" even though Loose has nothing to do with passwords, because its
    // value contains the word.
    RunLine("set Loose MyPassWord1", &inter);
    // Absent from this list, so after the masked line the log says "- DoCmd, not Enabled".
    RunLine("set iscsichap 2 in iqn.x user1 secret123456", &inter);
    // The commands that take a password under a name without the word.
    RunLine("set OemPassd Oem1secret", &inter);
    RunLine("set oemropassd Ro1secret", &inter);
    RunLine("UserAccess admin Ua1secret", &inter);
    // An unknown command is logged as typed, followed by "- Printing Help Text".
    RunLine("nosuch", &inter);
    // In a non-interactive session the get and the unknown command leave no audit lines, so only
    // "set Loose 5" appears.
    CLIDATA direct = MakeSession(RW, CLI_FLAG_NONINTERACTIVE);
    RunLine("get Plain x", &direct);
    RunLine("nosuch", &direct);
    RunLine("set Loose 5", &direct);
    // The interactive session's type string, which every expected command line starts with.
    const std::string tty = CliGetSessionTypeStr(&inter);
    const std::vector<std::string> want = {
        "TTY:" + tty + " Cmd:[set Plain v1]", "+ DoCmd Successful",
        "TTY:" + tty + " Cmd: (password)", "+ DoCmd Successful",
        "TTY:" + tty + " Cmd: (password)", "- DoCmd, not Enabled",
        "TTY:" + tty + " Cmd: (password)", "- DoCmd, not Enabled",
        "TTY:" + tty + " Cmd: (password)", "- DoCmd, not Enabled",
        "TTY:" + tty + " Cmd: (password)", "- Printing Help Text",
        "TTY:" + tty + " Cmd:[nosuch]", "- Printing Help Text",
        "TTY:" + tty + " Cmd:[set Loose 5]", "+ DoCmd Successful"};
    std::vector<std::string> withEnds;
    for (const std::string &w : want)
        withEnds.push_back(w + "\r"); // each line ends CR LF
    EXPECT_EQ(AuditLines(), withEnds);
}

} // namespace
