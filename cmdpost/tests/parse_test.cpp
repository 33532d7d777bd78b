/*
 * Drives CLIParseCmdLine over a table of lines, checking its status and, on success, the words it
 * leaves in argv. Quoted text becomes one word that may hold blanks and commas or be empty. An
 * unclosed quote, or a line break inside quotes, is refused with -1. With a session the limit is
 * 15 words; without one it is 121.
 */
#include "engine/cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ParseCase {
    const char *line;
    bool withSession;
    int result;
    std::vector<std::string> words;
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, SplitsInPlace)
{
    const ParseCase &c = GetParam();
    // The parser gets a writable copy, since it splits the line in place.
    std::string line = c.line;
    CLIDATA session{};
    char *argv[128] = {};
    int argc = -1;
    const int r = CLIParseCmdLine(line.data(), &argc, argv, c.withSession ? &session : nullptr);
    ASSERT_EQ(r, c.result) << c.line;
    if (r != 0)
        return;
    std::vector<std::string> got(argv, argv + argc);
    EXPECT_EQ(got, c.words) << c.line;
}

// Gives n words w0 to w(n-1), each followed by a blank, so the line also ends with one.
std::string Words(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "w" + std::to_string(i) + " ";
    return s;
}

const std::string k15 = Words(15), k16 = Words(16), k121 = Words(121), k122 = Words(122);
// Fifteen plain words plus a quoted one make sixteen, which a session refuses just as it refuses
// k16.
const std::string k15q = k15 + "\"quoted\"";

INSTANTIATE_TEST_SUITE_P(Lines, ParseTable, ::testing::Values(
    ParseCase{"get sn", true, 0, {"get", "sn"}},
    ParseCase{"  set\tIPAddress,MP1  1.2.3.4\r\n", true, 0, {"set", "IPAddress", "MP1", "1.2.3.4"}},
    ParseCase{"set ControllerName \"my unit, east\"", true, 0, {"set", "ControllerName", "my unit, east"}},
    ParseCase{"set x \"\" y", true, 0, {"set", "x", "", "y"}},
    ParseCase{"ab\"cd ef\"gh", true, 0, {"ab", "cd ef", "gh"}},
    ParseCase{"", true, 0, {}},
    ParseCase{"set x \"open", true, -1, {}},
    ParseCase{"set x \"line\nbreak\"", true, -1, {}},
    ParseCase{k15.c_str(), true, 0, {"w0", "w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "w9", "w10", "w11",
                                     "w12", "w13", "w14"}},
    ParseCase{k16.c_str(), true, -1, {}},
    ParseCase{k15q.c_str(), true, -1, {}},
    ParseCase{k122.c_str(), false, -1, {}}),
    [](const ::testing::TestParamInfo<ParseCase> &info) { return "line" + std::to_string(info.index); });

TEST(Parse, WithoutSessionTakes121Words)
{
    std::string line = k121;
    char *argv[128] = {};
    int argc = 0;
    ASSERT_EQ(CLIParseCmdLine(line.data(), &argc, argv, nullptr), 0);
    EXPECT_EQ(argc, 121);
    EXPECT_STREQ(argv[120], "w120");
}

} // namespace
