// The logs of /var/log/sysrec in a unit: a burst of logged commands from many direct runs of cmdpost at once keeps
// the command log clicmd.log and the debug logs cmdpost.log and cfgvault.log each within its bound (1 MiB), the full
// log moving into /var/log/sysrec/archive as <log>.1 with the older copies shifted and the oldest of three dropped;
// DumpCliLog and ClearCliLog after a move, and ClearCliLog during a burst.
#include "progutil.h"
#include "simunit.h"
#include "waitfor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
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

std::string Copy(int n, const std::string &name = "clicmd.log")
{
    return std::string(kArchive) + "/" + name + "." + std::to_string(n);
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

// Lines of the form the command log writes, of `count` bytes at most in all (each "...Cmd:[set old N]\r\n"); with
// `debug` a debug log's ("... cmdpost[3][1]: old N\r\n").
std::string OldLines(size_t most, bool debug = false)
{
    std::string text;
    for (int n = 0;; ++n) {
        const std::string line = "Mon Dec 14 10:00:00 2026 " +
                                 std::string(debug ? "cmdpost[3][1]: old " : "PID:1 TTY:ttyS0 Cmd:[set old ") +
                                 std::to_string(n) + (debug ? "\r\n" : "]\r\n");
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

// Direct runs of cmdpost started at once, each with its status (-1 while it runs).
using Runs = std::map<pid_t, int>;

Runs StartAll(const std::vector<std::vector<std::string>> &runs)
{
    Runs status;
    for (const auto &args : runs) {
        std::vector<std::string> argv = {kCmdpost};
        argv.insert(argv.end(), args.begin(), args.end());
        const pid_t pid = kg::ProgStart(argv, true);
        EXPECT_GT(pid, 0);
        if (pid > 0)
            status[pid] = -1;
    }
    return status;
}

// Takes the status of the runs that have ended; true when all have.
bool Reap(Runs &runs)
{
    bool bAll = true;
    for (auto &[pid, st] : runs) {
        int raw = 0;
        if (st == -1 && waitpid(pid, &raw, WNOHANG) == pid)
            st = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
        bAll = bAll && st != -1;
    }
    return bAll;
}

// Each run must end with status 0 within the limit.
void EndAll(Runs &runs)
{
    ASSERT_TRUE(kg::test::WaitFor(300s, [&] { return Reap(runs); })) << "not every run ended";
    for (const auto &[pid, st] : runs)
        EXPECT_EQ(st, 0) << "run " << pid;
}

// Direct runs of cmdpost, all started before any is waited for; each must end with status 0 within the limit.
void RunAtOnce(const std::vector<std::vector<std::string>> &runs)
{
    Runs status = StartAll(runs);
    EndAll(status);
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

// The bytes of every file under the folder, its subfolders' included.
uintmax_t FolderBytes(const std::string &folder)
{
    uintmax_t bytes = 0;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            bytes += entry.file_size();
    }
    return bytes;
}

// 32 runs at once, each reading the temperatures (a debug line in cmdpost.log for each of the three sensors) and
// setting the controller's name five times (two lines in cfgvault.log and two in the command log for each), into
// logs each a little under its bound, with three full copies of each. Every log moves once: it is the newest copy,
// the older copies move up and the oldest is dropped; no log or copy passes the bound, nor the folder its three
// logs' 4 MiB each; every line of the burst is there, whole, once.
TEST_F(CommandLog, EveryLogStaysWithinItsBoundUnderABurst)
{
    ASSERT_TRUE(kg::ProgRun({"sqlite3", "vexonvrdb.sqlite",
                             "CREATE TABLE IF NOT EXISTS 'tempdb' ('tempname' TEXT,'readcmd' TEXT,'divisor' INTEGER,"
                             "'warntemp' INTEGER,'crittemp' INTEGER,'currstat' TEXT);"
                             "INSERT INTO tempdb VALUES ('Controller', 'echo 41000', 1000, 75000, 85000, 'Normal'),"
                             "('SFP DP1', 'echo 42000', 1000, 75000, 85000, 'Normal'),"
                             "('SFP DP2', 'echo 43000', 1000, 75000, 85000, 'Normal');"})
                    .Ok());
    struct Log {
        std::string name;
        size_t margin; // what the log lacks of its bound: a fraction of what the burst writes into it
        std::string old;
        std::string copies[3];
    } logs[] = {{"clicmd.log", 5000}, {"cmdpost.log", 1500}, {"cfgvault.log", 10000}};
    ASSERT_EQ(mkdir(kArchive, 0755), 0);
    for (Log &log : logs) {
        log.old = OldLines(kBound - log.margin, log.name != "clicmd.log");
        WriteFile(std::string("/var/log/sysrec/") + log.name, log.old);
        for (int n = 1; n <= 3; ++n) {
            log.copies[n - 1] = "copy " + std::to_string(n) + "\r\n" + OldLines(kBound - 20, log.name != "clicmd.log");
            WriteFile(Copy(n, log.name), log.copies[n - 1]);
        }
    }
    const uintmax_t folderBound = 3 * 4 * kBound;
    ASSERT_LE(FolderBytes("/var/log/sysrec"), folderBound);

    constexpr int kRuns = 32;
    constexpr int kSets = 5;
    std::vector<std::vector<std::string>> runs;
    for (int r = 0; r < kRuns; ++r) {
        std::vector<std::string> args = {"-n", "get;temperature"};
        for (int c = 0; c < kSets; ++c)
            args.insert(args.end(), {"-n", "set;ControllerName;r" + std::to_string(r) + "c" + std::to_string(c)});
        runs.push_back(args);
    }
    RunAtOnce(runs);

    const std::string stamp = R"(\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4} )";
    std::map<std::string, std::string> burst; // log -> the lines the burst wrote
    for (const Log &log : logs) {
        SCOPED_TRACE(log.name);
        const std::string path = std::string("/var/log/sysrec/") + log.name;
        EXPECT_LE(Size(path), static_cast<off_t>(kBound));
        for (int n = 1; n <= 3; ++n)
            EXPECT_LE(Size(Copy(n, log.name)), static_cast<off_t>(kBound)) << n;
        EXPECT_FALSE(Exists(Copy(4, log.name))) << "only three copies are kept";
        const std::string newest = ReadFile(Copy(1, log.name));
        ASSERT_TRUE(Same(newest.substr(0, log.old.size()), log.old)) << "the full log is the newest copy";
        EXPECT_TRUE(Same(ReadFile(Copy(2, log.name)), log.copies[0]));
        EXPECT_TRUE(Same(ReadFile(Copy(3, log.name)), log.copies[1]));
        burst[log.name] = newest.substr(log.old.size()) + ReadFile(path);
    }
    EXPECT_LE(FolderBytes("/var/log/sysrec"), folderBound);

    // The command log: each command once, with its result line.
    const std::regex command(stamp + R"(PID:\d+ TTY:.* Cmd:\[set ControllerName (r\d+c\d)\]\r)");
    const std::regex result(stamp + R"(PID:\d+ \+ DoCmd Successful\r)");
    std::map<std::string, int> commands;
    int results = 0;
    for (const std::string &line : SplitLines(burst["clicmd.log"])) {
        std::smatch m;
        if (std::regex_match(line, m, command))
            ++commands[m[1]];
        else if (std::regex_match(line, result))
            ++results;
        else
            ADD_FAILURE() << "not a whole line of the burst: " << line.substr(0, 120);
    }
    EXPECT_EQ(commands.size(), static_cast<size_t>(kRuns * kSets));
    for (const auto &[name, count] : commands)
        EXPECT_EQ(count, 1) << name;
    EXPECT_EQ(results, kRuns * kSets);

    // cmdpost's debug log: each run's three sensors, once, in order.
    const std::regex reading(stamp + R"(cmdpost\[3\]\[(\d+)\]: Executing echo (\d+)\r)");
    std::map<std::string, std::vector<std::string>> readings; // run -> the sensors it read
    for (const std::string &line : SplitLines(burst["cmdpost.log"])) {
        std::smatch m;
        if (std::regex_match(line, m, reading))
            readings[m[1]].push_back(m[2]);
        else
            ADD_FAILURE() << "not a whole line of the burst: " << line.substr(0, 120);
    }
    EXPECT_EQ(readings.size(), static_cast<size_t>(kRuns));
    for (const auto &[run, sensors] : readings)
        EXPECT_EQ(sensors, (std::vector<std::string>{"41000", "42000", "43000"})) << "run " << run;

    // cfgvault's debug log: each value set once, written and stored.
    const std::regex debugLine(stamp + R"(cmdpost\[\d\]\[\d+\]: .*\r)");
    const std::regex setValue(R"(.*: NVRDBSetStr - Key:controllername, Value:(r\d+c\d)\r)");
    const std::regex storeValue(R"(.*: NVRDBSetParamVal: Key\[controllername\] Classifier\[NOQUALIFIER\] Value\[(r\d+c\d)\]\r)");
    std::map<std::string, int> sets;
    std::map<std::string, int> stores;
    for (const std::string &line : SplitLines(burst["cfgvault.log"])) {
        std::smatch m;
        if (!std::regex_match(line, debugLine))
            ADD_FAILURE() << "not a whole line of the burst: " << line.substr(0, 120);
        else if (std::regex_match(line, m, setValue))
            ++sets[m[1]];
        else if (std::regex_match(line, m, storeValue))
            ++stores[m[1]];
    }
    EXPECT_EQ(sets.size(), static_cast<size_t>(kRuns * kSets));
    EXPECT_EQ(stores.size(), static_cast<size_t>(kRuns * kSets));
    for (const auto &[value, count] : sets)
        EXPECT_EQ(count, 1) << value;
    for (const auto &[value, count] : stores)
        EXPECT_EQ(count, 1) << value;
}

// ClearCliLog while a burst of logged commands runs, just after it moved the log: the log and the copies are gone
// with every line of the runs that had ended before it; a burst started after it is in the new log, whole and once,
// and the runs still going meanwhile leave their later lines once at most. Nothing is moved again (the bursts write
// much less than the bound), so no copy is left.
TEST_F(CommandLog, ClearCliLogDuringABurstLeavesOnlyTheLinesWrittenAfterIt)
{
    const std::string old = OldLines(kBound - 20000);
    Prefill(old);
    struct stat prefilled {};
    ASSERT_EQ(stat(kLog, &prefilled), 0);
    auto burst = [](const char *tag, int count) {
        std::vector<std::vector<std::string>> runs;
        for (int r = 0; r < count; ++r) {
            std::vector<std::string> args;
            for (int c = 0; c < 6; ++c)
                args.insert(args.end(), {"-n", std::string("set;") + tag + std::to_string(r) + "x" +
                                                   std::to_string(c) + ";" + std::string(520, 'p')});
            runs.push_back(args);
        }
        return runs;
    };
    Runs before = StartAll(burst("before", 24));
    ASSERT_TRUE(kg::test::WaitFor(300s, [&] {
        struct stat now {};
        return Reap(before) || (stat(kLog, &now) == 0 && now.st_ino != prefilled.st_ino);
    }));
    ASSERT_TRUE(Same(ReadFile(Copy(1)).substr(0, old.size()), old)) << "the log was moved during the burst";
    Reap(before);
    std::set<pid_t> endedPids; // the runs ended before the clear
    for (const auto &[pid, st] : before) {
        if (st != -1)
            endedPids.insert(pid);
    }
    ASSERT_EQ(kg::ProgRun({kCmdpost, "-n", "ClearCliLog"}).iStatus, 0);
    Runs after = StartAll(burst("after", 8));
    EndAll(after);
    EndAll(before);

    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(kArchive, ec))
        EXPECT_NE(entry.path().filename().string().rfind("clicmd", 0), 0u) << entry.path() << " is left";
    const std::regex command(R"(\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4} PID:(\d+) TTY:.* Cmd:\[set (before|after)(\d+x\d) p{520}\]\r)");
    const std::regex result(R"(\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4} PID:(\d+) - DoCmd, not Enabled\r)");
    std::map<std::string, int> seen;
    for (const std::string &line : SplitLines(ReadFile(kLog))) {
        std::smatch m;
        if (std::regex_match(line, m, command)) {
            ++seen[std::string(m[2]) + std::string(m[3])];
            EXPECT_EQ(endedPids.count(std::stoi(m[1])), 0u) << "a line of a run ended before the clear: " << m[0];
        } else if (std::regex_match(line, m, result)) {
            EXPECT_EQ(endedPids.count(std::stoi(m[1])), 0u) << "a line of a run ended before the clear: " << m[0];
        } else {
            ADD_FAILURE() << "not a whole line of the bursts: " << line.substr(0, 120);
        }
    }
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 6; ++c)
            EXPECT_EQ(seen["after" + std::to_string(r) + "x" + std::to_string(c)], 1) << r << "x" << c;
    }
    for (const auto &[name, count] : seen)
        EXPECT_EQ(count, 1) << name;
}

} // namespace
