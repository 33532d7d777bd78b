#include "connection.h"

#include "headcheck.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace restgate {

namespace {

constexpr std::size_t kChunk = 16384;         // read at a time
constexpr std::size_t kWriteChunk = 1u << 20; // handed to TLS at a time, the same on every retry of a write
constexpr std::size_t kBlock = 1u << 20;      // of a body received while its request is put back, kept in one piece
constexpr std::size_t kPiece = 16384;         // of a file's reply, read from the file at a time
constexpr std::size_t kMaxDrain = 4u << 20;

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

// Gives a string's memory back once it holds nothing worth keeping.
void Release(std::string &s, std::size_t keep)
{
    if (s.empty() && s.capacity() > keep) {
        std::string().swap(s);
    }
}

} // namespace

Connection::Connection(kg::UniqueFd fd, SSL_CTX *ctx, std::string peer, int peerPort, const ConnectionLimits &limits,
                       Pools &pools, Holdings &holdings)
    : m_fd(std::move(fd)), m_plain(ctx == nullptr), m_peer(std::move(peer)), m_peerPort(peerPort), m_limits(limits),
      m_pools(pools), m_holdings(holdings), m_state(m_plain ? State::head : State::handshake),
      m_deadline(Clock::now() + (m_plain ? limits.guestIdle : limits.handshake)),
      m_inRoom(std::min(limits.freeHead, limits.maxHead))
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
    giveBody();
    giveHead();
    endFile();
    giveBack({true, true}, true);
    m_pools.give(Pool::reply, m_holdings, m_outHeld);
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

bool Connection::clientGone(bool turnWait)
{
    pollfd p{m_fd.get(), POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) <= 0) {
        return false;
    }
    if ((p.revents & (POLLHUP | POLLERR)) != 0) {
        return true; // broken, or reset: nobody reads a reply
    }
    if (!m_plain && (p.revents & POLLIN) != 0) {
        // What came is read as far as there is room for it (a request sent behind this one is kept), without
        // reading past the data to the end of the stream: a close_notify among the records is the client's goodbye.
        char buf[kChunk];
        for (;;) {
            char peek = 0;
            const bool pending = SSL_pending(m_ssl.get()) > 0;
            if (!pending && recv(m_fd.get(), &peek, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) {
                break;
            }
            const std::size_t room = m_inRoom > m_in.size() ? m_inRoom - m_in.size() : 0;
            if (room == 0) {
                break;
            }
            std::size_t got = 0;
            const Io io = receive(buf, std::min(sizeof buf, room), got);
            if (io == Io::done) {
                m_in.append(buf, got);
                continue;
            }
            if (io == Io::eof || io == Io::failed) {
                return true;
            }
            break;
        }
    }
    if ((p.revents & POLLRDHUP) == 0 || !turnWait) {
        return false;
    }
    // The client closed its sending side. Over TLS 1.3 it is asked whether it still reads: a key update, which a
    // socket that is closed answers with a reset, seen at the next look.
    if (m_plain || SSL_version(m_ssl.get()) != TLS1_3_VERSION) {
        return true;
    }
    if (!m_probed) {
        m_probed = true;
        ClearTlsErrors();
        if (SSL_key_update(m_ssl.get(), SSL_KEY_UPDATE_NOT_REQUESTED) == 1) {
            SSL_do_handshake(m_ssl.get());
        }
    }
    return false;
}

// The head ends with the first empty line. Searched for only in what came since the last look, so a head that
// comes a byte at a time costs no more than one that comes whole. A line that ends with a line feed alone is not
// HTTP/1.1's: the request is refused as soon as one comes.
bool Connection::headComplete(bool &bad)
{
    if (m_req.headEnd != 0) {
        return true;
    }
    const std::string_view in(m_in);
    for (std::size_t nl = in.find('\n', m_req.scanned); nl != std::string_view::npos; nl = in.find('\n', nl + 1)) {
        if (nl == 0 || in[nl - 1] != '\r') {
            bad = true;
            return true;
        }
        if (nl >= 3 && in[nl - 2] == '\n' && in[nl - 3] == '\r') {
            m_req.headEnd = nl + 1;
            return true;
        }
    }
    m_req.scanned = in.size();
    return false;
}

