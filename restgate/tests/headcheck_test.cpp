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

} // namespace
} // namespace restgate
