// The service's listeners: HTTPS on each interface address and plain HTTP on port 80, all in one event set. A
// connection waiting for its client (the handshake, the first or next request head, the rest of a body or of a slow
// reader's reply) holds no thread: it is parked in the set with the deadline of what it waits for, and a worker
// takes it only when its socket is ready; a request is run once its whole head has come, and, once it has shown
// valid credentials, once its whole body has come (connection.h). The workers wait in the set themselves: a small
// core always, more while all are busy, each extra one ending after a while without work, so that threads and
// memory go back down after a burst.
//
// One client address gets at most its share of the workers at once: its further connections wait, holding none,
// until one of its own is done, so requests of other addresses always find a worker. Connections are limited per
// client address and in all. Past a limit the oldest idle connection (parked waiting for its handshake or a
// request, of that address or of all) is closed for the new one, and a connection for which none can be closed is
// refused: many idle clients, or one greedy client, cannot keep a new client out, and a request at work or a reply
// under way is never cut for another.
#pragma once

#include "connection.h"
#include "tls.h"
#include "uniquefd.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace restgate {

// An HTTP server of the library (its routes and handlers) whose requests the listeners run on their connections.
class RequestServer : public httplib::Server {
public:
    bool serve(httplib::Stream &strm, bool last, bool &closed, const std::function<void(httplib::Request &)> &setup)
    {
        return process_request(strm, last, closed, setup);
    }
};

struct ListenerLimits {
    std::size_t connections = 2048; // open at once, over all listeners
    std::size_t perPeer = 512;      // of one client address
    std::size_t coreWorkers = 4;    // always there
    std::size_t maxWorkers = 512;
    std::size_t peerWorkers = 128;  // of one client address at once: a quarter of the most there are
    std::chrono::milliseconds workerIdle{5000}; // a worker beyond the core ends after this long without work
    std::chrono::milliseconds sweep{250};       // how often the deadlines of parked connections are looked at
    std::size_t outputBudget = 64u << 20;       // queued reply bytes, over all connections
};

class Listeners {
public:
    explicit Listeners(ConnectionLimits connection = {}, ListenerLimits limits = {});
    ~Listeners(); // stops
    Listeners(const Listeners &) = delete;
    Listeners &operator=(const Listeners &) = delete;

    // Listens on the address and port for `server`'s requests: HTTPS with `tls`, plain HTTP without. False when
    // the address cannot be bound (errno tells why).
    bool listen(const std::string &address, int port, RequestServer &server, SslCtxPtr tls = nullptr);
    void start(); // the core workers
    void wait();  // until stop()
    void stop();

    struct Counts {
        std::size_t connections = 0;
        std::size_t parked = 0; // waiting for their clients, no worker on them
        std::size_t queued = 0; // ready, waiting for a worker of their address's share
        std::size_t workers = 0;
    };
    Counts counts() const;

private:
    struct Socket {
        kg::UniqueFd fd;
        SslCtxPtr tls;
        RequestServer *server;
    };
    struct Entry {
        enum class Where { parked, queued, working };
        std::unique_ptr<Connection> conn;
        RequestServer *server = nullptr;
        Where where = Where::parked;
        bool idle = false; // parked waiting for a request: it may make way for a new connection
        Clock::time_point deadline;
        std::list<std::uint64_t>::iterator lru;
    };
    // One client address: its connections, the workers on them, and those of them ready while its share is taken.
    struct Peer {
        std::size_t connections = 0;
        std::size_t working = 0;
        std::deque<std::uint64_t> ready;
    };

    void work(bool core, bool fresh);
    void grow();
    void dispatch(std::uint64_t id);
    void accept(std::size_t index);
    void admit(std::unique_ptr<Connection> conn, RequestServer *server);
    void drive(std::uint64_t id);
    // Runs a connection taken by this worker until it waits or ends; returns the next connection of its address
    // that was ready while the share was taken (taken for this worker), 0 when there is none.
    std::uint64_t run(std::uint64_t id, bool queued);
    void serve(Connection &conn, RequestServer &server);
    // Under m_mutex: back into the set.
    void park(std::uint64_t id, Entry &e, const Connection::Next &next);
    void sweep();
    // Under m_mutex: the oldest idle connection (of `peer`, when given), 0 when there is none; takes a
    // connection out of the set (closed when the pointer goes, outside the lock).
    std::uint64_t oldestParked(const std::string *peer) const;
    std::unique_ptr<Connection> take(std::uint64_t id);
    void armTimer(bool on);

    ConnectionLimits m_connLimits;
    ListenerLimits m_limits;
    OutputBudget m_budget;
    kg::UniqueFd m_epoll;
    kg::UniqueFd m_wake;  // ends every wait when stopping
    kg::UniqueFd m_timer; // the sweeps
    std::vector<std::unique_ptr<Socket>> m_sockets;

    mutable std::mutex m_mutex;
    std::unordered_map<std::uint64_t, Entry> m_conns;
    std::list<std::uint64_t> m_lru; // the parked connections, longest parked first
    std::unordered_map<std::string, Peer> m_peers;
    std::size_t m_queued = 0;
    std::uint64_t m_nextId;
    bool m_timerOn = false;
    std::size_t m_peak = 0; // connections since memory was last given back

    mutable std::mutex m_workMutex;
    std::condition_variable m_workCv;
    std::size_t m_workers = 0;
    std::atomic<std::size_t> m_idle{0};
    std::atomic<bool> m_stop{false};
};

// Whether the HTTP library reads a request's body itself once the request is routed (it reads one of no announced
// length to the end); other methods' bodies are left to the service.
bool LibraryReadsBody(const std::string &method);

// Called by the service from its handlers, on the thread running the request; no effect elsewhere.
// The request carried valid credentials: its body may be waited for, and its connection may wait for the next
// request for the long idle time.
void RequestAuthenticated();
// Where the body of the current request (with valid credentials) stands, `maxBytes` of it at most. When it has
// not all come, the request is put back (Connection::Body::putBack): its connection waits in the event set, holding
// no worker, until the rest has come within the body's deadline, and the request then runs again from its head; the
// caller returns at once, and whatever it writes is dropped. Chunks past `maxBytes` are tooLarge.
Connection::Body RequestBody(std::size_t maxBytes);
// Reads and drops the current request's body from what has come (up to `maxBytes`); a body it cannot drop ends
// the connection after the reply instead.
void DropRequestBody(std::size_t maxBytes);
// The connection ends once the current reply is written.
void CloseAfterReply();
// Whether the client of the current request has closed its connection: nobody reads the reply.
bool RequestClientGone();

} // namespace restgate