// Receives the head, as far as what the connection may hold. full: it holds that much and the head has not ended.
Connection::Io Connection::fillHead()
{
    char buf[kChunk];
    bool bad = false;
    while (!headComplete(bad)) {
        if (m_in.size() >= m_inRoom) {
            return Io::full;
        }
        std::size_t got = 0;
        Io io = receive(buf, std::min(sizeof buf, m_inRoom - m_in.size()), got);
        if (io != Io::done) {
            return io;
        }
        m_in.append(buf, got);
        if (!m_req.headTimed) {
            m_req.headTimed = true; // the head's first byte: its own deadline starts
            m_deadline = Clock::now() + m_limits.head;
        }
    }
    const std::string_view head = std::string_view(m_in).substr(0, m_req.headEnd);
    if (bad || !HeadIsPlain(head)) {
        badHead();
    } else if (std::optional<std::string> plain = HeadWithout(head, {"range"})) {
        m_in.replace(0, m_req.headEnd, *plain); // (what restgate does not serve, the library does not read)
        m_req.headEnd = plain->size();
    }
    return Io::done;
}

bool Connection::bodyComplete() const
{
    const Request &r = m_req;
    return r.frame && (r.frame->chunked ? r.chunks.complete() || r.chunks.broken() : r.bodyCame >= r.frame->length);
}

bool Connection::bodyOverLimit() const
{
    const Request &r = m_req;
    return r.frame && (r.frame->chunked ? r.chunks.dataLength() > r.bodyLimit : r.frame->length > r.bodyLimit);
}

// A chunk's data, or a length's bytes, received after the head.
void Connection::bodyCame(std::string_view bytes)
{
    if (bytes.empty()) {
        return;
    }
    m_req.bodyCame += bytes.size();
    m_req.bodyLast = Clock::now();
    auto &blocks = m_req.blocks;
    while (!bytes.empty()) {
        if (blocks.empty() || blocks.back().size() >= kBlock) {
            const std::size_t left = m_req.frame->chunked ? m_req.bodyLimit : m_req.frame->length;
            blocks.emplace_back().reserve(std::min(kBlock, std::max(left, bytes.size())));
        }
        const std::size_t take = std::min(bytes.size(), kBlock - blocks.back().size());
        blocks.back().append(bytes.substr(0, take));
        bytes.remove_prefix(take);
    }
}

// A body has its base time and earns more with what comes of it, up to its length: a client that sends it at
// less than the pace that time stands for is waited for no longer than what it has sent earned, however long a
// body it announced. `paused`: any pause is limited on its own too (a wait for memory is no pause of the client's).
// The time it waited for restgate's memory does not count: its start is put off by that much (change()).
Clock::time_point Connection::bodyDeadline(bool paused) const
{
    const Request &r = m_req;
    const std::size_t length = r.frame && !r.frame->chunked ? r.frame->length : r.bodyLimit;
    const auto earned = TimeFor(std::min(r.bodyCame, length), m_limits.bodyRate);
    const Clock::time_point base = r.bodyBegan + m_limits.body + earned;
    return paused ? std::min(base, r.bodyLast + m_limits.pause) : base;
}

// Chunks of the current body, fed to their reader as far as they go: their data is the body's. Returns how much of
// `in` was theirs (what follows their end is the next request's).
std::size_t Connection::feedChunks(std::string_view in)
{
    std::size_t used = 0;
    while (used < in.size() && !m_req.chunks.complete() && !m_req.chunks.broken()) {
        std::string_view data;
        used += m_req.chunks.feed(in.substr(used), data);
        bodyCame(data);
    }
    return used;
}

