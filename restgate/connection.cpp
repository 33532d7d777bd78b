#include "connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>

namespace restgate {

namespace {

constexpr std::size_t kChunk = 16384;       // read at a time
constexpr std::size_t kWriteChunk = 1u << 20; // handed to TLS at a time, the same on every retry of a write
constexpr std::size_t kBlock = 1u << 20;    // of a body received while its request is put back, kept in one piece
constexpr std::size_t kMaxDrain = 4u << 20;

// Waits until the socket is ready for `events` (or has failed) or `until` passes.
bool WaitFd(int fd, short events, Clock::time_point until)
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

// A TLS call's outcome is read from this thread's error queue, which must be empty before it. Emptying it costs
// far more than looking at it: it is emptied only when it holds something.
void ClearTlsErrors()
{
    if (ERR_peek_error() != 0) {
        ERR_clear_error();
    }
}

std::chrono::milliseconds TimeFor(std::size_t bytes, std::size_t rate)
{
    return std::chrono::milliseconds(bytes * 1000 / rate);
}

} // namespace

Connection::Connection(kg::UniqueFd fd, SSL_CTX *ctx, std::string peer, int peerPort, const ConnectionLimits &limits,
                       OutputBudget &budget)
    : m_fd(std::move(fd)), m_plain(ctx == nullptr), m_peer(std::move(peer)), m_peerPort(peerPort), m_limits(limits),
      m_budget(budget), m_state(m_plain ? State::awaiting : State::handshake),
      m_deadline(Clock::now() + (m_plain ? limits.guestIdle : limits.handshake))
{
    if (m_plain) {
        return;
    }
    m_ssl.reset(SSL_new(ctx));
    if (!m_ssl || SSL_set_fd(m_ssl.get(), m_fd.get()) != 1) {
        m_ssl.reset();
        return;
    }
    // An idle connection keeps no TLS buffers; a write that the socket does not take whole is taken up again from
    // the queue, which moves.
    SSL_set_mode(m_ssl.get(),
                 SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_accept_state(m_ssl.get());
}

Connection::~Connection()
{
    m_budget.used -= m_out.size() - m_outPos;
}

Connection::Io Connection::receive(char *buf, std::size_t size, std::size_t &got)
{
    got = 0;
    if (m_plain) {
        for (;;) {
            ssize_t n = recv(m_fd.get(), buf, size, MSG_DONTWAIT);
            if (n > 0) {
                got = static_cast<std::size_t>(n);
                return Io::done;
            }
            if (n == 0) {
                return Io::eof;
            }
            if (errno != EINTR) {
                return errno == EAGAIN || errno == EWOULDBLOCK ? Io::wantRead : Io::failed;
            }
        }
    }
    ClearTlsErrors();
    return tlsOutcome(SSL_read(m_ssl.get(), buf, static_cast<int>(std::min(size, kWriteChunk))), got);
}

Connection::Io Connection::tlsOutcome(int n, std::size_t &count) const
{
    if (n > 0) {
        count = static_cast<std::size_t>(n);
        return Io::done;
    }
    switch (SSL_get_error(m_ssl.get(), n)) {
    case SSL_ERROR_WANT_READ:
        return Io::wantRead;
    case SSL_ERROR_WANT_WRITE:
        return Io::wantWrite;
    case SSL_ERROR_ZERO_RETURN:
        return Io::eof;
    default:
        return Io::failed;
    }
}

Connection::Io Connection::send(const char *buf, std::size_t size, std::size_t &put)
{
    put = 0;
    if (m_plain) {
        for (;;) {
            ssize_t n = ::send(m_fd.get(), buf, size, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n >= 0) {
                put = static_cast<std::size_t>(n);
                return Io::done;
            }
            if (errno != EINTR) {
                return errno == EAGAIN || errno == EWOULDBLOCK ? Io::wantWrite : Io::failed;
            }
        }
    }
    ClearTlsErrors();
    return tlsOutcome(SSL_write(m_ssl.get(), buf, static_cast<int>(std::min(size, kWriteChunk))), put);
}

bool Connection::nextSoon() const
{
    pollfd p{m_fd.get(), POLLIN, 0};
    const auto us = m_limits.linger.count();
    timespec wait{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    return us > 0 && ppoll(&p, 1, &wait, nullptr) > 0;
}

bool Connection::peerGone() const
{
    pollfd p{m_fd.get(), POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// The head ends with the first empty line after the request line, as the HTTP library reads it: searched for
// only in what came since the last look, so a head that comes a byte at a time costs no more than one that
// comes whole.
bool Connection::headComplete()
{
    if (m_headEnd != 0) {
        return true;
    }
    std::string_view in(m_in);
    std::size_t from = std::max(m_inPos, m_scanned);
    if (!m_lineEnd) {
        std::size_t nl = in.find('\n', from);
        if (nl == std::string_view::npos) {
            m_scanned = in.size();
            return false;
        }
        m_lineEnd = nl;
        from = nl;
    }
    std::size_t end = in.find("\n\r\n", std::max(from, *m_lineEnd));
    if (end == std::string_view::npos) {
        m_scanned = std::max(*m_lineEnd, in.size() >= 2 ? in.size() - 2 : 0);
        return false;
    }
    m_headEnd = end + 3;
    return true;
}

Connection::Io Connection::fill()
{
    char buf[kChunk];
    while (!headComplete()) {
        // A head that has not ended within its limit is read no further.
        if (m_in.size() - m_inPos >= m_limits.maxHead) {
            return Io::failed;
        }
        std::size_t got = 0;
        Io io = receive(buf, sizeof buf, got);
        if (io != Io::done) {
            return io;
        }
        m_in.append(buf, got);
    }
    return m_headEnd - m_inPos <= m_limits.maxHead ? Io::done : Io::failed;
}

bool Connection::bodyComplete() const
{
    return m_frame && (m_frame->chunked ? m_chunks.complete() || m_chunks.broken() : m_bodyCame >= m_frame->length);
}

bool Connection::bodyOverLimit() const
{
    return m_frame && (m_frame->chunked ? m_bodyCame > m_bodyLimit : m_frame->length > m_bodyLimit);
}

void Connection::bodyCame(std::string_view bytes)
{
    m_bodyCame += bytes.size();
    m_bodyLast = Clock::now();
    if (m_frame && m_frame->chunked) {
        m_chunks.feed(bytes);
    }
}

// A body has its base time and earns more with what comes of it, up to its length: a client that sends it at
// less than the pace that time stands for is waited for no longer than what it has sent earned, however long a
// body it announced. Any pause is limited on its own.
Clock::time_point Connection::bodyDeadline() const
{
    const std::size_t length = m_frame && !m_frame->chunked ? m_frame->length : m_bodyLimit;
    const auto earned = TimeFor(std::min(m_bodyCame, length), m_limits.bodyRate);
    return std::min(m_bodyBegan + m_limits.body + earned, m_bodyLast + m_limits.pause);
}

// Receives what has come of the current body, never more than a length's worth (chunks are read up to where their
// end is found: the connection is not used again after them). Done once it has all come, or is past the limit.
Connection::Io Connection::fillBody()
{
    char buf[kChunk];
    while (!bodyComplete() && !bodyOverLimit()) {
        const std::size_t left = m_frame->chunked ? sizeof buf : m_frame->length - m_bodyCame;
        std::size_t got = 0;
        Io io = receive(buf, std::min(sizeof buf, left), got);
        if (io != Io::done) {
            return io;
        }
        if (m_blocks.empty() || m_blocks.back().size() + got > kBlock) {
            m_blocks.emplace_back().reserve(std::min(kBlock, std::max(left, got)));
        }
        m_blocks.back().append(buf, got);
        bodyCame({buf, got});
    }
    return Io::done;
}

Connection::Io Connection::flush()
{
    while (m_outPos < m_out.size()) {
        std::size_t put = 0;
        Io io = send(m_out.data() + m_outPos, m_out.size() - m_outPos, put);
        if (io != Io::done) {
            return io;
        }
        m_outPos += put;
        m_budget.used -= put;
    }
    m_outPos = 0;
    m_out.clear();
    if (m_out.capacity() > kChunk) {
        std::string().swap(m_out);
    }
    return Io::done;
}

bool Connection::flushWaiting()
{
    for (;;) {
        Io io = flush();
        if (io == Io::done) {
            return true;
        }
        if ((io != Io::wantRead && io != Io::wantWrite) ||
            !WaitFd(m_fd.get(), io == Io::wantRead ? POLLIN : POLLOUT, m_writeDeadline.value_or(Clock::now()))) {
            m_expired = true;
            return false;
        }
    }
}

Connection::Next Connection::waitOrClose(Io io, Clock::time_point deadline)
{
    if ((io != Io::wantRead && io != Io::wantWrite) || Clock::now() >= deadline) {
        return {Next::close};
    }
    return {Next::wait, io == Io::wantWrite ? short(POLLOUT) : short(POLLIN), deadline};
}

Connection::Next Connection::advance()
{
    for (;;) {
        switch (m_state) {
        case State::handshake: {
            ClearTlsErrors();
            std::size_t unused = 0;
            Io io = tlsOutcome(SSL_accept(m_ssl.get()), unused);
            if (io == Io::done) {
                m_state = State::awaiting;
                m_deadline = Clock::now() + m_limits.guestIdle;
                continue;
            }
            return waitOrClose(io, m_deadline);
        }
        case State::awaiting: {
            // Right after a reply the next request has rarely come yet: nothing is read before the socket says so.
            const bool fresh = m_freshIdle;
            m_freshIdle = false;
            Io io = fresh && m_inPos == m_in.size() && (m_plain || !SSL_has_pending(m_ssl.get())) ? Io::wantRead
                                                                                                 : fill();
            if (fresh && io == Io::wantRead && m_authenticated && Clock::now() < m_deadline) {
                // A client that showed credentials usually sends its next request at once: its worker waits a
                // moment for it before it parks the connection.
                return {Next::wait, POLLIN, m_deadline, true};
            }
            if (io == Io::done) {
                return {Next::request};
            }
            if (!m_headTimed && m_inPos < m_in.size()) {
                m_headTimed = true; // the head's first byte: its own deadline starts
                m_deadline = Clock::now() + m_limits.head;
            }
            return waitOrClose(io, m_deadline);
        }
        case State::body: {
            // The rest of an admitted request's body (a 100 Continue still queued goes first): the request runs
            // again once the body has all come, or has passed its limit, which the request then tells.
            Io io = m_outPos < m_out.size() ? flush() : Io::done;
            if (io == Io::done) {
                io = fillBody();
            }
            if (io == Io::done) {
                m_state = State::awaiting; // its head is there: it runs at once
                return {Next::request};
            }
            Next next = waitOrClose(io, bodyDeadline());
            next.idle = false;
            return next;
        }
        case State::flushing: {
            Io io = flush();
            if (io != Io::done) {
                Next next = waitOrClose(io, m_writeDeadline.value_or(Clock::now()));
                next.idle = false;
                return next;
            }
            m_state = m_close ? State::closing : State::awaiting;
            m_deadline = Clock::now() + (m_authenticated ? m_limits.idle : m_limits.guestIdle);
            m_freshIdle = true;
            continue;
        }
        case State::closing:
            if (!m_plain && !m_expired) {
                ClearTlsErrors();
                SSL_shutdown(m_ssl.get());
            }
            if (!m_drainWanted) {
                return {Next::close};
            }
            // A client may still be sending the body of a request that was answered without it: it is read away
            // for a moment, so that the client gets its reply instead of a reset.
            shutdown(m_fd.get(), SHUT_WR);
            m_state = State::draining;
            m_deadline = Clock::now() + m_limits.drain;
            continue;
        case State::draining: {
            char buf[kChunk];
            for (;;) {
                ssize_t n = recv(m_fd.get(), buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0 && (m_drained += static_cast<std::size_t>(n)) < kMaxDrain) {
                    continue;
                }
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                return waitOrClose(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Io::wantRead : Io::failed,
                                   m_deadline);
            }
        }
        }
    }
}

void Connection::beginRequest()
{
    m_headRead = false;
    m_admitted = false;
    m_close = false;
    m_frame.reset();
    m_bodyRead = 0;
    m_writeDeadline.reset();
}

void Connection::endRequest(bool keepAlive)
{
    if (m_putBack && !m_expired) {
        // Its body has not all come: the request runs again, from its head, once it has.
        m_putBack = false;
        m_replay = true;
        m_inPos = 0;
        m_state = State::body;
        return;
    }
    ++m_requests;
    m_putBack = false;
    m_replay = false;
    m_blocks.clear();
    m_blockPos = 0;
    m_in.erase(0, m_inPos);
    m_inPos = 0;
    m_headEnd = 0;
    m_lineEnd.reset();
    m_scanned = 0;
    m_headTimed = false;
    if (m_in.empty() && m_in.capacity() > kChunk) {
        std::string().swap(m_in);
    }
    // After a body of chunks the connection is not used again: where the next request begins would rest on them.
    const bool bodyRead = m_headRead && m_frame && !m_frame->chunked && m_bodyRead == m_frame->length;
    const bool reusable = keepAlive && !m_close && !m_expired && bodyRead && m_requests < m_limits.maxRequests;
    m_close = !reusable;
    m_drainWanted = m_close && !m_expired && !bodyRead;
    if (m_expired) {
        m_state = State::closing;
    } else if (m_outPos < m_out.size()) {
        m_state = State::flushing;
    } else {
        m_state = m_close ? State::closing : State::awaiting;
        m_deadline = Clock::now() + (m_authenticated ? m_limits.idle : m_limits.guestIdle);
        m_freshIdle = true;
    }
}

bool Connection::headRead(httplib::Request &req)
{
    if (m_headRead) {
        return static_cast<bool>(m_frame);
    }
    m_headRead = true;
    m_bodyRead = 0;
    m_frame = BodyFrameOf(req);
    if (m_replay) {
        // The client was told to go on with its body before the request was put back: not twice.
        req.headers.erase("Expect");
        return static_cast<bool>(m_frame);
    }
    if (!m_frame) {
        return false;
    }
    m_bodyBegan = m_bodyLast = Clock::now();
    m_bodyLimit = 0;
    m_bodyCame = 0;
    m_chunks = ChunkedEnd();
    const std::string_view came = std::string_view(m_in).substr(m_inPos); // what came with the head
    if (m_frame->chunked) {
        m_chunks.feed(came);
        m_bodyCame = came.size();
    } else {
        m_bodyCame = std::min(came.size(), m_frame->length);
    }
    return true;
}

void Connection::refuseHead()
{
    static constexpr std::string_view kBadRequest =
        "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    m_frame.reset();
    write(kBadRequest.data(), kBadRequest.size());
    m_close = true;
}

void Connection::authenticated()
{
    m_admitted = true;
    m_authenticated = true;
}

Connection::Body Connection::awaitBody(std::size_t maxBytes)
{
    if (!m_admitted || !m_headRead || !m_frame) {
        return Body::here; // only what has come
    }
    m_bodyLimit = maxBytes;
    if (!m_frame->chunked && m_frame->length > maxBytes) {
        return Body::tooLarge;
    }
    // What is in the socket already is taken at once: most bodies come with their heads.
    const Io io = fillBody();
    if (bodyOverLimit()) {
        return Body::tooLarge;
    }
    if (io == Io::done || m_replay || (io != Io::wantRead && io != Io::wantWrite)) {
        return Body::here; // (a client that has gone: the request gets what came, and the connection ends)
    }
    m_putBack = true;
    return Body::putBack;
}

void Connection::dropBody(std::size_t maxBytes)
{
    if (!m_headRead || !m_frame || m_frame->chunked || m_frame->length > maxBytes) {
        m_close = true;
        return;
    }
    char buf[kChunk];
    while (m_bodyRead < m_frame->length) {
        if (read(buf, std::min(sizeof buf, m_frame->length - m_bodyRead)) <= 0) {
            m_close = true;
            return;
        }
    }
}

bool Connection::is_readable() const
{
    return m_inPos < m_in.size() || !m_blocks.empty() || (m_ssl && SSL_pending(m_ssl.get()) > 0);
}

bool Connection::is_writable() const { return !m_expired; }

ssize_t Connection::read(char *ptr, size_t size)
{
    if (m_expired) {
        return -1;
    }
    std::size_t n = 0;
    if (!m_headRead) {
        // The head: the whole of it was there before the request was taken up.
        if (m_inPos >= m_in.size()) {
            return -1;
        }
        n = std::min(size, m_in.size() - m_inPos);
        std::memcpy(ptr, m_in.data() + m_inPos, n);
        m_inPos += n;
        return static_cast<ssize_t>(n);
    }
    if (!m_frame) {
        return -1;
    }
    if (!m_frame->chunked) {
        size = std::min(size, m_frame->length - m_bodyRead); // never past the body's end
        if (size == 0) {
            return 0;
        }
    }
    if (m_inPos < m_in.size()) {
        n = std::min(size, m_in.size() - m_inPos);
        std::memcpy(ptr, m_in.data() + m_inPos, n);
        m_inPos += n;
    } else if (!m_blocks.empty()) {
        const std::string &block = m_blocks.front();
        n = std::min(size, block.size() - m_blockPos);
        std::memcpy(ptr, block.data() + m_blockPos, n);
        m_blockPos += n;
        if (m_blockPos == block.size()) {
            m_blocks.pop_front(); // what the request has read is given back at once
            m_blockPos = 0;
        }
    } else {
        // Nothing more was received: what the socket holds is taken, nothing is waited for. A body that has not
        // all come ends the connection after the reply.
        Io io = receive(ptr, size, n);
        if (io == Io::eof) {
            return 0;
        }
        if (io != Io::done) {
            m_close = true;
            return -1;
        }
    }
    m_bodyRead += n;
    return static_cast<ssize_t>(n);
}

void Connection::queue(const char *ptr, std::size_t size)
{
    m_out.append(ptr, size);
    m_budget.used += size;
}

ssize_t Connection::write(const char *ptr, size_t size)
{
    if (m_putBack) {
        return static_cast<ssize_t>(size); // the request runs again: only that run's reply goes out
    }
    if (m_expired) {
        return -1;
    }
    // The reply's deadline grows with what it writes.
    if (!m_writeDeadline) {
        m_writeDeadline = Clock::now() + m_limits.write;
    }
    *m_writeDeadline += TimeFor(size, m_limits.writeRate);
    std::size_t done = 0;
    while (m_outPos == m_out.size() && done < size) {
        std::size_t put = 0;
        Io io = send(ptr + done, size - done, put);
        if (io == Io::done) {
            done += put;
        } else if (io == Io::wantRead || io == Io::wantWrite) {
            break;
        } else {
            return -1;
        }
    }
    if (done < size) {
        queue(ptr + done, size - done);
        // Past the budget of queued replies this reply's worker writes it out itself.
        if (m_budget.used > m_budget.limit && !flushWaiting()) {
            return -1;
        }
    }
    return static_cast<ssize_t>(size);
}

void Connection::get_remote_ip_and_port(std::string &ip, int &port) const
{
    ip = m_peer;
    port = m_peerPort;
}

void Connection::get_local_ip_and_port(std::string &ip, int &port) const
{
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    ip.clear();
    port = 0;
    if (getsockname(m_fd.get(), reinterpret_cast<sockaddr *>(&sa), &len) == 0) {
        ip = AddressText(sa, port);
    }
}

std::string AddressText(const sockaddr_storage &sa, int &port)
{
    char text[INET6_ADDRSTRLEN] = {};
    port = 0;
    if (sa.ss_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&sa);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (sa.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&sa);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        port = ntohs(in6->sin6_port);
    }
    return text;
}

} // namespace restgate
