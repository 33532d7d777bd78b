// Multipart forms: the Content-Disposition and media-type grammar, and the split of a body into its parts.
#include "multipart.h"

#include <gtest/gtest.h>

namespace restgate {
namespace {

using Params = std::map<std::string, std::string>;
using namespace std::string_literals;

// A parameter's value is a token or a quoted string with its escapes undone; white space (folded or not) may stand
// between any two words; parameter names are read in lower case.
TEST(FormData, DispositionsThatFollowTheGrammar)
{
    // Each case pairs a Content-Disposition value with the exact parameter map expected from it.
    const struct {
        const char *value;
        Params params;
    } cases[] = {
        {"form-data", {}},
        {"form-data; name=FileData", {{"name", "FileData"}}},
        {"form-data; name=\"FileData\"; filename=\"x.zbd\"", {{"name", "FileData"}, {"filename", "x.zbd"}}},
        {R"(form-data; name="File\Data")", {{"name", "FileData"}}},
        {R"(form-data; name="a\"b\\c"; filename="fw \"new\".zbd")", {{"name", R"(a"b\c)"}, {"filename", R"(fw "new".zbd)"}}},
        {"form-data;name=x;filename*=UTF-8''fw%20a.zbd", {{"name", "x"}, {"filename*", "UTF-8''fw%20a.zbd"}}},
        {" form-data ;\tNAME = \"x y\" ; Filename=a.b.c ", {{"name", "x y"}, {"filename", "a.b.c"}}},
        {"form-data;\r\n name=JsonData", {{"name", "JsonData"}}},
        {"form-data; name=\"\"", {{"name", ""}}},
        {"form-data; name=caf\xc3\xa9", {{"name", "caf\xc3\xa9"}}},
    };
    for (const auto &c : cases) {
        std::string error;
        // The parser returns an optional map, empty on failure with the reason in error; names
        // come back lower-cased, as the NAME and Filename cases show.
        auto params = _parseFormDataContentDisposition(c.value, error);
        ASSERT_TRUE(params) << c.value << ": " << error;
        EXPECT_EQ(*params, c.params) << c.value;
    }
}

TEST(FormData, DispositionsThatDoNot)
{
    const struct {
        const char *value;
        // The exact error text expected, which names what the grammar wanted at the point where
        // reading stopped.
        const char *expected;
    } cases[] = {
        {"", "expected \"form-data\""},
        {"attachment; name=x", "expected \"form-data\""},
        {"form-data x", "expected \";\" or the end"},
        {"form-data; name", "expected \"=\""},
        {"form-data; =x", "expected a token"},
        {"form-data; name=", "expected quoted string"},
        {"form-data; name=\"FileData", "expected quoted string"},
        {"form-data; name=\"File\\", "expected quoted string"},
        {"form-data; name=\"a\x01\"", "expected quoted string"},
        {"form-data; name=a/b", "expected \";\" or the end"},
        {"form-data; name=\"x\"y", "expected \";\" or the end"},
        {"form-data; name=a b", "expected \";\" or the end"},
        {"form-data;\r\nname=x", "expected a token"},
    };
    // "form-data; name=" reports a missing quoted string because the value is empty; "\r\nname"
    // fails as a token because a line break only folds when white space follows it.
    for (const auto &c : cases) {
        std::string error;
        EXPECT_FALSE(_parseFormDataContentDisposition(c.value, error)) << c.value;
        EXPECT_EQ(error, c.expected) << c.value;
    }
}

TEST(FormData, MediaTypes)
{
    // Type and subtype are lower-cased, and the quoted boundary has its escaped quote undone to
    // give a b"c.
    auto type = ParseMediaType("Multipart/Form-Data; Boundary=\"a b\\\"c\"; charset=utf-8");
    ASSERT_TRUE(type);
    EXPECT_EQ(type->type, "multipart");
    EXPECT_EQ(type->subtype, "form-data");
    EXPECT_EQ(type->params, (Params{{"boundary", "a b\"c"}, {"charset", "utf-8"}}));
    EXPECT_EQ(ParseMediaType("application/json")->params, Params{});
    // A missing subtype, a missing type, or a parameter without "=" makes the result empty.
    for (const char *bad : {"", "multipart", "multipart/", "/form-data", "multipart/form-data; boundary"}) {
        EXPECT_FALSE(ParseMediaType(bad)) << bad;
    }
}