// Receives what has come of the current body: a length's bytes, never more; chunks up to their end, keeping only
// their data (what comes after them is the next request's). Done once it has all come, or is past the limit.
Connection::Io Connection::fillBody()
{
    char buf[kChunk];
    while (!bodyComplete() && !bodyOverLimit()) {
        const bool chunked = m_req.frame->chunked;
        const std::size_t want = chunked ? sizeof buf : std::min(sizeof buf, m_req.frame->length - m_req.bodyCame);
        std::size_t got = 0;
        Io io = receive(buf, want, got);
        if (io != Io::done) {
            return io;
        }
        if (!chunked) {
            bodyCame({buf, got});
            continue;
        }
        const std::size_t used = feedChunks({buf, got});
        if (used > 0) {
            m_req.bodyLast = Clock::now(); // (a chunk's size line is the client's too)
        }
        m_in.append(buf + used, got - used); // past the chunks' end
    }
    return Io::done;
}

Connection::Io Connection::flush()
{
    for (;;) {
        // A file's reply is read a piece at a time, as the socket takes what came before.
        if (m_req.fileLeft > 0 && m_out.size() - m_outPos < kPiece) {
            m_out.erase(0, m_outPos);
            m_outPos = 0;
            const std::size_t want = std::min(kPiece, m_req.fileLeft);
            const std::size_t at = m_out.size();
            m_out.resize(at + want);
            ssize_t n = pread(m_req.file->get(), m_out.data() + at, want, static_cast<off_t>(m_req.fileAt));
            if (n <= 0) {
                m_out.resize(at);
                return Io::failed; // the file is shorter than its reply said: the reply cannot end as it should
            }
            m_out.resize(at + static_cast<std::size_t>(n));
            m_req.fileAt += static_cast<std::size_t>(n);
            m_req.fileLeft -= static_cast<std::size_t>(n);
            if (m_req.fileLeft == 0) {
                endFile();
            }
        }
        if (m_outPos == m_out.size()) {
            m_out.clear();
            m_outPos = 0;
            Release(m_out, 2 * kPiece);
            return Io::done;
        }
        std::size_t put = 0;
        Io io = send(m_out.data() + m_outPos, m_out.size() - m_outPos, put);
        if (io != Io::done) {
            return io;
        }
        m_outPos += put;
        const std::size_t given = std::min(put, m_outHeld);
        m_outHeld -= given;
        m_pools.give(Pool::reply, m_holdings, given);
    }
}

// The one place the state changes, by kChanges. Entering a state sets up what it waits for (kStates); the rest of a
// state's work is advance()'s.
bool Connection::change(Event event)
{
    const State from = m_state;
    const std::optional<State> next = After(from, event);
    if (!next) {
        std::fprintf(stderr, "restgate: a connection in state %d cannot take event %d: it ends\n",
                     static_cast<int>(from), static_cast<int>(event));
        m_state = State::closed;
        return false;
    }
    const State to = *next;
    const Clock::time_point now = Clock::now();
    m_state = to;
    switch (to) {
    case State::head:
        if (from == State::handshake) {
            m_deadline = now + m_limits.guestIdle;
        } else if (from == State::reply) {
            // The next request: its record made anew.
            m_req = Request{};
            m_deadline = now + (m_authenticated ? m_limits.idle : m_limits.guestIdle);
            m_freshIdle = true;
        } // (from memory: a long head goes on within its own deadline)
        break;
    case State::memory:
        m_memorySince = now;
        break;
    case State::body:
        if (from == State::memory) {
            // The time it waited for restgate's memory is the body's no more than it is a pause of the client's.
            m_req.bodyBegan += now - m_memorySince;
            m_req.bodyLast = now;
        }
        break;
    case State::closing:
        // The end: TLS says goodbye; a client that may still be sending the body of a request answered without it
        // has it read away for a moment, so that it gets its reply instead of a reset.
        if (!m_plain) {
            ClearTlsErrors();
            SSL_shutdown(m_ssl.get());
        }
        if (m_req.drainAfter) {
            shutdown(m_fd.get(), SHUT_WR);
            m_deadline = now + m_limits.drain;
        }
        break;
    case State::handshake:
    case State::ready:
    case State::running:
    case State::reply:
    case State::closed:
        break;
    }
    return true;
}

