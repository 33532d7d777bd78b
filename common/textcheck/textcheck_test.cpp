// Outside text shown on a terminal and written into an XML or JSON document, and the e-mail values' checks.
#include "jsontext.h"
#include "textcheck.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(VisibleText, ControlsInCaretNotation)
{
    const struct {
        std::string in, terminal, keepLineEnds;
    } cases[] = {
        {"plain text", "plain text", "plain text"},
        {"\x1b]0;owned\x07", "^[]0;owned^G", "^[]0;owned^G"},
        {"\x1b[2J\x1b[H", "^[[2J^[[H", "^[[2J^[[H"},
        {"a\r\nb", "a^M^Jb", "a\r\nb"},
        {"tab\there", "tab\there", "tab\there"},
        {"\0\x1f\x7f"s, "^@^_^?", "^@^_^?"},
        {"\x9b" "31m", "M-^[31m", "M-^[31m"},             // C1 CSI as a raw byte
        {"\xc2\x9b" "31m", "M-^[31m", "M-^[31m"},         // the same encoded as UTF-8
        {"\xc2\x80\xc2\x9f\xc2\xa0", "M-^@M-^_\xc2\xa0", "M-^@M-^_\xc2\xa0"}, // U+0080, U+009F, then no-break space
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
        // Bytes that are not UTF-8 pass, but a lone byte of the C1 range is a control to an 8-bit terminal.
        {"bad \xff\xe2\x82 end", "bad \xff\xe2M-^B end", "bad \xff\xe2M-^B end"},
        {"^[ stays", "^[ stays", "^[ stays"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(kg::VisibleText(c.in), c.terminal) << c.in;
        EXPECT_EQ(kg::VisibleText(c.in, true), c.keepLineEnds) << c.in;
    }
}

// The line's own end stays; a CR or LF inside it is shown.
TEST(VisibleText, LinesKeepTheirOwnEnd)
{
    EXPECT_EQ(kg::VisibleLine("a\x1b[2Jb\r\n"), "a^[[2Jb\r\n");
    EXPECT_EQ(kg::VisibleLine("a\rb\n"), "a^Mb\n");
    EXPECT_EQ(kg::VisibleLine("a\r\r\n"), "a^M\r\n");
    EXPECT_EQ(kg::VisibleLine("a\nb\r\n"), "a^Jb\r\n");
    EXPECT_EQ(kg::VisibleLine("cut\x1b"), "cut^[");
    EXPECT_EQ(kg::VisibleLine("\r"), "^M");
    EXPECT_EQ(kg::VisibleLine("\r\n"), "\r\n");
    EXPECT_EQ(kg::VisibleLine(""), "");
}

TEST(XmlText, EveryByteBecomesCharacterData)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"a & b <c> \"d\" 'e'", "a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;"},
        {"line\r\nnext\ttab", "line\r\nnext\ttab"},
        {"\x1b[2J", "^[[2J"},
        {"\x9b" "x", "&#xFFFD;x"},
        {"\xc2\x9b" "x", "M-^[x"},
        {"\xff", "&#xFFFD;"},
        {"\xe2\x82", "&#xFFFD;&#xFFFD;"},       // a cut character: each byte replaced
        {"\xc0\xaf", "&#xFFFD;&#xFFFD;"},       // overlong '/'
        {"\xed\xa0\x80", "&#xFFFD;&#xFFFD;&#xFFFD;"}, // a surrogate
        {"\xf4\x90\x80\x80", "&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;"}, // above U+10FFFF
        {"\xef\xbf\xbe\xef\xbf\xbf", "&#xFFFD;&#xFFFD;"},         // U+FFFE, U+FFFF
        {"\xef\xbf\xbd \xf0\x9f\x92\xbe", "\xef\xbf\xbd \xf0\x9f\x92\xbe"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kg::XmlText(c.in), c.out) << c.in;
}

// The one way outside text goes into a JSON document: each byte outside a UTF-8 character is one U+FFFD.
TEST(Utf8Text, EachByteOutsideACharacterIsOneReplacementCharacter)
{
    const std::string r = "\xef\xbf\xbd";
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"ab\xff" "cd", "ab" + r + "cd"},                 // a byte that begins nothing
        {"h\xe9st", "h" + r + "st"},                       // Latin-1
        {"\xe2\x82", r + r},                                // a cut character
        {"\xe2\x82" "A", r + r + "A"},                      // ... followed by a character of its own
        {"\xc0\xaf", r + r},                                // overlong '/'
        {"\xed\xa0\x80", r + r + r},                         // a surrogate
        {"\xf4\x90\x80\x80", r + r + r + r},                  // above U+10FFFF
        {"\x80\xbf", r + r},                                // continuation bytes alone
        {"\xf8\x88\x80\x80\x80", r + r + r + r + r},           // a five-byte form
        // Characters pass as they are: controls (JSON escapes them), C1 controls, non-characters, U+FFFD itself.
        {"\0\x1b\x7f"s, "\0\x1b\x7f"s},
        {"\xc2\x9b\xef\xbf\xbe\xef\xbf\xbd\xf0\x9f\x92\xbe", "\xc2\x9b\xef\xbf\xbe\xef\xbf\xbd\xf0\x9f\x92\xbe"},
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(kg::Utf8Text(c.in), c.out) << c.in;
        EXPECT_EQ(kg::IsUtf8(c.in), c.in == c.out) << c.in;
        EXPECT_TRUE(kg::IsUtf8(kg::Utf8Text(c.in))) << c.in;
    }
}

