// Clients that the end-to-end tests drive byte by byte, from inside the unit or from the network it is plugged
// into (the hosts namespace), and what they read of the replies.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace restgate::test {

// Moves the calling thread into the network the unit is plugged into: a network namespace is entered per thread,
// and a socket stays in the namespace it was made in.
inline bool EnterHostsNetwork()
{
    int ns = open("/run/netns/hosts", O_RDONLY | O_CLOEXEC);
    bool ok = ns >= 0 && setns(ns, CLONE_NEWNET) == 0;
    if (ns >= 0) {
        close(ns);
    }
    return ok;
}

// While it lives, a write to a connection the server has ended fails with EPIPE instead of ending the test's process.
// TLS goes out through the socket's own write(2), without MSG_NOSIGNAL, and not only in SSL_write: SSL_read answers a
// connection that ends without the server's close_notify with an alert, written when the server's reset may already
// have come. SIGPIPE is held back for this thread, and any it raised is taken away before it is let through again.
class NoSigpipe {
public:
    NoSigpipe()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
    }
    ~NoSigpipe()
    {
        const timespec none{};
        while (sigtimedwait(&m_pipe, nullptr, &none) == SIGPIPE) {
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    NoSigpipe(const NoSigpipe &) = delete;
    NoSigpipe &operator=(const NoSigpipe &) = delete;

private:
    sigset_t m_pipe;
    sigset_t m_old;
};

// A socket of the hosts namespace, made on a thread of its own.
inline int SocketInHosts()
{
    int fd = -1;
    std::thread([&fd] {
        if (EnterHostsNetwork()) {
            fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        }
    }).join();
    return fd;
}

// A connection to a port of the unit, TLS (443) or plain: connected and, for TLS, through its handshake when made,
// non-blocking afterwards.
class TlsClient {
public:
    struct Options {
        int port = 443;
        bool tls = true;
        int receiveBuffer = 0;          // bytes; 0: the system's
        const char *source = nullptr;   // the client's own address; nullptr: the system's choice
        int connectLimitSeconds = 10;   // for the connection and its handshake
    };

    // `fromHosts`: from the hosts namespace; otherwise from the calling thread's network.
    explicit TlsClient(const char *address, bool fromHosts = false) : TlsClient(address, fromHosts, Options()) {}
    TlsClient(const char *address, bool fromHosts, Options options)
    {
        m_fd = fromHosts ? SocketInHosts() : socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A server that does not complete the connection or the handshake fails it instead of hanging the test: after
        // restgate's own 5 s for a handshake, and time for a loaded machine.
        timeval limit{options.connectLimitSeconds, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (options.receiveBuffer > 0) {
            setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer, sizeof options.receiveBuffer);
        }
        if (options.source != nullptr) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            inet_pton(AF_INET, options.source, &from.sin_addr);
            bind(m_fd, reinterpret_cast<sockaddr *>(&from), sizeof from);
        }
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<std::uint16_t>(options.port));
        inet_pton(AF_INET, address, &sa.sin_addr);
        if (m_fd < 0 || connect(m_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
            return;
        }
        if (options.tls) {
            const NoSigpipe quiet;
            m_ssl.reset(SSL_new(Context()));
            SSL_set_fd(m_ssl.get(), m_fd);
            m_ok = SSL_connect(m_ssl.get()) == 1;
        } else {
            m_ok = true;
        }
        fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK); // from here on every wait is the test's own
    }
    ~TlsClient()
    {
        m_ssl.reset();
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    TlsClient(const TlsClient &) = delete;
    TlsClient &operator=(const TlsClient &) = delete;
    bool ok() const { return m_ok; }

    // Whether all of the text was sent within `wait`; false as well when the server ended the connection first.
    bool send(const std::string &text, std::chrono::milliseconds wait = std::chrono::seconds(20))
    {
        const NoSigpipe quiet;
        std::size_t sent = 0;
        for (const auto until = std::chrono::steady_clock::now() + wait;
             m_ok && sent < text.size() && std::chrono::steady_clock::now() < until;) {
            const char *at = text.data() + sent;
            const int left = static_cast<int>(text.size() - sent);
            int n = m_ssl ? SSL_write(m_ssl.get(), at, left) : static_cast<int>(::send(m_fd, at, left, MSG_NOSIGNAL));
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (m_ssl ? SSL_get_error(m_ssl.get(), n) != SSL_ERROR_WANT_WRITE : errno != EAGAIN) {
                return false;
            }
            pollfd p{m_fd, POLLOUT, 0};
            poll(&p, 1, 20);
        }
        return m_ok && sent == text.size();
    }

    // Sends what the connection takes at once of `text` from `pos` on (up to `end`), advancing `pos`; false once
    // the connection has failed.
    bool sendSome(const std::string &text, std::size_t &pos, std::size_t end = std::string::npos)
    {
        const NoSigpipe quiet;
        end = std::min(end, text.size());
        while (m_ok && pos < end) {
            const char *at = text.data() + pos;
            const int left = static_cast<int>(std::min<std::size_t>(end - pos, 1u << 20));
            int n = m_ssl ? SSL_write(m_ssl.get(), at, left) : static_cast<int>(::send(m_fd, at, left, MSG_NOSIGNAL));
            if (n > 0) {
                pos += static_cast<std::size_t>(n);
                continue;
            }
            if (m_ssl ? SSL_get_error(m_ssl.get(), n) != SSL_ERROR_WANT_WRITE : errno != EAGAIN) {
                m_closed = true;
                return false;
            }
            break;
        }
        return m_ok;
    }

    // What the server sends within `wait`, at most `limit` bytes; less when it ends the connection or once `enough`
    // holds.
    std::string receive(std::chrono::milliseconds wait, const std::function<bool(const std::string &)> &enough = {},
                        std::size_t limit = std::string::npos)
    {
        const NoSigpipe quiet;
        std::string out;
        auto until = std::chrono::steady_clock::now() + wait;
        char buf[4096];
        while (m_ok && out.size() < limit) {
            if (!m_ssl || SSL_pending(m_ssl.get()) == 0) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
                pollfd p{m_fd, POLLIN, 0};
                if (poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) {
                    break;
                }
            }
            const int want = static_cast<int>(std::min(sizeof buf, limit - out.size()));
            int n = m_ssl ? SSL_read(m_ssl.get(), buf, want) : static_cast<int>(recv(m_fd, buf, want, 0));
            if (n <= 0) {
                if (m_ssl ? SSL_get_error(m_ssl.get(), n) == SSL_ERROR_WANT_READ : n < 0 && errno == EAGAIN) {
                    continue; // only a part of a record, or a record without data (a session ticket)
                }
                m_closed = true;
                break;
            }
            out.append(buf, static_cast<std::size_t>(n));
            if (enough && enough(out)) {
                break;
            }
        }
        return out;
    }

    // Leaves at once: the connection is reset, as by a client that dies.
    void reset()
    {
        linger off{1, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
        m_ssl.reset();
        close(m_fd);
        m_fd = -1;
        m_ok = false;
    }

    // Closes its sending side and goes on reading (TLS: without a close_notify).
    void shutdownWrite() { ::shutdown(m_fd, SHUT_WR); }

    // Says goodbye the TLS way (a close_notify) and keeps the TCP connection open.
    void closeNotify()
    {
        const NoSigpipe quiet;
        if (m_ssl) {
            SSL_shutdown(m_ssl.get());
        }
    }

    // The server has ended the connection or reset it, seen without reading: what it sent before stays unread (a
    // slow reader's check, which must not read faster than the reader does).
    bool hungUp() const
    {
        pollfd p{m_fd, POLLRDHUP, 0};
        return m_closed || (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0);
    }

    // The server has ended the connection (checked without waiting for it; what came before is read away).
    bool closedByServer()
    {
        if (!m_closed) {
            receive(std::chrono::milliseconds(0));
        }
        return m_closed;
    }

private:
    static SSL_CTX *Context()
    {
        static const std::unique_ptr<SSL_CTX, void (*)(SSL_CTX *)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
        return ctx.get();
    }
    struct SslFree {
        void operator()(SSL *s) const { SSL_free(s); }
    };
    int m_fd = -1;
    std::unique_ptr<SSL, SslFree> m_ssl;
    bool m_ok = false;
    bool m_closed = false;
};

