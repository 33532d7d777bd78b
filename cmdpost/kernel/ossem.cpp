// Named counting semaphores of the task kernel.
#include "kernel/osinternal.h"
#include "kernel/ossem.h"

#include <climits>
#include <cstring>

namespace {

constexpr OSSEMAPHORE FreeSlot()
{
    OSSEMAPHORE s{};
    s.semName[0] = static_cast<char>(OS_SEM_FREE);
    return s;
}

constexpr std::array<OSSEMAPHORE, OS_MAX_SEMAPHORES> FreeSlots()
{
    std::array<OSSEMAPHORE, OS_MAX_SEMAPHORES> slots{};
    for (OSSEMAPHORE &s : slots)
        s = FreeSlot();
    return slots;
}

} // namespace

// Free before anything starts the kernel, so that a signal on a semaphore nobody made finds no slot; laid out when
// the program is built rather than at every start.
constinit std::array<OSSEMAPHORE, OS_MAX_SEMAPHORES> OsSemTable = FreeSlots();

namespace {

bool IsFree(const OSSEMAPHORE &s)
{
    return static_cast<unsigned char>(s.semName[0]) == OS_SEM_FREE;
}

OSSEMAPHORE *Slot(OSSEMID id)
{
    if (id < 0 || id >= OS_MAX_SEMAPHORES || IsFree(OsSemTable[id]))
        return nullptr;
    return &OsSemTable[id];
}

} // namespace

void OsSemInitialize(void)
{
    OsSemTable = FreeSlots();
}

OSSEMID OsSemCreate(const char *pcName, SDWORD iCount)
{
    if (pcName == nullptr)
        return OS_ERR_FAIL;
    OsIntLock lock;
    OSSEMID free = OS_ERR_FAIL;
    for (int i = 0; i < OS_MAX_SEMAPHORES; ++i) {
        if (IsFree(OsSemTable[i])) {
            if (free < 0)
                free = i;
        } else if (std::strncmp(OsSemTable[i].semName, pcName, OS_TASK_NAME_LEN) == 0) {
            return OS_ERR_NAME_IN_USE;
        }
    }
    if (free < 0)
        return OS_ERR_FAIL;
    OSSEMAPHORE &s = OsSemTable[free];
    s = OSSEMAPHORE{};
    std::strncpy(s.semName, pcName, OS_TASK_NAME_LEN);
    if (s.semName[0] == static_cast<char>(OS_SEM_FREE) || s.semName[0] == '\0')
        s.semName[0] = '?'; // a name that reads as free would lose the slot
    s.semCount = iCount;
    return free;
}

int OsSemDestroy(OSSEMID id)
{
    OsIntLock lock;
    OSSEMAPHORE *s = Slot(id);
    if (s == nullptr)
        return OS_ERR_BAD_INDEX;
    if (s->semWait.tqHead != nullptr)
        return OS_ERR_WAITERS;
    s->semName[0] = static_cast<char>(OS_SEM_FREE);
    return OS_OK;
}

OSSEMID OsSemGetByName(const char *pcName)
{
    if (pcName == nullptr)
        return -1;
    OsIntLock lock;
    for (int i = 0; i < OS_MAX_SEMAPHORES; ++i)
        if (!IsFree(OsSemTable[i]) && std::strncmp(OsSemTable[i].semName, pcName, OS_TASK_NAME_LEN) == 0)
            return i;
    return -1;
}

int OsSemSignalI(OSSEMID id)
{
    OSSEMAPHORE *s = Slot(id);
    if (s == nullptr)
        return OS_ERR_BAD_INDEX;
    if (s->semCount == INT32_MAX)
        --s->semCount; // the count saturates
    const SDWORD was = s->semCount++;
    if (was < 0 && s->semWait.tqHead != nullptr) {
        POSTCB t = s->semWait.tqHead;
        OsQRemove(&s->semWait, t);
        OsWakeI(t);
    }
    return OS_OK;
}

int OsSemSignal(OSSEMID id)
{
    OsIntLock lock;
    return OsSemSignalI(id);
}

int OsSemSignalTR(OSSEMID id)
{
    return OsSemSignal(id);
}

int OsSemWait(OSSEMID id, int iTimeout)
{
    POSTCB t;
    {
        OsIntLock lock;
        OSSEMAPHORE *s = Slot(id);
        if (s == nullptr)
            return OS_ERR_BAD_INDEX;
        t = OsRunningTask();
        if (t != nullptr)
            t->tcbStatus &= ~static_cast<DWORD>(OS_STATUS_TIMEOUT);
        if (--s->semCount >= 0)
            return OS_OK;
        // Only a task can wait: outside one, a wait that would block answers at once.
        if (iTimeout < 0 || t == nullptr) {
            ++s->semCount;
            return OS_ERR_FAIL;
        }
        OsQueueWaiterI(t, &s->semWait, iTimeout, OS_TASK_SEM_WAIT, id);
    }
    OsTaskReschedule();
    if ((t->tcbStatus & OS_STATUS_TIMEOUT) == 0)
        return OS_OK;
    // The tick that timed the wait out gave the count back already, so a task deleted before it runs again leaves
    // the count right.
    OsIntLock lock;
    t->tcbSem = -1;
    return OS_ERR_TIMEOUT;
}

void OsSemDropWaiter(POSTCB pTcb, bool bRestoreCount)
{
    if (pTcb->tcbState != OS_TASK_SEM_WAIT)
        return;
    OSSEMAPHORE *s = Slot(pTcb->tcbSem);
    if (s != nullptr && OsQRemove(&s->semWait, pTcb) && bRestoreCount)
        ++s->semCount; // the task no longer waits
}