// Documents of both kinds with such texts in values, member names and nested lists are written, and read back.
TEST(JsonText, EveryTextOfADocumentIsWritten)
{
    const std::string r = "\xef\xbf\xbd";
    nlohmann::ordered_json ordered;
    ordered["Vendor"] = "QT\xe9PE";
    ordered["b\xff"] = {"ok", "x\xfe", {{"n\xe2\x82", 1}}};
    ordered["Id"] = 7;
    EXPECT_EQ(kg::JsonText(ordered),
              "{\"Vendor\":\"QT" + r + "PE\",\"b" + r + "\":[\"ok\",\"x" + r + "\",{\"n" + r + r + "\":1}],\"Id\":7}");
    EXPECT_EQ(kg::JsonText(ordered, 2), nlohmann::ordered_json::parse(kg::JsonText(ordered)).dump(2));
    nlohmann::json plain = {{"z", "\xff"}, {"a", nullptr}};
    EXPECT_EQ(kg::JsonText(plain), "{\"a\":null,\"z\":\"" + r + "\"}");
    // Two names that become one keep the first member.
    nlohmann::ordered_json twins;
    twins["x\xff"] = 1;
    twins["x\xfe"] = 2;
    EXPECT_EQ(kg::JsonText(twins), "{\"x" + r + "\":1}");
    // A document of UTF-8 texts is written as it stands.
    EXPECT_EQ(kg::JsonText(nlohmann::json{{"caf\xc3\xa9", "\x1b"}}), "{\"caf\xc3\xa9\":\"\\u001b\"}");
}

TEST(EmailValues, AddressesShorterThanFiftyCharacters)
{
    const std::string local40(40, 'a');
    const struct {
        std::string value;
        bool ok;
    } cases[] = {
        {"ops@example.com", true},
        {"first.last+tag_1%x-y@mail-1.example.org", true},
        {local40 + "@ex.co.uk", true},  // 49 characters
        {local40 + "@exa.co.uk", false}, // 50
        {"a@b", true},
        {"", false},
        {"@example.com", false},
        {"ops", false},
        {"ops@", false},
        {"a@b@example.com", false},
        {"a b@example.com", false},
        {"a;b@example.com", false},
        {"a'@example.com", false},
        {"a\"b@example.com", false},
        {"a,b@example.com", false},
        {"ops@-bad.example", false},
        {"ops@bad-.example", false},
        {"ops@bad..example", false},
        {"ops@example.com.", false},
        {"ops@exa_mple.com", false},
        {"ops@example.com\x1b[2J", false},
        {"ops\n@example.com", false},
        {"\xc3\xa9@example.com", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kg::EmailAddressValid(c.value), c.ok) << c.value;
}

TEST(EmailValues, UserNamesOfOneWord)
{
    const struct {
        std::string value;
        bool ok;
    } cases[] = {
        {"mailer", true},
        {"p'w$(x)`|&<>", true},
        {"ops@example.com", true},
        {std::string(49, 'u'), true},
        {std::string(50, 'u'), false},
        {"", false},
        {"a b", false},
        {"a;b", false},
        {"a,b", false},
        {"a\"b", false},
        {"a\tb", false},
        {"a\x1b" "b", false},
        {"a\x7f" "b", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kg::EmailUserNameValid(c.value), c.ok) << c.value;
}

TEST(EmailValues, DnsNames)
{
    const std::string label63(63, 'l');
    EXPECT_TRUE(kg::DnsNameValid("mail.example.com"));
    EXPECT_TRUE(kg::DnsNameValid(label63 + ".com"));
    EXPECT_FALSE(kg::DnsNameValid(label63 + "l.com"));
    EXPECT_TRUE(kg::DnsNameValid(label63 + "." + label63 + "." + label63 + "." + std::string(61, 'l'))); // 253
    EXPECT_FALSE(kg::DnsNameValid(label63 + "." + label63 + "." + label63 + "." + std::string(62, 'l')));
    EXPECT_FALSE(kg::DnsNameValid(""));
    EXPECT_FALSE(kg::DnsNameValid("-bad.example"));
}

} // namespace
