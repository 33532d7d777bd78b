#include "listener.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>

namespace restgate {

namespace {

// Ids in the event set: the wake-up, the sweep timer, the listening sockets, then the connections (never reused,
// so that an event of a connection that was just closed finds nothing).
constexpr std::uint64_t kWakeId = 0;
constexpr std::uint64_t kTimerId = 1;
constexpr std::uint64_t kFirstSocketId = 2;
constexpr std::uint64_t kFirstConnectionId = 1ull << 32;
constexpr int kAcceptBatch = 64;
constexpr int kSettleMs = 200; // a fresh worker's first wait, after which it gives back memory

// The connection whose request runs on this thread, for the service's calls from its handlers.
thread_local Connection *tServing = nullptr;

// A head that does not say plainly where its body ends: the request is refused before anything of it runs.
struct RefusedHead {};

class Serving {
public:
    explicit Serving(Connection &c) { tServing = &c; }
    ~Serving() { tServing = nullptr; }
    Serving(const Serving &) = delete;
    Serving &operator=(const Serving &) = delete;
};

bool Control(int epoll, int op, int fd, std::uint32_t events, std::uint64_t id)
{
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = id;
    return epoll_ctl(epoll, op, fd, &ev) == 0;
}

} // namespace

Listeners::Listeners(ConnectionLimits connection, ListenerLimits limits)
    : m_connLimits(connection), m_limits(limits), m_epoll(epoll_create1(EPOLL_CLOEXEC)),
      m_wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      m_timer(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)), m_nextId(kFirstConnectionId)
{
    m_budget.limit = m_limits.outputBudget;
    Control(m_epoll.get(), EPOLL_CTL_ADD, m_wake.get(), EPOLLIN, kWakeId); // level: wakes every worker
    Control(m_epoll.get(), EPOLL_CTL_ADD, m_timer.get(), EPOLLIN | EPOLLONESHOT, kTimerId);
}

Listeners::~Listeners()
{
    stop();
}

