// The event log as the programs use it. Writes JOURNALKIT_DIR and the event log in the programs' folder: every case
// runs inside a simulated unit.
#include "journalkit.h"

#include "lockedfile.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace lf = kg::lockedfile;

namespace {

// Collects what CapturePrint formats. It is global because a LOGMGR_PRINT gets no context pointer,
// and Dump clears it before each dump.
std::vector<std::string> g_printed;

// Expands each call the way printf would, so every entry keeps the "\r\n" that the library's
// "%s\r\n" format adds.
int CapturePrint(const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    g_printed.push_back(lf::FormatV(pcFmt, ap));
    va_end(ap);
    return 0;
}

struct Event {
    unsigned long long seq;
    unsigned source;
    std::string code;
    std::string text; // unescaped
};

// Reads the log back in the documented line format.
std::vector<Event> Events()
{
    std::vector<std::string> lines;
    EXPECT_TRUE(lf::ReadLines(JOURNALKIT_EVENTS_PATH, lines));
    std::vector<Event> events;
    for (const std::string &line : lines) {
        Event event{};
        std::vector<std::string> fields;
        std::string rest;
        // On top of what SplitSequenced checks, the source must be decimal digits and the code
        // must be "0x" plus at least four upper-case hex digits: "0x12345" passes, while "0xfeff"
        // and "0xFF" fail.
        if (!kg::testing::SplitSequenced(line, 2, event.seq, fields, rest) || fields[0].empty() ||
            fields[0].find_first_not_of("0123456789") != std::string::npos || fields[1].size() < 6 ||
            fields[1].compare(0, 2, "0x") != 0 || fields[1].find_first_not_of("0123456789ABCDEF", 2) != std::string::npos) {
            ADD_FAILURE() << "not an event line: " << line;
            // A bad line fails the test but is left out of the result, so the callers' size
            // assertions fail as well.
            continue;
        }
        event.source = static_cast<unsigned>(std::stoul(fields[0]));
        event.code = fields[1];
        event.text = lf::UnescapeLine(rest);
        events.push_back(event);
    }
    return events;
}

// Passes NULL for both the handle and hPrint, since the library uses neither.
std::vector<std::string> Dump(DWORD dwCount)
{
    g_printed.clear();
    EXPECT_EQ(LogMgrDumpLog(nullptr, dwCount, CapturePrint, nullptr), 0);
    return g_printed;
}

class JournalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The cases write under /var/log and the programs' folder, so they are skipped, not
        // failed, when those folders cannot be made private.
        if (!kg::testing::PrivateFolders({"/var/log", "/home/admin/apps"})) {
            GTEST_SKIP() << "needs a private mount namespace (root)";
        }
        std::error_code ec;
        fs::remove_all(JOURNALKIT_DIR, ec); // a case starts without the files of the one before
        fs::remove(JOURNALKIT_EVENTS_PATH, ec);
        // The debug switch is process-wide and outlives a test case, so every case starts with it
        // off.
        LogMgrDisDebug(nullptr);
    }
};

} // namespace

TEST_F(JournalTest, EventsReadBackAsWritten)
{
    // The cases cover a backslash, CR and LF that must survive escaping, an empty text (FormatV
    // gives "" and the line ends after the code's blank), and a code wider than four digits.
    struct Case {
        DWORD dwSource;
        DWORD dwCode;
        std::string text;
        const char *pcCode;
    } cases[] = {
        {7, 0xFFFF, "Device arrival ID 3, HP Ultrium 8 XYZ at PHY 2", "0xFFFF"},
        {1, 0xFEFC, "Failed to read key 'x'\r\nsecond line\\end", "0xFEFC"},
        {0, 0xFEF8, "", "0xFEF8"},
        {9, 0x12345, "wide code", "0x12345"},
    };
    for (const Case &c : cases) {
        // The text goes in through "%s" so that any percent sign in it is not read as a format.
        EXPECT_EQ(LogAsciiEvent(nullptr, c.dwSource, c.dwCode, "%s", c.text.c_str()), 0);
    }
    EXPECT_EQ(LogAsciiEvent(nullptr, 5, 0xFFFE, "%d of %s", 3, "four"), 0);

    std::vector<Event> events = Events();
    ASSERT_EQ(events.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // The numbers start at 1 because SetUp removed the log.
        EXPECT_EQ(events[i].seq, i + 1);
        EXPECT_EQ(events[i].source, cases[i].dwSource);
        EXPECT_EQ(events[i].code, cases[i].pcCode);
        EXPECT_EQ(events[i].text, cases[i].text);
    }
    EXPECT_EQ(events.back().text, "3 of four");

    // The dump shows the stored lines, one printer call each, ending "\r\n".
    std::vector<std::string> lines;
    ASSERT_TRUE(lf::ReadLines(JOURNALKIT_EVENTS_PATH, lines));
    // 0xFFFFFFFF asks for everything, and the library caps it at 10,000.
    std::vector<std::string> printed = Dump(0xFFFFFFFF);
    ASSERT_EQ(printed.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(printed[i], lines[i] + "\r\n");
    }
}