// Parts in order with their names, types and bytes; a preamble and an epilogue are passed over; the bytes of a part
// keep every line break but the one before the next delimiter, and a delimiter that does not begin a line is data.
TEST(FormData, BodySplitIntoItsParts)
{
    // The s suffix keeps the bytes after the embedded NUL. The "--BND" line with trailing blanks
    // still counts as a delimiter, the folded Disposition header is unfolded, and the "--BND" line
    // after the closing delimiter lies in the epilogue and is ignored.
    const std::string body = "preamble\r\n--BND\r\n"
                             "Content-Disposition: form-data; name=\"JsonData\"\r\n"
                             "content-type:  application/json \r\n\r\n"
                             "{\"Url\":\"f\"}\r\n--BND  \r\n"
                             "content-disposition: form-data;\r\n\tname=FileData; filename=\"a\\\"b.zbd\"\r\n\r\n"
                             "\r\nx--BND\r\n\0y\r\n\r\n--BND\r\n"
                             "Content-Disposition: form-data\r\n\r\n"
                             "\r\n--BND--\r\nepilogue\r\n--BND\r\n"s;
    std::string error;
    auto parts = httpGetFormData(body, "BND", error);
    ASSERT_TRUE(parts) << error;
    ASSERT_EQ(parts->size(), 3u);
    EXPECT_EQ((*parts)[0].name, "JsonData");
    EXPECT_EQ((*parts)[0].contentType, "application/json");
    EXPECT_EQ((*parts)[0].content, "{\"Url\":\"f\"}");
    EXPECT_EQ((*parts)[1].name, "FileData");
    // A part without a Content-Type header gets application/octet-stream.
    EXPECT_EQ((*parts)[1].contentType, "application/octet-stream");
    // The length 14 is given so the view keeps the NUL; only the CRLF before the next delimiter is
    // dropped.
    EXPECT_EQ((*parts)[1].content, std::string_view("\r\nx--BND\r\n\0y\r\n", 14));
    EXPECT_EQ((*parts)[2].name, "");
    // The third part's disposition has no name, so its name is empty, and its lone CRLF belongs to
    // the delimiter, leaving no content.
    EXPECT_EQ((*parts)[2].content, "");
    // A body that opens with its delimiter, and one without parts.
    EXPECT_EQ(httpGetFormData("--b\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--b--", "b", error)
                  ->front()
                  .content,
              "1");
    // A body with only the closing delimiter succeeds with no parts.
    EXPECT_EQ(httpGetFormData("--b--\r\n", "b", error)->size(), 0u);
}

TEST(FormData, BodiesThatEndEarlyOrHaveBadHeads)
{
    // A complete delimiter line and part head; the cases below append to it to stop at later
    // points.
    const std::string head = "--b\r\nContent-Disposition: form-data; name=a\r\n\r\n";
    const struct {
        std::string body;
        const char *expected;
    } cases[] = {
        {"", "no delimiter"},
        {"--bx\r\n", "the body ends inside a delimiter line"},
        {"--b", "the body ends inside a delimiter line"},
        {"--b\r\nContent-Disposition: form-data; name=a\r\n", "the body ends inside a part's head"},
        {head + "data", "the body ends inside a part"},
        {head + "data\r\n--b", "the body ends inside a delimiter line"},
        {head + "data\r\n--c--", "the body ends inside a part"},
        {"--b\r\nContent-Type: text/plain\r\n\r\ndata\r\n--b--", "a part without Content-Disposition"},
        {"--b\r\nContent-Disposition: form-data; name=\"a\r\n\r\ndata\r\n--b--", "expected quoted string"},
    };
    // For example, "--c--" is not this body's delimiter, so it counts as data and the part never
    // ends.
    for (const auto &c : cases) {
        std::string error;
        EXPECT_FALSE(httpGetFormData(c.body, "b", error)) << c.body;
        EXPECT_EQ(error, c.expected) << c.body;
    }
    std::string error;
    // An empty boundary is refused even for a body that is otherwise well formed.
    EXPECT_FALSE(httpGetFormData(head + "x\r\n--b--", "", error));
}

} // namespace
} // namespace restgate
