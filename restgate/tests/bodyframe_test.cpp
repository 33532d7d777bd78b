// Where a request body ends, as the listeners find it before the request runs: from the head's fields, and for
// chunks from the body itself, fed whole or a byte at a time.
#include "bodyframe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace restgate {
namespace {

// Builds a request holding the given header fields; emplace keeps a name given twice as two
// entries, so the cases below can show how BodyFrameOf treats repeated Content-Length and
// Transfer-Encoding fields.
httplib::Request Head(const std::vector<std::pair<std::string, std::string>> &fields)
{
    httplib::Request req;
    for (const auto &[name, value] : fields) {
        req.headers.emplace(name, value);
    }
    return req;
}

// Each case gives the head's fields and either the length the body must have or no length, meaning
// the body is chunked. A refused case expects BodyFrameOf to give no frame.
TEST(BodyFrame, TheHeadSaysWhereTheBodyEndsOrIsRefused)
{
    const struct {
        const char *what;
        std::vector<std::pair<std::string, std::string>> fields;
        std::optional<std::size_t> length; // nothing: chunked
        // When refused is true, the case's length is never compared.
        bool refused;
    } cases[] = {
        {"no body", {}, 0, false},
        {"a length", {{"Content-Length", "42"}}, 42, false},
        {"the same length twice, in any letter case", {{"Content-Length", "42"}, {"content-length", "42"}}, 42, false},
        {"the largest length", {{"Content-Length", "18446744073709551615"}}, 18446744073709551615u, false},
        {"past the largest", {{"Content-Length", "18446744073709551616"}}, 0, true},
        {"two lengths", {{"Content-Length", "42"}, {"Content-Length", "43"}}, 0, true},
        {"a length and an empty one", {{"Content-Length", "42"}, {"Content-Length", ""}}, 0, true},
        {"a sign", {{"Content-Length", "+42"}}, 0, true},
        {"a negative length", {{"Content-Length", "-1"}}, 0, true},
        {"a hexadecimal length", {{"Content-Length", "0x10"}}, 0, true},
        {"a list of lengths", {{"Content-Length", "42, 42"}}, 0, true},
        {"chunks", {{"Transfer-Encoding", "chunked"}}, std::nullopt, false},
        {"chunks in capitals", {{"Transfer-Encoding", "CHUNKED"}}, std::nullopt, false},
        {"chunks before a length", {{"Transfer-Encoding", "chunked"}, {"Content-Length", "5"}}, std::nullopt, false},
        {"another coding", {{"Transfer-Encoding", "gzip"}}, 0, true},
        {"codings before chunks", {{"Transfer-Encoding", "gzip, chunked"}}, 0, true},
        {"two coding fields", {{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}}, 0, true},
    };
    for (const auto &c : cases) {
        auto frame = BodyFrameOf(Head(c.fields));
        // ASSERT ends the whole test at the first case whose acceptance differs, so a later line
        // never reads an empty frame; the case's name is streamed so the failure says which case
        // it was.
        ASSERT_EQ(frame.has_value(), !c.refused) << c.what;
        if (!frame) {
            continue;
        }
        // Chunked exactly when the case gives no length. In "chunks before a length" the frame is
        // chunked although Content-Length says 5.
        EXPECT_EQ(frame->chunked, !c.length.has_value()) << c.what;
        // Only given lengths are compared; a chunked frame's length field is left unchecked.
        if (c.length) {
            EXPECT_EQ(frame->length, *c.length) << c.what;
        }
    }
}

// A body of chunks read whole and a byte at a time: where it ends, the data it holds, and chunks that are not
// HTTP/1.1's.
TEST(ChunkedBody, ReadsTheChunksDataToTheirEndWholeOrByteByByte)
{
    const struct {
        const char *what;
        std::string body;   // the chunks, then what follows them
        std::size_t length; // of the chunks; 0: not ended
        std::string data;
        bool broken;
    } cases[] = {
        {"the last chunk alone", "0\r\n\r\nGET", 5, "", false},
        {"two chunks, one with an extension", "3\r\nabc\r\nA;x=\"y\"\r\n0123456789\r\n0\r\n\r\nnext", 34,
         "abc0123456789", false},
        {"sizes in either case", "a\r\n0123456789\r\nA\r\n0123456789\r\n0\r\n\r\n", 35,
         "01234567890123456789", false},
        {"data holding line ends", "4\r\n\r\n\r\n\r\n0\r\n\r\n", 14, "\r\n\r\n", false},
        {"trailer fields, read and dropped", "3\r\nabc\r\n0\r\nX-Trailer: 1\r\nY: 2\r\n\r\nnext", 33, "abc", false},
        {"data not yet whole", "5\r\nab", 0, "ab", false},
        {"the last line not yet come", "0\r\n", 0, "", false},
        {"a trailer not yet ended", "0\r\nX-Trailer: 1\r\n", 0, "", false},
        {"the largest size", "10000000000\r\n", 0, "", false},
        {"no size", "\r\n", 0, "", true},
        {"a size past the largest", "10000000001\r\n", 0, "", true},
        {"a size line ending with a line feed alone", "3\nabc\r\n0\r\n\r\n", 0, "", true},
        {"data not followed by its line end", "3\r\nabcX\r\n0\r\n\r\n", 0, "abc", true},
        {"a trailer ending with a line feed alone", "0\r\nX: 1\n\r\n", 0, "", true},
        {"trailers past their limit", "0\r\nX: " + std::string(64 * 1024, 'x') + "\r\n\r\n", 0, "", true},
    };
    for (const auto &c : cases) {
        // Feeds whatever is not yet taken, one call after another. feed returns how many bytes it
        // took and sets piece to the chunk data those bytes held.
        ChunkedBody whole;
        std::string data;
        std::size_t took = 0;
        // Stops once the body ends or breaks, so bytes after the end are left for the next
        // request. In "the last chunk alone" took stops at 5, before "GET".
        while (took < c.body.size() && !whole.complete() && !whole.broken()) {
            std::string_view piece;
            const std::size_t n = whole.feed(std::string_view(c.body).substr(took), piece);
            data.append(piece);
            took += n;
            // A call that takes nothing would take nothing again on the same input, so the loop
            // leaves instead of spinning.
            if (n == 0) {
                break;
            }
        }
        EXPECT_EQ(whole.complete(), c.length != 0) << c.what;
        EXPECT_EQ(whole.broken(), c.broken) << c.what;
        EXPECT_EQ(data, c.data) << c.what;
        // dataLength counts chunk data only, not sizes, extensions or line ends. In the two-chunk
        // case it is 13: "abc" plus ten digits.
        EXPECT_EQ(whole.dataLength(), c.data.size()) << c.what;
        // Traced for the two-chunk case: "3\r\n" and "abc\r\n" make 8, "A;x=\"y\"\r\n" 17, the ten
        // digits and their line end 29, and "0\r\n\r\n" 34, so took must stop there and leave
        // "next".
        if (c.length != 0) {
            EXPECT_EQ(took, c.length) << c.what;
        }
        // The same body, one byte per call. The parser must carry a half-read size, extension,
        // line end or trailer across calls, and end in the same state with the same data as the
        // whole feed.
        ChunkedBody bytes;
        std::string byteData;
        std::size_t fed = 0;
        for (char ch : c.body) {
            // Stops at the end just as the whole feed does, so bytes after the end are never fed
            // and fed can equal the chunks' length.
            if (bytes.complete() || bytes.broken()) {
                break;
            }
            std::string_view piece;
            fed += bytes.feed(std::string_view(&ch, 1), piece);
            byteData.append(piece);
        }
        EXPECT_EQ(bytes.complete(), whole.complete()) << c.what << ", a byte at a time";
        EXPECT_EQ(bytes.broken(), whole.broken()) << c.what << ", a byte at a time";
        EXPECT_EQ(byteData, data) << c.what << ", a byte at a time";
        if (c.length != 0) {
            EXPECT_EQ(fed, c.length) << c.what << ", a byte at a time";
        }
    }
}

} // namespace
} // namespace restgate
