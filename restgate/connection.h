// One client connection of the listeners (listener.h), TLS or plain HTTP, as one state machine whose states say what
// it waits for. The listeners drive it with calls that never wait and keep it, between them, in their event set
// (handshake, head, body, reply, closing), in a queue for restgate's memory (memory) or in the line for the pools its
// request needs before it runs (ready). A worker takes it only for the server's own work (running): the request's
// head, and its body when the request has shown valid credentials, have all come before; what the request writes is
// queued, and written from the event set as the socket takes it, a file's reply piece by piece from the file.
//
// A request runs through the HTTP library, for which the connection is the stream:
//   - the head is read from what has come;
//   - a body is read from what has come, never waited for on a worker: once the request has shown valid credentials
//     (RequestAuthenticated) and its body has not all come (RequestBody), the request is put back: the connection
//     takes the body's memory from restgate's budget (waiting for it when it is spent), receives the body in the
//     event set, and the request then runs again from its head; a body of chunks is received as its data, and the
//     request runs again with a head that gives the data's length in place of the chunks; without credentials only
//     what has already come is taken;
//   - a reply is queued for the socket within a deadline that grows with its size, from the room its request took
//     for it: what the room does not cover is asked for (on its worker, while its address holds its share).
//
// The state is kept in one place, the connection (m_state); the listeners read it from there. It changes only in
// change(), by the table kChanges below: from the state it is in and what happened, the state it goes to. A change
// the table does not have is refused there: the connection ends instead, and restgate says so on its standard error.
//
//   what happened   from                                       to
//   handshaken      handshake                                  head
//   headCame        head                                       ready      (the request waits to be let in)
//   refused         head, body                                 reply      (a 400 queued; the connection ends after it)
//   wantsMemory     head, body                                 memory
//   headMemory      memory                                     head
//   bodyMemory      memory                                     body
//   bodyCame        body                                       ready
//   admitted        ready                                      running    (what it needs before it runs is taken)
//   putBack         running                                    body       (it runs again once its body has come)
//   replied         running                                    reply
//   sent            reply                                      head       (the next request)
//   sentLast        reply                                      closing
//   tooLong         head                                       closing    (a head past its limit)
//   drained         closing                                    closed
//   failed          handshake, head, body, reply, closing      closed     (broken, or past its deadline)
#pragma once

#include "bodyframe.h"
#include "shares.h"
#include "uniquefd.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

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
    // body's length): a body that falls behind that pace is not waited for any longer. Time spent waiting for
    // restgate's own memory does not count.
    std::chrono::milliseconds body{10000};
    std::size_t bodyRate = 64 * 1024;
    std::chrono::milliseconds write{10000};    // a reply: this, plus a second for each `writeRate` bytes of it
    std::size_t writeRate = 32 * 1024;
    std::chrono::milliseconds idle{30000};     // the wait for the next request, once one carried valid credentials
    std::chrono::milliseconds guestIdle{5000}; // ... while none has: after the handshake, a pre-flight, a static file
    std::chrono::milliseconds drain{2000};     // reading away what a client still sends after its reply
    std::size_t maxHead = 64 * 1024;           // a request head, its last empty line included
    std::size_t freeHead = 8 * 1024;           // of what has come, held by every connection without the head pool
    std::size_t headStep = 8 * 1024;           // taken from the head pool at a time
    std::size_t smallBody = 1u << 20;          // a larger body is a firmware image: the image pool's
    std::size_t maxRequests = 10000;           // on one connection
    std::chrono::microseconds linger{1000};    // a look for the next request after a reply to valid credentials
    // Of the reply pool, taken by every request before it runs for its reply: what a document of the unit's facts
    // takes, the half of it for what is around the commands' outputs written into it (the outputs themselves are
    // counted as they are read, and more room taken for them in steps of `replyStep`).
    std::size_t replyRoom = 64 * 1024;
    std::size_t replyStep = 64 * 1024;
};

// The numeric text of a socket address, and its port.
std::string AddressText(const sockaddr_storage &sa, int &port);

class Connection : public httplib::Stream {
public:
    // What the connection waits for; kStates below says who keeps it meanwhile and what ends the wait.
    enum class State {
        handshake, // the client's side of the TLS handshake
        head,      // a request head (the next one, after a reply)
        body,      // the rest of an admitted request's body
        memory,    // restgate's memory for a long head or for a body
        ready,     // its request ready to run: to be let in, the pools it needs before it runs taken
        running,   // nothing: a worker runs its request
        reply,     // the client to take the rest of the reply
        closing,   // the client to take the end (TLS), or to stop sending what is read away
        closed,    // nothing: it has ended
    };

