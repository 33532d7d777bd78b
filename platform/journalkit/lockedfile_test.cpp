// The sequenced line log's own rules, on a temporary folder: numbering, escaping, damaged tails.
#include "lockedfile.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace lf = kg::lockedfile;

namespace {

class LockedFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char acTemplate[] = "/tmp/lockedfile_test.XXXXXX";
        ASSERT_NE(mkdtemp(acTemplate), nullptr);
        m_root = acTemplate;
        m_log = (m_root / "sub/dir/events.log").string();
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    void Put(const std::string &text)
    {
        fs::create_directories(fs::path(m_log).parent_path());
        std::ofstream(m_log, std::ios::binary) << text;
    }
    std::vector<std::string> Lines()
    {
        std::vector<std::string> lines;
        EXPECT_TRUE(lf::ReadLines(m_log, lines));
        return lines;
    }

    fs::path m_root;
    std::string m_log;
};

} // namespace

TEST(LockedFileText, EscapeKeepsOneLineAndRoundTrips)
{
    struct Case {
        std::string raw;
        std::string escaped;
    } cases[] = {
        {"plain text", "plain text"},
        {"two\nlines", "two\\nlines"},
        {"dos\r\n", "dos\\r\\n"},
        {"back\\slash", "back\\\\slash"},
        {"literal \\n stays literal", "literal \\\\n stays literal"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(lf::EscapeLine(c.raw), c.escaped);
        EXPECT_EQ(lf::UnescapeLine(c.escaped), c.raw);
    }
}

TEST_F(LockedFileTest, AppendNumbersFromOneAndCreatesTheFolder)
{
    EXPECT_EQ(lf::AppendSequenced(m_log, "first", false), 1u);
    EXPECT_EQ(lf::AppendSequenced(m_log, "second", true), 2u);
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    unsigned long long seq = 0;
    std::vector<std::string> fields;
    std::string rest;
    ASSERT_TRUE(kg::testing::SplitSequenced(lines[0], 0, seq, fields, rest)) << lines[0];
    EXPECT_EQ(seq, 1u);
    EXPECT_EQ(rest, "first");
    ASSERT_TRUE(kg::testing::SplitSequenced(lines[1], 0, seq, fields, rest)) << lines[1];
    EXPECT_EQ(seq, 2u);
    EXPECT_EQ(rest, "second");

    EXPECT_TRUE(lf::Truncate(m_log));
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(lf::AppendSequenced(m_log, "after clear", false), 1u);
}

TEST_F(LockedFileTest, MissingLogIsEmpty)
{
    EXPECT_TRUE(Lines().empty());
    EXPECT_TRUE(lf::Truncate(m_log));
    EXPECT_TRUE(lf::Sync(m_log));
    EXPECT_FALSE(fs::exists(m_log));
}

TEST_F(LockedFileTest, NextNumberComesFromTheNewestNumberedLine)
{
    std::string longText(50000, 'x'); // longer than any first look at the tail
    struct Case {
        const char *pcName;
        std::string content;
        uint64_t next;
        size_t lines;
    } cases[] = {
        {"plain", "7 2024-01-01T00:00:00 a\n8 2024-01-01T00:00:00 b\n", 9, 3},
        {"very long newest line", "41 2024-01-01T00:00:00 " + longText + "\n", 42, 2},
        {"line cut short by a crash", "3 2024-01-01T00:00:00 whole\n4 2024-01-01T00:0", 5, 3},
        {"damaged tail without a number", "11 2024-01-01T00:00:00 ok\ngarbage\n\n", 12, 3},
        {"nothing numbered", "garbage\n", 1, 2},
        {"empty file", "", 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pcName);
        Put(c.content);
        EXPECT_EQ(lf::AppendSequenced(m_log, "new", false), c.next);
        std::vector<std::string> lines = Lines();
        ASSERT_EQ(lines.size(), c.lines);
        EXPECT_EQ(lines.back().substr(0, std::to_string(c.next).size() + 1), std::to_string(c.next) + " ");
        EXPECT_EQ(lines.back().substr(lines.back().size() - 4), " new");
    }
}

// The newest number is looked for in the last 1 MiB: a numbered line that starts there is found, one that starts
// a byte before is not (the log reads as one without a number).
TEST_F(LockedFileTest, TheNewestNumberIsLookedForInTheLastMiB)
{
    const std::string head = "41 2024-01-01T00:00:00 ";
    for (const auto &[size, next] : {std::pair<size_t, uint64_t>{1024 * 1024, 42}, {1024 * 1024 + 1, 1}}) {
        SCOPED_TRACE(size);
        Put(head + std::string(size - head.size() - 1, 'x') + "\n");
        EXPECT_EQ(lf::AppendSequenced(m_log, "new", false), next);
    }
}

// A log's name in a folder that someone else may write: a link there is never followed (what it points at stays as
// it was), nor a link for a folder on the way, and a FIFO there is never waited on; each is no log.
TEST_F(LockedFileTest, ALinkOrAFifoIsNoLog)
{
    const std::string victim = (m_root / "victim.log").string();
    std::ofstream(victim) << "7 2024-01-01T00:00:00 root's\n";
    fs::create_directories(fs::path(m_log).parent_path());
    auto noLog = [&](const char *pcWhat) {
        SCOPED_TRACE(pcWhat);
        auto checks = std::async(std::launch::async, [&] {
            std::vector<std::string> lines;
            int failed = 0;
            failed += !lf::ReadLines(m_log, lines);
            failed += lf::AppendSequenced(m_log, "x", true, 10) == 0;
            failed += !lf::Truncate(m_log);
            failed += !lf::TakeLines(m_log, [](const std::vector<std::string> &) { return true; });
            return failed;
        });
        if (checks.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            kg::UniqueFd writer(::open(m_log.c_str(), O_WRONLY | O_NONBLOCK));
            kg::UniqueFd reader(::open(m_log.c_str(), O_RDONLY | O_NONBLOCK));
            ADD_FAILURE() << "waited on the FIFO";
        }
        EXPECT_EQ(checks.get(), 4);
        std::ifstream in(victim);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "7 2024-01-01T00:00:00 root's\n");
    };
    fs::create_symlink(victim, m_log);
    noLog("a link");
    fs::remove(m_log);
    ASSERT_EQ(mkfifo(m_log.c_str(), 0644), 0);
    noLog("a FIFO");
    fs::remove(m_log);
    // The folder of the log a link to a folder holding a log of root's.
    const fs::path dir = fs::path(m_log).parent_path();
    fs::remove(dir);
    fs::create_symlink(m_root, dir);
    m_log = (dir / "victim.log").string();
    noLog("a link on the way");
    EXPECT_EQ(std::distance(fs::directory_iterator(m_root), fs::directory_iterator()), 2) << "nothing made there";
}