std::optional<Clock::time_point> Connection::until() const
{
    switch (Row(m_state).until) {
    case Until::own:
        return m_deadline;
    case Until::body:
        return bodyDeadline(true);
    case Until::reply:
        return m_req.writeDeadline.value_or(Clock::now());
    case Until::memory:
        if (m_memoryPool == Pool::head) {
            return m_deadline; // the head's own
        }
        return bodyDeadline(false);
    case Until::never:
        break;
    }
    return std::nullopt;
}

// A wait in the set for what `io` wants, until the state's deadline; or the end.
Connection::Next Connection::waitOrClose(Io io, bool idle)
{
    const Clock::time_point deadline = until().value_or(Clock::now());
    if ((io != Io::wantRead && io != Io::wantWrite) || Clock::now() >= deadline) {
        change(Event::failed);
        return {State::closed};
    }
    Next next{m_state, io == Io::wantWrite ? short(POLLOUT) : short(POLLIN), deadline};
    next.idle = idle;
    return next;
}

Connection::Next Connection::wantMemory(Pool pool, std::size_t bytes)
{
    m_memoryPool = pool;
    if (!change(Event::wantsMemory)) {
        return {State::closed};
    }
    Next next{State::memory};
    next.pool = pool;
    next.bytes = bytes;
    return next;
}

// The head state: the next request's head, as far as it has come. Nothing: the state changed (a refused head's
// 400 is under way, or a head too long ends the connection).
std::optional<Connection::Next> Connection::startHead()
{
    // Right after a reply the next request has rarely come yet: nothing is read before the socket says so.
    const bool fresh = m_freshIdle;
    m_freshIdle = false;
    const bool buffered = !m_in.empty() || (!m_plain && SSL_has_pending(m_ssl.get()));
    if (fresh && buffered) {
        // A request sent behind the last one: the others' turn first, this one's next (the socket is writable).
        return Next{State::head, POLLIN | POLLOUT, m_deadline};
    }
    const Io io = fresh ? Io::wantRead : fillHead();
    if (fresh && m_authenticated && Clock::now() < m_deadline) {
        Next next{State::head, POLLIN, m_deadline};
        next.idle = true;
        next.linger = true;
        return next;
    }
    if (io == Io::done) {
        if (m_state != State::head) {
            return std::nullopt; // refused
        }
        change(Event::headCame);
        return Next{m_state};
    }
    if (io == Io::full) {
        if (m_inRoom >= m_limits.maxHead) {
            // A head that has not ended within its limit is read no further: the connection ends without a reply,
            // what the client still sends read away for a moment so that it sees the end rather than a reset.
            m_req.drainAfter = true;
            change(Event::tooLong);
            return std::nullopt;
        }
        return wantMemory(Pool::head, std::min(m_limits.headStep, m_limits.maxHead - m_inRoom));
    }
    return waitOrClose(io, !m_req.headTimed);
}

// The body has come (or will come no further): the request runs again with it, its head already there.
void Connection::bodyReady()
{
    if (m_req.frame->chunked && m_req.chunks.broken()) {
        badHead(); // chunks the library cannot read either: refused as a malformed request
        return;
    }
    if (m_req.frame->chunked && m_req.chunks.complete() && !bodyOverLimit()) {
        chunksAsLength();
    }
    change(Event::bodyCame);
}

