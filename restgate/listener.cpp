#include "listener.h"

#include "uniquefd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <memory>
#include <optional>

namespace restgate {

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds Span(time_t sec, time_t usec)
{
    return std::chrono::seconds(sec) + std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(usec));
}

// Waits until the socket is ready for `events` (or has failed) or `until` passes.
bool WaitFor(int fd, short events, Clock::time_point until)
{
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd p{fd, events, 0};
        int rc = poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (rc > 0) {
            return true;
        }
        if (rc < 0 && errno != EINTR) {
            return false;
        }
    }
}

void AddressOf(int (*get)(int, sockaddr *, socklen_t *), int fd, std::string &ip, int &port)
{
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    ip.clear();
    port = 0;
    if (get(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
        return;
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (sa.ss_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&sa);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (sa.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&sa);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        port = ntohs(in6->sin6_port);
    }
    ip = text;
}

// A TLS call's outcome is read from this thread's error queue, which must be empty before it. Emptying it costs
// far more than looking at it, and a request head is read a byte at a time: it is emptied only when it holds
// something.
void ClearTlsErrors()
{
    if (ERR_peek_error() != 0) {
        ERR_clear_error();
    }
}

struct SslFree {
    void operator()(SSL *s) const { SSL_free(s); }
};

// What the connections take over from the server's settings.
struct Waits {
    std::chrono::milliseconds pause; // any single wait for the client (and the handshake)
    std::chrono::milliseconds idle;  // between requests
    std::chrono::milliseconds write; // any single wait to write
    std::size_t maxBody;             // the longest body read
};

// One TLS connection as the HTTP library's stream, with the deadline of the request part being read.
class Connection : public httplib::Stream {
public:
    Connection(int fd, const ConnectionLimits &limits, Waits waits) : m_fd(fd), m_limits(limits), m_waits(waits) {}

    bool handshake(SSL_CTX *ctx)
    {
        int flags = fcntl(m_fd.get(), F_GETFL);
        m_ssl.reset(SSL_new(ctx));
        if (flags < 0 || fcntl(m_fd.get(), F_SETFL, flags | O_NONBLOCK) != 0 || !m_ssl ||
            SSL_set_fd(m_ssl.get(), m_fd.get()) != 1) {
            return false;
        }
        const auto deadline = Clock::now() + m_waits.pause;
        for (;;) {
            ClearTlsErrors();
            int rc = SSL_accept(m_ssl.get());
            if (rc == 1) {
                m_established = true;
                return true;
            }
            if (!waitSsl(SSL_get_error(m_ssl.get(), rc), deadline, m_waits.pause)) {
                return false;
            }
        }
    }

    // The first byte of the next request, within the keep-alive time; its head's deadline starts then.
    bool awaitRequest()
    {
        m_started = false;
        m_headRead = false;
        m_announced = 0;
        m_bodyRead = 0;
        if (SSL_pending(m_ssl.get()) == 0 && !WaitFor(m_fd.get(), POLLIN, Clock::now() + m_waits.idle)) {
            return false;
        }
        m_deadline = Clock::now() + m_limits.head;
        m_started = true;
        return true;
    }

    void headRead(const httplib::Request &req)
    {
        if (m_headRead) {
            return;
        }
        m_headRead = true;
        m_bodyRead = 0;
        const std::string length = req.get_header_value("Content-Length");
        if (req.has_header("Transfer-Encoding")) {
            m_announced.reset();
        } else if (length.empty()) {
            m_announced = LibraryReadsBody(req.method) ? std::nullopt : std::optional<std::size_t>(0);
        } else {
            std::size_t n = 0;
            auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
            m_announced = ec == std::errc() && end == length.data() + length.size() ? std::optional(n) : std::nullopt;
        }
        // A body over the server's limit is not read to its end: it earns no more time than the limit.
        const std::size_t timed = std::min(m_announced.value_or(0), m_waits.maxBody);
        m_deadline = Clock::now() + m_limits.body + std::chrono::seconds(timed / m_limits.bodyRate);
    }

    void dropBody(std::size_t maxBytes)
    {
        if (!m_headRead || !m_announced || *m_announced > maxBytes) {
            m_close = true;
            return;
        }
        char buf[16384];
        while (m_bodyRead < *m_announced) {
            if (read(buf, std::min(sizeof buf, *m_announced - m_bodyRead)) <= 0) {
                m_close = true;
                return;
            }
        }
    }

    void closeAfterReply() { m_close = true; }

    // Whether the next bytes on the connection begin a new request.
    bool reusable() const { return !m_close && !m_expired && m_headRead && m_announced && m_bodyRead == *m_announced; }

    // Ends the TLS session. A client may still be sending the body of a request that was answered without it: it
    // is read away for a moment, so that the client gets its reply instead of a reset.
    void finish()
    {
        if (!m_established) {
            return;
        }
        bool unread = m_started && !m_expired && (!m_headRead || !m_announced || m_bodyRead < *m_announced);
        ClearTlsErrors();
        SSL_shutdown(m_ssl.get());
        if (!unread) {
            return;
        }
        shutdown(m_fd.get(), SHUT_WR);
        const auto until = Clock::now() + std::chrono::seconds(2);
        char buf[16384];
        for (std::size_t total = 0; total < (4u << 20) && WaitFor(m_fd.get(), POLLIN, until);) {
            ssize_t n = recv(m_fd.get(), buf, sizeof buf, 0);
            if (n <= 0 && !(n < 0 && (errno == EINTR || errno == EAGAIN))) {
                return;
            }
            total += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    }

    SSL *ssl() const { return m_ssl.get(); }

    bool is_readable() const override
    {
        return SSL_pending(m_ssl.get()) > 0 ||
               WaitFor(m_fd.get(), POLLIN, std::min(m_deadline, Clock::now() + m_waits.pause));
    }

    bool is_writable() const override
    {
        return !m_expired && WaitFor(m_fd.get(), POLLOUT, Clock::now() + m_waits.write);
    }

    ssize_t read(char *ptr, size_t size) override
    {
        if (m_expired) {
            return -1;
        }
        const int want = static_cast<int>(std::min<std::size_t>(size, 1u << 20));
        for (;;) {
            ClearTlsErrors();
            int n = SSL_read(m_ssl.get(), ptr, want);
            if (n > 0) {
                if (m_headRead) {
                    m_bodyRead += static_cast<std::size_t>(n);
                }
                return n;
            }
            int err = SSL_get_error(m_ssl.get(), n);
            if (err == SSL_ERROR_ZERO_RETURN) {
                return 0;
            }
            if (!waitSsl(err, m_deadline, m_waits.pause)) {
                return -1;
            }
        }
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        if (m_expired) {
            return -1;
        }
        const int want = static_cast<int>(std::min<std::size_t>(size, 1u << 20));
        for (;;) {
            ClearTlsErrors();
            int n = SSL_write(m_ssl.get(), ptr, want);
            if (n > 0) {
                return n;
            }
            if (!waitSsl(SSL_get_error(m_ssl.get(), n), Clock::time_point::max(), m_waits.write)) {
                return -1;
            }
        }
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        AddressOf(getpeername, m_fd.get(), ip, port);
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        AddressOf(getsockname, m_fd.get(), ip, port);
    }
    socket_t socket() const override { return m_fd.get(); }

private:
    // Waits for the socket as TLS asks for it (`err`), at most `each` and not past `deadline`; a connection whose
    // deadline passes is expired: nothing more is read from it or written to it.
    bool waitSsl(int err, Clock::time_point deadline, std::chrono::milliseconds each)
    {
        if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
            return false;
        }
        const auto now = Clock::now();
        const auto until = deadline - now < each ? deadline : now + each;
        if (WaitFor(m_fd.get(), err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, until)) {
            return true;
        }
        if (Clock::now() >= deadline) {
            m_expired = true;
        }
        return false;
    }

    kg::UniqueFd m_fd;
    std::unique_ptr<SSL, SslFree> m_ssl; // freed before the socket is closed
    const ConnectionLimits &m_limits;
    Waits m_waits;
    bool m_established = false;
    Clock::time_point m_deadline = Clock::time_point::max();
    bool m_expired = false;
    bool m_close = false;
    bool m_started = false; // a request's first byte came
    bool m_headRead = false;
    std::optional<std::size_t> m_announced; // the body's length; nothing when it is not known
    std::size_t m_bodyRead = 0;
};

// The connection served on this thread, for the service's calls from its handlers.
thread_local Connection *tServing = nullptr;

class Serving {
public:
    explicit Serving(Connection &c) { tServing = &c; }
    ~Serving() { tServing = nullptr; }
    Serving(const Serving &) = delete;
    Serving &operator=(const Serving &) = delete;
};

} // namespace

