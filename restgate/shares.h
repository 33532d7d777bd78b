// What restgate holds for its clients, and how it is shared among the client addresses that hold it: the bytes of
// the memory budgets (long request heads, request bodies, the one firmware image, replies), the workers and the
// descriptors of file replies.
//
// A shared pool is split fairly among the addresses that hold some of it: an address may take more while it holds
// less than its share, the pool's size less a reserve divided by one more than the addresses holding, so that
// whatever the addresses holding do, room is left for one more; the reserve is kept for addresses that hold nothing
// of the pool, so an address with none always gets some, however many crowd. A pool that is not shared (the image)
// goes to whoever asks first, as long as it lasts.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace restgate {

enum class Pool : std::size_t {
    head,    // the part of request heads past what every connection may hold
    body,    // the bodies of admitted requests, reserved whole before they are read
    image,   // a firmware image's body: one at a time
    reply,   // replies made in memory, queued for their clients
    workers, // requests at work
    files,   // descriptors of requests at work (each may open a file for its reply) and of file replies under way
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

// The pools and what is held of each; every count is kept without a lock, so that a reply's bytes are given back as
// the socket takes them without holding anybody up. A decision reads the counts as they are: two addresses deciding
// at once may both take, which the reserve absorbs.
class Pools {
public:
    explicit Pools(const std::array<PoolLimit, kPools> &limits);

    bool mayTake(Pool p, const Holdings &h, std::size_t want) const;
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

private:
    static std::size_t Index(Pool p) { return static_cast<std::size_t>(p); }
    std::array<PoolLimit, kPools> m_limits;
    std::array<std::atomic<std::size_t>, kPools> m_used{};
    std::array<std::atomic<std::size_t>, kPools> m_holders{};
    std::array<std::atomic<bool>, kPools> m_wanted{};
    std::atomic<bool> m_given{false};
};

} // namespace restgate
