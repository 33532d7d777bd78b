#include "listener.h"

#include "headcheck.h"

#include <arpa/inet.h>
#include <fcntl.h>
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

// Ids in the event set: the wake-up, the sweep timer, the kick, the listening sockets, then the connections (never
// reused, so that an event of a connection that was just closed finds nothing).
constexpr std::uint64_t kWakeId = 0;
constexpr std::uint64_t kTimerId = 1;
constexpr std::uint64_t kKickId = 2;
constexpr std::uint64_t kFirstSocketId = 3;
constexpr std::uint64_t kFirstConnectionId = 1ull << 32;
constexpr int kAcceptBatch = 64;
constexpr int kSettleMs = 200; // a fresh thread's first wait, after which it gives back memory
constexpr std::size_t kEventThreads = 2; // threads that are not at work on requests, at least
constexpr std::size_t kSendBuffer = 64 * 1024; // of a connection's socket (the kernel doubles it)

// The connection whose request runs on this thread, and its listeners, for the service's calls from its handlers.
thread_local Connection *tServing = nullptr;
thread_local Listeners *tListeners = nullptr;

// The listeners that count restgate's own programs (those started off any request), while they run.
std::shared_mutex gOwnMutex;
Listeners *gOwn = nullptr;

// A head that does not say plainly where its body ends: the request is refused before anything of it runs.
struct RefusedHead {};

class Serving {
public:
    Serving(Connection &c, Listeners &l)
    {
        tServing = &c;
        tListeners = &l;
    }
    ~Serving()
    {
        tServing = nullptr;
        tListeners = nullptr;
    }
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

std::uint32_t EventsOf(short events)
{
    return ((events & POLLIN) != 0 ? EPOLLIN : 0u) | ((events & POLLOUT) != 0 ? EPOLLOUT : 0u) | EPOLLONESHOT;
}

std::array<PoolLimit, kPools> PoolLimits(const ListenerLimits &l)
{
    std::array<PoolLimit, kPools> pools{};
    pools[static_cast<std::size_t>(Pool::head)] = {l.headBudget, l.headReserve, true};
    pools[static_cast<std::size_t>(Pool::body)] = {l.bodyBudget, l.bodyReserve, true};
    pools[static_cast<std::size_t>(Pool::image)] = {l.imageBudget, 0, false};
    pools[static_cast<std::size_t>(Pool::reply)] = {l.replyBudget, l.replyReserve, true};
    pools[static_cast<std::size_t>(Pool::workers)] = {l.maxWorkers, l.spareWorkers, true};
    pools[static_cast<std::size_t>(Pool::files)] = {l.fileReplies, l.fileReserve, true};
    pools[static_cast<std::size_t>(Pool::commands)] = {l.maxCommands, l.spareCommands, true};
    return pools;
}

std::size_t Held(const Holdings &h, Pool p) { return h.held[static_cast<std::size_t>(p)].load(); }

// The pools a request needs before it runs, in the order they are taken: room for its reply, a descriptor for a file
// its reply may be sent from, the commands it starts (not taken here: each as it starts, Listeners::letIn), a worker.
constexpr Pool kAdmission[] = {Pool::reply, Pool::files, Pool::commands, Pool::workers};

bool IsAdmission(Pool p) { return std::find(std::begin(kAdmission), std::end(kAdmission), p) != std::end(kAdmission); }

kg::UniqueFd OpenSpare() { return kg::UniqueFd(open("/dev/null", O_RDONLY | O_CLOEXEC)); }

} // namespace

Listeners::Listeners(ConnectionLimits connection, ListenerLimits limits)
    : m_connLimits(connection), m_limits(limits), m_pools(PoolLimits(limits)), m_epoll(epoll_create1(EPOLL_CLOEXEC)),
      m_wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      m_timer(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)),
      m_kick(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), m_spare(OpenSpare()), m_nextId(kFirstConnectionId)
{
    Control(m_epoll.get(), EPOLL_CTL_ADD, m_wake.get(), EPOLLIN, kWakeId); // level: wakes every thread
    Control(m_epoll.get(), EPOLL_CTL_ADD, m_timer.get(), EPOLLIN | EPOLLONESHOT, kTimerId);
    Control(m_epoll.get(), EPOLL_CTL_ADD, m_kick.get(), EPOLLIN | EPOLLONESHOT, kKickId);
    std::unique_lock own(gOwnMutex);
    if (gOwn == nullptr) {
        gOwn = this;
    }
}

