// What the kernel's own files share: the lock guard, the queue links, the log and the fatal end.
#ifndef CMDPOST_KERNEL_OSINTERNAL_H
#define CMDPOST_KERNEL_OSINTERNAL_H

#include "kernel/ostask.h"

/* Holds the interrupt lock for one scope. */
class OsIntLock {
public:
    OsIntLock() { UlosDisableInterrupts(); }
    ~OsIntLock() { UlosEnableInterrupts(); }
    OsIntLock(const OsIntLock &) = delete;
    OsIntLock &operator=(const OsIntLock &) = delete;
};

/* Queues linked through tcbNext: FIFO append, insertion by priority (highest first, first come among equals), and
 * removal of one block (false when it was not queued). */
void OsQAppend(POSTCBQ pQ, POSTCB pTcb);
void OsQInsertByPriority(POSTCBQ pQ, POSTCB pTcb);
bool OsQRemove(POSTCBQ pQ, POSTCB pTcb);

/* The running block when it is a task of the table, else NULL (ReqMgr, or no kernel). */
POSTCB OsRunningTask(void);
/* True on the thread that started the kernel. */
bool OsOnKernelThread(void);
/* Marks the kernel started on the calling thread (OsTaskInitializeTables). */
void OsMarkStarted(void);

/* Puts the running task t in the wait queue pQ (by priority), starts its timeout when iTimeout is above 0 and
 * marks it waiting in state dwState on index iIndex; the caller holds the lock and then reschedules. */
void OsQueueWaiterI(POSTCB t, POSTCBQ pQ, int iTimeout, DWORD dwState, int iIndex);
/* Makes a task that has left its wait queue ready: no longer timed, no longer waiting. */
void OsWakeI(POSTCB pTcb);
/* Takes a task out of whatever semaphore or event queue it waits in (OsTaskDelete and the timeout step). */
void OsSemDropWaiter(POSTCB pTcb, bool bRestoreCount);
void OsEventDropWaiter(POSTCB pTcb);
/* Empties the deferred-action table. */
void OsTSafeInitialize(void);

/* Writes a line to cmdpost's debug log at level 0 when the program has one, else to standard error. */
void OsLog(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
/* Ends the process after writing the message to the debug log and to standard error. */
[[noreturn]] void OsFatal(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));

#endif
