// What restgate holds for its clients, and how it is shared among the client addresses that hold it: the bytes of
// the memory budgets (long request heads, request bodies, the one firmware image, replies), the workers, the
// descriptors of file replies and the commands under way.
//
// A shared pool is split fairly among the addresses that hold some of it: an address may take more while it holds
// less than its share, the pool's size less a reserve divided by one more than the addresses holding, so that
// whatever the addresses holding do, room is left for one more; the reserve is kept for addresses that hold nothing
// of the pool, so an address with none always gets some, however many crowd. A pool that is not shared (the image)
// goes to whoever asks first, as long as it lasts.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>

namespace restgate {

enum class Pool : std::size_t {
    head,    // the part of request heads past what every connection may hold
    body,    // the bodies of admitted requests, reserved whole before they are read
    image,   // a firmware image's body: one at a time
    reply,   // replies made in memory, queued for their clients
    workers, // requests at work
    files,   // descriptors of requests at work (each may open a file for its reply) and of file replies under way
    commands, // programs under way (cmdpost runs and what they start), each taken as a request starts it
    count,
};
inline constexpr std::size_t kPools = static_cast<std::size_t>(Pool::count);

struct PoolLimit {
    std::size_t limit = 0;
    std::size_t reserve = 0; // of `limit`: only for addresses that hold none of the pool
    bool shared = true;
};

// The fair share of a pool for an address when `others` other addresses hold some of it.
std::size_t FairShare(const PoolLimit &pool, std::size_t others);

// Whether an address that holds `mine` of the pool may take `want` more while `used` is held in all, by `holders`
// addresses (the asking one among them when it holds some).
bool MayTake(const PoolLimit &pool, std::size_t used, std::size_t holders, std::size_t mine, std::size_t want);

// One client address's holdings.
struct Holdings {
    std::array<std::atomic<std::size_t>, kPools> held{};
};

// The pools and what is held of each. Every count is kept without a lock, so that a reply's bytes are given back as
// the socket takes them without holding anybody up; a take that asks (tryTake) decides and takes under a lock of its
// own, so that two deciding at once never both take past what the pool allows (a give only ever makes room).
class Pools {
public:
    explicit Pools(const std::array<PoolLimit, kPools> &limits);

    bool mayTake(Pool p, const Holdings &h, std::size_t want) const;
    // Takes `want` when the address may (mayTake). `beside`: what the address may hold and still take from the
    // reserve as one that holds none; `keep`: what must stay free of the pool beside the take.
    bool tryTake(Pool p, Holdings &h, std::size_t want, std::size_t beside = 0, std::size_t keep = 0);
    // Takes without asking: what the asker already has the use of (memory granted in turn, a small reply's bytes).
    void take(Pool p, Holdings &h, std::size_t n);
    // What is given back of a pool somebody waits for (wanted()) is noted, for takeGiven().
    void give(Pool p, Holdings &h, std::size_t n);
    // Whether something was given back, since the last look, of a pool somebody waits for.
    bool takeGiven()
    {
        return m_given.load(std::memory_order_relaxed) && m_given.exchange(false, std::memory_order_relaxed);
    }

    std::size_t used(Pool p) const { return m_used[Index(p)].load(std::memory_order_relaxed); }
    const PoolLimit &limit(Pool p) const { return m_limits[Index(p)]; }
    // Somebody waits for some of the pool: gives of it are reported.
    void wanted(Pool p, bool on) { m_wanted[Index(p)].store(on, std::memory_order_relaxed); }
    bool isWanted(Pool p) const { return m_wanted[Index(p)].load(std::memory_order_relaxed); }

private:
    static std::size_t Index(Pool p) { return static_cast<std::size_t>(p); }
    std::array<PoolLimit, kPools> m_limits;
    std::array<std::atomic<std::size_t>, kPools> m_used{};
    std::array<std::atomic<std::size_t>, kPools> m_holders{};
    std::array<std::atomic<bool>, kPools> m_wanted{};
    std::atomic<bool> m_given{false};
    std::mutex m_takeMutex;
};

// Takes of one of a pool that wait, on the thread that asks, while its address may not take one (the commands a
// request starts): what is given back goes to the waiting threads one at a time, to the address holding least first,
// in turn among equals.
class PoolLine {
public:
    using Clock = std::chrono::steady_clock;

    PoolLine(Pools &pools, Pool pool) : m_pools(pools), m_pool(pool) {}
    // One for the address, waiting in line until `until`; false when none came by then, or `gone` (looked at every
    // tenth of a second) said that nobody waits for it any more. `first`: it goes before everyone in the line.
    bool take(Holdings &h, Clock::time_point until, const std::function<bool()> &gone, bool first = false);
    // One without waiting: only while nobody waits in line.
    bool tryTake(Holdings &h);
    void give(Holdings &h);
    std::size_t waiting() const;

private:
    struct Waiter {
        Holdings *holdings;
        bool first;
        bool granted = false;
    };
    void grant(); // under m_mutex

    Pools &m_pools;
    Pool m_pool;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::list<Waiter> m_waiters; // in the order they came
};

} // namespace restgate
