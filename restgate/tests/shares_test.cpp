// The line that takes of a pool wait in (the commands a request starts): what is given back goes to the address
// holding least, restgate's own before all; a wait ends at its time, or once nobody waits for it any more.
#include "shares.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace restgate {
namespace {

using namespace std::chrono_literals;
using kg::test::WaitFor;

std::array<PoolLimit, kPools> Limits(std::size_t commands, std::size_t reserve)
{
    std::array<PoolLimit, kPools> limits{};
    limits[static_cast<std::size_t>(Pool::commands)] = {commands, reserve, true};
    return limits;
}

std::size_t Held(const Holdings &h) { return h.held[static_cast<std::size_t>(Pool::commands)].load(); }

// Two of two under way, one for each of X and Y; Z waits, then restgate's own. One given back goes to restgate's own,
// the next to Z.
TEST(PoolLine, RestgatesOwnGoesFirst)
{
    Pools pools(Limits(2, 0));
    PoolLine line(pools, Pool::commands);
    Holdings x, y, z, own;
    ASSERT_TRUE(line.tryTake(x));
    ASSERT_TRUE(line.tryTake(y));
    EXPECT_FALSE(line.tryTake(z)) << "the pool is full";
    const auto until = std::chrono::steady_clock::now() + 20s;
    auto zWaits = std::async(std::launch::async, [&] { return line.take(z, until, {}); });
    ASSERT_TRUE(WaitFor(20s, [&] { return line.waiting() == 1; }));
    auto ownWaits = std::async(std::launch::async, [&] { return line.take(own, until, {}, true); });
    ASSERT_TRUE(WaitFor(20s, [&] { return line.waiting() == 2; }));
    line.give(y);
    EXPECT_TRUE(ownWaits.get());
    EXPECT_EQ(Held(own), 1u);
    EXPECT_EQ(Held(z), 0u) << "Z came before, but restgate's own goes first";
    line.give(x);
    EXPECT_TRUE(zWaits.get());
    EXPECT_EQ(Held(z), 1u);
    EXPECT_EQ(pools.used(Pool::commands), 2u);
}

// Of 4, 2 kept for addresses holding none: X alone may hold 1 and holds it; it asks for another and waits. Y, Z, W
// take the rest; V, holding none, comes after X. When one is given back V, holding least, gets it; X still waits,
// and gets one once its own has ended.
TEST(PoolLine, TheAddressHoldingLeastGoesFirst)
{
    Pools pools(Limits(4, 2));
    PoolLine line(pools, Pool::commands);
    Holdings x, y, z, w, v;
    ASSERT_TRUE(line.tryTake(x));
    const auto until = std::chrono::steady_clock::now() + 20s;
    auto xWaits = std::async(std::launch::async, [&] { return line.take(x, until, {}); });
    ASSERT_TRUE(WaitFor(20s, [&] { return line.waiting() == 1; })) << "X past its share";
    for (Holdings *h : {&y, &z, &w}) {
        ASSERT_TRUE(pools.tryTake(Pool::commands, *h, 1)); // (around the line: the pool's own rule)
    }
    auto vWaits = std::async(std::launch::async, [&] { return line.take(v, until, {}); });
    ASSERT_TRUE(WaitFor(20s, [&] { return line.waiting() == 2; }));
    line.give(y);
    EXPECT_TRUE(vWaits.get());
    EXPECT_EQ(Held(v), 1u);
    EXPECT_EQ(Held(x), 1u) << "X, holding one, waits";
    for (Holdings *h : {&z, &w, &v}) {
        line.give(*h);
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Held(x), 1u) << "X alone may hold 1";
    line.give(x);
    EXPECT_TRUE(xWaits.get());
    EXPECT_EQ(Held(x), 1u);
}

// A wait ends at its time, taking nothing, and once `gone` says nobody waits for it; neither holds up the others.
TEST(PoolLine, AWaitEndsAtItsTimeOrWhenItsAskerHasGone)
{
    Pools pools(Limits(1, 0));
    PoolLine line(pools, Pool::commands);
    Holdings x, y, z;
    ASSERT_TRUE(line.tryTake(x));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(line.take(y, start + 300ms, {}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    std::atomic<bool> gone{false};
    auto yWaits = std::async(std::launch::async, [&] {
        return line.take(y, std::chrono::steady_clock::now() + 60s, [&] { return gone.load(); });
    });
    ASSERT_TRUE(WaitFor(20s, [&] { return line.waiting() == 1; }));
    gone = true;
    EXPECT_FALSE(yWaits.get()) << "its asker has gone";
    EXPECT_EQ(Held(y), 0u);
    EXPECT_EQ(line.waiting(), 0u);
    line.give(x);
    EXPECT_TRUE(line.tryTake(z));
}

} // namespace
} // namespace restgate