// A body of chunks has come as its data: the request runs again with a head that gives the data's length instead.
// The transfer coding's fields are dropped (a head with chunks says nothing else of its length: any Content-Length
// beside them was never read), and one length is added before the head's last line.
void Connection::chunksAsLength()
{
    const std::string_view in = std::string_view(m_in).substr(0, m_req.headEnd);
    std::string head = HeadWithout(in, {"transfer-encoding", "content-length"}).value_or(std::string(in));
    head.insert(head.size() - 2, "Content-Length: " + std::to_string(m_req.chunks.dataLength()) + "\r\n");
    m_in.replace(0, m_req.headEnd, head);
    m_req.headEnd = head.size();
    m_req.frame = BodyFrame{false, static_cast<std::size_t>(m_req.chunks.dataLength())};
    m_req.chunked = true;
    m_req.bodyInIn = 0; // all of it in the blocks
    m_req.bodyCame = m_req.frame->length;
}

Connection::Next Connection::advance()
{
    for (;;) {
        switch (m_state) {
        case State::handshake: {
            ClearTlsErrors();
            std::size_t unused = 0;
            const Io io = tlsOutcome(SSL_accept(m_ssl.get()), unused);
            if (io != Io::done) {
                return waitOrClose(io, true);
            }
            change(Event::handshaken);
            continue;
        }
        case State::head:
            if (auto next = startHead()) {
                return *next;
            }
            continue;
        case State::body: {
            // The rest of an admitted request's body, once its memory is there (a 100 Continue still queued goes
            // first): the request runs again once the body has all come, or has passed its limit, which the request
            // then tells.
            Io io = m_outPos < m_out.size() ? flush() : Io::done;
            if (io == Io::done && m_req.bodyHeld == 0 && !bodyComplete()) {
                const std::size_t bytes = m_req.frame->chunked ? m_req.bodyLimit : m_req.frame->length - m_req.bodyCame;
                return wantMemory(bytes > m_limits.smallBody ? Pool::image : Pool::body, bytes);
            }
            if (io == Io::done) {
                io = fillBody();
            }
            if (io != Io::done) {
                return waitOrClose(io, false);
            }
            bodyReady();
            if (m_state == State::ready) {
                return {State::ready};
            }
            continue;
        }
        case State::memory:
        case State::ready:
        case State::running:
        case State::closed:
            return {m_state}; // kept by the listeners, or ended: nothing to do here
        case State::reply: {
            const Io io = flush();
            if (io != Io::done) {
                return waitOrClose(io, false);
            }
            change(m_req.closeAfter ? Event::sentLast : Event::sent);
            continue;
        }
        case State::closing: {
            if (!m_req.drainAfter) {
                change(Event::drained);
                return {State::closed};
            }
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
                                   false);
            }
        }
        }
    }
}

Connection::Next Connection::granted(Pool pool, std::size_t bytes)
{
    switch (pool) {
    case Pool::head:
        m_headHeld += bytes;
        m_inRoom += bytes;
        change(Event::headMemory);
        break;
    case Pool::body:
    case Pool::image:
        m_req.bodyPool = pool;
        m_req.bodyHeld = bytes;
        change(Event::bodyMemory);
        break;
    case Pool::reply:
    case Pool::workers:
    case Pool::files:
    case Pool::commands:
    case Pool::count:
        m_pools.give(pool, m_holdings, bytes); // (no connection waits for these as memory)
        change(Event::failed);
        return {State::closed};
    }
    // Back to the set, for what it reads (or writes first: a 100 Continue) now that it has the memory.
    return {m_state, POLLIN | POLLOUT, until().value_or(Clock::now())};
}

void Connection::admitted(Taken taken, std::size_t replyRoom)
{
    m_req.taken = taken;
    m_req.replyHeld += replyRoom;
    change(Event::admitted);
}

void Connection::giveBody()
{
    m_pools.give(m_req.bodyPool, m_holdings, m_req.bodyHeld);
    m_req.bodyHeld = 0;
    giveForBody(m_req.madeHeld);
}

