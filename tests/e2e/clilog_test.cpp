// The command log in a unit: a burst of logged commands from many direct runs of cmdpost at once keeps
// /var/log/sysrec/clicmd.log within its bound (1 MiB), the full log moving into /var/log/sysrec/archive as
// clicmd.log.1 with the older copies shifted and the oldest of three dropped; DumpCliLog and ClearCliLog after a move.
#include "progutil.h"
#include "simunit.h"
#include "waitfor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kg::test::ReadFile;
using kg::test::WriteFile;
using namespace std::chrono_literals;

constexpr const char *kCmdpost = "/home/admin/apps/cmdpost.elf";
constexpr const char *kLog = "/var/log/sysrec/clicmd.log";
constexpr const char *kArchive = "/var/log/sysrec/archive";
constexpr size_t kBound = 1 << 20;

std::string Copy(int n)
{
    return std::string(kArchive) + "/clicmd.log." + std::to_string(n);
}

bool Exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

off_t Size(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Lines of the form the log writes, of `count` bytes at most in all (each "...Cmd:[set old N]\r\n").
std::string OldLines(size_t most)
{
    std::string text;
    for (int n = 0;; ++n) {
        const std::string line = "Mon Dec 14 10:00:00 2026 PID:1 TTY:ttyS0 Cmd:[set old " + std::to_string(n) + "]\r\n";
        if (text.size() + line.size() > most)
            return text;
        text += line;
    }
}

// A log just under its bound and three older copies.
void Prefill(const std::string &log)
{
    ASSERT_EQ(mkdir(kArchive, 0755), 0);
    WriteFile(kLog, log);
    WriteFile(Copy(1), "copy one\r\n");
    WriteFile(Copy(2), "copy two\r\n");
    WriteFile(Copy(3), "copy three\r\n");
}

// Direct runs of cmdpost, all started before any is waited for; each must end with status 0 within the limit.
void RunAtOnce(const std::vector<std::vector<std::string>> &runs)
{
    std::map<pid_t, int> status;
    for (const auto &args : runs) {
        std::vector<std::string> argv = {kCmdpost};
        argv.insert(argv.end(), args.begin(), args.end());
        const pid_t pid = kg::ProgStart(argv, true);
        ASSERT_GT(pid, 0);
        status[pid] = -1;
    }
    size_t ended = 0;
    ASSERT_TRUE(kg::test::WaitFor(300s, [&] {
        for (auto &[pid, st] : status) {
            int raw = 0;
            if (st == -1 && waitpid(pid, &raw, WNOHANG) == pid) {
                st = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
                ++ended;
            }
        }
        return ended == status.size();
    })) << ended << " of " << status.size() << " runs ended";
    for (const auto &[pid, st] : status)
        EXPECT_EQ(st, 0) << "run " << pid;
}

// Texts compared without printing a megabyte: their sizes and where they first differ.
::testing::AssertionResult Same(const std::string &got, const std::string &want)
{
    if (got == want)
        return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        ++at;
    return ::testing::AssertionFailure() << got.size() << " bytes where " << want.size() << " were expected; first "
                                         << "difference at " << at << ": \"" << got.substr(at, 60) << "\" against \""
                                         << want.substr(at, 60) << "\"";
}

std::vector<std::string> SplitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class CommandLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(chdir("/home/admin/apps"), 0);
        ASSERT_TRUE(kg::ProgRun({"/usr/libexec/kgsim/nvrdbcheck"}).Ok());
    }
};

// 32 runs at once, each of six set commands of some 560 characters (two lines each: the command and its result):
// 230 KB of lines into a log 40 KB under its bound. The log never passes the bound; the full one is the newest copy,
// the older copies move up, the oldest is dropped; every line of the burst is there, whole, once.
TEST_F(CommandLog, BurstOfCommandsStaysWithinTheBound)
{
    const std::string old = OldLines(kBound - 40000);
    Prefill(old);
    constexpr int kRuns = 32;
    constexpr int kCommands = 6;
    std::vector<std::vector<std::string>> runs;
    for (int r = 0; r < kRuns; ++r) {
        std::vector<std::string> args;
        for (int c = 0; c < kCommands; ++c)
            args.insert(args.end(), {"-n", "set;burst" + std::to_string(r) + "x" + std::to_string(c) + ";" +
                                                std::string(520, 'p')});
        runs.push_back(args);
    }
    RunAtOnce(runs);

    EXPECT_LE(Size(kLog), static_cast<off_t>(kBound));
    EXPECT_LE(Size(Copy(1)), static_cast<off_t>(kBound));
    const std::string newest = ReadFile(Copy(1));
    ASSERT_TRUE(Same(newest.substr(0, old.size()), old)) << "the full log is the newest copy";
    EXPECT_EQ(ReadFile(Copy(2)), "copy one\r\n");
    EXPECT_EQ(ReadFile(Copy(3)), "copy two\r\n");
    EXPECT_FALSE(Exists(Copy(4))) << "only three copies are kept";

    const std::regex command(R"(\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4} PID:\d+ TTY:.* Cmd:\[set (burst\d+x\d) p{520}\]\r)");
    const std::regex result(R"(\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4} PID:\d+ - DoCmd, not Enabled\r)");
    std::map<std::string, int> seen;
    int results = 0;
    for (const std::string &line : SplitLines(newest.substr(old.size()) + ReadFile(kLog))) {
        std::smatch m;
        if (std::regex_match(line, m, command))
            ++seen[m[1]];
        else if (std::regex_match(line, result))
            ++results;
        else
            ADD_FAILURE() << "not a whole line of the burst: " << line.substr(0, 120);
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kRuns * kCommands));
    for (const auto &[name, count] : seen)
        EXPECT_EQ(count, 1) << name;
    EXPECT_EQ(results, kRuns * kCommands);
}

// After a move: DumpCliLog shows the log as it now is (the lines since the move, not the copies), and ClearCliLog
// removes the log and every copy.
TEST_F(CommandLog, DumpAndClearAfterAMove)
{
    const std::string old = OldLines(kBound - 100);
    Prefill(old);
    ASSERT_EQ(kg::ProgRun({kCmdpost, "-n", "set;nosuch;" + std::string(200, 'q')}).iStatus, 0);
    ASSERT_TRUE(Same(ReadFile(Copy(1)), old)) << "the log was moved";
    const std::string log = ReadFile(kLog);
    const auto lines = SplitLines(log);
    ASSERT_EQ(lines.size(), 2u) << log.substr(0, 300);
    EXPECT_NE(lines[0].find(" Cmd:[set nosuch " + std::string(200, 'q') + "]\r"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" - DoCmd, not Enabled\r"), std::string::npos) << lines[1];

    const kg::ProgResult dump = kg::ProgRun({kCmdpost, "-n", "DumpCliLog"}, {}, true);
    EXPECT_EQ(dump.iStatus, 0);
    EXPECT_TRUE(Same(dump.out, log));

    const kg::ProgResult clear = kg::ProgRun({kCmdpost, "-n", "ClearCliLog"}, {}, true);
    EXPECT_EQ(clear.iStatus, 0);
    EXPECT_EQ(clear.out, "");
    for (const std::string &path : {std::string(kLog), Copy(1), Copy(2), Copy(3)})
        EXPECT_FALSE(Exists(path)) << path;
    EXPECT_TRUE(Exists(kArchive));
}

} // namespace
