// The service's listeners: HTTPS on each interface address and plain HTTP on port 80, all in one event set. A
// connection waiting for its client (the handshake, a request head, the rest of a body, the rest of a reply) holds
// no thread: it is parked in the set with the deadline of what it waits for. A worker takes a connection only for
// the server's own work, once its request's head (and, with valid credentials, its body) has come; what it writes
// is written from the event set. The threads wait in the set themselves: a small core always, more while requests
// are at work (one always left for the set), each extra one ending after a while without work, so that threads and
// memory go back down after a burst.
//
// Whatever its clients do, restgate holds no more than its own limits, shared among the client addresses that hold
// them (shares.h): the connection slots, the workers, and the memory of long heads, bodies, the firmware image and
// replies. A connection that wants more than its address's share waits for it, holding no worker and reading
// nothing more (TCP slows its client), and gets it as others give theirs back; an address that holds none always
// gets some. Past the slots of all, a new connection of an address holding fewer than its fair share takes the
// place of one of the address holding the most (its oldest idle one, else its newest); an address at its share, or
// past the slots of one address, replaces only its own oldest idle connection, and is refused without one.
#pragma once

#include "connection.h"
#include "shares.h"
#include "tls.h"
#include "uniquefd.h"

#include <httplib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace restgate {

// An HTTP server of the library (its routes and handlers) whose requests the listeners run on their connections.
// Its replies' heads promise nothing restgate does not keep: no ranges (Accept-Ranges, which the library gives a
// HEAD), and no Keep-Alive field (the library's would announce its own times, not the listeners': how long a
// connection is kept is theirs, and HTTP/1.1 keeps it without the field).
class RequestServer : public httplib::Server {
public:
    RequestServer()
    {
        set_post_routing_handler([](const httplib::Request &, httplib::Response &res) {
            res.headers.erase("Keep-Alive");
            res.headers.erase("Accept-Ranges");
        });
    }

    bool serve(httplib::Stream &strm, bool last, bool &closed, const std::function<void(httplib::Request &)> &setup)
    {
        return process_request(strm, last, closed, setup);
    }
};

struct ListenerLimits {
    std::size_t connections = 2048; // open at once, over all listeners
    std::size_t perPeer = 512;      // of one client address
    std::size_t coreWorkers = 4;    // threads always there
    std::size_t maxWorkers = 512;   // requests at work at once
    std::size_t spareWorkers = 16;  // of them, only for addresses that have none at work
    std::chrono::milliseconds workerIdle{5000}; // a thread beyond the core ends after this long without work
    std::chrono::milliseconds sweep{250};       // how often the deadlines of parked connections are looked at
    // restgate's memory for its clients, and the part of each kept for addresses that hold none of it.
    std::size_t headBudget = 16u << 20;
    std::size_t headReserve = 2u << 20;
    std::size_t bodyBudget = 32u << 20;
    std::size_t bodyReserve = 4u << 20;
    std::size_t imageBudget = 128u << 20; // one firmware image
    std::size_t replyBudget = 48u << 20;
    std::size_t replyReserve = 8u << 20;
    // Descriptors for files: one for every request at work (it may open a file for its reply) and one for every
    // file reply under way (a static file, a report's archive).
    std::size_t fileReplies = 1024;
    std::size_t fileReserve = 64;
};

// The descriptors restgate may hold, counted like its memory: its own files (standard streams, the event set, its
// timer and wake-ups, the diagnostics' turn, the key and shadow files it looks at), a reserve for accepting a
// connection and for the slot rule's eviction, the listening sockets, the connections' sockets, the descriptors of
// file replies, and the pipes of the commands its workers run (the five reads of an interface document side by
// side: a read end each and the write end of the one being started, the turn handed down and a report's archive).
inline constexpr std::size_t kOwnDescriptors = 48;
inline constexpr std::size_t kAcceptReserve = 16;
inline constexpr std::size_t kDescriptorsPerWorker = 8;
inline constexpr std::size_t kMostListeners = 4; // HTTPS on the three interfaces' addresses, and port 80
constexpr std::size_t DescriptorsNeeded(const ListenerLimits &l, std::size_t listeners = kMostListeners)
{
    return kOwnDescriptors + kAcceptReserve + listeners + l.connections + l.fileReplies +
           l.maxWorkers * kDescriptorsPerWorker;
}

