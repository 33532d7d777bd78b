// One client connection of the listeners (listener.h), TLS or plain HTTP. It waits for its client without a thread:
// the listeners drive it with calls that never wait (the handshake, the bytes of the next request head or of a
// body, the rest of a reply) and park it in their event set until its socket is ready or its deadline passes. A
// worker takes it only once a whole request head has come, and runs the request through the HTTP library, for which
// the connection is the stream:
//   - the head is read from what has come;
//   - a body is read from what has come, never waited for by the worker: once the request has shown valid
//     credentials (RequestAuthenticated) and its body has not all come (RequestBody), the request is put back:
//     the connection waits in the event set until the rest has come and the request then runs again from its head;
//     without credentials only what has already come is taken;
//   - a reply is written as far as the socket takes it, the rest is queued and written by the listeners, within a
//     deadline that grows with the reply's size.
#pragma once

#include "bodyframe.h"
#include "uniquefd.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace restgate {

using Clock = std::chrono::steady_clock;

// The time limits of a connection's parts, and the lengths it takes.
struct ConnectionLimits {
    std::chrono::milliseconds handshake{5000}; // a TLS handshake, from the connection's start
    std::chrono::milliseconds pause{5000};     // any single wait for the client inside a request body
    std::chrono::milliseconds head{10000};     // a request head, from its first byte
    // A request body, from its head: this, plus a second for each `bodyRate` bytes of it that have come (up to the
    // body's length): a body that falls behind that pace is not waited for any longer.
    std::chrono::milliseconds body{10000};
    std::size_t bodyRate = 64 * 1024;
    std::chrono::milliseconds write{10000};    // a reply: this, plus a second for each `writeRate` bytes of it
    std::size_t writeRate = 32 * 1024;
    std::chrono::milliseconds idle{30000};     // the wait for the next request, once one carried valid credentials
    std::chrono::milliseconds guestIdle{5000}; // ... while none has: after the handshake, a pre-flight, a static file
    std::chrono::milliseconds drain{2000};     // reading away what a client still sends after its reply
    std::size_t maxHead = 64 * 1024;           // a request head, its last empty line included
    std::size_t maxRequests = 10000;           // on one connection
    std::chrono::microseconds linger{1000};    // a worker's wait for the next request after a reply to valid credentials
};

// The bytes of replies queued for slow clients, over all connections; past the limit a worker writes the rest of
// its reply itself, waiting for its client.
struct OutputBudget {
    std::size_t limit = 64u << 20;
    std::atomic<std::size_t> used{0};
};

// The numeric text of a socket address, and its port.
std::string AddressText(const sockaddr_storage &sa, int &port);

class Connection : public httplib::Stream {
public:
    // What the listeners do with the connection next.
    struct Next {
        enum Kind { request, wait, close } kind;
        short events = 0;             // wait: POLLIN or POLLOUT
        Clock::time_point deadline{}; // wait: closed when it passes
        bool linger = false;          // wait: for the next request after a reply to valid credentials
        bool idle = true;             // wait: for a request (or the handshake), not with a request or reply under way
    };

    // Where the body of the current request stands (RequestBody).
    enum class Body {
        here,     // all of it has come (or the library refuses it as it is)
        putBack,  // not yet: the request runs again once it has
        tooLarge, // chunks past the limit
    };

    // `ctx` null: plain HTTP.
    Connection(kg::UniqueFd fd, SSL_CTX *ctx, std::string peer, int peerPort, const ConnectionLimits &limits,
               OutputBudget &budget);
    ~Connection() override;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool valid() const { return m_fd && (m_plain || m_ssl); }
    Clock::time_point deadline() const { return m_deadline; } // of its first wait, before advance()
    const std::string &peer() const { return m_peer; }
    SSL *ssl() const { return m_ssl.get(); }

    // Does what can be done without waiting, up to the next request head, wait or end.
    Next advance();

    // Whether the socket has something to read within the linger time.
    bool nextSoon() const;
    // Whether the client has closed its side of the connection (it reads no reply any more).
    bool peerGone() const;

