// The configuration-file reader on a command list of its own (inside a unit, as a stopped run writes its event):
// the validators of each form of line, the second dispatcher over split lines, and the reader record whose
// executors run each line.
#include "capture.h"
#include "console/oemcfgff.h"
#include "engine/cli.h"
#include "journalkit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using cmdpost::testing::Captured;
using cmdpost::testing::MakeSession;

std::string g_ran;   // the words each handler was given, one run per line
int g_iResult = 0;   // what the handlers answer

std::string Join(int argc, char **argv)
{
    std::string s;
    for (int i = 0; i < argc; ++i)
        s += (i ? " " : "") + std::string(argv[i]);
    return s;
}

int Do(int argc, char **argv, const char *, PCLIDATA)
{
    g_ran += Join(argc, argv) + "\n";
    return g_iResult;
}

void Get(int argc, char **argv, const char *, PCLIDATA)
{
    g_ran += "get " + Join(argc, argv) + "\n";
}

// Accepts any words but "bad".
int Check(int argc, char **argv, PCLIDATA)
{
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "bad") == 0)
            return 0;
    }
    return 1;
}

constexpr DWORD kAllowed = OemConfigAllowed;
CLI_CMD_TBL g_a{Do, Check, Check, Get, kAllowed, "Alpha", nullptr, "", "", "alpha help", 1};
CLI_CMD_TBL g_b{Do, Check, Check, Get, 0, "Beta", nullptr, "", "", "beta help", 2};
CLI_CMD_TBL g_c{Do, Check, nullptr, nullptr, ImmediateCmd | kAllowed, "Gamma", nullptr, "", "", "gamma help", 3};
CLI_CMD_TBL g_c2{Do, Check, nullptr, nullptr, ImmediateCmd, "Delta", nullptr, "", "", "delta help", 4};
CLI_CMD_TBL g_d{Do, nullptr, nullptr, Get, kAllowed, "Plain", nullptr, "", "", "plain help", 5};
CLI_CMD_TBL g_e{nullptr, nullptr, nullptr, nullptr, kAllowed, "Empty", nullptr, "", "", "empty help", 6};
CLI_CMD_TBL g_oem{Do, Check, nullptr, nullptr, kAllowed, "oempassd", nullptr, "", "", "oem help", 7};
PCLI_CMD_TBL g_list[] = {&g_a, &g_b, &g_c, &g_c2, &g_d, &g_e, &g_oem, nullptr};

class OemCfgFF : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_saved = ppCLICmd;
        ppCLICmd = g_list;
        s = MakeSession();
        g_ran.clear();
        g_iResult = 0;
        ocffsState = 0;
    }
    void TearDown() override { ppCLICmd = m_saved; }
    CLIDATA s{};
    PPCLI_CMD_TBL m_saved = nullptr;
};

