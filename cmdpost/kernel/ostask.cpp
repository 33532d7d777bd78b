// Task control blocks, the ready queues with their bitmap, and the scheduler ReqMgr.
#include "kernel/osinternal.h"
#include "kernel/ossem.h"

#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <cstring>

namespace {

// A free block as the start leaves it.
constexpr OSTCB FreeBlock(OSTASKID id)
{
    // tcbSem -1 means no semaphore or event is waited on. Every other field is zero, so the state
    // is OS_TASK_FREE.
    OSTCB t{};
    t.tcbSem = -1;
    t.tcbTaskID = id;
    return t;
}

constexpr std::array<OSTCB, OS_MAX_TASKS> FreeBlocks()
{
    std::array<OSTCB, OS_MAX_TASKS> blocks{};
    for (int i = 0; i < OS_MAX_TASKS; ++i)
        blocks[i] = FreeBlock(i);
    return blocks;
}

// ReqMgr's block, its stack size apart (the main thread's, known at run time).
constexpr OSTCB ReqMgrBlock()
{
    // Id 256 lies outside the table's 0 to 255, so Block never returns ReqMgr's block.
    OSTCB t = FreeBlock(OS_RM_TASK_ID);
    const char acName[] = "ReqMgr";
    // Copies the terminating zero too: seven bytes into the eight of tcbName.
    for (size_t i = 0; i < sizeof acName; ++i)
        t.tcbName[i] = acName[i];
    // Running, since ReqMgr is the current context whenever no task has control.
    t.tcbState = OS_TASK_RUNNING;
    return t;
}

} // namespace

// Laid out when the program is built rather than filled at every start: most runs never use the kernel.
constinit std::array<OSTCB, OS_MAX_TASKS> OsTcbTable = FreeBlocks();
constinit OSTCB OsRmTcb = ReqMgrBlock();
// Starts at ReqMgr, so OsTaskGetTID gives 256 before any task runs.
POSTCB OsTcbRunning = &OsRmTcb;
// One FIFO queue per priority, linked through tcbNext.
OSTCBQ OsTcbReadyQ[OS_NUM_PRIORITIES];
// Bit p is set whenever queue p holds a task. OsTaskSchedule clears a set bit when it finds its
// queue empty.
BYTE OsReadyQMap;

namespace {

// A task deleting itself cannot free the stack it runs on: it leaves its coroutine here for the destructor.
constexpr unsigned kDestructorStack = 8192;
// Made once and kept when the tables are set up again. g_toFree is the coroutine it frees on its
// next entry.
cothread_t g_destructor = nullptr;
cothread_t g_toFree = nullptr;

// Atomic because other threads ask OsIsRunning. g_kernelThread is written before the store, so a
// thread that reads true compares against the right thread.
std::atomic<bool> g_started{false};
pthread_t g_kernelThread;

void ClearBlocks()
{
    for (int i = 0; i < OS_MAX_TASKS; ++i) {
        OSTCB &t = OsTcbTable[i];
        // Frees the coroutines of tasks left over from an earlier start of the tables.
        if (t.tcbCOThreadID != nullptr)
            co_delete(t.tcbCOThreadID);
        t = FreeBlock(i);
    }
    for (OSTCBQ &q : OsTcbReadyQ)
        q = OSTCBQ{};
    OsReadyQMap = 0;
}

// The main thread's stack size, 0 when unlimited or unknown.
DWORD MainStackSize()
{
    rlimit rl{};
    // Uses the soft limit, truncated to DWORD. RLIM_INFINITY or a failing query gives 0.
    if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
        return static_cast<DWORD>(rl.rlim_cur);
    return 0;
}

void FillReqMgr()
{
    OsRmTcb = ReqMgrBlock();
    OsRmTcb.tcbStackSize = MainStackSize();
    // Scheduling restarts from ReqMgr, whatever was running before.
    OsTcbRunning = &OsRmTcb;
}

// ReqMgr's block is complete from the program's start, before anything starts the kernel.
const bool g_rmStackKnown = (OsRmTcb.tcbStackSize = MainStackSize(), true);

// The used block of an id, or NULL.
POSTCB Block(OSTASKID id)
{
    // ReqMgr's id 256 and negative ids fail the range test; free blocks count as no task.
    if (id < 0 || id >= OS_MAX_TASKS || OsTcbTable[id].tcbState == OS_TASK_FREE)
        return nullptr;
    return &OsTcbTable[id];
}

void LeaveReadyQueue(POSTCB t)
{
    // The task must be in the queue of its own priority. The bit is cleared only when that queue
    // becomes empty.
    OSTCBQ &q = OsTcbReadyQ[t->tcbPriority];
    OsQRemove(&q, t);
    if (q.tqHead == nullptr)
        OsReadyQMap &= static_cast<BYTE>(~(1u << t->tcbPriority));
}

bool SameName(const char *pcA, const char *pcB)
{
    // Only the first seven characters count, as many as tcbName keeps, so "abcdefgX" and
    // "abcdefgY" are the same name.
    return std::strncmp(pcA, pcB, OS_TASK_NAME_LEN) == 0;
}

[[noreturn]] void DestructorMain()
{
    // Each entry runs on the destructor's own stack, so it can free the deleted task's stack.
    // After switching to ReqMgr it resumes at the end of the loop for the next deletion.
    for (;;) {
        co_delete(g_toFree);
        g_toFree = nullptr;
        OsTcbRunning = &OsRmTcb;
        UlosEnableInterrupts(); // taken by the task's OsTaskDelete
        co_switch(OsRmTcb.tcbCOThreadID);
    }
}

[[noreturn]] void TaskEntry()
{
    // OsTaskSchedule set OsTcbRunning to this block just before switching here.
    POSTCB t = OsTcbRunning;
    t->tcbStartFunc(t->dwInitArg);
    // A task whose function returns has ended.
    OsTaskDelete(t->tcbTaskID);
    // Reached only if OsTaskDelete returned instead of switching to the destructor.
    OsFatal("ERROR: task %.*s outlived its deletion", OS_TASK_NAME_LEN, t->tcbName);
}

} // namespace

