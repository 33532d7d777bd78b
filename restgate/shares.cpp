#include "shares.h"

#include <algorithm>

namespace restgate {

std::size_t FairShare(const PoolLimit &pool, std::size_t others)
{
    const std::size_t split = pool.limit > pool.reserve ? pool.limit - pool.reserve : 0;
    return std::max<std::size_t>(1, split / (others + 2));
}

bool MayTake(const PoolLimit &pool, std::size_t used, std::size_t holders, std::size_t mine, std::size_t want)
{
    if (!pool.shared) {
        return used + want <= pool.limit;
    }
    const std::size_t others = holders - (mine > 0 && holders > 0 ? 1 : 0);
    if (mine + want <= FairShare(pool, others) && used + want + pool.reserve <= pool.limit) {
        return true;
    }
    return mine == 0 && used + want <= pool.limit;
}

Pools::Pools(const std::array<PoolLimit, kPools> &limits) : m_limits(limits) {}

bool Pools::mayTake(Pool p, const Holdings &h, std::size_t want) const
{
    const std::size_t i = Index(p);
    return MayTake(m_limits[i], m_used[i].load(std::memory_order_relaxed),
                   m_holders[i].load(std::memory_order_relaxed), h.held[i].load(std::memory_order_relaxed), want);
}

void Pools::take(Pool p, Holdings &h, std::size_t n)
{
    if (n == 0) {
        return;
    }
    const std::size_t i = Index(p);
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

} // namespace restgate
