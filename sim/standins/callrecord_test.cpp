// The call log's line format: every argument vector must come back exactly from the JSON line.
#include "callrecord.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

// One row of the encoding table; `what` names the row in the failure trace of the loop below.
struct EncodeCase {
    const char *what;
    std::string bytes;
    std::string decoded; // what a JSON reader gets back
};

TEST(CallRecord, JsonStringDecodesToTheSameText)
{
    // A byte outside valid UTF-8 comes back as the character of the same number: 0xFF becomes C3
    // BF, and the cut sequence E2 82 gives two such characters, since E2 needs three bytes and
    // 0x82 cannot lead.
    const std::vector<EncodeCase> cases = {
        {"plain", "restart", "restart"},
        {"empty", "", ""},
        {"quotes and blanks", "a \"b c\" 'd'", "a \"b c\" 'd'"},
        {"shell text stays unexpanded", "$(date) `id` $HOME", "$(date) `id` $HOME"},
        {"backslash", "C:\\dir\\", "C:\\dir\\"},
        {"line ends and tab", "one\ntwo\r\tthree", "one\ntwo\r\tthree"},
        {"other control bytes", std::string("\x01\x1f\x7f", 3), std::string("\x01\x1f\x7f", 3)},
        {"UTF-8 of every length", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xbc", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xbc"},
        {"stray byte", "a\xff", "a\xc3\xbf"},
        {"cut sequence", "\xe2\x82", "\xc3\xa2\xc2\x82"},
        {"overlong form", "\xc0\xaf", "\xc3\x80\xc2\xaf"},
        {"surrogate", "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string encoded = kgsim::JsonString(c.bytes);
        // A raw line end would split a record, so newline must come out escaped as \n.
        EXPECT_EQ(encoded.find('\n'), std::string::npos) << "a record must stay on one line";
        // Parsing without exceptions returns a discarded value on invalid JSON, so the assertion
        // can print the encoded text.
        const auto parsed = nlohmann::json::parse(encoded, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << encoded;
        EXPECT_EQ(parsed.get<std::string>(), c.decoded);
    }
}

TEST(CallRecord, LineCarriesProgArgvAndPid)
{
    // An empty argument and one holding a blank and a newline must survive as they are.
    const std::vector<const char *> argv = {"systemctl", "", "restart", "vexo gui\n.service"};
    const std::string line = kgsim::CallLine("systemctl", argv, 4242);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    // The line's only newline is its last byte.
    EXPECT_EQ(line.find('\n'), line.size() - 1);

    const auto j = nlohmann::json::parse(line);
    EXPECT_EQ(j.at("prog"), "systemctl");
    EXPECT_EQ(j.at("argv").get<std::vector<std::string>>(),
              (std::vector<std::string>{"systemctl", "", "restart", "vexo gui\n.service"}));
    EXPECT_EQ(j.at("pid"), 4242);
}

} // namespace