bool Connection::holdForBody(std::size_t bytes)
{
    if (!m_pools.mayTake(Pool::body, m_holdings, bytes)) {
        return false;
    }
    m_pools.take(Pool::body, m_holdings, bytes);
    m_req.madeHeld += bytes;
    return true;
}

void Connection::giveForBody(std::size_t bytes)
{
    bytes = std::min(bytes, m_req.madeHeld);
    m_pools.give(Pool::body, m_holdings, bytes);
    m_req.madeHeld -= bytes;
}

void Connection::endFile()
{
    m_req.file.reset();
    m_req.fileLeft = 0;
    giveBack({false, true}, false);
}

void Connection::giveBack(Taken what, bool reply)
{
    Taken &taken = m_req.taken;
    if (what.worker && taken.worker) {
        taken.worker = false;
        m_pools.give(Pool::workers, m_holdings, 1);
    }
    if (what.file && taken.file) {
        taken.file = false;
        m_pools.give(Pool::files, m_holdings, 1);
    }
    if (reply) {
        m_pools.give(Pool::reply, m_holdings, m_req.replyHeld);
        m_req.replyHeld = 0;
    }
}

bool Connection::reserveReply(std::size_t bytes, Clock::time_point until)
{
    constexpr auto kLook = std::chrono::milliseconds(10);
    const PoolLimit &pool = m_pools.limit(Pool::reply);
    for (;;) {
        // Half the reserve stays for the small replies of addresses that hold none: such a room is large. Of what
        // the address holds, the rooms of its requests at work do not count: one holding nothing more may take from
        // the rest of the reserve.
        const std::size_t rooms = m_limits.replyRoom * m_holdings.held[static_cast<std::size_t>(Pool::workers)].load();
        if (m_pools.tryTake(Pool::reply, m_holdings, bytes, rooms, pool.reserve / 2)) {
            m_req.replyHeld += bytes;
            return true;
        }
        const auto now = Clock::now();
        if (now >= until || clientGone(true)) {
            return false;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(kLook, until - now));
    }
}

bool Connection::outputRead(std::size_t bytes, std::size_t rest, Clock::time_point until)
{
    m_req.outputs += bytes;
    const std::size_t need = m_req.outputs + m_limits.replyRoom / 2;
    if (need <= m_req.replyHeld) {
        return true;
    }
    const std::size_t more = m_req.outputsPassed ? m_limits.replyStep : rest;
    m_req.outputsPassed = true;
    return reserveReply(need - m_req.replyHeld + more, until);
}

void Connection::giveHead()
{
    m_pools.give(Pool::head, m_holdings, m_headHeld);
    m_headHeld = 0;
    m_inRoom = std::min(m_limits.freeHead, m_limits.maxHead);
}

// A run of the request, its first or its next once its body has come: what the library reads and writes of it
// starts anew; the record itself (its body among it) stays until the request has ended.
void Connection::beginRequest()
{
    m_req.headRead = false;
    m_req.outputs = 0;
    m_req.outputsPassed = false;
    m_req.admitted = false;
    m_req.closeAfter = false;
    m_req.bodyRead = 0;
    m_req.blockPos = 0;
    m_req.writeDeadline.reset();
    m_inPos = 0;
}