class Listeners {
public:
    explicit Listeners(ConnectionLimits connection = {}, ListenerLimits limits = {});
    ~Listeners(); // stops
    Listeners(const Listeners &) = delete;
    Listeners &operator=(const Listeners &) = delete;

    // Listens on the address and port for `server`'s requests: HTTPS with `tls`, plain HTTP without. False when
    // the address cannot be bound (errno tells why).
    bool listen(const std::string &address, int port, RequestServer &server, SslCtxPtr tls = nullptr);
    void start(); // the core threads
    void wait();  // until stop()
    void stop();

    struct Counts {
        std::size_t connections = 0;
        std::size_t parked = 0;  // in the event set, waiting for their clients
        std::size_t queued = 0;  // ready, waiting for a worker of their address's share
        std::size_t budget = 0;  // waiting for restgate's memory
        std::size_t working = 0; // requests at work
        std::size_t workers = 0; // threads
    };
    Counts counts() const;
    std::size_t used(Pool pool) const { return m_pools.used(pool); }

private:
    struct Socket {
        kg::UniqueFd fd;
        SslCtxPtr tls;
        RequestServer *server;
        // Not looked at until the next sweep: restgate had no descriptor left for a new connection.
        std::atomic<bool> paused{false};
    };
    struct Peer;
    struct Entry {
        std::unique_ptr<Connection> conn;
        RequestServer *server = nullptr;
        Peer *peer = nullptr;
        // Who has it now: parked in the set, in its address's queue for memory or for a worker, or a thread's.
        Connection::Keeper where = Connection::Keeper::thread;
        bool idle = false;           // parked waiting for a request (or the handshake): it may make way for another
        // Closed when it passes: in the set, or waiting for a head's or a body's memory.
        std::optional<Clock::time_point> deadline;
        std::list<std::uint64_t>::iterator parkedAt; // in its peer's parked list
        std::uint64_t parkedSeq = 0;                 // when it was parked, in the order of all parked
        Connection::Next ask;        // budget: what it waits for
        bool fileTaken = false;      // a descriptor of the files pool taken for its request's run
    };
    // One client address: its connections, what they hold, and those of them waiting for a worker.
    struct Peer {
        std::string address;
        Holdings holdings;
        std::set<std::uint64_t> ids;     // its connections, oldest first
        std::list<std::uint64_t> parked; // those parked, longest parked first
        std::deque<std::uint64_t> ready; // waiting for a worker, in turn
        std::array<std::deque<std::uint64_t>, kPools> waiting; // waiting for memory of each pool, in turn
    };

    void work(bool core, bool fresh);
    void dispatch(std::uint64_t id);
    void accept(std::size_t index);
    // `spent`: accepted with the spare descriptor, all the others taken: it comes in only in the place of another,
    // as when all the slots are taken.
    void admit(kg::UniqueFd fd, std::string address, int port, Socket &socket, bool spent = false);
    // Without a descriptor for a new connection: the spare one is given up for it, and taken again after it.
    kg::UniqueFd acceptWithSpare(Socket &socket, sockaddr_storage &sa);
    // Takes a parked connection whose socket is ready, and steers it.
    void drive(std::uint64_t id);
    // Drives a connection this thread has taken (`worker`: with a worker taken for its request, which runs first)
    // until it waits, ends or wants what it must wait for.
    void steer(std::uint64_t id, Connection *conn, bool worker);
    void runRequest(std::uint64_t id);
    void serve(Connection &conn, RequestServer &server);
    // Runs the requests that wait for a worker while their addresses' shares allow, fairest first.
    void runReady();
    void afterWork();

