// The calls live cmdpost makes while the kernel was never started: the console clean-up deletes a reader task and
// signals and destroys its semaphore by ids that were never made, the shell-out helpers wait, and the identify
// code looks tasks up by name. Each answers its bad-id result and harms nothing. This file runs in its own
// process: nothing in it starts the kernel.
#include "kernel/ossem.h"
#include "kernel/ostask.h"
#include "kernel/timer.h"
#include "kernel/tsafe.h"

#include <gtest/gtest.h>

namespace {

TEST(Unstarted, TaskCallsAnswerBadIds)
{
    ASSERT_FALSE(OsIsRunning());
    EXPECT_EQ(OsTaskGetByName("ReptErr"), -1);
    const OSTASKID ids[] = {-1, -256, 0, 255, 256, 1000};
    for (OSTASKID id : ids) {
        EXPECT_EQ(OsTaskDelete(id), OS_ERR_FAIL) << id;
        EXPECT_EQ(OsIsGoodTaskID(id), 0) << id;
        EXPECT_EQ(OsTaskReady(id, true), OS_ERR_BAD_ID) << id;
        EXPECT_EQ(OsTaskUnReady(id), OS_ERR_BAD_ID) << id;
        EXPECT_EQ(OsTaskSuspendI(id), OS_ERR_BAD_ID) << id;
        EXPECT_EQ(OsTimerCancel(id), nullptr) << id;
    }
    EXPECT_EQ(OsTaskDelete(OsTaskGetByName("TTYRdr")), OS_ERR_FAIL);
    EXPECT_EQ(OsTaskGetTID(), OS_RM_TASK_ID);
    EXPECT_EQ(OsTcbTable[5].tcbTaskID, 5); // the table is laid out before any start
    EXPECT_EQ(OsTcbTable[5].tcbSem, -1);
    OsTaskSchedule();
    OsTaskReschedule();
    OsTimerTick();
}

TEST(Unstarted, SemaphoreAndEventCallsAnswerBadIndexes)
{
    const int ids[] = {-1, 0, 511, 512};
    for (int id : ids) {
        EXPECT_EQ(OsSemSignal(id), OS_ERR_BAD_INDEX) << id;
        EXPECT_EQ(OsSemSignalTR(id), OS_ERR_BAD_INDEX) << id;
        EXPECT_EQ(OsSemDestroy(id), OS_ERR_BAD_INDEX) << id;
        EXPECT_EQ(OsSemWait(id, 0), OS_ERR_BAD_INDEX) << id;
        EXPECT_EQ(OsEventSignal(id), OS_ERR_BAD_INDEX) << id;
        EXPECT_EQ(OsEventDestroy(id), OS_ERR_BAD_INDEX) << id;
    }
    EXPECT_EQ(OsSemGetByName(""), -1);
}

TEST(Unstarted, InterruptLockDoesNothing)
{
    UlosDisableInterrupts();
    DisableInterrupts();
    OsInterruptDisable(OsTcbRunning);
    OsInterruptEnable(OsTcbRunning);
    EnableInterrupts();
    UlosEnableInterrupts();
    UlosEnableInterrupts(); // one release too many harms nothing either
}

TEST(Unstarted, TimedWaitSleeps)
{
    OsTimerWait(10);
    OsTimerWait(0);
    EXPECT_EQ(osqTimerQ.tqHead, nullptr);
    ASSERT_FALSE(OsIsRunning());
}

TEST(Unstarted, TimerObjectTicksAnEmptyQueue)
{
    PTIMER p = TimerNew();
    ASSERT_NE(p, nullptr);
    p->TimerTick(p);
    TimerDelete(p);
    OsSetTSafe(nullptr);
    OsRunTSafeActions(0);
}

} // namespace
