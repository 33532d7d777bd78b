// Request bodies read as JSON within bounds: nesting at and past its limit, memory at and past its bound, the same
// document as the library's own reading within them, and bodies of the shapes that cost the most.
#include "jsonbody.h"

#include <gtest/gtest.h>

#include <string>

namespace restgate {
namespace {

std::string Nested(const std::string &open, const std::string &inner, const std::string &close, std::size_t levels)
{
    std::string out;
    for (std::size_t i = 0; i < levels; ++i) {
        out += open;
    }
    out += inner;
    for (std::size_t i = 0; i < levels; ++i) {
        out += close;
    }
    return out;
}

// A list of `count` copies of `item`.
std::string ListOf(const std::string &item, std::size_t count)
{
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) {
        out += (i == 0 ? "" : ",") + item;
    }
    return out + "]";
}

TEST(JsonBody, NestingUpToTheLimitIsReadAndOneLevelMoreIsRefused)
{
    struct Case {
        const char *what;
        std::string open, inner, close;
        std::size_t levelsEach;  // of the pattern
        std::size_t innerLevels; // of what is inside them all
    };
    const Case cases[] = {
        {"arrays", "[", "", "]", 1, 0},
        {"arrays around a value", "[", "1", "]", 1, 0},
        {"objects", "{\"a\":", "0", "}", 1, 0},
        {"objects around an empty one", "{\"a\":", "{}", "}", 1, 1},
        {"lists in objects", "{\"a\":[", "null", "]}", 2, 0},
    };
    for (const Case &c : cases) {
        const std::size_t last = (64 - c.innerLevels) / c.levelsEach; // of the pattern: 64 levels in all
        JsonBody at = ParseJsonBody(Nested(c.open, c.inner, c.close, last));
        ASSERT_TRUE(at.value) << c.what << " at 64";
        EXPECT_EQ(at.fault, JsonBodyFault::none) << c.what;
        Json copy = *at.value; // a copy of what was read: within a few frames of the stack
        EXPECT_EQ(copy.dump(), Nested(c.open, c.inner, c.close, last)) << c.what;

        // One more of the pattern: 65 levels, or 66 when it adds two.
        JsonBody past = ParseJsonBody(Nested(c.open, c.inner, c.close, last + 1));
        EXPECT_FALSE(past.value) << c.what << " past 64";
        EXPECT_EQ(past.fault, JsonBodyFault::tooDeep) << c.what;

        JsonBody deep = ParseJsonBody(Nested(c.open, c.inner, c.close, 100000));
        EXPECT_FALSE(deep.value) << c.what << " 100,000 deep";
        EXPECT_EQ(deep.fault, JsonBodyFault::tooDeep) << c.what;
    }
    // The limit is a bound given: 3 levels read, 4 refused.
    EXPECT_TRUE(ParseJsonBody("[[[1]]]", {3, 1u << 20}).value);
    EXPECT_EQ(ParseJsonBody("[[[[1]]]]", {3, 1u << 20}).fault, JsonBodyFault::tooDeep);
    // 64 levels is the limit unless told otherwise, the body's opening one among them.
    EXPECT_TRUE(ParseJsonBody(Nested("[", "", "]", 64)).value);
    EXPECT_EQ(ParseJsonBody(Nested("[", "", "]", 65)).fault, JsonBodyFault::tooDeep);
}

// What a parse is reckoned to take: before it, 48 bytes for each byte of the longest stretch the library reads at
// once (from where a text, a number or a literal begins to where the next one does) and 1,024 more, and the stack of
// 64 open arrays and objects (64 records of 88 bytes, and 16); 208 bytes for each value, 128 more for each array or
// object, and a text or a key past 15 bytes twice its bytes and 32.
TEST(JsonBody, MemoryUpToTheBoundIsReadAndPastItRefused)
{
    constexpr std::size_t kStack = 64 * 88 + 16;
    auto before = [](std::size_t stretch) { return 48 * stretch + 1024 + kStack; };
    struct Case {
        const char *what;
        std::string body;
        std::size_t stretch;
        std::size_t values; // what the document holds
    };
    const Case cases[] = {
        {"a list of 1,000 numbers", ListOf("0", 1000), 2, 336 + 208 * 1000},
        {"a list of 1,000 empty lists", ListOf("[]", 1000), 3001, 336 * 1001},
        {"a list of 1,000 empty objects", ListOf("{}", 1000), 3001, 336 * 1001},
        {"a list of 1,000 texts of 5", ListOf("\"abcde\"", 1000), 8, 336 + 208 * 1000},
        {"a list of 1,000 texts of 16", ListOf("\"" + std::string(16, 't') + "\"", 1000), 19,
         336 + (208 + 2 * 16 + 32) * 1000},
        {"objects of a 3-byte key", ListOf("{\"key\":true}", 1000), 7, 336 + (336 + 208) * 1000},
        {"objects of a 16-byte key", ListOf("{\"" + std::string(16, 'k') + "\":0}", 1000), 19,
         336 + (336 + 208 + 2 * 16 + 32) * 1000},
        {"one number", "7", 1, 208},
        {"one number and blanks around it", "  7" + std::string(1000, ' '), 1, 208},
        {"a list of a number and blanks", "[7" + std::string(1000, ' ') + "]", 1002, 336 + 208},
        {"texts with escaped quotes", "[\"a\\\"b\",\"\\\"\"]", 7, 336 + 208 * 2},
    };
    for (const Case &c : cases) {
        const std::size_t reckoned = before(c.stretch) + c.values;
        JsonBody at = ParseJsonBody(c.body, {64, reckoned});
        ASSERT_TRUE(at.value) << c.what << " at its bound";
        EXPECT_EQ(at.reckoned, reckoned) << c.what;
        EXPECT_EQ(at.held, c.values) << c.what << ": what the document holds";
        EXPECT_EQ(*at.value, Json::parse(c.body)) << c.what;
        JsonBody past = ParseJsonBody(c.body, {64, reckoned - 1});
        EXPECT_FALSE(past.value) << c.what << " a byte past its bound";
        EXPECT_EQ(past.fault, JsonBodyFault::tooLarge) << c.what;
        EXPECT_LE(reckoned, MostReckoned(c.body, {64, 64u << 20})) << c.what << ": taken before the parse";
    }
    // The bound unless told otherwise: 2 MiB, a 1 MiB body of the smallest values far past it.
    EXPECT_TRUE(ParseJsonBody(ListOf("0", 10048)).value); // 2,097,088 bytes reckoned
    EXPECT_EQ(ParseJsonBody(ListOf("0", 10049)).fault, JsonBodyFault::tooLarge);
    for (const char *item : {"0", "[]", "{}", "\"\"", "{\"\":0}", "\"0123456789abcdef\""}) {
        std::string body = ListOf(item, (1u << 20) / (std::string(item).size() + 1));
        EXPECT_EQ(ParseJsonBody(body).fault, JsonBodyFault::tooLarge) << item;
        EXPECT_LE(ParseJsonBody(body, {64, 1u << 30}).reckoned, MostReckoned(body, {64, 1u << 30})) << item;
    }
}

TEST(JsonBody, ReadsTheSameDocumentAsTheLibrary)
{
    const char *bodies[] = {
        R"({"Url":"/api/1.0/Systems/0/CliCommand","Commands":["exec"],"Arguments":["-n","ShowVersion"]})",
        R"({"b":1,"a":2,"c":{"z":[1,2.5,-3,true,false,null],"y":"t\u00e9xt\n"}})",
        R"({"a":1,"b":2,"a":3})",                 // a key given twice: the place of its first, the value of its last
        R"({"a":1,"a":{"x":1},"b":0,"a":[2]})",
        R"({"":0,"":1})",
        R"([{"k":1,"k":2},{"k":3}])",
        R"("text")", "18446744073709551615", "-9223372036854775808", "1e308", "[]", "{}",
    };
    for (const char *body : bodies) {
        JsonBody read = ParseJsonBody(body);
        ASSERT_TRUE(read.value) << body;
        EXPECT_EQ(read.value->dump(), Json::parse(body).dump()) << body;
    }
}

TEST(JsonBody, RefusesWhatIsNotJson)
{
    const char *bodies[] = {"", " ", "{", "[1,]", "{\"a\"}", "{\"a\":1}x", "nul", "1e999", "\"\xff\"", "[\"a\" \"b\"]",
                            "/* */ 1"};
    for (const char *body : bodies) {
        JsonBody read = ParseJsonBody(body);
        EXPECT_FALSE(read.value) << body;
        EXPECT_EQ(read.fault, JsonBodyFault::syntax) << body;
    }
}

// An object of 111,847 distinct keys is read whole when its bound allows, in its order, a key given again in the
// place of its first.
TEST(JsonBody, AnObjectOfManyDistinctKeysKeepsThemAllInOrder)
{
    constexpr std::size_t kKeys = 111847;
    std::string body = "{";
    for (std::size_t i = 0; i < kKeys; ++i) {
        std::string key = std::to_string((i * 7919) % kKeys); // not in sorted order
        body += (i == 0 ? "\"" : ",\"") + key + "\":" + std::to_string(i);
    }
    body += ",\"5\":\"last\"}";
    JsonBody read = ParseJsonBody(body, {64, 64u << 20});
    ASSERT_TRUE(read.value);
    ASSERT_EQ(read.value->size(), kKeys);
    std::size_t i = 0;
    for (const auto &[key, value] : read.value->items()) {
        ASSERT_EQ(key, std::to_string((i * 7919) % kKeys));
        if (key == "5") {
            EXPECT_EQ(value, "last");
        } else {
            ASSERT_EQ(value, i);
        }
        ++i;
    }
    EXPECT_EQ(ParseJsonBody(body).fault, JsonBodyFault::tooLarge); // past the 2 MiB of one body
}

} // namespace
} // namespace restgate
