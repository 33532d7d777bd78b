// The timer queue: delta order, cancelling, the tick, and the timed wait inside and outside tasks.
#include "kernelfixture.h"

#include <ctime>

namespace {

using TimeoutTest = KernelTest;

// Queues itself in the timer queue, then suspends until a test readies or ticks it.
void QueueTimeout(DWORD dwTicks)
{
    // Queuing the timeout and suspending are done with interrupts off, so no tick falls between
    // them; only once they are on again does OsTaskReschedule switch away.
    UlosDisableInterrupts();
    OsTimerSetTimeoutI(dwTicks);
    OsTaskSuspendI(OsTaskGetTID());
    UlosEnableInterrupts();
    OsTaskReschedule();
    // Reached only after a tick or a test readies the task.
    KernelLog().push_back(OsTcbRunning->tcbName);
}

// Walks the timer queue from head to tail; each tcbTimeout counts ticks after the entry before it,
// not ticks from now.
std::vector<DWORD> Deltas()
{
    std::vector<DWORD> v;
    for (POSTCB t = osqTimerQ.tqHead; t != nullptr; t = t->tcbTimerNext)
        v.push_back(t->tcbTimeout);
    return v;
}

TEST_F(TimeoutTest, TimeoutsQueueAsDeltas)
{
    // Due at 5 and at 8, so the deltas are 5 and 8 - 5 = 3.
    const OSTASKID five = Start("five", 3, QueueTimeout, 5);
    const OSTASKID eight = Start("eight", 3, QueueTimeout, 8);
    RunUntilIdle();
    EXPECT_EQ(Deltas(), (std::vector<DWORD>{5, 3}));
    // Cancelling the head passes its 5 on to the next entry: eight becomes the head with 5 + 3 =
    // 8.
    EXPECT_EQ(OsTimerCancel(five), &OsTcbTable[five]);
    EXPECT_EQ(Deltas(), (std::vector<DWORD>{8}));
    EXPECT_EQ(osqTimerQ.tqHead, &OsTcbTable[eight]);
    EXPECT_EQ(OsTimerCancel(five), nullptr); // no longer queued
    EXPECT_EQ(OsTimerCancel(-1), nullptr);
}

TEST_F(TimeoutTest, ShorterTimeoutGoesFirstAndEqualOnesKeepArrival)
{
    Start("eight", 3, QueueTimeout, 8);
    Start("five", 3, QueueTimeout, 5);
    Start("fiveB", 3, QueueTimeout, 5);
    Start("one", 3, QueueTimeout, 1);
    RunUntilIdle();
    // Due at 8, 5, 5 and 1: sorted, that is 1, then 5 - 1 = 4, then 0 for fiveB behind five, then
    // 8 - 5 = 3.
    EXPECT_EQ(Deltas(), (std::vector<DWORD>{1, 4, 0, 3}));
    Tick(); // one
    Tick(3);
    EXPECT_EQ(Log(), (std::vector<std::string>{"one"}));
    Tick(); // both fives at once, in arrival order
    EXPECT_EQ(Log(), (std::vector<std::string>{"one", "five", "fiveB"}));
    // Ticks 6 and 7 pass; eight is due at tick 8.
    Tick(2);
    EXPECT_EQ(Log().size(), 3u);
    Tick();
    EXPECT_EQ(Log().back(), "eight");
    EXPECT_EQ(osqTimerQ.tqHead, nullptr);
}

TEST_F(TimeoutTest, CancellingTheMiddleKeepsTheOthersDue)
{
    Start("a", 3, QueueTimeout, 2);
    const OSTASKID b = Start("b", 3, QueueTimeout, 6);
    Start("c", 3, QueueTimeout, 9);
    RunUntilIdle();
    // Due at 2, 6 and 9 give 2, 4, 3; removing b adds its 4 to c: 4 + 3 = 7.
    EXPECT_EQ(Deltas(), (std::vector<DWORD>{2, 4, 3}));
    OsTimerCancel(b);
    EXPECT_EQ(Deltas(), (std::vector<DWORD>{2, 7}));
}

// After the wait, logs the name with "+" when the task's status carries OS_STATUS_TIMEOUT and "-"
// otherwise.
void TimedWait(DWORD dwTicks)
{
    OsTimerWait(dwTicks);
    KernelLog().push_back(std::string(OsTcbRunning->tcbName) + (OsTcbRunning->tcbStatus & OS_STATUS_TIMEOUT ? "+" : "-"));
}

TEST_F(TimeoutTest, TimedWaitInATaskLastsItsTicks)
{
    Start("w4", 3, TimedWait, 4);
    Start("w1", 3, TimedWait, 1);
    RunUntilIdle();
    EXPECT_TRUE(Log().empty());
    Tick();
    EXPECT_EQ(Log(), (std::vector<std::string>{"w1+"}));
    Tick(2);
    EXPECT_EQ(Log().size(), 1u); // the last tick before it is due
    Tick();
    EXPECT_EQ(Log(), (std::vector<std::string>{"w1+", "w4+"}));
}

// A wait of 0 ticks queues a delta of 1, so it still lasts one tick.
TEST_F(TimeoutTest, TimedWaitOfZeroTicksWaitsOneTick)
{
    Start("w0", 3, TimedWait, 0);
    RunUntilIdle();
    EXPECT_EQ(Deltas(), (std::vector<DWORD>{1}));
    Tick();
    EXPECT_EQ(Log(), (std::vector<std::string>{"w0+"}));
}

TEST_F(TimeoutTest, TickOnAnEmptyQueueDoesNothing)
{
    OsTimerTick();
    EXPECT_EQ(osqTimerQ.tqHead, nullptr);
    EXPECT_EQ(OsReadyQMap, 0);
}

// The monotonic clock, so a change to the wall clock does not skew the measured time.
double Seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Outside a task OsTimerWait takes its argument as microseconds: 20000 is 0.02 s, and nothing is
// queued.
TEST_F(TimeoutTest, TimedWaitOutsideATaskSleepsMicroseconds)
{
    const double start = Seconds();
    OsTimerWait(20000);
    EXPECT_GE(Seconds() - start, 0.02); // a sleep lasts at least what was asked
    EXPECT_EQ(osqTimerQ.tqHead, nullptr);
}

} // namespace