bool Listeners::listen(const std::string &address, int port, RequestServer &server, SslCtxPtr tls)
{
    sockaddr_storage sa{};
    socklen_t len = 0;
    auto *in = reinterpret_cast<sockaddr_in *>(&sa);
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&sa);
    if (inet_pton(AF_INET, address.c_str(), &in->sin_addr) == 1) {
        in->sin_family = AF_INET;
        in->sin_port = htons(static_cast<std::uint16_t>(port));
        len = sizeof *in;
    } else if (inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<std::uint16_t>(port));
        len = sizeof *in6;
    } else {
        errno = EINVAL;
        return false;
    }
    kg::UniqueFd fd(socket(sa.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    int on = 1;
    if (!fd || setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(fd.get(), reinterpret_cast<sockaddr *>(&sa), len) != 0 || ::listen(fd.get(), SOMAXCONN) != 0) {
        return false;
    }
    std::lock_guard lock(m_mutex);
    const std::uint64_t id = kFirstSocketId + m_sockets.size();
    if (!Control(m_epoll.get(), EPOLL_CTL_ADD, fd.get(), EPOLLIN | EPOLLONESHOT, id)) {
        return false;
    }
    m_sockets.push_back(std::make_unique<Socket>(Socket{std::move(fd), std::move(tls), &server}));
    return true;
}

void Listeners::start()
{
    std::lock_guard lock(m_workMutex);
    while (m_workers < std::max<std::size_t>(m_limits.coreWorkers, 1)) {
        ++m_workers;
        ++m_idle;
        std::thread([this] { work(true, false); }).detach();
    }
}

void Listeners::wait()
{
    std::unique_lock lock(m_workMutex);
    m_workCv.wait(lock, [this] { return m_stop.load(); });
}

void Listeners::stop()
{
    {
        std::lock_guard lock(m_workMutex);
        m_stop = true;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(m_wake.get(), &one, sizeof one);
    std::unique_lock lock(m_workMutex);
    m_workCv.notify_all();
    m_workCv.wait(lock, [this] { return m_workers == 0; }); // the workers touch nothing of this after that
}

Listeners::Counts Listeners::counts() const
{
    Counts c;
    {
        std::lock_guard lock(m_mutex);
        c.connections = m_conns.size();
        c.parked = m_lru.size();
        c.queued = m_queued;
    }
    std::lock_guard lock(m_workMutex);
    c.workers = m_workers;
    return c;
}

void Listeners::work(bool core, bool fresh)
{
    const int idleMs = static_cast<int>(m_limits.workerIdle.count());
    bool served = false;
    bool renew = false;
    // A worker is counted as waiting from the moment it is started: while threads are slow to start, the next
    // event does not start another one for every worker still on its way.
    for (bool counted = true;; counted = false) {
        epoll_event ev{};
        if (!counted) {
            ++m_idle;
        }
        // A core worker that takes the place of one that worked first gives back, once the one it replaces has
        // ended, what that one left.
        int n = epoll_wait(m_epoll.get(), &ev, 1, fresh ? kSettleMs : idleMs);
        --m_idle;
        if (m_stop) {
            break;
        }
        if (n == 0 && fresh) {
            fresh = false;
            malloc_trim(0);
            continue;
        }
        fresh = false;
        if (n == 0) {
            // Without work for a while: an extra worker ends; a core worker that has worked makes way for a fresh
            // one, as a thread's allocator keeps freed blocks for itself until it ends.
            renew = core && served;
            if (core && !served) {
                continue;
            }
            break;
        }
        if (n < 0) {
            continue;
        }
        served = true;
        dispatch(ev.data.u64);
    }
    std::lock_guard lock(m_workMutex);
    if (renew && !m_stop) {
        ++m_idle;
        std::thread([this] { work(true, true); }).detach();
        return;
    }
    --m_workers;
    m_workCv.notify_all();
}
void Listeners::grow()
{
    std::lock_guard lock(m_workMutex);
    if (!m_stop && m_workers < m_limits.maxWorkers) {
        ++m_workers;
        ++m_idle;
        std::thread([this] { work(false, false); }).detach();
    }
}

void Listeners::dispatch(std::uint64_t id)
{
    if (id == kWakeId) {
        return;
    }
    if (id == kTimerId) {
        sweep();
    } else if (id < kFirstConnectionId) {
        accept(static_cast<std::size_t>(id - kFirstSocketId));
    } else {
        drive(id);
    }
}

void Listeners::accept(std::size_t index)
{
    Socket &s = *m_sockets[index];
    for (int i = 0; i < kAcceptBatch; ++i) {
        sockaddr_storage sa{};
        socklen_t len = sizeof sa;
        kg::UniqueFd fd(accept4(s.fd.get(), reinterpret_cast<sockaddr *>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            break;
        }
        int on = 1;
        setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        int port = 0;
        std::string peer = AddressText(sa, port);
        admit(std::make_unique<Connection>(std::move(fd), s.tls.get(), std::move(peer), port, m_connLimits, m_budget),
              s.server);
    }
    Control(m_epoll.get(), EPOLL_CTL_MOD, s.fd.get(), EPOLLIN | EPOLLONESHOT, kFirstSocketId + index);
}

void Listeners::admit(std::unique_ptr<Connection> conn, RequestServer *server)
{
    std::unique_ptr<Connection> evicted;
    if (!conn->valid()) {
        return;
    }
    std::lock_guard lock(m_mutex);
    const std::string &peer = conn->peer();
    auto known = m_peers.find(peer);
    const bool peerFull = known != m_peers.end() && known->second.connections >= m_limits.perPeer;
    if (peerFull || m_conns.size() >= m_limits.connections) {
        std::uint64_t victim = oldestParked(peerFull ? &peer : nullptr);
        if (victim == 0) {
            return; // refused: every connection of the limit is at work
        }
        evicted = take(victim);
    }
    const std::uint64_t id = m_nextId++;
    Entry &e = m_conns[id];
    e.server = server;
    e.where = Entry::Where::parked;
    e.idle = true;
    e.deadline = conn->deadline();
    e.lru = m_lru.insert(m_lru.end(), id);
    const int fd = conn->socket();
    e.conn = std::move(conn);
    ++m_peers[e.conn->peer()].connections;
    m_peak = std::max(m_peak, m_conns.size());
    armTimer(true);
    // The first wait: a TLS client's hello, a plain client's request.
    Control(m_epoll.get(), EPOLL_CTL_ADD, fd, EPOLLIN | EPOLLONESHOT, id);
}

std::uint64_t Listeners::oldestParked(const std::string *peer) const
{
    for (std::uint64_t id : m_lru) {
        const Entry &e = m_conns.at(id);
        if (e.idle && (peer == nullptr || e.conn->peer() == *peer)) {
            return id;
        }
    }
    return 0;
}

std::unique_ptr<Connection> Listeners::take(std::uint64_t id)
{
    auto it = m_conns.find(id);
    if (it == m_conns.end()) {
        return nullptr;
    }
    Entry &e = it->second;
    std::unique_ptr<Connection> conn = std::move(e.conn);
    auto peer = m_peers.find(conn->peer());
    if (e.where == Entry::Where::parked) {
        m_lru.erase(e.lru);
    } else if (e.where == Entry::Where::queued) {
        auto &ready = peer->second.ready;
        ready.erase(std::find(ready.begin(), ready.end(), id));
        --m_queued;
    }
    epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, conn->socket(), nullptr);
    if (--peer->second.connections == 0) {
        m_peers.erase(peer);
    }
    m_conns.erase(it);
    return conn;
}

void Listeners::drive(std::uint64_t id)
{
    {
        std::lock_guard lock(m_mutex);
        auto it = m_conns.find(id);
        if (it == m_conns.end() || it->second.where != Entry::Where::parked) {
            return; // closed (its deadline passed, or it made room for another) just before its event came
        }
        Entry &e = it->second;
        m_lru.erase(e.lru);
        Peer &peer = m_peers.at(e.conn->peer());
        if (peer.working >= m_limits.peerWorkers) {
            // Its address holds its share of the workers: it waits for one of them, in turn, holding none.
            e.where = Entry::Where::queued;
            peer.ready.push_back(id);
            ++m_queued;
            return;
        }
        ++peer.working;
        e.where = Entry::Where::working;
    }
    // Somebody keeps waiting for the next event while this connection is worked on. (One that only waits for its
    // address's share, above, is not worked on: it makes no new worker.)
    if (m_idle == 0) {
        grow();
    }
    for (bool queued = false; id != 0; queued = true) {
        id = run(id, queued);
    }
}

std::uint64_t Listeners::run(std::uint64_t id, bool queued)
{
    Connection *conn = nullptr;
    RequestServer *server = nullptr;
    {
        std::lock_guard lock(m_mutex);
        const Entry &e = m_conns.at(id); // a working connection is closed only here
        conn = e.conn.get();
        server = e.server;
    }
    // One that waited for its address's share is not run once its client has gone.
    std::optional<Connection::Next> wait;
    for (bool gone = queued && conn->peerGone(); !gone;) {
        Connection::Next next = conn->advance();
        if (next.kind == Connection::Next::request) {
            serve(*conn, *server);
            continue;
        }
        if (next.kind == Connection::Next::wait) {
            if (next.linger && conn->nextSoon()) {
                continue;
            }
            wait = next;
        }
        break;
    }
    std::unique_ptr<Connection> closed; // closed outside the lock
    std::lock_guard lock(m_mutex);
    Entry &e = m_conns.at(id);
    Peer &peer = m_peers.at(conn->peer());
    --peer.working;
    std::uint64_t next = 0;
    if (!peer.ready.empty()) {
        next = peer.ready.front();
        peer.ready.pop_front();
        --m_queued;
        ++peer.working;
        m_conns.at(next).where = Entry::Where::working;
    }
    if (wait) {
        park(id, e, *wait);
    } else {
        closed = take(id); // (its address stays known while `next` is one of its connections)
    }
    return next;
}

void Listeners::serve(Connection &conn, RequestServer &server)
{
    conn.beginRequest();
    bool closed = false;
    bool ok = false;
    {
        Serving serving(conn);
        try {
            ok = server.serve(conn, conn.lastRequest(), closed, [&conn](httplib::Request &req) {
                req.ssl = conn.ssl();
                if (!conn.headRead(req)) {
                    throw RefusedHead{}; // before the library or the service does anything with the request
                }
            });
        } catch (const RefusedHead &) {
            conn.refuseHead();
        } catch (...) {
            // The library's own steps outside its guard (reading the head, writing the reply, its logger) failed,
            // out of memory or in a hook: the request ends here with its connection, and the worker goes on.
            ok = false;
        }
    }
    conn.endRequest(ok && !closed);
}

void Listeners::park(std::uint64_t id, Entry &e, const Connection::Next &next)
{
    e.where = Entry::Where::parked;
    e.idle = next.idle;
    e.deadline = next.deadline;
    e.lru = m_lru.insert(m_lru.end(), id);
    // Under the lock: a connection closed by another thread has its socket closed only after it left the set.
    Control(m_epoll.get(), EPOLL_CTL_MOD, e.conn->socket(),
            (next.events == POLLOUT ? EPOLLOUT : EPOLLIN) | EPOLLONESHOT, id);
}

void Listeners::sweep()
{
    std::uint64_t ticks = 0;
    [[maybe_unused]] ssize_t n = read(m_timer.get(), &ticks, sizeof ticks);
    std::vector<std::unique_ptr<Connection>> expired;
    bool trim = false;
    {
        std::lock_guard lock(m_mutex);
        const auto now = Clock::now();
        for (auto it = m_lru.begin(); it != m_lru.end();) {
            const std::uint64_t id = *it++;
            if (m_conns.at(id).deadline <= now) {
                expired.push_back(take(id));
            }
        }
        // Once most of a crowd of connections is gone, the memory they held goes back.
        if (m_peak >= 64 && m_conns.size() * 2 <= m_peak) {
            trim = true;
            m_peak = m_conns.size();
        }
        armTimer(!m_conns.empty());
        Control(m_epoll.get(), EPOLL_CTL_MOD, m_timer.get(), EPOLLIN | EPOLLONESHOT, kTimerId);
    }
    expired.clear();
    if (trim) {
        malloc_trim(0);
    }
}

void Listeners::armTimer(bool on)
{
    if (on == m_timerOn) {
        return;
    }
    m_timerOn = on;
    itimerspec spec{};
    if (on) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(m_limits.sweep).count();
        spec.it_interval = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        spec.it_value = spec.it_interval;
    }
    timerfd_settime(m_timer.get(), 0, &spec, nullptr);
}

bool LibraryReadsBody(const std::string &method)
{
    return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE" || method == "PRI";
}

void RequestAuthenticated()
{
    if (tServing != nullptr) {
        tServing->authenticated();
    }
}

Connection::Body RequestBody(std::size_t maxBytes)
{
    return tServing != nullptr ? tServing->awaitBody(maxBytes) : Connection::Body::here;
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

bool RequestClientGone()
{
    return tServing != nullptr && tServing->peerGone();
}

} // namespace restgate
