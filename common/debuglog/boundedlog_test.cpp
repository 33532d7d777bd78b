// The bound of a log on a temporary folder: the last line that fits and the first that moves the log into the
// archive, the copies kept and the oldest dropped, many processes writing at once, a lock held past the wait, a clear
// while others write and move; and the debug-log line at the unit's real bound.
#include "boundedlog.h"
#include "debuglog.h"

#include "uniquefd.h"
#include "waitfor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kg::LogAppend;
using kg::LogAppendResult;
using kg::LogClear;
using kg::LogPlace;
using namespace std::chrono_literals;

class BoundedLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "boundedlog-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
        m_place = {m_dir + "/clicmd.log", m_dir + "/archive", 100, 3};
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // A file's text; nullopt when there is none.
    static std::optional<std::string> Text(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return std::nullopt;
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void Put(const std::string &path, const std::string &text)
    {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    std::string Copy(int n) const { return m_place.archive + "/clicmd.log." + std::to_string(n); }
    bool Append(std::string_view line) const { return LogAppend(m_place, line) == LogAppendResult::kWritten; }

    // Processes that each append up to `lines` lines of `length` bytes, line i of writer w beginning "<head(w, i)> "
    // and filled with dots; `each(w, i)` runs before each append (the writer stops when it answers false), `done(w, i)`
    // after it.
    template <class Head, class Each, class Done>
    std::vector<pid_t> StartWriters(int writers, int lines, size_t length, Head head, Each each, Done done) const
    {
        std::vector<pid_t> pids;
        for (int w = 0; w < writers; ++w) {
            const pid_t pid = fork();
            EXPECT_GE(pid, 0);
            if (pid == 0) {
                bool bOk = true;
                for (int i = 0; i < lines && each(w, i); ++i) {
                    std::string line = head(w, i) + " ";
                    line.resize(length - 1, '.');
                    bOk = Append(line + "\n") && bOk;
                    done(w, i);
                }
                _exit(bOk ? 0 : 1);
            }
            if (pid > 0)
                pids.push_back(pid);
        }
        return pids;
    }
    // Each writer ends well.
    static void EndWriters(const std::vector<pid_t> &pids)
    {
        for (pid_t pid : pids) {
            int status = -1;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    }

    std::string m_dir;
    LogPlace m_place;
};

// A log of `before` bytes and a line of `length` (bound 100): appended when the sum is at most the bound, else the
// log becomes the archive's newest copy and the line starts a new log.
TEST_F(BoundedLog, TheLastLineThatFitsAndTheFirstThatMovesTheLog)
{
    const struct {
        size_t before;
        size_t length;
        bool moved;
    } cases[] = {
        {0, 40, false},
        {60, 40, false},  // 100: the last line that fits
        {60, 41, true},   // 101: the first that moves the log
        {99, 1, false},
        {100, 1, true},
        {0, 150, false},  // longer than the bound: whole, into the empty log
        {1, 150, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " + " + std::to_string(c.length));
        fs::remove_all(m_dir + "/archive");
        const std::string old(c.before, 'o');
        const std::string line = std::string(c.length - 1, 'n') + "\n";
        if (c.before > 0)
            Put(m_place.log, old);
        else
            fs::remove(m_place.log);
        ASSERT_TRUE(Append(line));
        if (c.moved) {
            EXPECT_EQ(Text(m_place.log), line);
            EXPECT_EQ(Text(Copy(1)), old);
        } else {
            EXPECT_EQ(Text(m_place.log), old + line);
            EXPECT_FALSE(fs::exists(m_place.archive));
        }
        EXPECT_FALSE(fs::exists(Copy(2)));
    }
}

// Each move shifts the copies up by one: three are kept, the oldest beyond them is dropped; other files of the
// archive stay.
TEST_F(BoundedLog, ThreeCopiesKeptAndTheOldestDropped)
{
    Put(m_place.archive + "/thermwatch.log.1", "other\n");
    const std::string full(100, 'x');
    std::vector<std::string> logs;
    for (int i = 1; i <= 5; ++i) {
        logs.push_back(std::to_string(i) + full.substr(1));
        Put(m_place.log, logs.back());
        ASSERT_TRUE(Append("line\n"));
        EXPECT_EQ(Text(m_place.log), "line\n");
        for (int n = 1; n <= 3; ++n) {
            const int from = i - n + 1; // the log that became copy n
            EXPECT_EQ(Text(Copy(n)), from >= 1 ? std::optional(logs[from - 1]) : std::nullopt) << i << " copy " << n;
        }
        EXPECT_FALSE(fs::exists(Copy(4))) << i;
    }
    EXPECT_EQ(Text(m_place.archive + "/thermwatch.log.1"), "other\n");
}

// Nobody but the writer's account and group may open a log (one who could might hold its lock, and every writer's
// line would wait for it): a new log is made so, its copies keep it, and a log made before that is closed at its
// next line.
TEST_F(BoundedLog, ALogAndItsCopiesAreClosedToOtherAccounts)
{
    const auto mode = [](const std::string &path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    };
    ASSERT_TRUE(Append("first\n"));
    EXPECT_EQ(mode(m_place.log), 0640);
    ASSERT_TRUE(Append(std::string(99, 'x') + "\n")); // moves the first log into the archive
    EXPECT_EQ(mode(Copy(1)), 0640);
    EXPECT_EQ(mode(m_place.log), 0640);

    Put(m_place.log, "old\n");
    ASSERT_EQ(chmod(m_place.log.c_str(), 0644), 0);
    ASSERT_TRUE(Append("y\n"));
    EXPECT_EQ(Text(m_place.log), "old\ny\n"); // the same log, not a new one
    EXPECT_EQ(mode(m_place.log), 0640);
}

// A log that cannot be opened (its folder missing) takes no line, and nothing is made.
TEST_F(BoundedLog, NoFolderNoLine)
{
    LogPlace gone = m_place;
    gone.log = m_dir + "/missing/clicmd.log";
    EXPECT_EQ(LogAppend(gone, "line\n"), LogAppendResult::kNotOpened);
    EXPECT_FALSE(fs::exists(m_dir + "/missing"));
}

// Processes appending at once: every line is kept whole, once, in its writer's order, and the log moves only when
// full: every copy holds exactly the lines that fit (a second move of the same log would leave a short copy, a line
// appended to a log already moved a long one). The smaller the log, the more often a writer finds the log it opened
// moved before it got the lock, and must open it again, however often that happens.
TEST_F(BoundedLog, ManyWritersLoseNoLineAndMoveAFullLogOnce)
{
    constexpr int kWriters = 8;
    constexpr int kLines = 150;
    constexpr size_t kLineLength = 50;
    // No writer here waits that long for its turns however busy the machine (past it a line is appended unlocked,
    // which is not what this looks at).
    m_place.lockWait = std::chrono::minutes(1);
    for (const int linesPerLog : {20, 4}) {
        SCOPED_TRACE(std::to_string(linesPerLog) + " lines a log");
        fs::remove_all(m_place.archive);
        fs::remove(m_place.log);
        m_place.bound = linesPerLog * kLineLength;
        const int logs = kWriters * kLines / linesPerLog;
        m_place.copies = logs + 5; // room for every line: none is dropped here
        EndWriters(StartWriters(
            kWriters, kLines, kLineLength,
            [](int w, int i) { return "writer " + std::to_string(w) + " line " + std::to_string(i); },
            [](int, int) { return true; }, [](int, int) {}));

        // Oldest first: the highest copy down to .1, then the log.
        std::vector<std::string> files;
        for (int n = m_place.copies; n >= 1; --n) {
            if (fs::exists(Copy(n)))
                files.push_back(Copy(n));
        }
        EXPECT_FALSE(fs::exists(Copy(m_place.copies))) << "a copy was dropped";
        files.push_back(m_place.log);
        EXPECT_EQ(files.size(), static_cast<size_t>(logs)) << "one move per full log";
        std::map<int, int> next; // writer -> its next line
        for (size_t f = 0; f < files.size(); ++f) {
            const std::string text = Text(files[f]).value_or("");
            if (f + 1 < files.size())
                EXPECT_EQ(text.size(), static_cast<size_t>(m_place.bound)) << files[f];
            else
                EXPECT_LE(text.size(), static_cast<size_t>(m_place.bound));
            std::istringstream in(text);
            for (std::string line; std::getline(in, line);) {
                int w = -1;
                int i = -1;
                ASSERT_EQ(sscanf(line.c_str(), "writer %d line %d ", &w, &i), 2) << line;
                ASSERT_EQ(line.size(), kLineLength - 1) << line;
                EXPECT_EQ(i, next[w]) << "writer " << w;
                next[w] = i + 1;
            }
        }
        for (int w = 0; w < kWriters; ++w)
            EXPECT_EQ(next[w], kLines) << "writer " << w;
    }
}

// A log whose lock another process holds past the wait still gets the line, appended without the lock and without
// moving the log, though it goes past the bound; within the wait the writer waits for the lock and then moves it.
TEST_F(BoundedLog, ALockHeldPastTheWaitNeitherDropsTheLineNorMovesTheLog)
{
    const std::string full(100, 'f');
    Put(m_place.log, full);
    m_place.lockWait = std::chrono::milliseconds(50);
    {
        kg::UniqueFd holder(open(m_place.log.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(holder);
        ASSERT_EQ(flock(holder.get(), LOCK_EX), 0);
        ASSERT_TRUE(Append("late\n"));
        EXPECT_EQ(Text(m_place.log), full + "late\n");
        EXPECT_FALSE(fs::exists(m_place.archive));

        // The holder lets go while a writer waits (its wait long enough for any machine): it moves the log.
        m_place.lockWait = std::chrono::minutes(1);
        std::thread release([&holder] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            holder.reset();
        });
        const bool bAppended = Append("next\n");
        release.join();
        ASSERT_TRUE(bAppended);
    }
    EXPECT_EQ(Text(m_place.log), "next\n");
    EXPECT_EQ(Text(Copy(1)), full + "late\n");
}

// How many descriptors of this process are open on the file.
int OpenedTimes(const std::string &path)
{
    int times = 0;
    std::error_code ec;
    for (const auto &fd : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code ignored;
        if (fs::read_symlink(fd.path(), ignored) == path)
            ++times;
    }
    return times;
}

// A writer that opened the log and then waited past its wait while the holder of the lock moved the log (and held
// on): its line goes into the log the name gives now, not into the copy it had opened, which later moves would drop.
// The move must be done before the writer's wait ends: a machine too slow for that gets a longer wait.
TEST_F(BoundedLog, PastTheWaitTheLineGoesIntoTheLogNotIntoTheCopyMovedMeanwhile)
{
    for (auto wait = std::chrono::milliseconds(200);; wait *= 2) {
        ASSERT_LE(wait, std::chrono::milliseconds(60s)) << "the log could never be moved within the writer's wait";
        fs::remove_all(m_place.archive);
        Put(m_place.log, "old\n");
        kg::UniqueFd holder(open(m_place.log.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(holder);
        ASSERT_EQ(flock(holder.get(), LOCK_EX), 0);
        LogPlace place = m_place;
        place.lockWait = wait;
        const auto start = std::chrono::steady_clock::now();
        auto writer = std::async(std::launch::async, [&place] { return LogAppend(place, "waited\n"); });
        // The writer has the old log open (it waits for its lock): the holder moves it, as a move does, and holds on.
        ASSERT_TRUE(kg::test::WaitFor(60s, [&] { return OpenedTimes(m_place.log) == 2; }, 1ms));
        fs::create_directories(m_place.archive);
        fs::rename(m_place.log, Copy(1));
        const bool bWithinTheWait = std::chrono::steady_clock::now() < start + wait;
        ASSERT_EQ(writer.wait_for(120s), std::future_status::ready);
        EXPECT_EQ(writer.get(), LogAppendResult::kWritten);
        holder.reset();
        if (!bWithinTheWait)
            continue;
        EXPECT_EQ(Text(Copy(1)), "old\n") << "the line went into the copy";
        EXPECT_EQ(Text(m_place.log), "waited\n");
        return;
    }
}

// Writers keep appending to a small log (a move every four lines) while the log is cleared, again and again, and
// stop some lines after the last clear. The clear holds the log's lock: each time, no line appended before it began
// is left anywhere (a move half done would leave a copy), and at the end every writer's lines are there, whole and
// once, from some line on to its last, among them every line appended after the last clear.
TEST_F(BoundedLog, AClearDuringMovesLeavesNoCopyAndLosesNoLineWrittenAfterIt)
{
    constexpr int kWriters = 6;
    constexpr int kMostLines = 20000; // a writer's lines if the clears never ended
    constexpr int kLinesAfter = 40;   // each writer's lines once the last clear is done
    constexpr size_t kLineLength = 40;
    constexpr int kClears = 20;
    m_place.bound = 4 * kLineLength;
    m_place.copies = kWriters * kLinesAfter / 4 + 10; // room for every line after the last clear: none is dropped
    m_place.lockWait = std::chrono::minutes(1);
    struct Shared {
        std::atomic<int> clears;                     // clears done
        std::atomic<int> returned[kWriters];         // each writer's lines whose append has returned
        std::atomic<int> seen[kWriters][kMostLines]; // the clears done when each line's append began
    };
    auto *shared = static_cast<Shared *>(
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(shared, MAP_FAILED);
    new (shared) Shared{};
    const std::vector<pid_t> pids = StartWriters(
        kWriters, kMostLines, kLineLength,
        [](int w, int i) { return "w" + std::to_string(w) + " l" + std::to_string(i); },
        [shared, stopAt = -1](int w, int i) mutable {
            shared->seen[w][i] = shared->clears.load();
            if (stopAt < 0 && shared->seen[w][i] == kClears)
                stopAt = i + kLinesAfter;
            return i != stopAt;
        },
        [shared](int w, int i) { shared->returned[w] = i + 1; });

    // Each writer's lines in the log and the archive, read while others may still write (a line being written may
    // show cut: only once all have ended is every line looked at whole).
    auto linesKept = [&](bool bAllEnded) {
        std::vector<std::string> files = {m_place.log};
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(m_place.archive, ec))
            files.push_back(entry.path());
        std::map<int, std::vector<int>> kept;
        for (const std::string &file : files) {
            std::istringstream in(Text(file).value_or(""));
            for (std::string text; std::getline(in, text);) {
                int w = -1;
                int i = -1;
                const bool bWhole = sscanf(text.c_str(), "w%d l%d ", &w, &i) == 2 && text.size() == kLineLength - 1;
                if (bAllEnded) {
                    EXPECT_TRUE(bWhole) << file << ": " << text;
                }
                if (w >= 0 && i >= 0)
                    kept[w].push_back(i);
            }
        }
        return kept;
    };
    for (int c = 0; c < kClears; ++c) {
        // A clear while the log is being moved into a busy archive.
        ASSERT_TRUE(kg::test::WaitFor(60s, [&] { return fs::exists(Copy(2)); }, 1ms));
        int before[kWriters];
        for (int w = 0; w < kWriters; ++w)
            before[w] = shared->returned[w];
        const kg::LogCleared cleared = LogClear(m_place, "clicmd");
        shared->clears = c + 1;
        EXPECT_TRUE(cleared.bRemoved);
        EXPECT_EQ(cleared.iArchiveError, 0);
        for (const auto &[w, lines] : linesKept(false)) {
            for (int i : lines)
                EXPECT_GE(i, before[w]) << "w" << w << " l" << i << " was appended before clear " << c;
        }
    }
    EndWriters(pids);

    auto kept = linesKept(true);
    for (int w = 0; w < kWriters; ++w) {
        const int written = shared->returned[w];
        ASSERT_LT(written, kMostLines) << "writer " << w << " did not stop after the last clear";
        std::vector<int> &lines = kept[w];
        std::sort(lines.begin(), lines.end());
        const int first = lines.empty() ? written : lines.front();
        for (size_t k = 0; k < lines.size(); ++k)
            ASSERT_EQ(lines[k], first + static_cast<int>(k)) << "writer " << w << ": a line missing or twice";
        EXPECT_EQ(first + static_cast<int>(lines.size()), written) << "writer " << w;
        for (int i = 0; i < first; ++i)
            EXPECT_LT(shared->seen[w][i], kClears) << "writer " << w << " line " << i << " was appended after the "
                                                   << "last clear, and is gone";
    }
    munmap(shared, sizeof(Shared));
}

// The debug-log line at the unit's bound of 1 MiB: the line that makes the log exactly 1 MiB is appended, the next
// one moves the log into the archive beside it and starts a new log.
TEST_F(BoundedLog, ADebugLineAtTheUnitsBound)
{
    constexpr size_t kMiB = 1 << 20;
    const std::string log = m_dir + "/cmdpost.log";
    ASSERT_EQ(DebugLogAppend(log.c_str(), "cmdpost", 3, "measure"), 1);
    const size_t length = fs::file_size(log); // every line of this process and message is as long
    const std::string fill = std::string(kMiB - length - 2, 'x') + "\r\n";
    Put(log, fill);
    ASSERT_EQ(DebugLogAppend(log.c_str(), "cmdpost", 3, "measure"), 1);
    EXPECT_EQ(fs::file_size(log), kMiB);
    EXPECT_FALSE(fs::exists(m_dir + "/archive"));
    ASSERT_EQ(DebugLogAppend(log.c_str(), "cmdpost", 3, "measure"), 1);
    EXPECT_EQ(fs::file_size(log), length);
    EXPECT_EQ(fs::file_size(m_dir + "/archive/cmdpost.log.1"), kMiB);
}

} // namespace