    // Who keeps a connection while it waits: the event set (for its client), the listeners' queue of those waiting
    // for memory, their line of requests waiting to be let in, a thread (at work on it), nobody (it has ended).
    enum class Keeper { set, memory, admission, thread, none };

    // What ends a wait: the state's own deadline (m_deadline: the handshake's, a head's or the wait for one, the
    // reading away at the end), the body's (its base time, what came of it, any pause), the reply's (its size), the
    // one of what the memory is for (a long head's, a body's base time), or nothing.
    enum class Until { own, body, reply, memory, never };

    struct StateRow {
        State state;
        Keeper keeper;
        Until until;
    };
    static constexpr StateRow kStates[] = {
        {State::handshake, Keeper::set, Until::own},
        {State::head, Keeper::set, Until::own},
        {State::body, Keeper::set, Until::body},
        {State::memory, Keeper::memory, Until::memory},
        {State::ready, Keeper::admission, Until::never},
        {State::running, Keeper::thread, Until::never},
        {State::reply, Keeper::set, Until::reply},
        {State::closing, Keeper::set, Until::own},
        {State::closed, Keeper::none, Until::never},
    };
    static constexpr const StateRow &Row(State s) { return kStates[static_cast<std::size_t>(s)]; }
    static constexpr Keeper KeeperOf(State s) { return Row(s).keeper; }

    // What happens to a connection; with the state it is in, it decides the next (kChanges; the table above).
    enum class Event {
        handshaken,
        headCame,
        refused,
        wantsMemory,
        headMemory,
        bodyMemory,
        bodyCame,
        admitted,
        putBack,
        replied,
        sent,
        sentLast,
        tooLong,
        drained,
        failed,
    };
    static constexpr auto Of = [](State s) { return 1u << static_cast<unsigned>(s); };
    struct Change {
        Event event;
        unsigned from; // the states it may happen in (Of)
        State to;
    };
    static constexpr Change kChanges[] = {
        {Event::handshaken, Of(State::handshake), State::head},
        {Event::headCame, Of(State::head), State::ready},
        {Event::refused, Of(State::head) | Of(State::body), State::reply},
        {Event::wantsMemory, Of(State::head) | Of(State::body), State::memory},
        {Event::headMemory, Of(State::memory), State::head},
        {Event::bodyMemory, Of(State::memory), State::body},
        {Event::bodyCame, Of(State::body), State::ready},
        {Event::admitted, Of(State::ready), State::running},
        {Event::putBack, Of(State::running), State::body},
        {Event::replied, Of(State::running), State::reply},
        {Event::sent, Of(State::reply), State::head},
        {Event::sentLast, Of(State::reply), State::closing},
        {Event::tooLong, Of(State::head), State::closing},
        {Event::drained, Of(State::closing), State::closed},
        {Event::failed, Of(State::handshake) | Of(State::head) | Of(State::body) | Of(State::reply) | Of(State::closing),
         State::closed},
    };
    // The state `event` leads to from `from`; nothing when the table has no such change.
    static constexpr std::optional<State> After(State from, Event event)
    {
        for (const Change &c : kChanges) {
            if (c.event == event && (c.from & Of(from)) != 0) {
                return c.to;
            }
        }
        return std::nullopt;
    }

    // What a request took of the pools before it ran, beside the room for its reply (Listeners::letIn): given back
    // in one place (giveBack), as the request ends (a descriptor that a file's reply holds, as that reply ends).
    struct Taken {
        bool worker = false;
        bool file = false;
    };

    // Where advance() left it: the state it is in (its keeper says what the listeners do with it), and what it
    // waits for there.
    struct Next {
        State state = State::closed;
        short events = 0;             // set: POLLIN or POLLOUT
        Clock::time_point deadline{}; // set: closed when it passes
        bool idle = false;            // set: for a request or the handshake, nothing of one under way
        bool linger = false;          // set: for the next request, right after a reply to valid credentials
        Pool pool = Pool::head;       // memory: the pool it waits for
        std::size_t bytes = 0;        // memory: how much of it
    };

    // Where the body of the current request stands (RequestBody).
    enum class Body {
        here,     // all of it has come (or the library refuses it as it is)
        putBack,  // not yet: the request runs again once it has
        tooLarge, // past the limit
    };

    // `ctx` null: plain HTTP. The memory it takes is counted in `pools`, as its address's in `holdings`.
    Connection(kg::UniqueFd fd, SSL_CTX *ctx, std::string peer, int peerPort, const ConnectionLimits &limits,
               Pools &pools, Holdings &holdings);
    ~Connection() override; // gives back all it holds
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool valid() const { return m_fd && (m_plain || m_ssl); }
    State state() const { return m_state; }
    Clock::time_point deadline() const { return m_deadline; } // of its first wait
    const std::string &peer() const { return m_peer; }
    Holdings &holdings() const { return m_holdings; }
    SSL *ssl() const { return m_ssl.get(); }