    // Under m_mutex.
    Peer &peerOf(const std::string &address);
    void park(std::uint64_t id, Entry &e, const Connection::Next &next);
    void unpark(Entry &e);
    // A connection whose request is ready: to a worker of its address's share (true: this thread runs it, its
    // worker taken), or queued, for a worker or for room for its reply.
    bool schedule(std::uint64_t id, Entry &e);
    void waitBudget(std::uint64_t id, Entry &e, const Connection::Next &next);
    void takeFile(Entry &e);
    // Hands memory given back to the connections waiting for it, fairest first: of the addresses holding least of
    // each pool first, in turn within an address.
    void grantBudgets();
    void grantBudget(Pool pool, bool &kick);
    void unwaitBudget(std::uint64_t id, Entry &e);
    std::optional<std::uint64_t> victimFor(Peer &peer) const;
    std::optional<std::uint64_t> oldestIdle(const Peer &peer) const;
    std::unique_ptr<Connection> take(std::uint64_t id);
    void sweep();
    void armTimer(bool on);
    void wakeThread();
    void ensureEventThread();

    ConnectionLimits m_connLimits;
    ListenerLimits m_limits;
    Pools m_pools;
    kg::UniqueFd m_epoll;
    kg::UniqueFd m_wake;  // ends every wait when stopping
    kg::UniqueFd m_timer; // the sweeps
    kg::UniqueFd m_kick;  // a request became ready for a worker with no thread to take it
    kg::UniqueFd m_spare; // kept for the connection that comes when no other descriptor is left
    std::mutex m_spareMutex;
    std::vector<std::unique_ptr<Socket>> m_sockets;

    mutable std::mutex m_mutex;
    // (The addresses' records outlive the connections, which give back what they hold there as they end.)
    std::unordered_map<std::string, std::unique_ptr<Peer>> m_peers;
    std::unordered_map<std::uint64_t, Entry> m_conns;
    std::array<std::vector<Peer *>, kPools> m_waitingPeers; // the addresses with connections waiting for each pool
    std::size_t m_budgetCount = 0;                            // connections waiting for memory
    std::size_t m_parked = 0;
    std::atomic<std::size_t> m_queued{0}; // changed under m_mutex, looked at without it
    std::uint64_t m_nextId;
    std::uint64_t m_parkSeq = 0;
    bool m_timerOn = false;
    std::size_t m_peak = 0; // connections since memory was last given back

    mutable std::mutex m_workMutex;
    std::condition_variable m_workCv;
    std::atomic<std::size_t> m_threads{0}; // changed under m_workMutex, looked at without it
    std::atomic<std::size_t> m_inSet{0}; // threads waiting in the event set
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
// not all come, the request is put back (Connection::Body::putBack): its connection waits, holding no worker, for
// the body's memory and the rest of the body, and the request then runs again from its head; the caller returns at
// once, and whatever it writes is dropped. A body past `maxBytes` is tooLarge.
Connection::Body RequestBody(std::size_t maxBytes);
// Reads and drops the current request's body from what has come (up to `maxBytes`); a body it cannot drop ends
// the connection after the reply instead.
void DropRequestBody(std::size_t maxBytes);
// Takes `bytes` of the body pool for what the current request makes of its body (its parsed document), as its
// address's, held until the request ends: false, taking nothing, when the address may not take that much.
// Elsewhere (no request of the listeners on this thread) always true.
bool RequestHoldForBody(std::size_t bytes);
// Gives back `bytes` of what RequestHoldForBody() took before the request ends.
void RequestGiveForBody(std::size_t bytes);
// The connection ends once the current reply is written.
void CloseAfterReply();
// The current request takes `bytes` of the reply pool for what it makes before its reply is queued, waiting while
// its address holds its share (Connection::reserveReply); true elsewhere.
bool ReplyRoom(std::size_t bytes, Clock::time_point until);
// The current reply's body is the file's first `size` bytes, sent from it piece by piece once the head is out.
void ReplyFromFile(std::shared_ptr<const kg::UniqueFd> file, std::size_t size);
// Whether the client of the current request has gone (Connection::clientGone): for a request that waits for a turn,
// a client that closed its sending side and no longer reads counts as gone (`turnWait` false: only a connection
// that broke, or a goodbye).
bool RequestClientGone(bool turnWait = true);

} // namespace restgate