struct Words {
    std::vector<std::string> words;
    std::vector<char *> argv;
    explicit Words(std::vector<std::string> w) : words(std::move(w))
    {
        for (std::string &x : words)
            argv.push_back(x.data());
        argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
};

// Each validator on each kind of record: -1 no (such) command, -2 refused words, 0 may run.
TEST_F(OemCfgFF, ValidatorTable)
{
    const struct {
        const char *name;
        PCLI_CMD_TBL pCmd;
        std::vector<std::string> words;
        int set, get, immed, oemSet, oemGet, oemImmed;
    } cases[] = {
        {"no_record", nullptr, {"set", "x", "y"}, -1, -1, -1, -1, -1, -1},
        {"three_words", &g_a, {"set", "Alpha", "x"}, 0, 0, -1, 0, -1, -1},
        // Two words are too few for a command with a validator, even one that would accept them.
        {"two_words", &g_a, {"set", "Alpha"}, -2, -2, -1, -2, -1, -1},
        {"refused_word", &g_a, {"set", "Alpha", "bad"}, -2, -2, -1, -2, -1, -1},
        {"not_allowed_in_files", &g_b, {"set", "Beta", "x"}, 0, 0, -1, -1, -1, -1},
        {"not_allowed_refused_word", &g_b, {"set", "Beta", "bad"}, -2, -2, -1, -1, -1, -1},
        {"no_validators", &g_d, {"set", "Plain"}, 0, 0, -1, 0, -1, -1},
        {"no_handlers", &g_e, {"set", "Empty", "x"}, -2, -2, -1, -2, -1, -1},
        {"immediate", &g_c, {"Gamma"}, -2, -2, 0, -2, -1, 0},
        {"immediate_refused_word", &g_c, {"Gamma", "bad"}, -2, -2, -2, -2, -1, -2},
        {"immediate_not_allowed", &g_c2, {"Delta"}, -2, -2, 0, -1, -1, -1},
    };
    for (const auto &c : cases) {
        Words w(c.words);
        char **argv = w.argv.data();
        EXPECT_EQ(CLIValidateSetCmd(c.pCmd, w.argc(), argv, &s), c.set) << c.name;
        EXPECT_EQ(CLIValidateGetCmd(c.pCmd, w.argc(), argv, &s), c.get) << c.name;
        EXPECT_EQ(CLIValidateImmedCmd(c.pCmd, w.argc(), argv, &s), c.immed) << c.name;
        EXPECT_EQ(OemCfgFFValidateSetCmd(c.pCmd, w.argc(), argv, &s), c.oemSet) << c.name;
        EXPECT_EQ(OemCfgFFValidateGetCmd(c.pCmd, w.argc(), argv, &s), c.oemGet) << c.name;
        EXPECT_EQ(OemCfgFFValidateImmedCmd(c.pCmd, w.argc(), argv, &s), c.oemImmed) << c.name;
    }
    EXPECT_EQ(g_ran, "") << "validating runs no handler";
}

const std::string kInvalid = "ERROR  Invalid Command. Type 'Help' for command list. \r\n";
const std::string kNotProcessed = "\r\nERROR Command Not Processed\r\n";
std::string UsageOf(const char *pcLine)
{
    return std::string("\r\nERROR  Wrong/Missing Parameters\r\nUsage:\r\n") + pcLine;
}

TEST_F(OemCfgFF, SplitLineDispatcherTable)
{
    const struct {
        const char *name;
        std::vector<std::string> words;
        int failing; // the handler answers this
        int status;
        std::string out, ran;
    } cases[] = {
        {"set", {"set", "Alpha", "x"}, 0, 0, "", "Alpha x\n"},
        {"short_set_word", {"s", "alpha", "x", "y"}, 0, 0, "", "alpha x y\n"},
        {"failing_handler", {"set", "Alpha", "x"}, -1, 0, kNotProcessed, "Alpha x\n"},
        {"not_allowed", {"set", "Beta", "x"}, 0, -1, kInvalid, ""},
        {"refused_words", {"set", "Alpha"}, 0, -2, UsageOf("[set] Alpha alpha help\r\n"), ""},
        {"get", {"get", "Alpha"}, 0, -1, kInvalid, ""},
        {"immediate", {"Gamma", "x"}, 0, 0, "", "Gamma x\n"},
        {"immediate_refused", {"Gamma", "bad"}, 0, -2, UsageOf("Gamma gamma help (immediate)\r\n"), ""},
        {"immediate_not_allowed", {"Delta"}, 0, -1, kInvalid, ""},
        {"unknown", {"Frobnicate"}, 0, -1, kInvalid, ""},
        {"set_without_name", {"set"}, 0, -1, kInvalid, ""},
        // Public names are not replaced here: the line names no command of the list.
        {"public_name", {"set", "password", "x"}, 0, -1, kInvalid, ""},
        {"no_words", {}, 0, 0, "", ""},
    };
    OEMCFF reader{nullptr, &s, OemCfgFFExecuteSetCmd, OemCfgFFExecuteGetCmd, OemCfgFFExecuteImmedCmd};
    for (const auto &c : cases) {
        Words w(c.words);
        g_ran.clear();
        g_iResult = c.failing;
        Captured().clear();
        EXPECT_EQ(OemCfgFFProcessCmdLine(&reader, w.argc(), w.argv.data()), c.status) << c.name;
        EXPECT_EQ(Captured(), c.out) << c.name;
        EXPECT_EQ(g_ran, c.ran) << c.name;
    }
}

// The reader calls its record's executor of each line's form, with the record the line names, while the run is
// marked as running.
struct Call {
    std::string form, cmd, words;
    int state;
    bool operator==(const Call &) const = default;
};
std::vector<Call> g_calls;
int g_iAnswer = 0;

int Record(const char *pcForm, PCLI_CMD_TBL pCmd, int argc, char **argv)
{
    g_calls.push_back({pcForm, pCmd ? pCmd->pcCmdName : "-", Join(argc, argv), ocffsState});
    return g_iAnswer;
}
int SetRec(PCLI_CMD_TBL p, int argc, char **argv, POEMCFF) { return Record("set", p, argc, argv); }
int GetRec(PCLI_CMD_TBL p, int argc, char **argv, POEMCFF) { return Record("get", p, argc, argv); }
int ImmedRec(PCLI_CMD_TBL p, int argc, char **argv, POEMCFF) { return Record("immed", p, argc, argv); }

TEST_F(OemCfgFF, ReaderRunsEachLineThroughItsExecutors)
{
    std::string file = "header line\nset Alpha 1\n\n  \ns PASSWORD secret\nget Beta\ng alpha\nGamma now\nset\n"
                       "Nothing here\n";
    FILE *in = fmemopen(file.data(), file.size(), "r");
    ASSERT_NE(in, nullptr);
    OEMCFF reader{in, &s, SetRec, GetRec, ImmedRec};
    g_calls.clear();
    g_iAnswer = 0;
    Captured().clear();
    EXPECT_EQ(OemCfgFFRun(&reader), 1);
    std::fclose(in);
    const std::vector<Call> want = {
        {"set", "Alpha", "set Alpha 1", 1},
        {"set", "oempassd", "s oempassd secret", 1}, // the public name runs the OEM variant
        {"get", "Beta", "get Beta", 1},
        {"get", "Alpha", "g alpha", 1},
        {"immed", "Gamma", "Gamma now", 1},
        {"set", "-", "set", 1},
        {"immed", "-", "Nothing here", 1},
    };
    EXPECT_EQ(g_calls.size(), want.size());
    for (size_t i = 0; i < want.size() && i < g_calls.size(); ++i) {
        EXPECT_EQ(g_calls[i].form + " " + g_calls[i].cmd + " [" + g_calls[i].words + "] " +
                      std::to_string(g_calls[i].state),
                  want[i].form + " " + want[i].cmd + " [" + want[i].words + "] " + std::to_string(want[i].state));
    }
    EXPECT_EQ(ocffsState, 0) << "the run has stopped";
    const std::string sep = "\r\n******************************\r\n\r\n";
    std::string seps;
    for (int i = 0; i < 11; ++i) // after the header, then after each of the ten reads (the last finds the end)
        seps += sep;
    EXPECT_EQ(Captured(), seps);
}

// A refused line stops the run at once; its status is the executor's.
TEST_F(OemCfgFF, RefusedLineStopsTheRun)
{
    for (int answer : {-1, -2}) {
        std::string file = "header\nset Alpha 1\nset Alpha 2\n";
        FILE *in = fmemopen(file.data(), file.size(), "r");
        ASSERT_NE(in, nullptr);
        OEMCFF reader{in, &s, SetRec, GetRec, ImmedRec};
        g_calls.clear();
        g_iAnswer = answer;
        EXPECT_EQ(OemCfgFFRun(&reader), 0) << answer;
        std::fclose(in);
        EXPECT_EQ(g_calls.size(), 1u) << answer;
        EXPECT_EQ(ocffsState, 0);
    }
    LogMgrRelease(s.pLMHandle); // the event about the stop took it
}

} // namespace