    // Does what can be done without waiting, up to a wait, a request to run, a want of memory or the end.
    Next advance();
    // When its wait for memory (the pool its Next named) ends the connection: a long head's at the head's deadline,
    // a body's at the body's base time (what it waits for is no pause of the client's).
    std::optional<Clock::time_point> memoryDeadline() const { return until(); }
    // Hands it the memory it waited for (bytes of the pool its Next named). Returns where it goes on: the set, for
    // its head or body (the memory's wait does not count against a body's time).
    Next granted(Pool pool, std::size_t bytes);
    // Its request is let in: `taken` and `replyRoom` bytes of the reply pool were taken for it (Listeners::letIn).
    void admitted(Taken taken, std::size_t replyRoom);

    // Whether the next request comes within the linger time (a client that showed credentials usually sends it at
    // once): looked for before the connection goes back to the event set.
    bool nextSoon() const;

    // Whether the client has gone: its connection broke, or it said goodbye (a TLS close_notify). `turnWait`: for a
    // request that waits for a turn before work nobody else needs, a client that closed its sending side counts as
    // gone too, unless it still reads: over TLS it is asked (a key update, which a closed socket answers with a
    // reset), a plain client is taken at its word.
    bool clientGone(bool turnWait);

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
    void closeAfterReply() { m_req.closeAfter = true; }
    // The request takes `bytes` more of the reply pool for what it makes before its reply is queued, which its reply
    // then uses first; waits on its worker, until `until`, while its address holds its share, and never takes the
    // last half of the pool's reserve (an address holding nothing beyond the room of its requests at work may take
    // from the rest of it). False when it did not get them by then, or its client has gone (clientGone(true)).
    bool reserveReply(std::size_t bytes, Clock::time_point until);
    // `bytes` more of its commands' outputs have been read, counted as they will be written into its reply (their
    // escaping included): the room its reply holds is kept above what they and the document around them take, taken
    // as reserveReply takes it. The first time they pass it, the room for `rest` more is taken with it (what the
    // output may still bring, at face value: an output that passes the room usually goes on), later at least a step.
    // False when the room did not come by `until`.
    bool outputRead(std::size_t bytes, std::size_t rest, Clock::time_point until);
    // Memory the request makes of its body (the parsed document): taken from the body pool as its address's, held
    // with the body until the request ends. False, taking nothing, when its address may not take that much.
    bool holdForBody(std::size_t bytes);
    void giveForBody(std::size_t bytes); // of what holdForBody() took
    // The reply's body is the file's first `size` bytes, sent from it piece by piece after the head (readers of one
    // file share its descriptor). The descriptor the request took of the files pool stays taken until the file's
    // reply has gone out.
    void replyFile(std::shared_ptr<const kg::UniqueFd> file, std::size_t size);

    // httplib::Stream
    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char *ptr, size_t size) override;
    ssize_t write(const char *ptr, size_t size) override;
    void get_remote_ip_and_port(std::string &ip, int &port) const override;
    void get_local_ip_and_port(std::string &ip, int &port) const override;
    socket_t socket() const override { return m_fd.get(); }

