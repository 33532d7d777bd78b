// The audit log's bound on a temporary folder: the last line that fits and the first that moves the log into the
// archive, the copies kept and the oldest dropped, and many processes writing at once.
#include "engine/auditlog.h"

#include "uniquefd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cmdpost::AuditLogAppend;
using cmdpost::AuditLogPlace;

class AuditLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "auditlog-XXXXXX").string();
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

    std::string m_dir;
    AuditLogPlace m_place;
};

// A log of `before` bytes and a line of `length` (bound 100): appended when the sum is at most the bound, else the
// log becomes the archive's newest copy and the line starts a new log.
TEST_F(AuditLog, TheLastLineThatFitsAndTheFirstThatMovesTheLog)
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
        ASSERT_TRUE(AuditLogAppend(m_place, line));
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
TEST_F(AuditLog, ThreeCopiesKeptAndTheOldestDropped)
{
    Put(m_place.archive + "/thermwatch.log.1", "other\n");
    const std::string full(100, 'x');
    std::vector<std::string> logs;
    for (int i = 1; i <= 5; ++i) {
        logs.push_back(std::to_string(i) + full.substr(1));
        Put(m_place.log, logs.back());
        ASSERT_TRUE(AuditLogAppend(m_place, "line\n"));
        EXPECT_EQ(Text(m_place.log), "line\n");
        for (int n = 1; n <= 3; ++n) {
            const int from = i - n + 1; // the log that became copy n
            EXPECT_EQ(Text(Copy(n)), from >= 1 ? std::optional(logs[from - 1]) : std::nullopt) << i << " copy " << n;
        }
        EXPECT_FALSE(fs::exists(Copy(4))) << i;
    }
    EXPECT_EQ(Text(m_place.archive + "/thermwatch.log.1"), "other\n");
}

// A log that cannot be opened (its folder missing) takes no line, and nothing is made.
TEST_F(AuditLog, NoFolderNoLine)
{
    AuditLogPlace gone = m_place;
    gone.log = m_dir + "/missing/clicmd.log";
    EXPECT_FALSE(AuditLogAppend(gone, "line\n"));
    EXPECT_FALSE(fs::exists(m_dir + "/missing"));
}

// Processes appending at once: every line is kept whole, once, in its writer's order, and the log moves only when
// full: every copy holds exactly the lines that fit (a second move of the same log would leave a short copy, a line
// appended to a log already moved a long one). The smaller the log, the more often a writer finds the log it opened
// moved before it got the lock, and must open it again, however often that happens.
TEST_F(AuditLog, ManyWritersLoseNoLineAndMoveAFullLogOnce)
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
        std::vector<pid_t> pids;
        for (int w = 0; w < kWriters; ++w) {
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                bool bOk = true;
                for (int i = 0; i < kLines; ++i) {
                    std::string line = "writer " + std::to_string(w) + " line " + std::to_string(i) + " ";
                    line.resize(kLineLength - 1, '.');
                    bOk = AuditLogAppend(m_place, line + "\n") && bOk;
                }
                _exit(bOk ? 0 : 1);
            }
            pids.push_back(pid);
        }
        for (pid_t pid : pids) {
            int status = -1;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }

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
TEST_F(AuditLog, ALockHeldPastTheWaitNeitherDropsTheLineNorMovesTheLog)
{
    const std::string full(100, 'f');
    Put(m_place.log, full);
    m_place.lockWait = std::chrono::milliseconds(50);
    {
        kg::UniqueFd holder(open(m_place.log.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(holder);
        ASSERT_EQ(flock(holder.get(), LOCK_EX), 0);
        ASSERT_TRUE(AuditLogAppend(m_place, "late\n"));
        EXPECT_EQ(Text(m_place.log), full + "late\n");
        EXPECT_FALSE(fs::exists(m_place.archive));

        // The holder lets go while a writer waits (its wait long enough for any machine): it moves the log.
        m_place.lockWait = std::chrono::minutes(1);
        std::thread release([&holder] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            holder.reset();
        });
        const bool bAppended = AuditLogAppend(m_place, "next\n");
        release.join();
        ASSERT_TRUE(bAppended);
    }
    EXPECT_EQ(Text(m_place.log), "next\n");
    EXPECT_EQ(Text(Copy(1)), full + "late\n");
}

} // namespace