Listeners::~Listeners()
{
    stop();
    std::unique_lock own(gOwnMutex); // (a program of restgate's own under way is waited for)
    if (gOwn == this) {
        gOwn = nullptr;
    }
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
    auto &socket = m_sockets.emplace_back(std::make_unique<Socket>());
    socket->fd = std::move(fd);
    socket->tls = std::move(tls);
    socket->server = &server;
    return true;
}

void Listeners::start()
{
    std::lock_guard lock(m_workMutex);
    while (m_threads < std::max<std::size_t>(m_limits.coreWorkers, 1)) {
        ++m_threads;
        ++m_inSet;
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
    m_workCv.wait(lock, [this] { return m_threads == 0; }); // the threads touch nothing of this after that
}

Listeners::Counts Listeners::counts() const
{
    Counts c;
    {
        std::lock_guard lock(m_mutex);
        c.connections = m_conns.size();
        c.parked = m_parked;
        c.queued = m_admissionCount + m_admitted.size();
        c.budget = m_memoryCount;
    }
    c.working = m_pools.used(Pool::workers);
    std::lock_guard lock(m_workMutex);
    c.workers = m_threads;
    return c;
}

void Listeners::work(bool core, bool fresh)
{
    const int idleMs = static_cast<int>(m_limits.workerIdle.count());
    bool served = false;
    bool renew = false;
    // A thread is counted as waiting in the set from the moment it is started: while threads are slow to start, the
    // next request does not start another one for every thread still on its way.
    for (bool counted = true;; counted = false) {
        epoll_event ev{};
        if (!counted) {
            ++m_inSet;
        }
        // A core thread that takes the place of one that worked first gives back, once the one it replaces has
        // ended, what that one left.
        int n = epoll_wait(m_epoll.get(), &ev, 1, fresh ? kSettleMs : idleMs);
        --m_inSet;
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
            // Without work for a while: an extra thread ends; a core thread that has worked makes way for a fresh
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
        afterWork();
    }
    std::lock_guard lock(m_workMutex);
    if (renew && !m_stop) {
        ++m_inSet;
        std::thread([this] { work(true, true); }).detach();
        return;
    }
    --m_threads;
    m_workCv.notify_all();
}

// A thread that takes up a request leaves others, not at work on requests, for everything else: the handshakes,
// heads, bodies and replies of all connections. (Threads busy with those are not at work on requests: under a crowd
// of quick requests the threads stay few.)
void Listeners::ensureEventThread()
{
    const std::size_t working = m_pools.used(Pool::workers);
    if (m_threads >= working + kEventThreads) {
        return;
    }
    std::lock_guard lock(m_workMutex);
    if (!m_stop && m_threads < working + kEventThreads &&
        m_threads < m_limits.maxWorkers + std::max<std::size_t>(m_limits.coreWorkers, kEventThreads)) {
        ++m_threads;
        ++m_inSet;
        std::thread([this] { work(false, false); }).detach();
    }
}

void Listeners::wakeThread()
{
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(m_kick.get(), &one, sizeof one);
}

void Listeners::dispatch(std::uint64_t id)
{
    if (id == kWakeId) {
        return;
    }
    if (id == kTimerId) {
        sweep();
    } else if (id == kKickId) {
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t n = read(m_kick.get(), &count, sizeof count);
        Control(m_epoll.get(), EPOLL_CTL_MOD, m_kick.get(), EPOLLIN | EPOLLONESHOT, kKickId);
    } else if (id < kFirstConnectionId) {
        accept(static_cast<std::size_t>(id - kFirstSocketId));
    } else {
        drive(id);
    }
}

// What a thread does after each piece of work: what was given back goes to those waiting for it, and the requests
// let in meanwhile run.
void Listeners::afterWork()
{
    if (m_pools.takeGiven()) {
        std::lock_guard lock(m_mutex);
        grantAll();
    }
    runAdmitted();
}

kg::UniqueFd Listeners::acceptWithSpare(Socket &socket, sockaddr_storage &sa)
{
    std::lock_guard lock(m_spareMutex);
    if (!m_spare) {
        return {};
    }
    m_spare.reset();
    socklen_t len = sizeof sa;
    kg::UniqueFd fd(accept4(socket.fd.get(), reinterpret_cast<sockaddr *>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) {
        m_spare = OpenSpare();
    }
    return fd;
}

void Listeners::accept(std::size_t index)
{
    Socket &s = *m_sockets[index];
    for (int i = 0; i < kAcceptBatch; ++i) {
        sockaddr_storage sa{};
        socklen_t len = sizeof sa;
        kg::UniqueFd fd(accept4(s.fd.get(), reinterpret_cast<sockaddr *>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC));
        bool spent = false;
        if (!fd && (errno == EMFILE || errno == ENFILE)) {
            // No descriptor left: the connection waiting longest comes in with the spare one, in the place of one
            // of the address holding the most (the administrator's, from an address of its own, is not refused);
            // the socket is looked at again at the next sweep, not at once: it would say the same again and again.
            fd = acceptWithSpare(s, sa);
            spent = static_cast<bool>(fd);
            s.paused = true;
            {
                std::lock_guard lock(m_mutex);
                armTimer(true);
            }
            if (!spent) {
                return;
            }
        }
        if (!fd) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            break;
        }
        int on = 1;
        setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // What the kernel holds of a reply for a slow reader is bounded too; the rest waits in restgate, counted.
        int sendBuffer = static_cast<int>(kSendBuffer);
        setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        int port = 0;
        admit(std::move(fd), AddressText(sa, port), port, s, spent);
        if (spent) {
            std::lock_guard lock(m_spareMutex);
            m_spare = OpenSpare(); // (when the new connection took no other's place, its own was closed)
            return;
        }
    }
    Control(m_epoll.get(), EPOLL_CTL_MOD, s.fd.get(), EPOLLIN | EPOLLONESHOT, kFirstSocketId + index);
}

Listeners::Peer &Listeners::peerOf(const std::string &address)
{
    auto &slot = m_peers[address];
    if (!slot) {
        slot = std::make_unique<Peer>();
        slot->address = address;
    }
    return *slot;
}

std::optional<std::uint64_t> Listeners::oldestIdle(const Peer &peer) const
{
    for (std::uint64_t id : peer.parked) {
        if (m_conns.at(id).idle) {
            return id;
        }
    }
    return std::nullopt;
}

// The connection that makes way for a new one of `peer` when all the slots are taken: when the address holds fewer
// than its fair share, one of the address holding the most (its oldest idle, else its newest that no thread works
// on); otherwise the address's own oldest idle one.
std::optional<std::uint64_t> Listeners::victimFor(Peer &peer) const
{
    std::size_t holders = peer.ids.empty() ? 1 : 0;
    const Peer *largest = nullptr;
    std::optional<std::uint64_t> largestIdle;
    for (const auto &[address, p] : m_peers) {
        if (p->ids.empty()) {
            continue;
        }
        ++holders;
        if (p.get() == &peer || (largest != nullptr && p->ids.size() < largest->ids.size())) {
            continue;
        }
        // Among those holding the most, the one whose idle connection has waited longest.
        const auto idle = oldestIdle(*p);
        const bool older = idle && (!largestIdle || m_conns.at(*idle).parkedSeq < m_conns.at(*largestIdle).parkedSeq);
        if (largest == nullptr || p->ids.size() > largest->ids.size() || older) {
            largest = p.get();
            largestIdle = idle;
        }
    }
    if (peer.ids.size() >= m_limits.connections / holders || largest == nullptr ||
        largest->ids.size() <= peer.ids.size() + 1) {
        return oldestIdle(peer);
    }
    return largestIdle ? largestIdle : newestWaiting(*largest);
}

// The newest connection of the address that no thread works on: parked in the set, or waiting for memory or to be let
// in (a thread's connection is in none of those).
std::optional<std::uint64_t> Listeners::newestWaiting(const Peer &peer) const
{
    std::optional<std::uint64_t> newest;
    auto look = [&newest](std::uint64_t id) {
        if (!newest || id > *newest) {
            newest = id;
        }
    };
    std::for_each(peer.parked.begin(), peer.parked.end(), look);
    for (const auto &waiting : peer.waiting) {
        std::for_each(waiting.begin(), waiting.end(), look);
    }
    return newest;
}

void Listeners::admit(kg::UniqueFd fd, std::string address, int port, Socket &socket, bool spent)
{
    std::unique_ptr<Connection> evicted; // closed outside the lock
    std::lock_guard lock(m_mutex);
    Peer &peer = peerOf(address);
    if (peer.ids.size() >= m_limits.perPeer || m_conns.size() >= m_limits.connections || spent) {
        auto victim = peer.ids.size() >= m_limits.perPeer ? oldestIdle(peer) : victimFor(peer);
        if (!victim) {
            return; // refused: no connection it may take the place of
        }
        evicted = take(*victim);
    }
    auto conn = std::make_unique<Connection>(std::move(fd), socket.tls.get(), std::move(address), port, m_connLimits,
                                             m_pools, peer.holdings);
    if (!conn->valid()) {
        return;
    }
    const std::uint64_t id = m_nextId++;
    Entry &e = m_conns[id];
    e.server = socket.server;
    e.peer = &peer;
    e.conn = std::move(conn);
    peer.ids.insert(id);
    m_peak = std::max(m_peak, m_conns.size());
    armTimer(true);
    Connection::Next first{e.conn->state(), POLLIN, e.conn->deadline()};
    first.idle = true;
    Control(m_epoll.get(), EPOLL_CTL_ADD, e.conn->socket(), EPOLLONESHOT, id); // (armed once, by its park)
    park(id, e, first); // the first wait: a TLS client's hello, a plain client's request
}

void Listeners::park(std::uint64_t id, Entry &e, const Connection::Next &next)
{
    e.idle = next.idle;
    e.deadline = next.deadline;
    e.parkedAt = e.peer->parked.insert(e.peer->parked.end(), id);
    e.parkedSeq = m_parkSeq++;
    ++m_parked;
    // Under the lock: a connection closed by another thread has its socket closed only after it left the set.
    Control(m_epoll.get(), EPOLL_CTL_MOD, e.conn->socket(), EventsOf(next.events), id);
}

void Listeners::unpark(Entry &e)
{
    e.peer->parked.erase(*e.parkedAt);
    e.parkedAt.reset();
    --m_parked;
}

std::unique_ptr<Connection> Listeners::take(std::uint64_t id)
{
    auto it = m_conns.find(id);
    if (it == m_conns.end()) {
        return nullptr;
    }
    Entry &e = it->second;
    Peer &peer = *e.peer;
    // Where it is, its state says: a connection the listeners take is parked, waiting, or its own thread's.
    switch (Connection::KeeperOf(e.conn->state())) {
    case Connection::Keeper::set:
        if (e.parkedAt) {
            unpark(e);
        }
        break;
    case Connection::Keeper::memory:
    case Connection::Keeper::admission:
        unwait(id, e);
        break;
    case Connection::Keeper::thread:
    case Connection::Keeper::none:
        break;
    }
    epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, e.conn->socket(), nullptr);
    peer.ids.erase(id);
    std::unique_ptr<Connection> conn = std::move(e.conn);
    m_conns.erase(it);
    return conn; // (closed by the caller outside the lock, giving back what it holds; its address's record stays
                 // until the sweep)
}