TEST_F(JournalTest, AHandleAndNoHandleAreTheSameLog)
{
    PVOID hLog = LogMgrRegister();
    ASSERT_NE(hLog, nullptr);
    PVOID hOther = LogMgrRegister();
    EXPECT_NE(hOther, hLog);
    EXPECT_EQ(LogAsciiEvent(hLog, 0, 0xFEFF, "with handle"), 0);
    EXPECT_EQ(LogAsciiEvent(nullptr, 1, 0xFEFE, "without handle"), 0);
    EXPECT_EQ(LogMgrFlush(hLog), 0);
    EXPECT_EQ(LogMgrFlush(nullptr), 0);
    g_printed.clear();
    // The handle and hPrint are passed here only to show that they change nothing.
    EXPECT_EQ(LogMgrDumpLog(hLog, 10, CapturePrint, hLog), 0);
    EXPECT_EQ(g_printed.size(), 2u);
    LogMgrRelease(hOther);
    LogMgrRelease(hLog);
    LogMgrRelease(nullptr);
    // Releasing every handle leaves the log usable: the handles never owned it.
    EXPECT_EQ(LogMgrClear(nullptr), 0);
    EXPECT_TRUE(Events().empty());
}

TEST_F(JournalTest, DumpShowsTheNewestOldestFirst)
{
    // The log does not exist yet, so the dump succeeds and prints nothing.
    EXPECT_EQ(Dump(0xFFFFFFFF), std::vector<std::string>{}); // a missing log is an empty one
    for (int i = 1; i <= 10; ++i) {
        LogAsciiEvent(nullptr, 0, 0xFEFF, "event %d", i);
    }
    struct Case {
        DWORD dwCount;
        int iFirst; // the oldest event shown; all after it follow in order
    } cases[] = {{0, 11}, {1, 10}, {3, 8}, {10, 1}, {11, 1}, {2048, 1}, {0xFFFFFFFF, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dwCount);
        std::vector<std::string> printed = Dump(c.dwCount);
        ASSERT_EQ(printed.size(), static_cast<size_t>(11 - c.iFirst));
        for (size_t i = 0; i < printed.size(); ++i) {
            std::string tail = " event " + std::to_string(c.iFirst + static_cast<int>(i)) + "\r\n";
            // Only the tail is compared, because each line starts with its sequence number and
            // stamp.
            EXPECT_EQ(printed[i].substr(printed[i].size() - tail.size()), tail);
        }
    }
}

TEST_F(JournalTest, DumpFailures)
{
    EXPECT_EQ(LogMgrDumpLog(nullptr, 5, nullptr, nullptr), -1);
    // A folder at the log's path is not a regular file, so opening it fails without ENOENT. Dump
    // and Clear then fail, and appending returns -1.
    fs::create_directories(JOURNALKIT_EVENTS_PATH); // something that cannot be read as the log
    g_printed.clear();
    EXPECT_EQ(LogMgrDumpLog(nullptr, 5, CapturePrint, nullptr), -1);
    EXPECT_TRUE(g_printed.empty());
    EXPECT_NE(LogMgrClear(nullptr), 0);
    EXPECT_EQ(LogAsciiEvent(nullptr, 0, 0xFEFF, "lost"), -1);
}