// A log is never sparse: a file whose length is more than 1 MiB past what it holds on the disk is not read, appended
// to or taken (one exactly 1 MiB past is).
TEST_F(LockedFileTest, AFileOfHolesIsNotRead)
{
    Put("1 2024-01-01T00:00:00 one\n");
    struct stat st {};
    ASSERT_EQ(stat(m_log.c_str(), &st), 0);
    const off_t limit = st.st_blocks * 512 + 1024 * 1024;
    std::vector<std::string> lines;
    ASSERT_EQ(truncate(m_log.c_str(), limit), 0);
    EXPECT_TRUE(lf::ReadLines(m_log, lines));
    ASSERT_EQ(truncate(m_log.c_str(), limit + 1), 0);
    ASSERT_EQ(stat(m_log.c_str(), &st), 0);
    ASSERT_EQ(st.st_blocks * 512 + 1024 * 1024, limit) << "a longer file holds no more on the disk";
    EXPECT_FALSE(lf::ReadLines(m_log, lines));
    EXPECT_EQ(lf::AppendSequenced(m_log, "x", false, 10), 0u);
    EXPECT_FALSE(lf::TakeLines(m_log, [](const std::vector<std::string> &) { return true; }));
    ASSERT_EQ(stat(m_log.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, limit + 1) << "left as it was";
}

TEST_F(LockedFileTest, UnreadableLogIsAnError)
{
    fs::create_directories(m_log); // a folder where the file should be
    std::vector<std::string> lines;
    EXPECT_FALSE(lf::ReadLines(m_log, lines));
    EXPECT_EQ(lf::AppendSequenced(m_log, "x", false), 0u);
    EXPECT_FALSE(lf::Truncate(m_log));
}

// A bounded log keeps its newest lines: past a tenth over the bound it is rewritten down to the bound, in order,
// and the numbers go on counting.
TEST_F(LockedFileTest, BoundedLogKeepsItsNewestLines)
{
    struct Case {
        int appends;
        uint64_t first, last; // numbers of the lines kept
    } cases[] = {
        {11, 1, 11},  // a tenth over the bound: kept as it is
        {12, 3, 12},  // one more: rewritten to the newest ten
        {13, 3, 13},
        {25, 15, 25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.appends);
        ASSERT_TRUE(lf::Truncate(m_log));
        for (int i = 1; i <= c.appends; ++i) {
            ASSERT_EQ(lf::AppendSequenced(m_log, "line " + std::to_string(i), false, 10), static_cast<uint64_t>(i));
        }
        std::vector<std::string> lines = Lines();
        ASSERT_EQ(lines.size(), c.last - c.first + 1);
        for (size_t i = 0; i < lines.size(); ++i) {
            unsigned long long seq = 0;
            std::vector<std::string> fields;
            std::string rest;
            ASSERT_TRUE(kg::testing::SplitSequenced(lines[i], 0, seq, fields, rest)) << lines[i];
            EXPECT_EQ(seq, c.first + i);
            EXPECT_EQ(rest, "line " + std::to_string(seq));
        }
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(m_log).parent_path()), fs::directory_iterator()), 1)
        << "no copy left beside the log";
}