void Connection::endRequest(bool keepAlive)
{
    // What it took before it ran goes back, and the room of its reply it did not use; a descriptor stays with a
    // file's reply until that has gone out.
    giveBack({true, !m_req.file}, true);
    if (m_req.putBack) {
        // Its body has not all come: the request runs again, from its head, once it has.
        m_req.putBack = false;
        m_req.replay = true;
        m_inPos = 0;
        if (m_req.frame->chunked) {
            // Chunks that came with the head are taken as their data; what follows them is the next request's.
            m_in.erase(m_req.headEnd, feedChunks(std::string_view(m_in).substr(m_req.headEnd)));
            m_req.bodyCame = m_req.chunks.dataLength();
        }
        change(Event::putBack);
        return;
    }
    ++m_requests;
    // What the request read goes; what came after it stays, for the next.
    m_in.erase(0, m_inPos);
    m_inPos = 0;
    m_req.blocks.clear();
    giveBody();
    if (m_in.size() <= m_limits.freeHead && m_headHeld > 0) {
        m_in.shrink_to_fit();
        giveHead();
    }
    Release(m_in, kChunk);
    // After a body of chunks the connection is not used again: where the next request begins would rest on them.
    const Request &r = m_req;
    const bool bodyRead = r.headRead && r.frame && !r.frame->chunked && !r.chunked && r.bodyRead == r.frame->length;
    const bool reusable = keepAlive && !r.closeAfter && bodyRead && m_requests < m_limits.maxRequests;
    m_req.closeAfter = !reusable;
    m_req.drainAfter = m_req.closeAfter && !bodyRead;
    change(Event::replied);
}

bool Connection::headRead(httplib::Request &req)
{
    if (m_req.headRead) {
        return static_cast<bool>(m_req.frame);
    }
    m_req.headRead = true;
    m_req.bodyRead = 0;
    if (m_req.replay) {
        // The client was told to go on with its body before the request was put back: not twice.
        req.headers.erase("Expect");
        return static_cast<bool>(m_req.frame);
    }
    m_req.frame = BodyFrameOf(req);
    if (!m_req.frame) {
        return false;
    }
    m_req.bodyBegan = m_req.bodyLast = Clock::now();
    m_req.bodyLimit = 0;
    m_req.chunks = ChunkedBody();
    // What came with the head: a length's part of it is read from where it is.
    m_req.bodyCame = m_req.frame->chunked ? 0 : std::min(m_in.size() - m_inPos, m_req.frame->length);
    m_req.bodyInIn = m_req.bodyCame;
    return true;
}

void Connection::refuseHead()
{
    static constexpr std::string_view kBadRequest =
        "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    m_req.frame.reset();
    write(kBadRequest.data(), kBadRequest.size());
    m_req.closeAfter = true;
}

// A head HTTP/1.1 does not allow, or that the library might read otherwise than restgate: 400, before anything of
// it runs, and the connection ends.
void Connection::badHead()
{
    m_req.writeDeadline.reset(); // the 400's own
    m_req.frame.reset();
    m_req.headRead = true;
    m_req.blocks.clear();
    giveBody();
    refuseHead();
    m_req.drainAfter = true;
    change(Event::refused);
}

void Connection::authenticated()
{
    m_req.admitted = true;
    m_authenticated = true;
}

Connection::Body Connection::awaitBody(std::size_t maxBytes)
{
    Request &r = m_req;
    if (!r.admitted || !r.headRead || !r.frame) {
        return Body::here; // only what has come
    }
    r.bodyLimit = maxBytes;
    if (bodyOverLimit()) {
        return Body::tooLarge;
    }
    if (r.replay || (!r.frame->chunked && r.bodyCame >= r.frame->length)) {
        return Body::here; // (most bodies come with their heads)
    }
    r.putBack = true;
    return Body::putBack;
}

void Connection::dropBody(std::size_t maxBytes)
{
    if (!m_req.headRead || !m_req.frame || m_req.frame->chunked || m_req.frame->length > maxBytes) {
        m_req.closeAfter = true;
        return;
    }
    char buf[kChunk];
    while (m_req.bodyRead < m_req.frame->length) {
        if (read(buf, std::min(sizeof buf, m_req.frame->length - m_req.bodyRead)) <= 0) {
            m_req.closeAfter = true;
            return;
        }
    }
}