    // Around one request on a worker. After it the connection goes on with advance().
    void beginRequest();
    void endRequest(bool keepAlive);
    bool lastRequest() const { return m_requests + 1 >= m_limits.maxRequests; }

    // The head of the current request has been read (by the listeners, before anything else sees the request):
    // where its body ends. False when the head does not say it plainly: refuseHead() answers it.
    bool headRead(httplib::Request &req);
    void refuseHead();

    // The service's calls from its handlers (listener.h).
    void authenticated();
    Body awaitBody(std::size_t maxBytes);
    void dropBody(std::size_t maxBytes);
    void closeAfterReply() { m_close = true; }

    // httplib::Stream
    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char *ptr, size_t size) override;
    ssize_t write(const char *ptr, size_t size) override;
    void get_remote_ip_and_port(std::string &ip, int &port) const override;
    void get_local_ip_and_port(std::string &ip, int &port) const override;
    socket_t socket() const override { return m_fd.get(); }

private:
    enum class State { handshake, awaiting, body, flushing, closing, draining };
    enum class Io { done, wantRead, wantWrite, eof, failed };

    Io receive(char *buf, std::size_t size, std::size_t &got);
    Io tlsOutcome(int n, std::size_t &count) const; // of a TLS call that returned n
    Io send(const char *buf, std::size_t size, std::size_t &put);
    Io fill();
    Io fillBody();
    Io flush();
    bool flushWaiting();
    bool headComplete();
    bool bodyComplete() const;
    bool bodyOverLimit() const;
    void bodyCame(std::string_view bytes);
    Clock::time_point bodyDeadline() const;
    Next waitOrClose(Io io, Clock::time_point deadline);
    void queue(const char *ptr, std::size_t size);

    struct SslFree {
        void operator()(SSL *s) const { SSL_free(s); }
    };

    kg::UniqueFd m_fd;
    std::unique_ptr<SSL, SslFree> m_ssl; // freed before the socket is closed
    bool m_plain;
    std::string m_peer;
    int m_peerPort;
    const ConnectionLimits &m_limits;
    OutputBudget &m_budget;

    State m_state;
    Clock::time_point m_deadline;   // of the state's current wait
    bool m_authenticated = false;   // a request on this connection carried valid credentials
    bool m_freshIdle = false;       // a reply has just been written and nothing read since
    std::size_t m_requests = 0;

    std::string m_in;               // received, not yet read by a request: the head, what came of a body with it
    std::size_t m_inPos = 0;
    std::size_t m_headEnd = 0;      // of the head in m_in, once it has come
    std::optional<std::size_t> m_lineEnd; // of the request line in m_in
    std::size_t m_scanned = 0;      // of m_in, looked at for the head's end
    bool m_headTimed = false;       // the head's first byte came: m_deadline is the head's
    std::deque<std::string> m_blocks; // the rest of a body, received while the request was put back
    std::size_t m_blockPos = 0;     // read of the first block
    std::string m_out;              // of the reply, queued for the socket
    std::size_t m_outPos = 0;

    // The current request.
    bool m_headRead = false;
    bool m_admitted = false;        // it carried valid credentials: its body may be waited for
    bool m_close = false;
    bool m_expired = false;         // a deadline passed: nothing more is read or written
    bool m_drainWanted = false;     // closing with a body left unread
    std::optional<BodyFrame> m_frame; // where its body ends; nothing when the head did not say
    ChunkedEnd m_chunks;
    std::size_t m_bodyRead = 0;     // of the body, by the request
    std::size_t m_bodyCame = 0;     // of the body, received (with the head or after it)
    std::size_t m_bodyLimit = 0;    // the most of it waited for
    Clock::time_point m_bodyBegan;  // the head was read
    Clock::time_point m_bodyLast;   // its last bytes came
    bool m_putBack = false;         // it runs again once its body has come: what it writes now is dropped
    bool m_replay = false;          // it runs again, its body here
    std::optional<Clock::time_point> m_writeDeadline;
    std::size_t m_drained = 0;
};

} // namespace restgate