TEST_F(LockedFileTest, TakenLinesLeaveTheLogEmptyOnlyWhenConsumed)
{
    Put("1 2024-01-01T00:00:00 a\n2 2024-01-01T00:00:00 b\n3 2024-01-01T00:0");
    std::vector<std::string> got;
    EXPECT_FALSE(lf::TakeLines(m_log, [&](const std::vector<std::string> &lines) {
        got = lines;
        return false; // not consumed: the log stays as it was
    }));
    EXPECT_EQ(got, (std::vector<std::string>{"1 2024-01-01T00:00:00 a", "2 2024-01-01T00:00:00 b"}));
    EXPECT_EQ(Lines().size(), 3u);
    EXPECT_TRUE(lf::TakeLines(m_log, [&](const std::vector<std::string> &lines) { return lines.size() == 2; }));
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(lf::AppendSequenced(m_log, "next", false), 1u);
    EXPECT_TRUE(lf::TakeLines(m_log + ".missing", [](const std::vector<std::string> &) { return false; }));
}

// Writers that waited for the lock while the log was rewritten append to the new file, never to the old one: every
// append gets its own number, none is lost with the replaced file.
TEST_F(LockedFileTest, AppendsDuringRewritesAreNeverLost)
{
    constexpr int kThreads = 4, kEach = 100;
    std::vector<std::vector<uint64_t>> got(kThreads);
    kg::testing::RunInThreads(kThreads, [&](int t) {
        for (int e = 0; e < kEach; ++e) {
            got[static_cast<size_t>(t)].push_back(lf::AppendSequenced(m_log, "x", false, 10));
        }
    });
    std::vector<uint64_t> all;
    for (const auto &g : got) {
        all.insert(all.end(), g.begin(), g.end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    for (size_t i = 0; i < all.size(); ++i) {
        ASSERT_EQ(all[i], i + 1) << "a number given twice: an append went to a replaced file";
    }
}