TEST_F(JournalTest, ClearEmptiesTheLogAndNumberingStartsAgain)
{
    // Clearing a missing log succeeds.
    EXPECT_EQ(LogMgrClear(nullptr), 0); // nothing to clear yet
    for (int i = 0; i < 3; ++i) {
        LogAsciiEvent(nullptr, 0, 0xFEFF, "before %d", i);
    }
    EXPECT_EQ(LogMgrClear(nullptr), 0);
    EXPECT_TRUE(Dump(0xFFFFFFFF).empty());
    // The emptied file has no numbered line, so this event gets sequence number 1.
    LogAsciiEvent(nullptr, 0, 0xFEFF, "Event Log Cleared");
    std::vector<Event> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].seq, 1u);
    EXPECT_EQ(events[0].text, "Event Log Cleared");
}

TEST_F(JournalTest, ConcurrentWritersLoseAndInterleaveNothing)
{
    // 4 × 4 × 150 = 2,400 events, far below 11,000, so no trimming takes place.
    constexpr int kProcs = 4, kThreads = 4, kEach = 150;
    // Lines of about 2 KB: if two writes were mixed or torn, the pad check or the parse below
    // would fail.
    const std::string pad(2000, '.'); // long lines make torn or mixed writes visible
    bool bOk = kg::testing::RunInProcesses(kProcs, [&](int p) {
        std::atomic<bool> bAll{true};
        kg::testing::RunInThreads(kThreads, [&](int t) {
            for (int e = 0; e < kEach; ++e) {
                if (LogAsciiEvent(nullptr, 7, 0xFFFF, "p%d t%d e%d %s", p, t, e, pad.c_str()) != 0) {
                    bAll = false;
                }
            }
        });
        return bAll.load();
    });
    ASSERT_TRUE(bOk);

    std::vector<Event> events = Events();
    // Nothing is lost: every process and thread reported success, and all 2,400 lines are present.
    ASSERT_EQ(events.size(), static_cast<size_t>(kProcs * kThreads * kEach));
    std::map<std::pair<int, int>, int> next; // per writer, the next event number expected
    for (size_t i = 0; i < events.size(); ++i) {
        // Under the exclusive lock each append reads the last number and writes the next, so the
        // numbers have no gaps and no duplicates.
        ASSERT_EQ(events[i].seq, i + 1);
        int p = -1, t = -1, e = -1;
        ASSERT_EQ(std::sscanf(events[i].text.c_str(), "p%d t%d e%d", &p, &t, &e), 3) << events[i].text;
        EXPECT_EQ(events[i].text.substr(events[i].text.size() - pad.size()), pad);
        // The map entry starts at 0, so each writer's events must appear as e = 0, 1, 2, … in
        // order.
        EXPECT_EQ(e, next[std::make_pair(p, t)]++) << "writer p" << p << " t" << t;
    }
    EXPECT_EQ(next.size(), static_cast<size_t>(kProcs * kThreads));
}

// Past 10,000 events (and a tenth more) the oldest go in one rewrite, also while other writers append; the
// numbers stay without gaps, each writer's events keep their order, and a dump shows the newest 10,000 in order.
TEST_F(JournalTest, KeepsTheNewestTenThousandEvents)
{
    // Trimming starts when the held lines exceed 11,000, which first happens at event 11,001. That
    // trim keeps events 1,002 to 11,001, and the 199 events after it bring the count to 10,199.
    // The next trim would need event 12,002.
    constexpr int kProcs = 4, kThreads = 4, kEach = 700; // 11,200 events: one rewrite, at the 11,001st
    bool bOk = kg::testing::RunInProcesses(kProcs, [&](int p) {
        std::atomic<bool> bAll{true};
        kg::testing::RunInThreads(kThreads, [&](int t) {
            for (int e = 0; e < kEach; ++e) {
                if (LogAsciiEvent(nullptr, 7, 0xFFFF, "p%d t%d e%d", p, t, e) != 0) {
                    bAll = false;
                }
            }
        });
        return bAll.load();
    });
    ASSERT_TRUE(bOk);

    std::vector<Event> events = Events();
    ASSERT_EQ(events.size(), 10199u); // 10,000 kept at the 11,001st event, and the 199 after it
    std::map<std::pair<int, int>, int> last;
    for (size_t i = 0; i < events.size(); ++i) {
        // 1,002 = 11,001 − 10,000 + 1, the oldest event the trim kept.
        ASSERT_EQ(events[i].seq, 1002 + i);
        int p = -1, t = -1, e = -1;
        ASSERT_EQ(std::sscanf(events[i].text.c_str(), "p%d t%d e%d", &p, &t, &e), 3) << events[i].text;
        auto it = last.find({p, t});
        if (it != last.end()) {
            // Only increasing order is checked; the first value seen for each writer depends on
            // what the trim dropped.
            EXPECT_GT(e, it->second) << "writer p" << p << " t" << t;
        }
        last[{p, t}] = e;
    }
    for (const auto &[writer, e] : last) {
        EXPECT_EQ(e, kEach - 1) << "the newest event of every writer is kept";
    }
    std::vector<std::string> dump = Dump(0xFFFFFFFF);
    // The dump caps at 10,000 of the 10,199 lines, so it skips 199 and starts at 1,002 + 199 =
    // 1,201.
    ASSERT_EQ(dump.size(), 10000u);
    EXPECT_EQ(dump.front().substr(0, 5), "1201 ");
    EXPECT_EQ(dump.back().substr(0, 6), "11200 ");
    for (size_t i = 1; i < dump.size(); ++i) {
        // std::stoull stops at the blank after the sequence number, so this compares the numbers.
        ASSERT_LT(std::stoull(dump[i - 1]), std::stoull(dump[i]));
    }
}