void OsQAppend(POSTCBQ pQ, POSTCB pTcb)
{
    // Constant time: the new block becomes the tail, so tasks of one priority run in arrival
    // order.
    pTcb->tcbNext = nullptr;
    if (pQ->tqTail != nullptr)
        pQ->tqTail->tcbNext = pTcb;
    else
        pQ->tqHead = pTcb;
    pQ->tqTail = pTcb;
}

void OsQInsertByPriority(POSTCBQ pQ, POSTCB pTcb)
{
    POSTCB prev = nullptr;
    POSTCB cur = pQ->tqHead;
    // Skips every entry whose priority is at least as high. With priorities [6,2,2], a new 2 goes
    // last and a new 6 goes after the 6: higher priority first, then arrival.
    while (cur != nullptr && cur->tcbPriority >= pTcb->tcbPriority) {
        prev = cur;
        cur = cur->tcbNext;
    }
    pTcb->tcbNext = cur;
    if (prev != nullptr)
        prev->tcbNext = pTcb;
    else
        pQ->tqHead = pTcb;
    // True when inserting at the end, including into an empty queue, where head and tail both
    // become this block.
    if (cur == nullptr)
        pQ->tqTail = pTcb;
}

bool OsQRemove(POSTCBQ pQ, POSTCB pTcb)
{
    POSTCB prev = nullptr;
    // Linear search; a block that is not in the queue gives false and changes nothing.
    for (POSTCB cur = pQ->tqHead; cur != nullptr; prev = cur, cur = cur->tcbNext) {
        if (cur != pTcb)
            continue;
        if (prev != nullptr)
            prev->tcbNext = cur->tcbNext;
        else
            pQ->tqHead = cur->tcbNext;
        if (pQ->tqTail == cur)
            pQ->tqTail = prev;
        cur->tcbNext = nullptr;
        return true;
    }
    return false;
}

bool OsIsRunning(void)
{
    return g_started.load();
}

bool OsOnKernelThread(void)
{
    // The kernel thread is the one that called OsMarkStarted, which is the thread that ran
    // OsTaskInitializeTables.
    return OsIsRunning() && pthread_equal(pthread_self(), g_kernelThread) != 0;
}

void OsMarkStarted(void)
{
    g_kernelThread = pthread_self();
    g_started.store(true);
}

POSTCB OsRunningTask(void)
{
    // NULL off the kernel thread and while ReqMgr itself runs, so callers can tell task context
    // from scheduler context.
    if (!OsOnKernelThread() || OsTcbRunning == &OsRmTcb)
        return nullptr;
    return OsTcbRunning;
}

void OsTaskInitializeTables(void)
{
    UlosSetupInterruptMutex();
    OsIntLock lock;
    (void)g_rmStackKnown;
    FillReqMgr();
    // ReqMgr is whatever context calls this: switching to its coroutine resumes the caller's code
    // after its co_switch.
    OsRmTcb.tcbCOThreadID = co_active();
    if (g_destructor == nullptr)
        g_destructor = co_create(kDestructorStack, DestructorMain);
    if (g_destructor == nullptr)
        OsFatal("ERROR: Could not create the task destructor");
    // Done with the lock held, and before timers, semaphores and events are reset.
    ClearBlocks();
    OsTimerQClear();
    OsSemInitialize();
    OsEventInitialize();
    // Last, so OsIsRunning is true only once the tables are ready.
    OsMarkStarted();
}

