// The request heads restgate takes, fed to restgate's check and to the HTTP library alike: every head the check
// takes is one HTTP/1.1 allows, and the library reads where its body ends as HTTP/1.1 says (the expected reading is
// the table's, written from the protocol); every other head is refused before the library sees it.
#include "bodyframe.h"
#include "headcheck.h"
#include "listener.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace restgate {
namespace {

// A stream of the library over a request's bytes; what the library writes is kept.
class TextStream : public httplib::Stream {
public:
    explicit TextStream(std::string in) : m_in(std::move(in)) {}
    bool is_readable() const override { return m_pos < m_in.size(); }
    bool is_writable() const override { return true; }
    ssize_t read(char *ptr, size_t size) override
    {
        if (m_pos >= m_in.size()) {
            return -1;
        }
        const std::size_t n = std::min(size, m_in.size() - m_pos);
        std::memcpy(ptr, m_in.data() + m_pos, n);
        m_pos += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char *ptr, size_t size) override
    {
        m_out.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        ip = "192.0.2.1";
        port = 1;
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        ip = "192.0.2.2";
        port = 443;
    }
    socket_t socket() const override { return -1; }
    const std::string &written() const { return m_out; }

private:
    std::string m_in;
    std::size_t m_pos = 0;
    std::string m_out;
};

// Where the library, reading `head`, finds the body ends; nothing when it refuses the head or cannot say.
std::optional<BodyFrame> LibraryFrame(const std::string &head)
{
    RequestServer server;
    std::optional<BodyFrame> frame;
    bool seen = false;
    server.set_pre_routing_handler([&](const httplib::Request &req, httplib::Response &res) {
        seen = true;
        frame = BodyFrameOf(req);
        res.status = 200;
        return httplib::Server::HandlerResponse::Handled;
    });
    TextStream stream(head);
    bool closed = false;
    server.serve(stream, true, closed, [](httplib::Request &) {});
    return seen ? frame : std::nullopt;
}

TEST(HeadCheck, EveryHeadTakenIsReadByTheLibraryAsHttpSays)
{
    const std::string get = "GET /api/1.0 HTTP/1.1\r\nHost: u\r\n";
    const std::string post = "POST /api/1.0 HTTP/1.1\r\nHost: u\r\n";
    const struct {
        const char *what;
        std::string head;
        bool taken;
        std::optional<std::size_t> length; // of the body as HTTP/1.1 reads the head; nothing: chunks
    } cases[] = {
        {"a plain head", get + "\r\n", true, 0},
        {"a length", post + "Content-Length: 42\r\n\r\n", true, 42},
        {"chunks", post + "Transfer-Encoding: chunked\r\n\r\n", true, std::nullopt},
        {"blanks around a value", post + "Content-Length:   42  \r\n\r\n", true, 42},
        {"a tab in a value", get + "X-A: a\tb\r\n\r\n", true, 0},
        {"bytes past ASCII in a value", get + "X-A: h\xe9st\r\n\r\n", true, 0},
        {"an empty value", get + "X-A:\r\n\r\n", true, 0},
        {"a percent sign in another field", get + "X-A: 100%\r\n\r\n", true, 0},
        {"HTTP/1.0 without Host", "GET /api/1.0 HTTP/1.0\r\n\r\n", true, 0},
        {"white space before a framing field's colon", post + "Transfer-Encoding : chunked\r\n\r\n", false, 0},
        {"white space before another field's colon", get + "X-A : 1\r\n\r\n", false, 0},
        {"a folded field", post + "X-A: 1\r\n  2\r\n\r\n", false, 0},
        {"a folded framing field", post + "Transfer-Encoding:\r\n chunked\r\n\r\n", false, 0},
        {"a field name that is not a token", get + "X@A: 1\r\n\r\n", false, 0},
        {"a line without a colon", get + "X-A\r\n\r\n", false, 0},
        {"a control character in a value", get + "X-A: a\x01" "b\r\n\r\n", false, 0},
        {"a carriage return alone in a value", get + "X-A: a\rb\r\n\r\n", false, 0},
        {"an escaped length", post + "Content-Length: %34%32\r\n\r\n", false, 0},
        {"an escaped coding", post + "Transfer-Encoding: %63hunked\r\n\r\n", false, 0},
        {"HTTP/1.1 without Host", "GET /api/1.0 HTTP/1.1\r\n\r\n", false, 0},
        {"two Host fields", get + "Host: v\r\n\r\n", false, 0},
        {"an empty length", post + "Content-Length:\r\n\r\nGET / HTTP/1.1\r\n", false, 0},
        {"a length of blanks", post + "Content-Length:  \t\r\n\r\n", false, 0},
        {"an empty coding beside a length", post + "Transfer-Encoding: \r\nContent-Length: 3\r\n\r\n", false, 0},
        {"two spaces after the method", "GET  /api/1.0 HTTP/1.1\r\nHost: u\r\n\r\n", false, 0},
        {"two spaces before the version", "GET /api/1.0  HTTP/1.1\r\nHost: u\r\n\r\n", false, 0},
        {"a tab for a space", "GET\t/api/1.0 HTTP/1.1\r\nHost: u\r\n\r\n", false, 0},
        {"a blank before the method", " GET /api/1.0 HTTP/1.1\r\nHost: u\r\n\r\n", false, 0},
        {"no target", "GET HTTP/1.1\r\nHost: u\r\n\r\n", false, 0},
        {"another version", "GET /api/1.0 HTTP/2.0\r\nHost: u\r\n\r\n", false, 0},
        {"a carriage return in the request line", "GET /a\rb HTTP/1.1\r\nHost: u\r\n\r\n", false, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(HeadIsPlain(c.head), c.taken) << c.what;
        if (!c.taken) {
            continue;
        }
        const std::optional<BodyFrame> frame = LibraryFrame(c.head);
        ASSERT_TRUE(frame.has_value()) << c.what << ": the library read it otherwise";
        EXPECT_EQ(frame->chunked, !c.length.has_value()) << c.what;
        if (c.length) {
            EXPECT_EQ(frame->length, *c.length) << c.what;
        }
    }
}

TEST(HeadCheck, FieldsLeftOutAreTheNamedOnesAlone)
{
    const std::string line = "GET /d HTTP/1.1\r\n";
    EXPECT_EQ(HeadWithout(line + "Host: u\r\nX-Range: 1\r\nRanges: 2\r\n\r\n", {"range"}), std::nullopt);
    EXPECT_EQ(HeadWithout(line + "Range: 1\r\nHost: u\r\nrAnGe: 2\r\nX-A: 3\r\nRange:\r\n\r\n", {"range"}),
              line + "Host: u\r\nX-A: 3\r\n\r\n");
    EXPECT_EQ(HeadWithout(line + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
                          {"transfer-encoding", "content-length"}),
              line + "\r\n");
}

// What a reply says of its connection and of the ranges asked for, as restgate settles a head the library has read:
// the library's reply is written through the same settling the listeners do, and the connection's end is the one
// the reply announces.
TEST(HeadCheck, ARepliesHeadSaysWhatIsDone)
{
    const std::string doc = "0123456789";
    const struct {
        const char *what;
        std::string head;
        bool closes; // "Connection: close", and the connection ends
    } cases[] = {
        {"HTTP/1.1", "GET /d HTTP/1.1\r\nHost: u\r\n\r\n", false},
        {"HTTP/1.1 asking to close", "GET /d HTTP/1.1\r\nHost: u\r\nConnection: close\r\n\r\n", true},
        {"HTTP/1.1 asking to close in capitals", "GET /d HTTP/1.1\r\nHost: u\r\nConnection: TE, Close\r\n\r\n", true},
        {"HTTP/1.0", "GET /d HTTP/1.0\r\n\r\n", true},
        {"HTTP/1.0 asking to keep its connection", "GET /d HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true},
        {"HTTP/1.0 asking to keep it in small letters", "GET /d HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
        {"one range", "GET /d HTTP/1.1\r\nHost: u\r\nRange: bytes=0-3\r\n\r\n", false},
        {"several ranges", "GET /d HTTP/1.1\r\nHost: u\r\nRange: bytes=0-,0-,2-4\r\n\r\n", false},
        {"HTTP/1.0 with ranges", "GET /d HTTP/1.0\r\nRange: bytes=0-1,3-4\r\n\r\n", true},
        {"ranges in capitals, twice", "GET /d HTTP/1.1\r\nRANGE: bytes=0-1\r\nHost: u\r\nrange: bytes=3-4\r\n\r\n", false},
        {"HEAD", "HEAD /d HTTP/1.1\r\nHost: u\r\n\r\n", false},
        {"HEAD with a range", "HEAD /d HTTP/1.1\r\nHost: u\r\nRange: bytes=0-3\r\n\r\n", false},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(HeadIsPlain(c.head)) << c.what;
        RequestServer server;
        server.Get("/d", [&](const httplib::Request &, httplib::Response &res) { res.set_content(doc, "text/plain"); });
        // (As the listeners take it: without the fields restgate does not serve.)
        const std::optional<std::string> plain = HeadWithout(c.head, {"range"});
        EXPECT_EQ(plain.has_value(), c.head.find("ange:") != std::string::npos) << c.what;
        TextStream stream(plain.value_or(c.head));
        bool closed = false;
        bool settledClose = false;
        server.serve(stream, false, closed, [&](httplib::Request &req) { settledClose = SettleHead(req); });
        const std::string &out = stream.written();
        const std::string head = out.substr(0, out.find("\r\n\r\n") + 2);
        const bool body = c.head.rfind("HEAD ", 0) != 0;
        EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.what << ": " << out;
        EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), body ? doc : "") << c.what << ": the whole document";
        EXPECT_NE(head.find("Content-Length: 10\r\n"), std::string::npos) << c.what << ": " << head;
        EXPECT_EQ(head.find("byteranges"), std::string::npos) << c.what;
        // Nothing is promised that restgate does not keep: neither ranges nor the library's keep-alive times.
        EXPECT_EQ(head.find("Accept-Ranges"), std::string::npos) << c.what << ": " << head;
        EXPECT_EQ(head.find("Keep-Alive"), std::string::npos) << c.what << ": " << head;
        EXPECT_EQ(head.find("Connection: close\r\n") != std::string::npos, c.closes) << c.what << ": " << head;
        EXPECT_EQ(settledClose || closed, c.closes) << c.what;
    }
    // A refusal to a request with ranges is the refusal alone.
    RequestServer server;
    server.Get("/d", [](const httplib::Request &, httplib::Response &res) { res.status = 401; });
    const std::string head = "GET /d HTTP/1.1\r\nHost: u\r\nRange: bytes=0-,0-\r\n\r\n";
    TextStream stream(HeadWithout(head, {"range"}).value_or(head));
    bool closed = false;
    server.serve(stream, false, closed, [](httplib::Request &req) { SettleHead(req); });
    EXPECT_EQ(stream.written().rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << stream.written();
    EXPECT_EQ(stream.written().find("byteranges"), std::string::npos) << stream.written();
    EXPECT_EQ(stream.written().find("Keep-Alive"), std::string::npos) << stream.written();
}

} // namespace
} // namespace restgate
