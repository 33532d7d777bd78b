// The log commands inside a unit: the event log through the event-log library's file, the command audit log and
// its archive.
#include "capture.h"
#include "cmdpostrun.h"
#include "journalkit.h"
#include "progutil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

// The validator of DumpEventLog's words, called directly by the table test. It returns 1 to accept
// and 0 to refuse.
int ValidateDumpEventLog(int argc, char **argv, PCLIDATA pThis);

namespace {

using cmdpost::testing::RunDirect;
using kg::test::ReadFile;
using kg::test::WriteFile;

// The command audit log that DumpCliLog prints and ClearCliLog removes.
constexpr const char *kCliLog = "/var/log/sysrec/clicmd.log";

using Logs = cmdpost::testing::InProgramsFolder;

// The event texts of the log, oldest first ("<source> 0x<code> <text>" without number and stamp).
std::vector<std::string> Events()
{
    std::vector<std::string> events;
    for (const auto &line : kg::test::Lines(JOURNALKIT_EVENTS_PATH, {" "})) {
        // Everything up to and including the second space is dropped, which leaves the source,
        // code and text.
        const size_t afterSeq = line.find(' ');
        events.push_back(line.substr(line.find(' ', afterSeq + 1) + 1));
    }
    return events;
}

TEST(DumpEventLogValidator, Table)
{
    const struct {
        std::vector<const char *> words;
        int valid;
    } cases[] = {
        {{}, 1},
        {{"all"}, 1},
        {{"ALL"}, 1},
        {{"Doc"}, 1},
        {{"0x10"}, 1},
        {{"010"}, 1},
        {{"0"}, 1},
        {{"16777214"}, 1},   // the last count accepted
        {{"16777215"}, 0},   // 0xFFFFFF, the first refused
        {{"0xFFFFFF"}, 0},
        {{"12ab"}, 0},
        {{"-1"}, 0},
        {{""}, 0},
        {{"everything"}, 0},
        {{"10", "all"}, 0},
    };
    CLIDATA s = cmdpost::testing::MakeSession();
    for (const auto &c : cases) {
        // argv[0] is the command's own name, as the parser would pass it, and the words under test
        // follow it.
        std::vector<char *> argv = {const_cast<char *>("DumpEventLog")};
        for (const char *w : c.words)
            argv.push_back(const_cast<char *>(w));
        EXPECT_EQ(ValidateDumpEventLog(static_cast<int>(argv.size()), argv.data(), &s), c.valid)
            << (c.words.empty() ? "(none)" : c.words[0]);
    }
}

TEST_F(Logs, DumpEventLogPrintsTheNewestEntries)
{
    // Twenty events, numbered 1 to 20, are logged under source 7 and code 0xFFFF, so the dump can
    // be matched by that text.
    for (int i = 1; i <= 20; ++i)
        LogAsciiEvent(nullptr, 7, 0xFFFF, "event %d", i);
    // Each match of the 13-character "0xFFFF event " is followed up to its CR LF: "...0xFFFF event
    // 5\r\n" yields "5".
    const auto lines = [](const std::string &out) {
        std::vector<std::string> texts;
        for (size_t at = 0; (at = out.find("0xFFFF event ", at)) != std::string::npos; at += 13)
            texts.push_back(out.substr(at + 13, out.find("\r\n", at) - at - 13));
        return texts;
    };
    // A count of 0x10 is 16, so the newest 16 of 20 are printed: numbers 20 - 16 + 1 = 5 through
    // 20.
    const auto sixteen = RunDirect({"DumpEventLog;0x10"});
    EXPECT_EQ(sixteen.status, 0);
    std::vector<std::string> expected;
    for (int i = 5; i <= 20; ++i)
        expected.push_back(std::to_string(i));
    EXPECT_EQ(lines(sixteen.out), expected) << sixteen.out;
    // With no count, with "doc" or "all", or in the get form, all 20 are printed, since 20 is
    // below the default.
    for (const char *command : {"DumpEventLog", "DumpEventLog;doc", "DumpEventLog;all", "get;DumpEventLog;20"})
        EXPECT_EQ(lines(RunDirect({command}).out).size(), 20u) << command;
    // A count of 0 prints nothing at all.
    EXPECT_EQ(RunDirect({"DumpEventLog;0"}).out, "");
}

// Without a count the newest 2048 entries are printed, the 2049th newest is not; "all" prints every one.
TEST_F(Logs, DumpEventLogDefaultsToTheNewest2048)
{
    for (int i = 1; i <= 2050; ++i)
        LogAsciiEvent(nullptr, 7, 0xFFFF, "event %d", i);
    const auto numbers = [](const std::string &out) {
        std::vector<int> n;
        for (size_t at = 0; (at = out.find("0xFFFF event ", at)) != std::string::npos; at += 13)
            n.push_back(std::stoi(out.substr(at + 13)));
        return n;
    };
    const std::vector<int> shown = numbers(RunDirect({"DumpEventLog"}).out);
    ASSERT_EQ(shown.size(), 2048u);
    // With 2050 events and a default of 2048, the oldest shown is 2050 - 2048 + 1 = 3.
    EXPECT_EQ(shown.front(), 3);
    EXPECT_EQ(shown.back(), 2050);
    const std::vector<int> all = numbers(RunDirect({"DumpEventLog;all"}).out);
    ASSERT_EQ(all.size(), 2050u);
    EXPECT_EQ(all.front(), 1);
}

TEST_F(Logs, ClearEventLogLeavesOnlyItsOwnEvent)
{
    LogAsciiEvent(nullptr, 7, 0xFFFF, "%s", "before");
    const auto run = RunDirect({"ClearEventLog"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    // The earlier event is gone, and the clear itself logs one event under source 0, code 0xFEFF.
    EXPECT_EQ(Events(), std::vector<std::string>{"0 0xFEFF Event Log Cleared"});
}

// An event log that cannot be read or cleared (its file a folder): both commands fail with their texts.
TEST_F(Logs, EventLogThatCannotBeUsed)
{
    // The file is removed, and its absence is accepted, so that mkdir can put a folder at the same
    // path.
    ASSERT_EQ(unlink(JOURNALKIT_EVENTS_PATH) == 0 || errno == ENOENT, true);
    ASSERT_EQ(mkdir(JOURNALKIT_EVENTS_PATH, 0755), 0);
    const auto clear = RunDirect({"ClearEventLog"});
    // Both failures return status 255 and print only their one-line text.
    EXPECT_EQ(clear.status, 255);
    EXPECT_EQ(clear.out, "Error Clearing Event Log\r\n");
    const auto dump = RunDirect({"DumpEventLog"});
    EXPECT_EQ(dump.status, 255);
    EXPECT_EQ(dump.out, "Dump Log Failed\r\n");
    // The folder is removed so later tests find the path free for the file again.
    ASSERT_EQ(rmdir(JOURNALKIT_EVENTS_PATH), 0);
}

TEST_F(Logs, DumpCliLogShowsPerCentSignsAsCarets)
{
    // The line holds literal %s, %d and %n sequences.
    WriteFile(kCliLog, "Sat Dec 12 10:00:00 2026 PID:7 TTY:pts0 Cmd:[set ControllerName 100%s%d%n]\r\n"
                       "Sat Dec 12 10:00:01 2026 PID:7 - Immed Failed\r\n");
    const auto run = RunDirect({"DumpCliLog"});
    EXPECT_EQ(run.status, 0);
    // Each '%' is printed as '^', and the rest of the line, including its CR LF, is unchanged.
    EXPECT_EQ(run.out, "Sat Dec 12 10:00:00 2026 PID:7 TTY:pts0 Cmd:[set ControllerName 100^s^d^n]\r\n"
                       "Sat Dec 12 10:00:01 2026 PID:7 - Immed Failed\r\n");
    unlink(kCliLog);
    // With the log file gone, the command prints nothing.
    EXPECT_EQ(RunDirect({"DumpCliLog"}).out, "");
}

// A logged line holds what a user or a device sent: its control characters are shown (ESC as "^[", a C1 control as
// "M-^[", a CR inside the line as "^M"), so that replaying a log can neither clear the screen nor retitle the
// window; each line's own end is printed as it is.
TEST_F(Logs, LoggedTextCannotDriveTheTerminal)
{
    // The third line ends in a bare LF and the last line has no end at all. Both a lone 0x9b byte
    // and the two-byte 0xc2 0x9b become "M-^[", while 0xff passes unchanged.
    WriteFile(kCliLog, "Sat Dec 12 10:00:00 2026 PID:7 TTY:pts0 Cmd:[set ControllerName \x1b]0;owned\x07\x1b[2J]\r\n"
                       "Sat Dec 12 10:00:01 2026 PID:7 TTY:pts0 Cmd:[x \x9b" "31m \xc2\x9b" "31m \xff ok\rfake]\r\n"
                       "Sat Dec 12 10:00:02 2026 PID:7 - Immed Failed\n"
                       "cut\x1b");
    const auto cli = RunDirect({"DumpCliLog"});
    EXPECT_EQ(cli.status, 0);
    EXPECT_EQ(cli.out, "Sat Dec 12 10:00:00 2026 PID:7 TTY:pts0 Cmd:[set ControllerName ^[]0;owned^G^[[2J]\r\n"
                       "Sat Dec 12 10:00:01 2026 PID:7 TTY:pts0 Cmd:[x M-^[31m M-^[31m \xff ok^Mfake]\r\n"
                       "Sat Dec 12 10:00:02 2026 PID:7 - Immed Failed\n"
                       "cut^[");

    LogAsciiEvent(nullptr, 7, 0xFFFF, "%s", "tape \x1b[2J\x1b]0;owned\x07 done \xc2\x9b" "1m");
    LogAsciiEvent(nullptr, 7, 0xFFFF, "%s", "plain event");
    const auto events = RunDirect({"DumpEventLog;2"});
    EXPECT_EQ(events.status, 0);
    EXPECT_NE(events.out.find(" tape ^[[2J^[]0;owned^G done M-^[1m\r\n"), std::string::npos) << events.out;
    EXPECT_NE(events.out.find(" plain event\r\n"), std::string::npos) << events.out;
    // No raw ESC may reach the output anywhere, including in the event log dump.
    EXPECT_EQ(events.out.find('\x1b'), std::string::npos) << events.out;
    // The first CR sits just before the first LF, so the first event line ends in CR LF.
    EXPECT_EQ(events.out.find("\r\n"), events.out.find('\n') - 1) << "each event ends with CR LF";
}

TEST_F(Logs, ClearCliLogRemovesTheLogAndItsArchivedCopies)
{
    // Without an archive folder.
    WriteFile(kCliLog, "line\r\n");
    auto run = RunDirect({"ClearCliLog"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(access(kCliLog, F_OK), 0);
    // Clearing the audit log also logs an event under source 0, code 0xFEFF.
    EXPECT_EQ(Events(), std::vector<std::string>{"0 0xFEFF CLI Log Cleared"});

    // The archive folder holds two copies of the audit log and one file of another log.
    ASSERT_EQ(mkdir("/var/log/sysrec/archive", 0755), 0);
    for (const char *name : {"clicmd.log.1", "clicmd.log.2.gz", "thermwatch.log.1"})
        WriteFile(std::string("/var/log/sysrec/archive/") + name, "old\r\n");
    WriteFile(kCliLog, "line\r\n");
    run = RunDirect({"ClearCliLog"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(access(kCliLog, F_OK), 0);
    EXPECT_NE(access("/var/log/sysrec/archive/clicmd.log.1", F_OK), 0);
    EXPECT_NE(access("/var/log/sysrec/archive/clicmd.log.2.gz", F_OK), 0);
    // Only the audit log's archived copies are removed, and the other log's file keeps its
    // content.
    EXPECT_EQ(ReadFile("/var/log/sysrec/archive/thermwatch.log.1"), "old\r\n");
}

} // namespace