void Connection::replyFile(std::shared_ptr<const kg::UniqueFd> file, std::size_t size)
{
    if (m_req.putBack || !file || !*file) {
        return;
    }
    m_req.file = std::move(file); // (its descriptor of the files pool stays taken until it has gone out)
    if (size == 0) {
        m_req.file.reset();
    }
    m_req.fileLeft = size;
    m_req.fileAt = 0;
    replyGrows(size);
}

// A reply has its base time, and more for each byte of it, queued or sent from a file.
void Connection::replyGrows(std::size_t bytes)
{
    if (!m_req.writeDeadline) {
        m_req.writeDeadline = Clock::now() + m_limits.write;
    }
    *m_req.writeDeadline += TimeFor(bytes, m_limits.writeRate);
}

bool Connection::is_readable() const
{
    return m_inPos < m_in.size() || !m_req.blocks.empty() || (m_ssl && SSL_pending(m_ssl.get()) > 0);
}

bool Connection::is_writable() const { return true; }

ssize_t Connection::read(char *ptr, size_t size)
{
    Request &r = m_req;
    std::size_t n = 0;
    if (!r.headRead) {
        // The head: the whole of it was there before the request was taken up.
        if (m_inPos >= r.headEnd) {
            return -1;
        }
        n = std::min(size, r.headEnd - m_inPos);
        std::memcpy(ptr, m_in.data() + m_inPos, n);
        m_inPos += n;
        return static_cast<ssize_t>(n);
    }
    if (!r.frame) {
        return -1;
    }
    if (!r.frame->chunked) {
        size = std::min(size, r.frame->length - r.bodyRead); // never past the body's end
        if (size == 0) {
            return 0;
        }
    }
    const std::size_t inBody = r.frame->chunked ? m_in.size() : r.headEnd + r.bodyInIn;
    if (m_inPos < inBody) {
        n = std::min(size, inBody - m_inPos);
        std::memcpy(ptr, m_in.data() + m_inPos, n);
        m_inPos += n;
    } else if (!r.blocks.empty()) {
        const std::string &block = r.blocks.front();
        n = std::min(size, block.size() - r.blockPos);
        std::memcpy(ptr, block.data() + r.blockPos, n);
        r.blockPos += n;
        if (r.blockPos == block.size()) {
            r.blocks.pop_front();
            r.blockPos = 0;
        }
    } else {
        // Nothing more was received: what the socket holds is taken, nothing is waited for. A body that has not
        // all come ends the connection after the reply.
        Io io = receive(ptr, size, n);
        if (io == Io::eof) {
            return 0;
        }
        if (io != Io::done) {
            r.closeAfter = true;
            return -1;
        }
    }
    r.bodyRead += n;
    return static_cast<ssize_t>(n);
}

// Queued bytes are the reply pool's: the room the request took for its reply is used first; the rest (a refusal
// written before any request ran) is small and taken as it is.
void Connection::queue(const char *ptr, std::size_t size)
{
    m_out.append(ptr, size);
    m_outHeld += size;
    const std::size_t reserved = std::min(size, m_req.replyHeld);
    m_req.replyHeld -= reserved;
    m_pools.take(Pool::reply, m_holdings, size - reserved);
}

// What a request writes is queued; the listeners write it from the event set. A reply larger than the room its
// request holds (restgate's own are made within it: a command's output takes its room as it is read) asks for the
// rest on its worker, while its address holds its share; one that does not get it within the time it would have to
// be written is not, and its connection ends.
ssize_t Connection::write(const char *ptr, size_t size)
{
    if (m_req.putBack) {
        return static_cast<ssize_t>(size); // the request runs again: only that run's reply goes out
    }
    if (m_state == State::running && size > m_req.replyHeld &&
        !reserveReply(size - m_req.replyHeld, Clock::now() + m_limits.write + TimeFor(size, m_limits.writeRate))) {
        m_req.closeAfter = true;
        return -1;
    }
    replyGrows(size);
    queue(ptr, size);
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