void Listeners::drive(std::uint64_t id)
{
    Connection *conn = nullptr;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_conns.find(id);
        if (it == m_conns.end() || !it->second.parkedAt) {
            return; // closed (its deadline passed, or it made room for another) just before its event came
        }
        unpark(it->second);
        conn = it->second.conn.get();
    }
    steer(id, conn, false);
}

void Listeners::steer(std::uint64_t id, Connection *conn, bool worker)
{
    if (worker) {
        runRequest(id);
    }
    for (;;) {
        const Connection::Next next = conn->advance();
        // Right after a reply to valid credentials the client's next request is looked for a moment (the thread is
        // no worker now), as long as another thread waits in the set for everything else.
        if (next.linger && m_inSet > 0 && conn->nextSoon()) {
            continue;
        }
        std::unique_ptr<Connection> closed; // closed outside the lock
        std::unique_lock lock(m_mutex);
        Entry &e = m_conns.at(id); // a driven connection is closed only here
        switch (Connection::KeeperOf(next.state)) {
        case Connection::Keeper::set:
            park(id, e, next);
            return;
        case Connection::Keeper::none:
            closed = take(id);
            lock.unlock();
            return;
        case Connection::Keeper::memory:
            if (m_memoryCount == 0 && m_pools.tryTake(next.pool, e.peer->holdings, next.bytes)) {
                conn->granted(next.pool, next.bytes);
                continue;
            }
            wait(id, e, next);
            grantMemory(next.pool); // (something may have been given back before it waited)
            return;
        case Connection::Keeper::admission:
            if (!schedule(id, e)) {
                return;
            }
            lock.unlock();
            runRequest(id);
            continue; // its reply, and what comes after it
        case Connection::Keeper::thread:
            closed = take(id); // (advance() never leaves a connection running)
            lock.unlock();
            return;
        }
    }
}

