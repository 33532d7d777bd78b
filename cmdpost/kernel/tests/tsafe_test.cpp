// Deferred actions: registration limits, how often each kind runs, and marking from several threads.
#include "kernelfixture.h"

#include <thread>

namespace {

using TSafeTest = KernelTest;

// Increments the int whose address was given at registration.
void Count(void *pv)
{
    ++*static_cast<int *>(pv);
}

// Unregisters when it goes out of scope, so a failed assertion does not leave an entry taken in
// the 16-entry table; with copying deleted, an entry is unregistered only once.
struct Registered {
    POSTSAFEID p;
    explicit Registered(POSTSAFEID pId) : p(pId) {}
    ~Registered() { OsUnregisterTSafe(p); }
    Registered(const Registered &) = delete;
    Registered &operator=(const Registered &) = delete;
};

TEST_F(TSafeTest, QueuedActionRunsOncePerSetFromAnyThread)
{
    int n = 0;
    Registered id(OsRegisterTSafe(Count, &n, QUEUED, 0));
    ASSERT_NE(id.p, nullptr);
    std::vector<std::thread> threads;
    // 4 threads × 250 sets = 1000, counted in dwCount.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&id] {
            for (int i = 0; i < 250; ++i)
                OsSetTSafe(id.p);
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(id.p->dwCount, 1000u);
    // One run calls Count once for each pending set, then sets dwCount back to 0.
    OsRunTSafeActions(0);
    EXPECT_EQ(n, 1000);
    EXPECT_EQ(id.p->dwCount, 0u);
    OsRunTSafeActions(0);
    EXPECT_EQ(n, 1000); // nothing pending
}

TEST_F(TSafeTest, SingleActionRunsOnceHoweverOftenSet)
{
    int n = 0;
    // A SINGLE entry runs once per run however many sets came before it.
    Registered id(OsRegisterTSafe(Count, &n, SINGLE, 0));
    OsSetTSafe(id.p);
    OsSetTSafe(id.p);
    OsSetTSafe(id.p);
    OsRunTSafeActions(0);
    EXPECT_EQ(n, 1);
    OsRunTSafeActions(0);
    EXPECT_EQ(n, 1);
    OsSetTSafe(id.p);
    OsRunTSafeActions(0);
    EXPECT_EQ(n, 2);
}

TEST_F(TSafeTest, SixteenEntriesOnManagerZeroOnly)
{
    int n = 0;
    // Only manager 0 takes registrations, and a null action is refused.
    EXPECT_EQ(OsRegisterTSafe(Count, &n, SINGLE, 1), nullptr);
    EXPECT_EQ(OsRegisterTSafe(nullptr, &n, SINGLE, 0), nullptr);
    std::vector<POSTSAFEID> ids;
    for (int i = 0; i < OS_TSAFE_ENTRIES; ++i) {
        ids.push_back(OsRegisterTSafe(Count, &n, SINGLE, 0));
        ASSERT_NE(ids.back(), nullptr) << i;
    }
    EXPECT_EQ(OsTSafeTable[0].dwRegistered, 16u);
    EXPECT_EQ(OsRegisterTSafe(Count, &n, SINGLE, 0), nullptr); // the 17th
    OsUnregisterTSafe(ids[3]);
    EXPECT_EQ(OsRegisterTSafe(Count, &n, QUEUED, 0), ids[3]); // the freed entry is taken again
    for (POSTSAFEID p : ids)
        OsUnregisterTSafe(p);
    EXPECT_EQ(OsTSafeTable[0].dwRegistered, 0u);
}

TEST_F(TSafeTest, EntryAfterAFreedOneStillRuns)
{
    int a = 0;
    int b = 0;
    POSTSAFEID first = OsRegisterTSafe(Count, &a, SINGLE, 0);
    Registered second(OsRegisterTSafe(Count, &b, SINGLE, 0));
    // Freeing the first entry must not stop the run from reaching the second.
    OsUnregisterTSafe(first);
    OsSetTSafe(second.p);
    OsSetTSafe(first); // freed: ignored
    OsRunTSafeActions(0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
}

TEST_F(TSafeTest, NullEntryIsOnlyLogged)
{
    // A null entry and the nonexistent manager 7 only produce log output.
    OsSetTSafe(nullptr);
    OsRunTSafeActions(0);
    OsRunTSafeActions(7); // no such manager
}

} // namespace
