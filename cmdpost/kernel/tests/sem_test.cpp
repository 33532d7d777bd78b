// Semaphores and events: their results, blocking and waking, timeouts, and the order of waiters.
#include "kernelfixture.h"

#include <climits>

namespace {

using SemTest = KernelTest;

// Shared with the task bodies because a task function gets only a DWORD; each case sets them
// before starting its tasks.
OSSEMID g_sem = -1;
OSEVENTID g_event = -1;
int g_timeout = 0;

void WaitSem(DWORD)
{
    // The cases expect 0 when taken, -1 when the wait is refused, and -6 on timeout.
    const int r = OsSemWait(g_sem, g_timeout);
    // OsTcbRunning is this task's block while the task runs, so the log entry names the task.
    KernelLog().push_back(std::string(OsTcbRunning->tcbName) + ":" + std::to_string(r));
}

void WaitEvent(DWORD)
{
    const int r = OsEventWait(g_event, g_timeout);
    KernelLog().push_back(std::string(OsTcbRunning->tcbName) + ":" + std::to_string(r));
}

TEST_F(SemTest, CreateAndDestroyResults)
{
    // Ids are slot indices, starting from 0.
    EXPECT_EQ(OsSemCreate("first", 1), 0);
    EXPECT_EQ(OsSemCreate("first", 0), OS_ERR_NAME_IN_USE);
    EXPECT_EQ(OsSemGetByName("first"), 0);
    EXPECT_EQ(OsSemGetByName("other"), -1);
    // Fills every remaining slot.
    for (int i = 1; i < OS_MAX_SEMAPHORES; ++i)
        ASSERT_EQ(OsSemCreate(("s" + std::to_string(i)).c_str(), 0), i);
    EXPECT_EQ(OsSemCreate("full", 0), OS_ERR_FAIL); // the 513th
    const struct {
        OSSEMID id;
        int iResult;
    } destroys[] = {{511, 0}, {511, OS_ERR_BAD_INDEX}, {512, OS_ERR_BAD_INDEX}, {-1, OS_ERR_BAD_INDEX}, {0, 0}};
    for (const auto &c : destroys)
        EXPECT_EQ(OsSemDestroy(c.id), c.iResult) << c.id;
    EXPECT_EQ(OsSemSignal(0), OS_ERR_BAD_INDEX); // destroyed
    EXPECT_EQ(OsSemSignal(512), OS_ERR_BAD_INDEX);
    EXPECT_EQ(OsSemWait(512, 0), OS_ERR_BAD_INDEX);
    EXPECT_EQ(OsSemCreate("reuse", 0), 0); // the first free slot again
}

TEST_F(SemTest, CountZeroBlocksUntilSignalled)
{
    g_sem = OsSemCreate("zero", 0);
    g_timeout = 0;
    Start("waiter", 3, WaitSem);
    // The waiter runs and blocks; with no task ready, RunUntilIdle returns.
    RunUntilIdle();
    EXPECT_TRUE(Log().empty());
    // A negative count is the number of waiters, here one.
    EXPECT_EQ(OsSemTable[g_sem].semCount, -1);
    // Refused while a task waits.
    EXPECT_EQ(OsSemDestroy(g_sem), OS_ERR_WAITERS);
    // Wakes the waiter and makes it ready; it logs only when the next RunUntilIdle runs it.
    EXPECT_EQ(OsSemSignal(g_sem), 0);
    RunUntilIdle();
    EXPECT_EQ(Log(), (std::vector<std::string>{"waiter:0"}));
    EXPECT_EQ(OsSemTable[g_sem].semCount, 0);
}

TEST_F(SemTest, CountedSignalsPassWithoutBlocking)
{
    g_sem = OsSemCreate("two", 2);
    g_timeout = 0;
    Start("w1", 3, WaitSem);
    Start("w2", 3, WaitSem);
    Start("w3", 3, WaitSem);
    RunUntilIdle();
    // Tasks of one priority run in arrival order, so w1 and w2 take the two counts and w3 waits.
    EXPECT_EQ(Log(), (std::vector<std::string>{"w1:0", "w2:0"}));
    EXPECT_EQ(OsSemTable[g_sem].semCount, -1);
}

TEST_F(SemTest, NoWaitOnAnEmptySemaphoreLeavesTheCount)
{
    g_sem = OsSemCreate("nowait", 0);
    // A negative timeout asks not to wait at all.
    g_timeout = -1;
    Start("try", 3, WaitSem);
    RunUntilIdle();
    EXPECT_EQ(Log(), (std::vector<std::string>{"try:-1"}));
    EXPECT_EQ(OsSemTable[g_sem].semCount, 0);
    // Outside a task nothing can wait: a wait that would block answers at once, whatever its timeout.
    EXPECT_EQ(OsSemWait(g_sem, 0), OS_ERR_FAIL);
    EXPECT_EQ(OsSemTable[g_sem].semCount, 0);
    OsSemSignal(g_sem);
    EXPECT_EQ(OsSemWait(g_sem, 0), 0);
}

TEST_F(SemTest, CountSaturatesAtTheLargestValue)
{
    // INT32_MAX - 1 plus one signal reaches INT32_MAX, and the next signal leaves the count there.
    g_sem = OsSemCreate("big", INT32_MAX - 1);
    EXPECT_EQ(OsSemSignal(g_sem), 0);
    EXPECT_EQ(OsSemTable[g_sem].semCount, INT32_MAX);
    EXPECT_EQ(OsSemSignal(g_sem), 0);
    EXPECT_EQ(OsSemTable[g_sem].semCount, INT32_MAX);
}

TEST_F(SemTest, WaitersWakeByPriorityThenArrival)
{
    g_sem = OsSemCreate("order", 0);
    g_timeout = 0;
    Start("lowA", 2, WaitSem);
    Start("lowB", 2, WaitSem);
    // lowA and lowB block before high is started.
    RunUntilIdle();
    Start("high", 6, WaitSem); // arrives last, waits first
    RunUntilIdle();
    for (int i = 0; i < 3; ++i) {
        // Each signal wakes one waiter, which runs before the next signal.
        OsSemSignal(g_sem);
        RunUntilIdle();
    }
    EXPECT_EQ(Log(), (std::vector<std::string>{"high:0", "lowA:0", "lowB:0"}));
}

TEST_F(SemTest, TimedWaitEndsAfterItsTicks)
{
    g_sem = OsSemCreate("timed", 0);
    g_timeout = 3;
    Start("timed", 3, WaitSem);
    RunUntilIdle();
    // Two of the three ticks, so the task is still waiting.
    Tick(2);
    EXPECT_TRUE(Log().empty());
    Tick();
    // -6 is OS_ERR_TIMEOUT.
    EXPECT_EQ(Log(), (std::vector<std::string>{"timed:-6"}));
    EXPECT_EQ(OsSemTable[g_sem].semCount, 0); // the count given back
    EXPECT_EQ(OsSemTable[g_sem].semWait.tqHead, nullptr);
    EXPECT_EQ(OsSemSignal(g_sem), 0); // nobody waits: the count rises
    EXPECT_EQ(OsSemTable[g_sem].semCount, 1);
}

TEST_F(SemTest, SignalBeforeTheTimeoutCancelsIt)
{
    g_sem = OsSemCreate("early", 0);
    g_timeout = 5;
    Start("early", 3, WaitSem);
    RunUntilIdle();
    Tick(2);
    // Signalled at tick 2 of 5; the timer entry must leave with the wait.
    OsSemSignal(g_sem);
    RunUntilIdle();
    EXPECT_EQ(osqTimerQ.tqHead, nullptr);
    // Ticks past the old deadline log nothing more.
    Tick(5);
    EXPECT_EQ(Log(), (std::vector<std::string>{"early:0"}));
}

TEST_F(SemTest, DeletingAWaiterGivesItsCountBack)
{
    g_sem = OsSemCreate("del", 0);
    g_timeout = 0;
    const OSTASKID id = Start("gone", 3, WaitSem);
    RunUntilIdle();
    ASSERT_EQ(OsSemTable[g_sem].semCount, -1);
    // Deleting a waiter takes it off the semaphore and raises the count again.
    EXPECT_EQ(OsTaskDelete(id), 0);
    EXPECT_EQ(OsSemTable[g_sem].semCount, 0);
    EXPECT_EQ(OsSemSignal(g_sem), 0); // no waiter left to wake
    EXPECT_EQ(OsSemTable[g_sem].semCount, 1);
    EXPECT_EQ(OsSemDestroy(g_sem), 0);
}

// A waiter whose time ran out but that has not run again is deleted: the count must not stay one low.
TEST_F(SemTest, WaiterTimedOutThenDeletedLeavesTheCountRight)
{
    g_sem = OsSemCreate("tdel", 0);
    g_timeout = 2;
    const OSTASKID id = Start("tdel", 3, WaitSem);
    RunUntilIdle();
    ASSERT_EQ(OsSemTable[g_sem].semCount, -1);
    // No RunUntilIdle between the ticks, so the task is left ready without having seen its
    // timeout.
    OsTimerTick();
    OsTimerTick(); // timed out and ready, not run yet
    ASSERT_EQ(OsTcbTable[id].tcbState, static_cast<DWORD>(OS_TASK_READY));
    EXPECT_EQ(OsTaskDelete(id), 0);
    EXPECT_EQ(OsSemTable[g_sem].semCount, 0);
    EXPECT_EQ(OsSemSignal(g_sem), 0);
    EXPECT_EQ(OsSemTable[g_sem].semCount, 1); // one signal pending, as nobody waits
    EXPECT_TRUE(Log().empty());
}

TEST_F(SemTest, EventSignalWakesEveryWaiter)
{
    g_event = OsEventCreate();
    g_timeout = 0;
    Start("e1", 2, WaitEvent);
    // e2 has the highest priority and is woken first; e1 and e3 follow in arrival order.
    Start("e2", 5, WaitEvent);
    Start("e3", 2, WaitEvent);
    RunUntilIdle();
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(OsEventDestroy(g_event), OS_ERR_WAITERS);
    EXPECT_EQ(OsEventSignal(g_event), 0);
    // With waiters present, the signal goes to them and the event does not stay ready.
    EXPECT_EQ(OsEventTable[g_event].bReady, 0); // consumed by the waiters
    RunUntilIdle();
    EXPECT_EQ(Log(), (std::vector<std::string>{"e2:0", "e1:0", "e3:0"}));
    EXPECT_EQ(OsEventDestroy(g_event), 0);
}

TEST_F(SemTest, EventWithoutWaitersStaysReadyForOneWait)
{
    g_event = OsEventCreate();
    g_timeout = 0;
    // With no waiter, the event stays ready.
    EXPECT_EQ(OsEventSignal(g_event), 0);
    EXPECT_EQ(OsEventTable[g_event].bReady, 1);
    Start("first", 3, WaitEvent);
    RunUntilIdle();
    // The first wait takes the ready event without blocking.
    EXPECT_EQ(Log(), (std::vector<std::string>{"first:0"}));
    Start("second", 3, WaitEvent);
    RunUntilIdle();
    EXPECT_EQ(Log().size(), 1u); // the second waits
    EXPECT_EQ(OsEventWait(g_event, 0), OS_ERR_FAIL); // outside a task, not ready: no wait
}

TEST_F(SemTest, EventTimeoutAndResults)
{
    g_event = OsEventCreate();
    g_timeout = 2;
    Start("late", 3, WaitEvent);
    RunUntilIdle();
    Tick(2);
    EXPECT_EQ(Log(), (std::vector<std::string>{"late:-6"}));
    // The timed-out waiter has left the event's queue.
    EXPECT_EQ(OsEventTable[g_event].tcbWait.tqHead, nullptr);
    // Fills the remaining slots, slot 0 having been made above.
    for (int i = 1; i < OS_MAX_EVENTS; ++i)
        ASSERT_EQ(OsEventCreate(), i);
    EXPECT_EQ(OsEventCreate(), OS_ERR_FAIL); // the 1025th
    const struct {
        OSEVENTID id;
        int iResult;
    } cases[] = {{1023, 0}, {1023, OS_ERR_BAD_INDEX}, {1024, OS_ERR_BAD_INDEX}, {-1, OS_ERR_BAD_INDEX}};
    for (const auto &c : cases)
        EXPECT_EQ(OsEventDestroy(c.id), c.iResult) << c.id;
    // 1024 is past the last slot.
    EXPECT_EQ(OsEventSignal(1024), OS_ERR_BAD_INDEX);
    EXPECT_EQ(OsEventWait(-1, 0), OS_ERR_BAD_INDEX);
}

} // namespace