std::optional<Pool> Listeners::letIn(Entry &e, std::optional<Pool> head)
{
    Peer &peer = *e.peer;
    Holdings &h = peer.holdings;
    for (Pool p : kAdmission) {
        // The requests of an address are let in in turn: one that comes and finds others of its address in a line
        // waits behind them.
        if (!head && !peer.waiting[static_cast<std::size_t>(p)].empty()) {
            return p;
        }
    }
    // In kAdmission's order. Each take decides and takes at once (a reply's room asked for meanwhile cannot slip in
    // between); when one is refused, what was taken before it goes back and the request waits for that one. The
    // commands are only looked at: an address that holds its share of those under way waits (its request would only
    // wait for one on its worker), one with none under way is let in (it may start none).
    const std::size_t room = m_connLimits.replyRoom;
    if (!m_pools.tryTake(Pool::reply, h, room)) {
        return Pool::reply;
    }
    if (!m_pools.tryTake(Pool::files, h, 1)) {
        m_pools.give(Pool::reply, h, room);
        return Pool::files;
    }
    const bool commands = Held(h, Pool::commands) == 0 || m_pools.mayTake(Pool::commands, h, 1);
    if (!commands || !m_pools.tryTake(Pool::workers, h, 1)) {
        m_pools.give(Pool::files, h, 1);
        m_pools.give(Pool::reply, h, room);
        return commands ? Pool::workers : Pool::commands;
    }
    e.conn->admitted({true, true}, room);
    return std::nullopt;
}

