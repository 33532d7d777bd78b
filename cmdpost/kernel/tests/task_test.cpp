// Tasks: creation results, priority order with first-come order among equals, yielding, suspension and deletion.
#include "kernelfixture.h"

#include <cstring>

namespace {

using TaskTest = KernelTest;

// Appends the running task's name to the shared log, so a test's log shows the order in which
// tasks ran; OsTcbRunning is the control block of the task whose function is executing.
void LogName(DWORD)
{
    KernelLog().push_back(OsTcbRunning->tcbName);
}

// A task body that returns at once, for tests that only need table entries.
void Nothing(DWORD)
{
}

// Six tasks across four priorities: the test expects 7 first, then the two 5s and the two 3s each
// in the order they were started, and priority 0 last.
TEST_F(TaskTest, HighestPriorityFirstAndFirstComeAmongEquals)
{
    Start("low1", 3, LogName);
    Start("high1", 5, LogName);
    Start("low2", 3, LogName);
    Start("high2", 5, LogName);
    Start("idle", 0, LogName);
    Start("top", 7, LogName);
    // Each priority with a queued task sets bit 1 << priority: 7, 5, 3 and 0 give 0x80 | 0x20 |
    // 0x08 | 0x01 = 0xA9.
    EXPECT_EQ(OsReadyQMap, 0x80 | 0x20 | 0x08 | 0x01);
    RunUntilIdle();
    EXPECT_EQ(Log(), (std::vector<std::string>{"top", "high1", "high2", "low1", "low2", "idle"}));
}

TEST_F(TaskTest, CreateResults)
{
    // Priorities run from 0 to 7, so 8 is refused; successful creates return table indexes,
    // counting up from 0.
    EXPECT_EQ(OsTaskCreate("p8", 8, nullptr, 16384, Nothing, 0), OS_ERR_FAIL);
    EXPECT_EQ(OsTaskCreate("p7", 7, nullptr, 16384, Nothing, 0), 0);
    EXPECT_EQ(OsTaskCreate("p0", 0, nullptr, 16384, Nothing, 0), 1);
    // A name already in use is refused even at another priority.
    EXPECT_EQ(OsTaskCreate("p7", 3, nullptr, 16384, Nothing, 0), OS_ERR_NAME_IN_USE);
    // Names keep 7 characters: a longer name that shares them is the same name.
    EXPECT_EQ(OsTaskCreate("ReptErr", 1, nullptr, 16384, Nothing, 0), 2);
    EXPECT_EQ(OsTaskCreate("ReptErrX", 1, nullptr, 16384, Nothing, 0), OS_ERR_NAME_IN_USE);
    // A lookup by name returns the table index that the create returned.
    EXPECT_EQ(OsTaskGetByName("ReptErr"), 2);
    EXPECT_STREQ(OsTcbTable[2].tcbName, "ReptErr");
    EXPECT_EQ(OsTcbTable[2].tcbState, static_cast<DWORD>(OS_TASK_UNREADY)); // not ready until made so
    // -1 here means no semaphore is attached to the new task.
    EXPECT_EQ(OsTcbTable[2].tcbSem, -1);
    // An unknown name gives -1.
    EXPECT_EQ(OsTaskGetByName("nosuch"), -1);
}

// Fills every one of the OS_MAX_TASKS entries, checks that a full table refuses, and checks that a
// freed entry is the next one handed out.
TEST_F(TaskTest, TableHolds256Tasks)
{
    // Eight bytes hold seven characters and the terminator, the most of a name that is kept;
    // "t255" fits.
    char acName[8];
    for (int i = 0; i < OS_MAX_TASKS; ++i) {
        std::snprintf(acName, sizeof acName, "t%d", i);
        ASSERT_EQ(OsTaskCreate(acName, 1, nullptr, 16384, Nothing, 0), i);
    }
    EXPECT_EQ(OsTaskCreate("extra", 1, nullptr, 16384, Nothing, 0), OS_ERR_FAIL);
    EXPECT_EQ(OsTaskDelete(17), 0);
    EXPECT_EQ(OsTaskCreate("extra", 1, nullptr, 16384, Nothing, 0), 17); // the first free entry
}

// Ids 0 to 255 count as good only while their entry holds a task: after 100 is deleted, it gives
// 0, as do -1, 256 and -256.
TEST_F(TaskTest, GoodTaskIds)
{
    const OSTASKID id = OsTaskCreate("used", 1, nullptr, 16384, Nothing, 0);
    ASSERT_EQ(id, 0);
    char acName[8];
    for (int i = 1; i < OS_MAX_TASKS; ++i) {
        std::snprintf(acName, sizeof acName, "t%d", i);
        ASSERT_EQ(OsTaskCreate(acName, 1, nullptr, 16384, Nothing, 0), i);
    }
    ASSERT_EQ(OsTaskDelete(100), 0);
    const struct {
        OSTASKID id;
        int iGood;
    } cases[] = {{-1, 0}, {0, 1}, {100, 0}, {255, 1}, {256, 0}, {-256, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(OsIsGoodTaskID(c.id), c.iGood) << c.id;
}

// Readying itself with reschedule true puts the running task behind the others of its priority, so
// two such tasks take turns.
void YieldTwice(DWORD)
{
    for (int i = 1; i <= 2; ++i) {
        KernelLog().push_back(std::string(OsTcbRunning->tcbName) + std::to_string(i));
        OsTaskReady(OsTaskGetTID(), true);
    }
}

// Trace: a logs a1 and yields to b; b logs b1 and yields to a; then a2 and b2; both functions then
// return.
TEST_F(TaskTest, ReadyWithRescheduleYieldsToEqualPriority)
{
    Start("a", 4, YieldTwice);
    Start("b", 4, YieldTwice);
    RunUntilIdle();
    EXPECT_EQ(Log(), (std::vector<std::string>{"a1", "b1", "a2", "b2"}));
    EXPECT_EQ(OsTaskGetByName("a"), -1); // a task whose function returns is gone
    EXPECT_EQ(OsTaskGetByName("b"), -1);
}

// Readies the task whose id arrives as the task argument, with reschedule, between two log
// entries.
void ReadyOther(DWORD dwOther)
{
    KernelLog().push_back("first");
    OsTaskReady(static_cast<OSTASKID>(dwOther), true);
    KernelLog().push_back("back");
}

// other is created unready at the caller's priority 5; readying it with reschedule lets it run
// before the caller resumes, so its name falls between first and back.
TEST_F(TaskTest, ReadyingAnotherTaskWithRescheduleOnlyYields)
{
    const OSTASKID other = OsTaskCreate("other", 5, nullptr, 16384, LogName, 0);
    Start("caller", 5, ReadyOther, static_cast<DWORD>(other));
    RunUntilIdle();
    EXPECT_EQ(Log(), (std::vector<std::string>{"first", "other", "back"}));
    EXPECT_EQ(OsTaskGetByName("caller"), -1); // it ran to its end
}

TEST_F(TaskTest, UnreadyAndSuspendResults)
{
    const OSTASKID a = OsTaskCreate("a", 2, nullptr, 16384, LogName, 0);
    const OSTASKID b = OsTaskCreate("b", 2, nullptr, 16384, LogName, 0);
    EXPECT_EQ(OsTaskUnReady(a), OS_ERR_FAIL); // created, not ready
    EXPECT_EQ(OsTaskSuspendI(a), OS_ERR_FAIL);
    // 77 lies inside the id range but has no task, so it counts as bad, as do -3 and 300.
    EXPECT_EQ(OsTaskUnReady(77), OS_ERR_BAD_ID);
    EXPECT_EQ(OsTaskSuspendI(-3), OS_ERR_BAD_ID);
    EXPECT_EQ(OsTaskReady(300, false), OS_ERR_BAD_ID);
    ASSERT_EQ(OsTaskReady(a, false), 0);
    // Both tasks have priority 2, so their queue's bit in the ready map is 1 << 2 = 0x04.
    ASSERT_EQ(OsTaskReady(b, false), 0);
    EXPECT_EQ(OsTaskUnReady(a), 0);
    EXPECT_EQ(OsReadyQMap, 0x04); // b is still queued
    EXPECT_EQ(OsTaskSuspendI(b), 2); // the priority
    EXPECT_EQ(OsTcbTable[b].tcbState, static_cast<DWORD>(OS_TASK_SUSPENDED));
    EXPECT_EQ(OsReadyQMap, 0); // the queue emptied: its bit is clear
    // Neither task runs: a was taken off its queue and b is suspended.
    RunUntilIdle();
    EXPECT_TRUE(Log().empty());
    ASSERT_EQ(OsTaskReady(b, false), 0); // a suspended task comes back when made ready
    RunUntilIdle();
    EXPECT_EQ(Log(), (std::vector<std::string>{"b"}));
}

// Suspends itself partway, so "after" is logged only once something readies it again.
void SuspendSelf(DWORD)
{
    KernelLog().push_back("before");
    OsTaskSuspend(OsTaskGetTID());
    KernelLog().push_back("after");
}

TEST_F(TaskTest, SuspendedTaskWaitsUntilReadied)
{
    const OSTASKID id = Start("susp", 3, SuspendSelf);
    RunUntilIdle();
    EXPECT_EQ(Log(), (std::vector<std::string>{"before"}));
    EXPECT_EQ(OsTcbTable[id].tcbState, static_cast<DWORD>(OS_TASK_SUSPENDED));
    OsTaskReady(id, false);
    RunUntilIdle();
    EXPECT_EQ(Log(), (std::vector<std::string>{"before", "after"}));
}

// Logs OsTaskDelete's result for the task whose id arrives as the argument; 0 means it was
// deleted.
void DeleteOther(DWORD dwVictim)
{
    KernelLog().push_back(std::to_string(OsTaskDelete(static_cast<OSTASKID>(dwVictim))));
}

// Deleting the running task does not come back to it, so the test expects "never" to be absent
// from the log.
void DeleteSelf(DWORD)
{
    KernelLog().push_back("self");
    OsTaskDelete(OsTaskGetTID());
    KernelLog().push_back("never");
}

// killer (6) runs first and deletes victim before it can run, logging 0; selfdel (4) logs self;
// victim (2) never runs.
TEST_F(TaskTest, DeleteTakesTheTaskOutOfItsQueue)
{
    const OSTASKID victim = Start("victim", 2, LogName);
    Start("killer", 6, DeleteOther, static_cast<DWORD>(victim));
    Start("selfdel", 4, DeleteSelf);
    RunUntilIdle();
    EXPECT_EQ(Log(), (std::vector<std::string>{"0", "self"}));
    EXPECT_EQ(OsTcbTable[victim].tcbState, static_cast<DWORD>(OS_TASK_FREE));
    // A freed entry keeps its own index as its id, which is why the next create gets it back.
    EXPECT_EQ(OsTcbTable[victim].tcbTaskID, victim);
    EXPECT_EQ(OsTaskGetByName("selfdel"), -1);
    EXPECT_EQ(OsTaskDelete(victim), OS_ERR_FAIL); // gone already
    // The slots are free again.
    EXPECT_EQ(OsTaskCreate("again", 1, nullptr, 16384, Nothing, 0), victim);
}

void RecordTid(DWORD)
{
    KernelLog().push_back(std::to_string(OsTaskGetTID()));
}

// Outside any task the running id is OS_RM_TASK_ID, the ReqMgr block; inside y it is y's index,
// and after the run it is ReqMgr again.
TEST_F(TaskTest, RunningTaskIdAndReqMgr)
{
    EXPECT_EQ(OsTaskGetTID(), OS_RM_TASK_ID);
    EXPECT_STREQ(OsRmTcb.tcbName, "ReqMgr");
    Start("x", 1, Nothing);
    const OSTASKID id = Start("y", 1, RecordTid);
    RunUntilIdle();
    EXPECT_EQ(Log(), (std::vector<std::string>{std::to_string(id)}));
    EXPECT_EQ(OsTaskGetTID(), OS_RM_TASK_ID);
}

// Called inside a task, OsTaskDebug prints an abort line on stderr and suspends the task, so the
// lines after it do not run.
void Abort(DWORD)
{
    KernelLog().push_back("aborting");
    OsTaskDebug();
    KernelLog().push_back("never");
}

TEST_F(TaskTest, AbortedTaskStaysSuspended)
{
    const OSTASKID id = Start("abort", 3, Abort);
    ::testing::internal::CaptureStderr();
    RunUntilIdle();
    // Under the address sanitizer its one warning about switched stacks may come first, on the first switch.
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The expected line names the task as id:name in brackets.
    const std::string line = "OsTask aborted [" + std::to_string(id) + ":abort]\n";
    // Passes on exactly that line, or on sanitizer output that contains the ASan warning and ends
    // with the line.
    EXPECT_TRUE(err == line || (err.ends_with("\n" + line) && err.find("WARNING: ASan") != std::string::npos)) << err;
    EXPECT_EQ(OsTcbTable[id].tcbState, static_cast<DWORD>(OS_TASK_SUSPENDED));
    OsTaskReady(id, false); // made ready, it suspends itself again
    RunUntilIdle();
    EXPECT_EQ(OsTcbTable[id].tcbState, static_cast<DWORD>(OS_TASK_SUSPENDED));
    EXPECT_EQ(Log(), (std::vector<std::string>{"aborting"}));
}

// Outside a task the running block is ReqMgr with id 256, so the panic message names 256:ReqMgr;
// the panic ends the process, hence a death test.
TEST(TaskDeath, PanicEndsTheProcessWithAMessage)
{
    EXPECT_DEATH(OsTaskPanic(), "OsTask panic \\[256:ReqMgr\\]");
}

// The same abort call that only suspends a task ends the process when no task is running.
TEST(TaskDeath, AbortOutsideATaskEndsTheProcess)
{
    EXPECT_DEATH(OsTaskDebug(), "OsTask aborted \\[256:ReqMgr\\]");
}

} // namespace
