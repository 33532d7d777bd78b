/*
 * Decides and records takes of the bounded pools. FairShare and MayTake are arithmetic on a pool's
 * limit and counts. Pools keeps the counts in atomics and makes tryTake's decide-then-take one
 * step under m_takeMutex. PoolLine queues the waiting threads of one pool under its own mutex.
 * Each give with someone waiting, and each waiter's pass, runs grant, which hands units out
 * through Pools::tryTake and wakes waiters through the condition variable.
 */
#include "shares.h"

#include <algorithm>

namespace restgate {

std::size_t FairShare(const PoolLimit &pool, std::size_t others)
{
    // Example: limit 100, reserve 10, one other holder gives (100 - 10) / (1 + 2) = 30. A reserve
    // at or above the limit leaves 0 to split.
    const std::size_t split = pool.limit > pool.reserve ? pool.limit - pool.reserve : 0;
    // The floor of 1 lets every address take at least one unit, however many hold.
    return std::max<std::size_t>(1, split / (others + 2));
}

bool MayTake(const PoolLimit &pool, std::size_t used, std::size_t holders, std::size_t mine, std::size_t want)
{
    if (!pool.shared) {
        return used + want <= pool.limit;
    }
    // The asker counts among the holders only once it holds some.
    const std::size_t others = holders - (mine > 0 && holders > 0 ? 1 : 0);
    if (mine + want <= FairShare(pool, others) && used + want + pool.reserve <= pool.limit) {
        return true;
    }
    // Past its share, only an address holding none may take, and then up to the whole limit,
    // reserve included.
    return mine == 0 && used + want <= pool.limit;
}

Pools::Pools(const std::array<PoolLimit, kPools> &limits) : m_limits(limits) {}

bool Pools::mayTake(Pool p, const Holdings &h, std::size_t want) const
{
    const std::size_t i = Index(p);
    return MayTake(m_limits[i], m_used[i].load(std::memory_order_relaxed),
                   m_holders[i].load(std::memory_order_relaxed), h.held[i].load(std::memory_order_relaxed), want);
}

bool Pools::tryTake(Pool p, Holdings &h, std::size_t want, std::size_t beside, std::size_t keep)
{
    const std::size_t i = Index(p);
    std::lock_guard lock(m_takeMutex);
    const std::size_t used = m_used[i].load(std::memory_order_relaxed);
    const std::size_t held = h.held[i].load(std::memory_order_relaxed);
    // An address holding at most `beside` is judged as one holding none, so it may use the
    // reserve.
    const bool asNone = held <= beside && used + want <= m_limits[i].limit;
    if (!(MayTake(m_limits[i], used, m_holders[i].load(std::memory_order_relaxed), held, want) || asNone) ||
        used + want + keep > m_limits[i].limit) {
        return false;
    }
    take(p, h, want);
    return true;
}

void Pools::take(Pool p, Holdings &h, std::size_t n)
{
    if (n == 0) {
        return;
    }
    const std::size_t i = Index(p);
    // fetch_add returns the holding before the take: from zero, the address becomes one more
    // holder.
    if (h.held[i].fetch_add(n, std::memory_order_relaxed) == 0) {
        m_holders[i].fetch_add(1, std::memory_order_relaxed);
    }
    m_used[i].fetch_add(n, std::memory_order_relaxed);
}

void Pools::give(Pool p, Holdings &h, std::size_t n)
{
    if (n == 0) {
        return;
    }
    const std::size_t i = Index(p);
    m_used[i].fetch_sub(n, std::memory_order_relaxed);
    if (h.held[i].fetch_sub(n, std::memory_order_relaxed) == n) {
        m_holders[i].fetch_sub(1, std::memory_order_relaxed);
    }
    if (m_wanted[i].load(std::memory_order_relaxed)) {
        m_given.store(true, std::memory_order_relaxed);
    }
}

bool PoolLine::take(Holdings &h, Clock::time_point until, const std::function<bool()> &gone, bool first)
{
    constexpr auto kLook = std::chrono::milliseconds(100);
    std::unique_lock lock(m_mutex);
    // The quick take is tried only with an empty line, so nobody gets ahead of threads already
    // waiting.
    if (m_waiters.empty() && m_pools.tryTake(m_pool, h, 1)) {
        return true;
    }
    auto me = m_waiters.insert(m_waiters.end(), Waiter{&h, first});
    for (;;) {
        grant();
        // This is checked before the deadline, so a granted unit is kept even when time ran out
        // meanwhile.
        if (me->granted) {
            m_waiters.erase(me);
            return true;
        }
        const auto now = Clock::now();
        if (now >= until || (gone && gone())) {
            m_waiters.erase(me);
            grant(); // (it may have stood in the way of others)
            m_cv.notify_all();
            return false;
        }
        // Each wait lasts at most kLook, so `gone` is looked at about every 100 ms.
        m_cv.wait_until(lock, std::min(until, now + kLook));
    }
}

bool PoolLine::tryTake(Holdings &h)
{
    std::lock_guard lock(m_mutex);
    return m_waiters.empty() && m_pools.tryTake(m_pool, h, 1);
}

void PoolLine::give(Holdings &h)
{
    std::lock_guard lock(m_mutex);
    m_pools.give(m_pool, h, 1);
    if (!m_waiters.empty()) {
        grant();
        m_cv.notify_all();
    }
}

std::size_t PoolLine::waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_waiters.size();
}

// The waiting address holding least (the one waiting longest among equals; one that goes first before all) takes one
// while it may: when it may not, no other may either (one holding more is past its share sooner, and one holding none
// takes from the reserve).
void PoolLine::grant()
{
    const std::size_t i = static_cast<std::size_t>(m_pool);
    for (;;) {
        Waiter *best = nullptr;
        std::size_t least = 0;
        for (Waiter &w : m_waiters) {
            const std::size_t held = w.holdings->held[i].load(std::memory_order_relaxed);
            // A `first` waiter beats the others. Among equals the smaller holding wins, and the
            // strict < keeps the earlier of ties.
            const bool before = best == nullptr || (w.first && !best->first) || (w.first == best->first && held < least);
            if (!w.granted && before) {
                best = &w;
                least = held;
            }
        }
        if (best == nullptr || !m_pools.tryTake(m_pool, *best->holdings, 1)) {
            return;
        }
        best->granted = true;
    }
}

} // namespace restgate