// A plain connection to the listeners of the test's own process on the loopback, from `source` (each address of
// 127.0.0.0/8 a peer of its own); `receiveBuffer` bytes: a small one makes a client that reads nothing hold up its
// reply at once.
inline std::unique_ptr<TlsClient> LoopbackClient(int port, const char *source, int receiveBuffer = 0)
{
    TlsClient::Options options;
    options.port = port;
    options.tls = false;
    options.source = source;
    options.receiveBuffer = receiveBuffer;
    return std::make_unique<TlsClient>("127.0.0.1", false, options);
}

// A client's pace by its own clock: how many of its steps, one every `every` from `start` on (the first at `start`),
// are due by now. A client that sends what is due, rather than a step after each sleep, keeps its pace however late
// a busy machine lets it run: what a delay held back goes at once.
inline std::size_t StepsDue(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::duration every,
                            std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now())
{
    return now < start ? 0 : static_cast<std::size_t>((now - start) / every) + 1;
}

inline constexpr const char *kBasicHeader = "Authorization: Basic YWRtaW46cGFzc3dvcmQ=\r\n"; // admin:password

// The status lines in what a connection received.
inline std::vector<std::string> StatusLines(const std::string &received)
{
    std::vector<std::string> lines;
    for (auto pos = received.find("HTTP/1.1 "); pos != std::string::npos; pos = received.find("HTTP/1.1 ", pos + 1)) {
        lines.push_back(received.substr(pos, received.find("\r\n", pos) - pos));
    }
    return lines;
}

// How many whole replies (heads with the bodies their lengths announce) `received` holds.
inline std::size_t WholeReplies(const std::string &received)
{
    std::size_t count = 0;
    for (std::size_t pos = 0;; ++count) {
        auto end = received.find("\r\n\r\n", pos);
        if (end == std::string::npos) {
            return count;
        }
        std::string head = received.substr(pos, end - pos);
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
        auto at = head.find("content-length: ");
        pos = end + 4 + (at == std::string::npos ? 0 : std::stoul(head.substr(at + 16)));
        if (pos > received.size()) {
            return count;
        }
    }
}
inline bool WholeReply(const std::string &received) { return WholeReplies(received) >= 1; }

} // namespace restgate::test
