// The service's listeners: HTTPS on each interface address and plain HTTP on port 80, all in one event set. A
// connection waiting for its client (the handshake, a request head, the rest of a body, the rest of a reply) holds
// no thread: it is parked in the set with the deadline of what it waits for. A worker takes a connection only for
// the server's own work, once its request's head (and, with valid credentials, its body) has come; what it writes
// is written from the event set. The threads wait in the set themselves: a small core always, more while requests
// are at work (one always left for the set), each extra one ending after a while without work, so that threads and
// memory go back down after a burst.
//
// Whatever its clients do, restgate holds no more than its own limits, shared among the client addresses that hold
// them (shares.h): the connection slots, the memory of long heads, bodies and the firmware image, and what a request
// needs before it runs: room for its reply, a descriptor for a file it may send, the commands it starts, a worker.
// All of those are taken in one place (letIn), in one order, whichever way a request comes to run (its head has come,
// its body has come, what it waited for was given back), and given back in one (Connection::giveBack). A connection
// that wants more than its address's share waits for it, holding no worker and reading nothing more (TCP slows its
// client), and gets it as others give theirs back, one at a time, the address holding least first; an address that
// holds none always gets some. Past the slots of all, a new connection of an address holding fewer than its fair share takes the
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
#include <shared_mutex>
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
    // Programs under way at once (cmdpost runs, the password script, and what they start): on the unit's four cores
    // and 3.9 GB, a python script of cmdpost's takes some 15 MB.
    std::size_t maxCommands = 32;
    std::size_t spareCommands = 8;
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
        std::size_t queued = 0;  // requests ready to run, waiting to be let in (or, let in, for a thread)
        std::size_t budget = 0;  // waiting for restgate's memory for a head or a body
        std::size_t working = 0; // requests at work (their workers taken)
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
    // A connection and what the listeners keep of it beside it (where it is, they read from it: its state's keeper).
    struct Entry {
        std::unique_ptr<Connection> conn;
        RequestServer *server = nullptr;
        Peer *peer = nullptr;
        bool idle = false;           // parked waiting for a request (or the handshake): it may make way for another
        // Closed when it passes: in the set, or waiting for a head's or a body's memory.
        std::optional<Clock::time_point> deadline;
        // In its peer's parked list, while it is there: a connection in a state the set keeps is parked there but
        // for the moments a thread drives it (from the event that took it up to its next wait).
        std::optional<std::list<std::uint64_t>::iterator> parkedAt;
        std::uint64_t parkedSeq = 0;                 // when it was parked, in the order of all parked
        Connection::Next ask;        // memory, or the line of a pool its request needs: what it waits for
    };
    // One client address: its connections, what they hold, and those of them waiting for a pool.
    struct Peer {
        std::string address;
        Holdings holdings;
        std::set<std::uint64_t> ids;     // its connections, oldest first
        std::list<std::uint64_t> parked; // those parked, longest parked first
        // Waiting for memory of each pool (head, body, image), or to be let in by each pool a request needs before it
        // runs (reply, files, commands, workers): in turn.
        std::array<std::deque<std::uint64_t>, kPools> waiting;
    };
    friend class CommandCharge;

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
    // Runs the requests let in while they waited, one after another (another thread is woken for the next).
    void runAdmitted();
    void afterWork();

    // Under m_mutex.
    Peer &peerOf(const std::string &address);
    void park(std::uint64_t id, Entry &e, const Connection::Next &next);
    void unpark(Entry &e);
    // The one place a request is let in: what it needs before it runs, taken in kAdmission's order, all of it or
    // none. Nothing when it was let in (the connection runs its request, its worker taken), else the pool it waits
    // for: one its address may not take, or, for a request that comes (not `head`: first in the line of a pool), one
    // whose line already holds others of its address.
    std::optional<Pool> letIn(Entry &e, std::optional<Pool> head = std::nullopt);
    // A connection whose request is ready: let in (true: this thread runs it), or in the line of the pool it waits for.
    bool schedule(std::uint64_t id, Entry &e);
    // Into, and out of, its address's queue of those waiting for memory of `next.pool` or to be let in by it.
    void wait(std::uint64_t id, Entry &e, const Connection::Next &next);
    void unwait(std::uint64_t id, Entry &e);
    // What was given back goes to those waiting for it, one at a time, the address holding least first, each charged
    // before the next: memory to the connections that wait for it, and the requests waiting for a pool let in.
    void grantAll();
    void grantMemory(Pool pool);
    void grantAdmission(Pool pool);
    std::optional<std::uint64_t> victimFor(Peer &peer) const;
    std::optional<std::uint64_t> oldestIdle(const Peer &peer) const;
    std::optional<std::uint64_t> newestWaiting(const Peer &peer) const;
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
    std::size_t m_memoryCount = 0;                            // connections waiting for memory
    std::size_t m_admissionCount = 0;                         // requests waiting to be let in
    std::deque<std::uint64_t> m_admitted;                     // let in while they waited, for a thread to run them
    std::atomic<std::size_t> m_admittedCount{0};              // changed under m_mutex, looked at without it
    std::size_t m_parked = 0;
    std::uint64_t m_nextId;
    std::uint64_t m_parkSeq = 0;
    bool m_timerOn = false;
    std::size_t m_peak = 0; // connections since memory was last given back

    mutable std::mutex m_workMutex;
    std::condition_variable m_workCv;
    std::atomic<std::size_t> m_threads{0}; // changed under m_workMutex, looked at without it
    std::atomic<std::size_t> m_inSet{0}; // threads waiting in the event set
    std::atomic<bool> m_stop{false};

    // The commands under way: the line their takes wait in, and restgate's own address for the programs it starts
    // off any request (its deferred tasks, one at a time).
    PoolLine m_commands{m_pools, Pool::commands};
    Holdings m_own;
};