private:
    enum class Io { done, wantRead, wantWrite, eof, failed, full };

    // The state of the request under way: made anew, in one place, for every request.
    struct Request {
        std::size_t headEnd = 0;            // of the head in m_in, once it has come
        std::optional<std::size_t> lineEnd; // of the request line in m_in
        std::size_t scanned = 0;            // of m_in, looked at for the head's end
        bool headTimed = false;             // its first byte came: m_deadline is the head's
        bool headRead = false;              // the library has read its head
        bool admitted = false;              // it carried valid credentials: its body may be waited for
        bool closeAfter = false;            // the connection ends after its reply
        bool drainAfter = false;            // it ends with a body left unread, which is read away for a moment
        std::optional<BodyFrame> frame;     // where its body ends; nothing when the head did not say
        std::size_t bodyRead = 0;           // of the body, by the request
        std::size_t bodyCame = 0;           // of the body, received (with the head or after it)
        std::size_t bodyInIn = 0;           // of the body, in m_in after the head (the rest is in `blocks`)
        std::size_t bodyLimit = 0;          // the most of it waited for
        Clock::time_point bodyBegan;        // the head was read (put off by the time it waited for memory)
        Clock::time_point bodyLast;         // its last bytes came
        ChunkedBody chunks;                 // a body of chunks, received as its data
        bool chunked = false;               // its head gave chunks: it now gives their data's length
        std::deque<std::string> blocks;     // the body received after its head, its data only
        std::size_t blockPos = 0;           // read of the first block
        Pool bodyPool = Pool::body;         // where its body's memory comes from
        std::size_t bodyHeld = 0;           // of that pool
        std::size_t madeHeld = 0;           // of the body pool, for what the request made of its body
        bool putBack = false;               // it runs again once its body has come: what it writes now is dropped
        bool replay = false;                // it runs again, its body here
        Taken taken;                        // of the pools, taken before it ran
        std::size_t replyHeld = 0;          // of the reply pool, taken for its reply and what it makes, not queued yet
        std::size_t outputs = 0;            // of its commands' outputs, as they will be written into its reply
        bool outputsPassed = false;         // the outputs have passed the room its reply first took
        std::optional<Clock::time_point> writeDeadline;
        std::shared_ptr<const kg::UniqueFd> file; // the reply's body, sent from this file after the head
        std::size_t fileLeft = 0;
        std::size_t fileAt = 0;
    };

    Io receive(char *buf, std::size_t size, std::size_t &got);
    Io tlsOutcome(int n, std::size_t &count) const; // of a TLS call that returned n
    Io send(const char *buf, std::size_t size, std::size_t &put);
    Io fillHead();
    Io fillBody();
    Io flush();
    bool headComplete(bool &bad);
    bool bodyComplete() const;
    bool bodyOverLimit() const;
    void bodyCame(std::string_view bytes);
    std::size_t feedChunks(std::string_view in);
    Clock::time_point bodyDeadline(bool paused) const;
    void replyGrows(std::size_t bytes);
    // The one place the state changes, by kChanges: what the new state waits for is set up here. False when the
    // table has no such change: the connection has ended instead.
    bool change(Event event);
    std::optional<Clock::time_point> until() const; // of the current state's wait (kStates)
    Next waitOrClose(Io io, bool idle);
    Next wantMemory(Pool pool, std::size_t bytes);
    std::optional<Next> startHead();
    void bodyReady();
    void chunksAsLength();
    void queue(const char *ptr, std::size_t size);
    void giveBody();
    void giveHead();
    void endFile();
    // The one place what a request took before it ran (and the room of its reply it has not used) is given back.
    void giveBack(Taken what, bool reply);
    void badHead();

    struct SslFree {
        void operator()(SSL *s) const { SSL_free(s); }
    };

    kg::UniqueFd m_fd;
    std::unique_ptr<SSL, SslFree> m_ssl; // freed before the socket is closed
    bool m_plain;
    std::string m_peer;
    int m_peerPort;
    const ConnectionLimits &m_limits;
    Pools &m_pools;
    Holdings &m_holdings;

    State m_state;
    Clock::time_point m_deadline;   // of the state's own wait (Until::own)
    Pool m_memoryPool = Pool::head; // memory: what the memory is for
    Clock::time_point m_memorySince; // memory: when the wait began
    bool m_authenticated = false;   // a request on this connection carried valid credentials
    bool m_freshIdle = false;       // a reply has just been written and nothing read since
    bool m_probed = false;          // the client was asked whether it still reads
    std::size_t m_requests = 0;
    std::size_t m_drained = 0;

    std::string m_in;               // received, not yet read by a request: the head, what came after it
    std::size_t m_inPos = 0;        // read by the request
    std::size_t m_inRoom;           // what m_in may hold: the free part of a head and what the head pool gave
    std::size_t m_headHeld = 0;     // of the head pool
    std::string m_out;              // of the reply, queued for the socket
    std::size_t m_outPos = 0;
    std::size_t m_outHeld = 0;      // of m_out, from the reply pool (a file's pieces are not)

    Request m_req;
};

static_assert([] {
    std::size_t i = 0;
    for (const auto &row : Connection::kStates) {
        if (static_cast<std::size_t>(row.state) != i++) {
            return false;
        }
    }
    return i == static_cast<std::size_t>(Connection::State::closed) + 1;
}(), "a row for each state, in the states' order");

static_assert([] {
    // Each change leaves from some state, none from `closed`.
    for (const auto &c : Connection::kChanges) {
        if ((c.from & Connection::Of(Connection::State::closed)) != 0 || c.from == 0) {
            return false;
        }
    }
    return Connection::After(Connection::State::head, Connection::Event::headCame) == Connection::State::ready &&
           !Connection::After(Connection::State::running, Connection::Event::headCame);
}(), "the changes of state");

} // namespace restgate