TEST_F(JournalTest, DebugLinesOnlyWhileSwitchedOn)
{
    LogAsciiEvent(nullptr, 0, 0xFEFF, "quiet");
    // The switch is off since SetUp, so not even the debug file is created.
    EXPECT_FALSE(fs::exists(JOURNALKIT_DEBUG_PATH));
    EXPECT_EQ(LogMgrEnaDebug(nullptr), 0);
    LogAsciiEvent(nullptr, 0, 0xFEFF, "traced");
    LogMgrClear(nullptr);
    ASSERT_TRUE(fs::exists(JOURNALKIT_DEBUG_PATH));
    auto size = fs::file_size(JOURNALKIT_DEBUG_PATH);
    EXPECT_GT(size, 0u);
    EXPECT_EQ(LogMgrDisDebug(nullptr), 0);
    // The size is taken again after LogMgrDisDebug, because that call writes "Debug disabled"
    // before switching off.
    size = fs::file_size(JOURNALKIT_DEBUG_PATH);
    LogAsciiEvent(nullptr, 0, 0xFEFF, "quiet again");
    EXPECT_EQ(fs::file_size(JOURNALKIT_DEBUG_PATH), size);

    std::vector<std::string> lines;
    ASSERT_TRUE(lf::ReadLines(JOURNALKIT_DEBUG_PATH, lines));
    ASSERT_FALSE(lines.empty());
    for (const std::string &line : lines) {
        // The shared debug-log line: "<ctime> journalkit[<level>][<pid>]: <message>\r\n".
        EXPECT_EQ(line.find(" journalkit["), 24u) << line;
        EXPECT_NE(line.find("][" + std::to_string(getpid()) + "]: "), std::string::npos) << line;
        // ReadLines splits at '\n', so the '\r' of each "\r\n" ending stays at the end of the
        // line.
        EXPECT_EQ(line.back(), '\r') << line;
    }
}

// The exported writer follows the same switch and writes the caller's level and text.
TEST_F(JournalTest, EvlogdebugWritesOnlyWhileSwitchedOn)
{
    evlogdebug(1, "before %d", 1);
    EXPECT_FALSE(fs::exists(JOURNALKIT_DEBUG_PATH));
    LogMgrEnaDebug(nullptr);
    evlogdebug(2, "engineer's %s", "text");
    // A negative level is written as given, not clamped.
    evlogdebug(-1, "%s", "below zero");
    LogMgrDisDebug(nullptr);
    evlogdebug(0, "after");
    std::vector<std::string> lines;
    ASSERT_TRUE(lf::ReadLines(JOURNALKIT_DEBUG_PATH, lines));
    std::vector<std::string> mine;
    for (const std::string &line : lines) {
        const size_t at = line.find(" journalkit[");
        // The "Debug enabled" and "Debug disabled" lines are left out, and so is any line without
        // the marker, so only the two lines written while the switch was on remain.
        if (line.find("Debug ") == std::string::npos && at != std::string::npos)
            mine.push_back(line.substr(at));
    }
    const std::string pid = std::to_string(getpid());
    EXPECT_EQ(mine, (std::vector<std::string>{" journalkit[2][" + pid + "]: engineer's text\r",
                                              " journalkit[-1][" + pid + "]: below zero\r"}));
}