// The programs the current thread starts (runner.h), each taken of the commands pool as it starts and given back as it
// ends: as its request's address's, or restgate's own off any request (while listeners run; otherwise nothing is
// counted). The first of a run waits in line while the address holds its share, until `until` (and, for a request,
// while its client is there); the others of the run start without waiting while the pool allows, else in the place of
// those before them as they end. restgate's own programs (the deferred tasks, run one at a time) are an address of
// their own, which holds none when it asks: it goes first in the line and takes the next command that ends (or one of
// the reserve at once), and its run's time counts from then (restgates()).
class CommandCharge {
public:
    CommandCharge();
    CommandCharge(const CommandCharge &) = delete;
    CommandCharge &operator=(const CommandCharge &) = delete;
    bool restgates() const { return m_listeners != nullptr && m_conn == nullptr; }
    bool take(Clock::time_point until);
    bool tryTake();
    void give();

private:
    Listeners *m_listeners = nullptr;
    Holdings *m_holdings = nullptr;
    Connection *m_conn = nullptr;
    std::shared_lock<std::shared_mutex> m_own; // restgate's own: its listeners stay while they are counted in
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
// `bytes` more of the outputs of the current request's commands have been read, counted as they will be written into
// its reply, and `rest` more may come of the one they are of: its reply's room is kept above them
// (Connection::outputRead); true elsewhere.
bool OutputRead(std::size_t bytes, std::size_t rest, Clock::time_point until);
// The current reply's body is the file's first `size` bytes, sent from it piece by piece once the head is out.
void ReplyFromFile(std::shared_ptr<const kg::UniqueFd> file, std::size_t size);
// Whether the client of the current request has gone (Connection::clientGone): for a request that waits for a turn,
// a client that closed its sending side and no longer reads counts as gone (`turnWait` false: only a connection
// that broke, or a goodbye).
bool RequestClientGone(bool turnWait = true);

} // namespace restgate