OSTASKID OsTaskCreate(const char *pcName, DWORD dwPriority, void *pvStackBase, DWORD dwStackSize, OSTASKFUNC pfnStart,
                      DWORD dwInitArg)
{
    // Priorities run from 0 to 7.
    if (dwPriority >= OS_NUM_PRIORITIES || pcName == nullptr || pfnStart == nullptr)
        return OS_ERR_FAIL;
    OsIntLock lock;
    POSTCB t = nullptr;
    // One pass takes the first free block but goes on to the end, so a used block with the same
    // name anywhere in the table refuses the create.
    for (OSTCB &b : OsTcbTable) {
        if (b.tcbState == OS_TASK_FREE) {
            if (t == nullptr)
                t = &b;
        } else if (SameName(b.tcbName, pcName)) {
            return OS_ERR_NAME_IN_USE;
        }
    }
    if (t == nullptr)
        return OS_ERR_FAIL;
    // Made before the block is touched, so a failure leaves the block free. Only the size goes to
    // co_create; the stack base is just recorded in the block.
    cothread_t co = co_create(dwStackSize, TaskEntry);
    if (co == nullptr)
        return OS_ERR_FAIL;
    const OSTASKID id = t->tcbTaskID;
    *t = OSTCB{};
    t->tcbTaskID = id;
    t->tcbCOThreadID = co;
    std::strncpy(t->tcbName, pcName, OS_TASK_NAME_LEN);
    // Stays unready until OsTaskReady queues it. Its first run enters TaskEntry, which calls
    // pfnStart with dwInitArg.
    t->tcbState = OS_TASK_UNREADY;
    t->tcbSem = -1;
    t->tcbPriority = dwPriority;
    t->tcbStackBase = pvStackBase;
    t->tcbStackSize = dwStackSize;
    t->tcbStartFunc = pfnStart;
    t->dwInitArg = dwInitArg;
    return id;
}

int OsTaskDelete(OSTASKID id)
{
    // Uses the raw lock rather than OsIntLock: when a task deletes itself, the destructor
    // coroutine releases the lock, and a guard on the freed stack would never run.
    UlosDisableInterrupts();
    POSTCB t = Block(id);
    if (t == nullptr) {
        UlosEnableInterrupts();
        return OS_ERR_FAIL;
    }
    // The task leaves every queue it may be in (timer, ready, semaphore and event) before the
    // block is reset. With true, OsSemDropWaiter gives back the count the wait held.
    OsTimerQRemove(t, &osqTimerQ);
    if (t->tcbState == OS_TASK_READY)
        LeaveReadyQueue(t);
    OsSemDropWaiter(t, true);
    OsEventDropWaiter(t);
    cothread_t co = t->tcbCOThreadID;
    // Decided before the reset, since OsRunningTask compares against this block.
    const bool bSelf = t == OsRunningTask();
    *t = OSTCB{};
    t->tcbTaskID = id;
    t->tcbSem = -1;
    if (bSelf) {
        // The destructor frees this stack, releases the lock and returns to ReqMgr.
        g_toFree = co;
        // Never returns, because this stack is freed by the destructor.
        co_switch(g_destructor);
    }
    co_delete(co);
    UlosEnableInterrupts();
    return OS_OK;
}

int OsTaskReadyI(OSTASKID id)
{
    // The caller holds the lock.
    POSTCB t = Block(id);
    if (t == nullptr)
        return OS_ERR_BAD_ID;
    // A task in a wait queue is made ready by the signal or timeout that takes it out.
    if (t->tcbState == OS_TASK_SEM_WAIT || t->tcbState == OS_TASK_EVENT_WAIT)
        return OS_ERR_FAIL;
    // The bit is set even for a task that is already ready and so already in that queue.
    OsReadyQMap |= static_cast<BYTE>(1u << t->tcbPriority);
    // A running task is queued too; this is how OsTaskReschedule yields. A task that is already
    // ready is not appended twice.
    if (t->tcbState != OS_TASK_READY) {
        t->tcbState = OS_TASK_READY;
        OsQAppend(&OsTcbReadyQ[t->tcbPriority], t);
    }
    return OS_OK;
}

int OsTaskReady(OSTASKID id, bool bReschedule)
{
    int r;
    {
        OsIntLock lock;
        r = OsTaskReadyI(id);
    }
    // Only a bad id is passed back. A refusal for a waiting task still returns OS_OK and may
    // reschedule.
    if (r == OS_ERR_BAD_ID)
        return r;
    // Runs after the lock is released, since the reschedule switches coroutines.
    if (bReschedule)
        OsTaskReschedule();
    return OS_OK;
}

int OsTaskUnReady(OSTASKID id)
{
    OsIntLock lock;
    POSTCB t = Block(id);
    if (t == nullptr)
        return OS_ERR_BAD_ID;
    // Only a task in a ready queue can be taken out; every other state is refused.
    if (t->tcbState != OS_TASK_READY)
        return OS_ERR_FAIL;
    LeaveReadyQueue(t);
    t->tcbState = OS_TASK_UNREADY;
    return OS_OK;
}

