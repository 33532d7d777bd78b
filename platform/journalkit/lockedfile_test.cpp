// The sequenced line log's own rules, on a temporary folder: numbering, escaping, damaged tails.
#include "lockedfile.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <stdlib.h>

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

TEST_F(LockedFileTest, UnreadableLogIsAnError)
{
    fs::create_directories(m_log); // a folder where the file should be
    std::vector<std::string> lines;
    EXPECT_FALSE(lf::ReadLines(m_log, lines));
    EXPECT_EQ(lf::AppendSequenced(m_log, "x", false), 0u);
    EXPECT_FALSE(lf::Truncate(m_log));
}