bool Listeners::schedule(std::uint64_t id, Entry &e)
{
    const std::optional<Pool> waits = letIn(e);
    if (!waits) {
        return true;
    }
    Connection::Next ask{Connection::State::ready};
    ask.pool = *waits;
    wait(id, e, ask);
    grantAdmission(*waits); // (something may have been given back before it waited)
    return false;
}

// Runs the request of a connection this thread drives, let in (what it took goes back as it ends).
void Listeners::runRequest(std::uint64_t id)
{
    Connection *conn = nullptr;
    RequestServer *server = nullptr;
    {
        std::lock_guard lock(m_mutex);
        Entry &e = m_conns.at(id);
        conn = e.conn.get();
        server = e.server;
    }
    ensureEventThread();
    serve(*conn, *server);
}

void Listeners::runAdmitted()
{
    while (m_admittedCount > 0) {
        std::uint64_t id = 0;
        Connection *conn = nullptr;
        {
            std::lock_guard lock(m_mutex);
            if (m_admitted.empty()) {
                return;
            }
            id = m_admitted.front();
            m_admitted.pop_front();
            m_admittedCount = m_admitted.size();
            auto it = m_conns.find(id);
            if (it == m_conns.end()) {
                continue; // (ended meanwhile)
            }
            conn = it->second.conn.get();
        }
        if (m_admittedCount > 0) {
            wakeThread(); // another thread for the next
        }
        // A client that has gone while its request waited is not run for (one that only closed its sending side
        // is: it still reads its reply).
        if (conn->clientGone(false)) {
            std::unique_ptr<Connection> closed;
            std::lock_guard lock(m_mutex);
            closed = take(id);
            continue;
        }
        steer(id, conn, true);
    }
}

void Listeners::wait(std::uint64_t id, Entry &e, const Connection::Next &next)
{
    e.ask = next;
    e.deadline = next.state == Connection::State::memory ? e.conn->memoryDeadline() : std::nullopt;
    const std::size_t p = static_cast<std::size_t>(next.pool);
    auto &waiting = e.peer->waiting[p];
    if (waiting.empty()) {
        m_waitingPeers[p].push_back(e.peer);
    }
    waiting.push_back(id);
    ++(IsAdmission(next.pool) ? m_admissionCount : m_memoryCount);
    m_pools.wanted(next.pool, true);
}

