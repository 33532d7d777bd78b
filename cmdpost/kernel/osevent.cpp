// One-shot events of the task kernel: a signal wakes every waiter, or stays for the next wait when none waits.
#include "kernel/osinternal.h"
#include "kernel/ossem.h"

// An event's id is its index here; a slot is free while bInUse is zero.
OSEVENT OsEventTable[OS_MAX_EVENTS];

namespace {

OSEVENT *Slot(OSEVENTID id)
{
    // Rejects ids that are out of range and ids whose slot has been destroyed, so calls with them
    // return OS_ERR_BAD_INDEX.
    if (id < 0 || id >= OS_MAX_EVENTS || !OsEventTable[id].bInUse)
        return nullptr;
    return &OsEventTable[id];
}

} // namespace

void OsEventInitialize(void)
{
    for (OSEVENT &e : OsEventTable)
        e = OSEVENT{};
}

OSEVENTID OsEventCreate(void)
{
    OsIntLock lock;
    for (int i = 0; i < OS_MAX_EVENTS; ++i) {
        if (!OsEventTable[i].bInUse) {
            // The reset drops any bReady and wait queue left by the slot's previous use.
            OsEventTable[i] = OSEVENT{};
            OsEventTable[i].bInUse = 1;
            return i;
        }
    }
    return OS_ERR_FAIL;
}

int OsEventDestroy(OSEVENTID id)
{
    OsIntLock lock;
    OSEVENT *e = Slot(id);
    if (e == nullptr)
        return OS_ERR_BAD_INDEX;
    if (e->tcbWait.tqHead != nullptr)
        return OS_ERR_WAITERS;
    e->bInUse = 0;
    return OS_OK;
}

int OsEventWait(OSEVENTID id, int iTimeout)
{
    POSTCB t;
    {
        OsIntLock lock;
        OSEVENT *e = Slot(id);
        if (e == nullptr)
            return OS_ERR_BAD_INDEX;
        t = OsRunningTask();
        // The timeout bit is cleared up front, so a bit left over from an earlier wait cannot read
        // as a timeout for this one.
        if (t != nullptr)
            t->tcbStatus &= ~static_cast<DWORD>(OS_STATUS_TIMEOUT);
        // A signal that arrived with nobody waiting is consumed by exactly one wait; the next wait
        // blocks.
        if (e->bReady) {
            e->bReady = 0;
            return OS_OK;
        }
        if (t == nullptr)
            return OS_ERR_FAIL;
        OsQueueWaiterI(t, &e->tcbWait, iTimeout, OS_TASK_EVENT_WAIT, id);
    }
    // The lock's scope ends before the reschedule, so the wait releases the lock first.
    OsTaskReschedule();
    if ((t->tcbStatus & OS_STATUS_TIMEOUT) == 0)
        return OS_OK;
    // Resets the waited index so that OsEventDropWaiter's Slot lookup no longer finds this event.
    t->tcbSem = -1;
    return OS_ERR_TIMEOUT;
}

int OsEventSignalI(OSEVENTID id)
{
    OSEVENT *e = Slot(id);
    if (e == nullptr)
        return OS_ERR_BAD_INDEX;
    e->bReady = 1;
    while (POSTCB t = e->tcbWait.tqHead) {
        OsQRemove(&e->tcbWait, t);
        // With waiters present bReady ends at 0; with none the loop does not run and the event
        // stays ready.
        e->bReady = 0; // each waiter consumes the signal
        OsWakeI(t);
    }
    return OS_OK;
}

int OsEventSignal(OSEVENTID id)
{
    OsIntLock lock;
    return OsEventSignalI(id);
}

void OsEventDropWaiter(POSTCB pTcb)
{
    if (pTcb->tcbState != OS_TASK_EVENT_WAIT)
        return;
    // Reads the event index from tcbSem, where the wait recorded it.
    if (OSEVENT *e = Slot(pTcb->tcbSem))
        OsQRemove(&e->tcbWait, pTcb);
}
