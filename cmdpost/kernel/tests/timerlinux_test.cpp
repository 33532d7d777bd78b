// The Linux tick timer: its record, its clock, and the watchdog requests that stopping and dumping send, seen
// through a recording stand-in for the driver's ioctl.
#include "kernel/timerlinux.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// One recorded driver call; the defaulted == lets tests compare whole vectors of them.
struct Request {
    int iFd;
    unsigned long ulRequest;
    unsigned long ulArg;
    bool operator==(const Request &) const = default;
};

// Calls seen by Record, cleared by SetUp and on each loop pass of the stop test.
std::vector<Request> g_requests;

// Replaces the driver's ioctl: it records the call and answers 0 without touching any descriptor.
int Record(int iFd, unsigned long ulRequest, unsigned long ulArg)
{
    g_requests.push_back({iFd, ulRequest, ulArg});
    return 0;
}

class TimerLinux : public ::testing::Test {
protected:
    // Routes all driver requests to Record and clears the watchdog mark, which decides whether a
    // stop is sent.
    void SetUp() override
    {
        g_requests.clear();
        iWatchdogStarted = 0;
        pfnTimerLinuxIoctl = Record;
    }
    // Leaves the mark clear for whatever runs next.
    void TearDown() override { iWatchdogStarted = 0; }
};

TEST_F(TimerLinux, NewRecordIsATickTimerWithLinuxOperations)
{
    PTIMER p = TimerLinuxNew();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p->acSignature, 4), "TMRP");
    EXPECT_EQ(p->dwSpeed, 1u);
    EXPECT_EQ(p->dwDivisor, 1u);
    EXPECT_EQ(p->dwTicks, 0u);
    EXPECT_EQ(p->dwOflowCount, 0u);
    EXPECT_EQ(p->TimerTick, TimerTimerTick);
    EXPECT_EQ(p->Delete, TimerLinuxDelete);
    EXPECT_EQ(p->StallExecution, TimerLinuxStallExecution);
    EXPECT_EQ(p->Disable, TimerLinuxDisable);
    EXPECT_EQ(p->KickWatchDog, TimerLinuxKickWatchDog);
    EXPECT_EQ(p->GetMilliseconds, TimerLinuxGetMilliseconds);
    EXPECT_EQ(p->GetHiPrecCount, TimerLinuxGetHiPrecCount);
    EXPECT_EQ(p->CoreDump, TimerLinuxCoreDump);
    // The record is 104 bytes and the part past the tick timer stays zero.
    const auto *pby = reinterpret_cast<const unsigned char *>(p);
    // Bytes from sizeof(TIMER) up to TIMER_LINUX_RECORD_LEN come zeroed from calloc, and the
    // initialiser does not write them.
    for (size_t i = sizeof(TIMER); i < TIMER_LINUX_RECORD_LEN; ++i)
        EXPECT_EQ(pby[i], 0) << "byte " << i;
    // KickWatchDog and Overflow do nothing here, so no request is recorded.
    p->KickWatchDog(p);
    p->Overflow(p);
    EXPECT_TRUE(g_requests.empty());
    p->Delete(p);
}

// The 0xA5 fill shows that initialising writes each checked field itself instead of relying on
// zeroed memory; this record is only sizeof(TIMER) long.
TEST_F(TimerLinux, InitializeOnACallersRecord)
{
    TIMER t;
    std::memset(&t, 0xA5, sizeof t);
    TimerLinuxInitialize(&t);
    EXPECT_EQ(std::string(t.acSignature, 4), "TMRP");
    EXPECT_EQ(t.dwTicks, 0u);
    EXPECT_EQ(t.dwSpeed, 1u);
    EXPECT_EQ(t.GetHiPrecCount, TimerLinuxGetHiPrecCount);
    // Cleanup, not Delete: t lives on the stack and must not be freed.
    TimerLinuxCleanup(&t);
}

TEST_F(TimerLinux, ClockCountsTicksOfTenMilliseconds)
{
    PTIMER p = TimerLinuxNew();
    ASSERT_NE(p, nullptr);
    // 429496729 * 10 = 4294967290, just below 2^32, so the millisecond product stays exact.
    for (DWORD ticks : {0u, 1u, 7u, 429496729u}) {
        p->dwTicks = ticks;
        EXPECT_EQ(p->GetMilliseconds(p), ticks * 10) << ticks;
        EXPECT_EQ(p->GetHiPrecCount(p), ticks) << ticks;
    }
    const auto start = std::chrono::steady_clock::now();
    // Asks for 30000 µs; sleep_for lasts at least that long.
    p->StallExecution(p, 30000);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(30000));
    p->Delete(p);
}

// Each stopping operation sends the stop request only while the watchdog is marked started, and clears the mark.
struct StopCase {
    const char *name;
    void (*op)(PTIMER);
    // Lets gtest print a case by its name instead of by its bytes.
    friend void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }
};

class TimerLinuxStop : public TimerLinux, public ::testing::WithParamInterface<StopCase> {};

TEST_P(TimerLinuxStop, StopsAStartedWatchdogOnce)
{
    // Runs each operation with the mark clear and then set; only the set pass expects a single
    // request.
    for (int started : {0, 1}) {
        g_requests.clear();
        PTIMER p = TimerLinuxNew();
        ASSERT_NE(p, nullptr);
        iWatchdogStarted = started;
        GetParam().op(p);
        const std::vector<Request> want = started ? std::vector<Request>{{0, 0x8004570BUL, 1}}
                                                  : std::vector<Request>{};
        EXPECT_EQ(g_requests, want) << "started " << started;
        EXPECT_EQ(iWatchdogStarted, 0);
        // Delete frees p, so it is called again only for the other operations, as the second stop
        // that must send nothing now that the mark is 0.
        if (GetParam().op != TimerLinuxDelete)
            p->Delete(p);
        EXPECT_EQ(g_requests, want) << "a second stop sends nothing";
    }
}

// The third argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(Ops, TimerLinuxStop,
                         ::testing::Values(StopCase{"Disable", TimerLinuxDisable},
                                           StopCase{"Cleanup", TimerLinuxCleanup},
                                           StopCase{"Delete", TimerLinuxDelete}),
                         [](const auto &info) { return std::string(info.param.name); });

// Deleting through the Linux record still clears pTimer, because TimerLinuxDelete ends in
// TimerDelete.
TEST_F(TimerLinux, DeleteForgetsTheProcessTimer)
{
    ASSERT_EQ(pTimer, nullptr);
    pTimer = TimerLinuxNew();
    ASSERT_NE(pTimer, nullptr);
    pTimer->Delete(pTimer);
    EXPECT_EQ(pTimer, nullptr);
}

TEST_F(TimerLinux, CoreDumpSendsItsArgument)
{
    PTIMER p = TimerLinuxNew();
    ASSERT_NE(p, nullptr);
    // CoreDump sends its argument unchanged, 0 included, whatever the mark holds.
    p->CoreDump(p, 0);
    p->CoreDump(p, 0xDEADBEEF);
    const std::vector<Request> want{{0, 0x8004570DUL, 0}, {0, 0x8004570DUL, 0xDEADBEEF}};
    EXPECT_EQ(g_requests, want);
    EXPECT_EQ(iWatchdogStarted, 0); // a dump neither needs nor changes the mark
    p->Delete(p);
}

} // namespace