void Listeners::unwait(std::uint64_t id, Entry &e)
{
    const std::size_t p = static_cast<std::size_t>(e.ask.pool);
    auto &waiting = e.peer->waiting[p];
    waiting.erase(std::find(waiting.begin(), waiting.end(), id));
    --(IsAdmission(e.ask.pool) ? m_admissionCount : m_memoryCount);
    if (waiting.empty()) {
        auto &peers = m_waitingPeers[p];
        peers.erase(std::find(peers.begin(), peers.end(), e.peer));
        m_pools.wanted(e.ask.pool, !peers.empty());
    }
}

void Listeners::grantAll()
{
    for (std::size_t p = 0; p < kPools; ++p) {
        const Pool pool = static_cast<Pool>(p);
        if (!m_waitingPeers[p].empty()) {
            IsAdmission(pool) ? grantAdmission(pool) : grantMemory(pool);
        }
    }
}

void Listeners::grantMemory(Pool pool)
{
    const std::size_t p = static_cast<std::size_t>(pool);
    // What each address holds is read once: other threads take and give meanwhile, and a sort whose keys change
    // under it runs past its ends.
    std::vector<std::pair<std::size_t, Peer *>> order;
    order.reserve(m_waitingPeers[p].size());
    for (Peer *peer : m_waitingPeers[p]) {
        order.emplace_back(peer->holdings.held[p].load(), peer);
    }
    std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[held, peer] : order) {
        while (!peer->waiting[p].empty()) {
            const std::uint64_t id = peer->waiting[p].front();
            Entry &e = m_conns.at(id);
            if (!m_pools.tryTake(pool, peer->holdings, e.ask.bytes)) {
                break;
            }
            unwait(id, e);
            park(id, e, e.conn->granted(pool, e.ask.bytes)); // for what it reads (or writes first: a 100 Continue)
        }
    }
}

// One at a time, the address holding least of the pool first (looked at anew after each), each let in (charged)
// before the next; an address whose first request may not be let in stops there. The commands are not taken as a
// request is let in: of an address waiting for them, one request is let in for each round.
void Listeners::grantAdmission(Pool pool)
{
    const std::size_t p = static_cast<std::size_t>(pool);
    std::vector<Peer *> peers = m_waitingPeers[p];
    bool kick = false;
    while (!peers.empty()) {
        auto best = std::min_element(peers.begin(), peers.end(), [p](const Peer *a, const Peer *b) {
            return a->holdings.held[p].load() < b->holdings.held[p].load();
        });
        Peer *peer = *best;
        const std::uint64_t id = peer->waiting[p].front();
        Entry &e = m_conns.at(id);
        const std::optional<Pool> waits = letIn(e, pool);
        if (waits == pool) {
            peers.erase(best); // (it keeps its place in the line)
            continue;
        }
        unwait(id, e);
        if (waits) {
            Connection::Next ask{Connection::State::ready};
            ask.pool = *waits;
            wait(id, e, ask); // in the line of the next pool it needs
        } else {
            m_admitted.push_back(id);
            m_admittedCount = m_admitted.size();
            kick = true;
        }
        if (peer->waiting[p].empty() || pool == Pool::commands) {
            peers.erase(std::find(peers.begin(), peers.end(), peer));
        }
    }
    if (kick) {
        wakeThread();
    }
}

