// bindery's debug trace: the shared line format in /var/log/sysrec/bindery.log, level 4 only while verbose.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bindlink.h"
#include "isolation.h"

namespace bltest {
namespace {

// Each test clears the log and the verbose marker first, so Lines() sees only this test's output,
// and every case starts out not verbose.
constexpr const char *kLog = "/var/log/sysrec/bindery.log";
constexpr const char *kVerbose = "/var/tmp/verboselog";

class MappingDebug : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Isolated()) {
            GTEST_SKIP() << "needs a private mount namespace (root) for its own /var/log and /var/tmp";
        }
        unlink(kLog);
        unlink(kVerbose);
    }
    // The mount namespace lasts for the whole process, so the marker is removed after each test
    // and does not make later tests verbose.
    void TearDown() override { unlink(kVerbose); }

    static std::vector<std::string> Lines()
    {
        std::ifstream in(kLog);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    // Returns the text after the first "]: ", including the trailing "\r", or an empty string when
    // the separator is missing.
    static std::string MessageOf(const std::string &line)
    {
        auto pos = line.find("]: ");
        return pos == std::string::npos ? "" : line.substr(pos + 3);
    }
};

// Levels 0 and 1 are written either way, and level 4 only while the marker exists. Case 2 (level
// 4, not verbose) adds nothing, so four lines are expected, in call order.
TEST_F(MappingDebug, WritesOneLinePerCallAndLevelFourOnlyWhileVerbose)
{
    const struct {
        int iLevel;
        bool bVerbose;
        bool bWritten;
    } cases[] = {
        {0, false, true}, {1, false, true}, {4, false, false}, {4, true, true}, {1, true, true},
    };
    std::vector<std::string> expected;
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].bVerbose) {
            // The temporary ofstream closes the marker file at the end of this statement, before
            // mappingdebug runs.
            std::ofstream(kVerbose).put('1');
        } else {
            unlink(kVerbose);
        }
        mappingdebug(cases[i].iLevel, "case %zu: %s %d", i, "ingest opcode:", cases[i].iLevel);
        if (cases[i].bWritten) {
            expected.push_back(std::to_string(cases[i].iLevel) + "|case " + std::to_string(i) +
                               ": ingest opcode: " + std::to_string(cases[i].iLevel));
        }
    }
    // Timestamp as weekday, month, space-padded day, time and year, then bindery[level][pid]:
    // message, with a "\r" left in front of the newline that getline strips.
    const std::regex format(R"(^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4} )"
                            R"(bindery\[([0-9])\]\[([0-9]+)\]: (.*)\r$)");
    std::vector<std::string> got;
    for (const std::string &line : Lines()) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, format)) << line;
        // mappingdebug runs in the test process itself, so the logged pid must be this process's.
        EXPECT_EQ(m[2].str(), std::to_string(getpid()));
        got.push_back(m[1].str() + "|" + m[3].str());
    }
    EXPECT_EQ(got, expected);
}

TEST_F(MappingDebug, CutsMessagesAt512Characters)
{
    mappingdebug(0, "%s", std::string(700, 'x').c_str());
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    // The 700 characters are cut to 512, and the "\r" is still added after the cut.
    EXPECT_EQ(MessageOf(lines[0]), std::string(512, 'x') + "\r");
}

} // namespace
} // namespace bltest
