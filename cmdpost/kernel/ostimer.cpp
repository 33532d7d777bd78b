// Timeouts of the task kernel: a delta-ordered timer queue (only its head is counted down), the tick step, and the
// timed wait.
#include "kernel/osinternal.h"
#include "kernel/ossem.h"

#include <ctime>

#include <cerrno>

// Linked through tcbTimerNext, not tcbNext, so a task can be in a wait queue and here at once.
// Each tcbTimeout is a delta from the entry before it.
OSTCBQ osqTimerQ;

void OsTimerQClear(void)
{
    OsIntLock lock;
    osqTimerQ = OSTCBQ{};
}

// The caller holds the lock. The state becomes UNREADY first because OsTaskReadyI refuses a task
// still marked as waiting.
void OsWakeI(POSTCB pTcb)
{
    OsTimerQRemove(pTcb, &osqTimerQ);
    pTcb->tcbSem = -1;
    pTcb->tcbState = OS_TASK_UNREADY;
    OsTaskReadyI(pTcb->tcbTaskID);
}

void OsQueueWaiterI(POSTCB t, POSTCBQ pQ, int iTimeout, DWORD dwState, int iIndex)
{
    OsQInsertByPriority(pQ, t);
    // The timeout is set for the running task, so t must be that task for the wait to be timed; a
    // timeout of 0 or less sets none.
    if (iTimeout > 0)
        OsTimerSetTimeoutI(static_cast<DWORD>(iTimeout));
    t->tcbState = dwState;
    t->tcbSem = iIndex;
}

void OsTimerSetTimeoutI(DWORD dwTicks)
{
    POSTCB t = OsRunningTask();
    if (t == nullptr)
        return;
    // Clears any timeout left by an earlier wait, so the flag reports only this one.
    t->tcbStatus &= ~static_cast<DWORD>(OS_STATUS_TIMEOUT);
    OsTimerQRemove(t, &osqTimerQ);
    // A delta of 0 at the head would be counted below zero by the next tick: the shortest wait is one tick.
    DWORD dwLeft = dwTicks == 0 ? 1 : dwTicks;
    POSTCB prev = nullptr;
    POSTCB cur = osqTimerQ.tqHead;
    // Walks past every deadline at or before the new one. With deltas [2,3] (deadlines 2 and 5)
    // and 4 ticks, 4-2 leaves 2, which is below 3, so the new entry gets 2, the next becomes
    // 3-2=1, and the queue is [2,2,1].
    while (cur != nullptr && dwLeft >= cur->tcbTimeout) {
        dwLeft -= cur->tcbTimeout;
        prev = cur;
        cur = cur->tcbTimerNext;
    }
    t->tcbTimeout = dwLeft;
    t->tcbTimerNext = cur;
    if (prev != nullptr)
        prev->tcbTimerNext = t;
    else
        osqTimerQ.tqHead = t;
    if (cur != nullptr)
        cur->tcbTimeout -= dwLeft;
    else
        osqTimerQ.tqTail = t;
}

POSTCB OsTimerQRemove(POSTCB pTcb, POSTCBQ pQ)
{
    if (pTcb == nullptr || pQ == nullptr)
        return nullptr;
    POSTCB prev = nullptr;
    for (POSTCB cur = pQ->tqHead; cur != nullptr; prev = cur, cur = cur->tcbTimerNext) {
        if (cur != pTcb)
            continue;
        POSTCB next = cur->tcbTimerNext;
        // Its delta passes to the next entry, so later deadlines stay where they were.
        if (next != nullptr)
            next->tcbTimeout += cur->tcbTimeout;
        if (prev != nullptr)
            prev->tcbTimerNext = next;
        else
            pQ->tqHead = next;
        if (pQ->tqTail == cur)
            pQ->tqTail = prev;
        cur->tcbTimerNext = nullptr;
        cur->tcbTimeout = 0;
        return cur;
    }
    return nullptr;
}

POSTCB OsTimerCancel(OSTASKID id)
{
    if (!OsIsGoodTaskID(id))
        return nullptr;
    OsIntLock lock;
    return OsTimerQRemove(&OsTcbTable[id], &osqTimerQ);
}

void OsTimerTick(void)
{
    OsIntLock lock;
    POSTCB head = osqTimerQ.tqHead;
    if (head == nullptr)
        return;
    // Only the head counts down; the others wait behind it by their deltas.
    if (head->tcbTimeout > 0)
        --head->tcbTimeout;
    // Every entry now at zero expires on this one tick, since equal deadlines follow with a delta
    // of 0.
    while ((head = osqTimerQ.tqHead) != nullptr && head->tcbTimeout == 0) {
        OsTimerQRemove(head, &osqTimerQ);
        if (head->tcbState == OS_TASK_SEM_WAIT)
            OsSemDropWaiter(head, true); // the count no longer holds this waiter
        else if (head->tcbState == OS_TASK_EVENT_WAIT)
            OsEventDropWaiter(head);
        head->tcbStatus |= OS_STATUS_TIMEOUT;
        // A task that is already ready or running keeps its state; any other becomes UNREADY so
        // that OsTaskReadyI accepts it.
        if (head->tcbState != OS_TASK_READY && head->tcbState != OS_TASK_RUNNING)
            head->tcbState = OS_TASK_UNREADY;
        OsTaskReadyI(head->tcbTaskID);
    }
}

void OsTimerWait(DWORD dwTime)
{
    POSTCB t = OsRunningTask();
    if (t == nullptr) {
        // Outside a task, dwTime is in microseconds: 2500000 gives 2 s and 500000000 ns.
        timespec ts{static_cast<time_t>(dwTime / 1000000), static_cast<long>(dwTime % 1000000) * 1000};
        // An interrupted sleep goes on for the time that remains.
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
        return;
    }
    {
        OsIntLock lock;
        // Inside a task, dwTime is in ticks. The timer is set and the task suspended under one
        // lock, so a tick cannot find the task timed but not yet suspended.
        OsTimerSetTimeoutI(dwTime);
        if (OsTaskSuspendI(t->tcbTaskID) < 0)
            OsFatal("ERROR: There was a problem suspending task %.*s!", OS_TASK_NAME_LEN, t->tcbName);
    }
    // Control returns here once the tick readies the task and ReqMgr schedules it again.
    OsTaskReschedule();
}