void Listeners::serve(Connection &conn, RequestServer &server)
{
    conn.beginRequest();
    bool closed = false;
    bool ok = false;
    {
        Serving serving(conn, *this);
        try {
            ok = server.serve(conn, conn.lastRequest(), closed, [&conn](httplib::Request &req) {
                req.ssl = conn.ssl();
                if (!conn.headRead(req)) {
                    throw RefusedHead{}; // before the library or the service does anything with the request
                }
                if (SettleHead(req)) {
                    conn.closeAfterReply();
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

void Listeners::sweep()
{
    std::uint64_t ticks = 0;
    [[maybe_unused]] ssize_t n = read(m_timer.get(), &ticks, sizeof ticks);
    std::vector<std::unique_ptr<Connection>> expired;
    bool trim = false;
    {
        std::lock_guard lock(m_mutex);
        const auto now = Clock::now();
        std::vector<std::uint64_t> due;
        auto look = [&](std::uint64_t id) {
            if (const Entry &e = m_conns.at(id); e.deadline && *e.deadline <= now) {
                due.push_back(id);
            }
        };
        for (const auto &[address, peer] : m_peers) {
            std::for_each(peer->parked.begin(), peer->parked.end(), look);
            for (const auto &waiting : peer->waiting) {
                std::for_each(waiting.begin(), waiting.end(), look);
            }
        }
        for (std::uint64_t id : due) {
            expired.push_back(take(id));
        }
        grantAll();
        // The records of addresses that hold nothing any more.
        for (auto it = m_peers.begin(); it != m_peers.end();) {
            const Peer &p = *it->second;
            bool holds = !p.ids.empty();
            for (std::size_t i = 0; i < kPools && !holds; ++i) {
                holds = p.holdings.held[i].load() != 0;
            }
            it = holds ? std::next(it) : m_peers.erase(it);
        }
        // Once most of a crowd of connections is gone, the memory they held goes back.
        if (m_peak >= 64 && m_conns.size() * 2 <= m_peak) {
            trim = true;
            m_peak = m_conns.size();
        }
        // The listening sockets set aside for want of a descriptor are looked at again.
        bool paused = false;
        for (std::size_t i = 0; i < m_sockets.size(); ++i) {
            if (m_sockets[i]->paused.exchange(false)) {
                paused = true;
                Control(m_epoll.get(), EPOLL_CTL_MOD, m_sockets[i]->fd.get(), EPOLLIN | EPOLLONESHOT,
                        kFirstSocketId + i);
            }
        }
        armTimer(!m_conns.empty() || paused);
        Control(m_epoll.get(), EPOLL_CTL_MOD, m_timer.get(), EPOLLIN | EPOLLONESHOT, kTimerId);
    }
    {
        std::lock_guard lock(m_spareMutex);
        if (!m_spare) {
            m_spare = OpenSpare();
        }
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

bool RequestHoldForBody(std::size_t bytes)
{
    return tServing == nullptr || tServing->holdForBody(bytes);
}

void RequestGiveForBody(std::size_t bytes)
{
    if (tServing != nullptr) {
        tServing->giveForBody(bytes);
    }
}

void CloseAfterReply()
{
    if (tServing != nullptr) {
        tServing->closeAfterReply();
    }
}

bool ReplyRoom(std::size_t bytes, Clock::time_point until)
{
    return tServing == nullptr || tServing->reserveReply(bytes, until);
}

bool OutputRead(std::size_t bytes, std::size_t rest, Clock::time_point until)
{
    return tServing == nullptr || tServing->outputRead(bytes, rest, until);
}

CommandCharge::CommandCharge()
{
    if (tServing != nullptr) {
        m_listeners = tListeners;
        m_holdings = &tServing->holdings();
        m_conn = tServing;
        return;
    }
    m_own = std::shared_lock(gOwnMutex);
    if (gOwn != nullptr) {
        m_listeners = gOwn;
        m_holdings = &gOwn->m_own;
    }
}

bool CommandCharge::take(Clock::time_point until)
{
    if (m_listeners == nullptr) {
        return true;
    }
    Connection *conn = m_conn;
    // (A request's client that has gone, or closed its sending side and reads no more, is waited for no longer.)
    return m_listeners->m_commands.take(
        *m_holdings, until, [conn] { return conn != nullptr && conn->clientGone(true); }, restgates());
}

bool CommandCharge::tryTake()
{
    return m_listeners == nullptr || m_listeners->m_commands.tryTake(*m_holdings);
}

void CommandCharge::give()
{
    if (m_listeners == nullptr) {
        return;
    }
    m_listeners->m_commands.give(*m_holdings);
    // Requests that wait to be let in for want of a command are let in now.
    if (m_listeners->m_pools.isWanted(Pool::commands)) {
        m_listeners->wakeThread();
    }
}

void ReplyFromFile(std::shared_ptr<const kg::UniqueFd> file, std::size_t size)
{
    if (tServing != nullptr) {
        tServing->replyFile(std::move(file), size);
    }
}

bool RequestClientGone(bool turnWait)
{
    return tServing != nullptr && tServing->clientGone(turnWait);
}

} // namespace restgate
