// The words of a direct command as cmdpost runs it, and the command a line names.
#include "cmdwords.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Words = std::optional<std::vector<std::string>>;

std::string Repeat(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

std::vector<std::string> Many(int n)
{
    std::vector<std::string> w;
    for (int i = 0; i < n; ++i)
        w.push_back("w");
    return w;
}

TEST(CmdWords, DirectCommandsAreSplitAsCmdpostSplitsThem)
{
    // Since ';' becomes a blank before splitting, "a b;c" in quotes gives "a b c". An empty line
    // gives no words, "\"\"" gives one empty word, and an unclosed quote gives none. Lines with 14
    // ';' or 16 words, quoted or not, fail as a whole.
    const struct {
        std::string command;
        Words words;
    } cases[] = {
        {"get;sn", std::vector<std::string>{"get", "sn"}},
        {"get sn", std::vector<std::string>{"get", "sn"}},
        {" \tget,,sn ; ", std::vector<std::string>{"get", "sn"}},
        {"set ControllerName \"a b;c\"", std::vector<std::string>{"set", "ControllerName", "a b c"}},
        {"\"\"", std::vector<std::string>{""}},
        {"ab\"cd\"ef", std::vector<std::string>{"ab", "cd", "ef"}},
        {"\"Di\"ag", std::vector<std::string>{"Di", "ag"}},
        {"", std::vector<std::string>{}},
        {"\"open", std::nullopt},
        {"Diag\"", std::nullopt},
        // At most 13 ';' in a direct command, and 15 words.
        {"a" + Repeat(";", 13), std::vector<std::string>{"a"}},
        {"a" + Repeat(";", 14), std::nullopt},
        {Repeat("w ", 15), Many(15)},
        {Repeat("w ", 16), std::nullopt},
        {Repeat("\"w\"", 15), Many(15)},
        {Repeat("\"w\"", 16), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kg::CmdDirectWords(c.command), c.words) << c.command;
}

TEST(CmdWords, ALineNamesItsFirstWordOrTheOneAfterSetOrGet)
{
    // "\"Version" fails because the unclosed quote gives no words. A lone "set" or "get" has no
    // second word. "x Version" fails because only the first word, or the one after set or get, is
    // compared.
    const struct {
        std::string command;
        bool names;
    } cases[] = {
        {"Version", true},  {"VERSION", true},         {"version;x", true}, {"get Version", true},
        {"G,version", true}, {"s;Version;1", true},    {"set", false},      {"get", false},
        {"Versio", false},  {"Versions", false},       {"x Version", false}, {"get x Version", false},
        {"\"Version", false}, {"\"Version\"", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kg::CmdDirectNames(c.command, "Version"), c.names) << c.command;
}

} // namespace