int OsTaskSuspendI(OSTASKID id)
{
    POSTCB t = Block(id);
    if (t == nullptr)
        return OS_ERR_BAD_ID;
    // A running task is in no ready queue, so only a ready one is unlinked. Waiting, unready and
    // suspended tasks fail.
    if (t->tcbState == OS_TASK_READY)
        LeaveReadyQueue(t);
    else if (t->tcbState != OS_TASK_RUNNING)
        return OS_ERR_FAIL;
    t->tcbState = OS_TASK_SUSPENDED;
    // Success gives the priority, 0 to 7, so callers test r < 0 for failure.
    return static_cast<int>(t->tcbPriority);
}

int OsTaskSuspend(OSTASKID id)
{
    int r;
    {
        OsIntLock lock;
        r = OsTaskSuspendI(id);
    }
    if (r < 0)
        OsFatal("ERROR: There was a problem suspending the task. (%d)", r);
    // Only a task that suspended itself gives control away; suspending another task goes on running.
    POSTCB self = OsRunningTask();
    if (self != nullptr && self->tcbTaskID == id)
        OsTaskReschedule();
    return r;
}

OSTASKID OsTaskGetByName(const char *pcName)
{
    if (pcName == nullptr)
        return -1;
    OsIntLock lock;
    // Returns the first used block whose name matches in its first seven characters.
    for (const OSTCB &t : OsTcbTable)
        if (t.tcbState != OS_TASK_FREE && SameName(t.tcbName, pcName))
            return t.tcbTaskID;
    return -1;
}

OSTASKID OsTaskGetTID(void)
{
    // Read without the lock or a thread test. In ReqMgr, and before any task runs, it gives 256.
    return OsTcbRunning->tcbTaskID;
}

int OsIsGoodTaskID(OSTASKID id)
{
    return Block(id) != nullptr ? 1 : 0;
}

void OsTaskSchedule(void)
{
    // Only ReqMgr on the kernel thread schedules. A call from a task, or with nothing ready,
    // returns at once.
    if (OsReadyQMap == 0 || !OsOnKernelThread() || OsTcbRunning != &OsRmTcb)
        return;
    POSTCB t = nullptr;
    {
        OsIntLock lock;
        // Scans from priority 7 down and takes the head of the first non-empty queue. A set bit
        // over an empty queue is cleared and the scan goes on.
        for (int p = OS_NUM_PRIORITIES - 1; p >= 0 && t == nullptr; --p) {
            if ((OsReadyQMap & (1u << p)) == 0)
                continue;
            t = OsTcbReadyQ[p].tqHead;
            if (t != nullptr)
                LeaveReadyQueue(t);
            else
                OsReadyQMap &= static_cast<BYTE>(~(1u << p));
        }
        if (t == nullptr)
            return;
        t->tcbState = OS_TASK_RUNNING;
        OsTcbRunning = t;
    }
    // The lock is released first, so the task does not run holding it. Control comes back when the
    // task yields, waits, suspends itself or is deleted.
    co_switch(t->tcbCOThreadID);
    // Whatever the task did, ReqMgr is the running context again; one call runs one task.
    OsTcbRunning = &OsRmTcb;
}

void OsTaskReschedule(void)
{
    // Outside a task there is no task to give control back.
    POSTCB t = OsRunningTask();
    if (t == nullptr)
        return;
    // A task that gives control back without waiting or being suspended stays ready: it only yields.
    if (t->tcbState == OS_TASK_RUNNING) {
        OsIntLock lock;
        OsTaskReadyI(t->tcbTaskID);
    }
    // When this task is scheduled again, it resumes right after this switch.
    OsTcbRunning = &OsRmTcb;
    co_switch(OsRmTcb.tcbCOThreadID);
}

void OsTaskDebug(void)
{
    const POSTCB t = OsRunningTask();
    // Outside a task nothing can be suspended, so this ends the process.
    if (t == nullptr)
        OsFatal("OsTask aborted [%d:%.*s]", OsTcbRunning->tcbTaskID, OS_TASK_NAME_LEN, OsTcbRunning->tcbName);
    OsLog("OsTask aborted [%d:%.*s]", t->tcbTaskID, OS_TASK_NAME_LEN, t->tcbName);
    // If anything readies the task again, it is suspended again at once.
    for (;;)
        OsTaskSuspend(t->tcbTaskID);
}

void OsTaskPanic(void)
{
    OsFatal("ERROR: OsTask panic [%d:%.*s]", OsTcbRunning->tcbTaskID, OS_TASK_NAME_LEN, OsTcbRunning->tcbName);
}