TlsListener::TlsListener(X509 *cert, EVP_PKEY *key, ConnectionLimits limits)
    : httplib::SSLServer(cert, key), m_limits(limits)
{
}

bool TlsListener::process_and_close_socket(socket_t sock)
{
    Connection conn(sock, m_limits,
                    {Span(read_timeout_sec_, read_timeout_usec_), std::chrono::seconds(keep_alive_timeout_sec_),
                     Span(write_timeout_sec_, write_timeout_usec_), payload_max_length_});
    if (!conn.handshake(ssl_context())) {
        return false;
    }
    Serving serving(conn);
    bool ok = true;
    for (std::size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
        if (!conn.awaitRequest()) {
            break;
        }
        bool closed = false;
        ok = process_request(conn, left == 1, closed, [&conn](httplib::Request &req) { req.ssl = conn.ssl(); });
        if (!ok || closed || !conn.reusable()) {
            break;
        }
    }
    conn.finish();
    return ok;
}

bool LibraryReadsBody(const std::string &method)
{
    return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE" || method == "PRI";
}

void RequestHeadRead(const httplib::Request &req)
{
    if (tServing != nullptr) {
        tServing->headRead(req);
    }
}

void DropRequestBody(std::size_t maxBytes)
{
    if (tServing != nullptr) {
        tServing->dropBody(maxBytes);
    }
}

void CloseAfterReply()
{
    if (tServing != nullptr) {
        tServing->closeAfterReply();
    }
}

} // namespace restgate
