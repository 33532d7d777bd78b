/*
 * The task kernel's waiting primitives: named counting semaphores, one-shot events, and timeouts kept in a
 * delta-ordered timer queue that the tick timer advances. Waits block only inside a task; elsewhere a wait that
 * would block answers at once.
 */
#ifndef CMDPOST_KERNEL_OSSEM_H
#define CMDPOST_KERNEL_OSSEM_H

#include "kernel/ostask.h"

#define OS_MAX_SEMAPHORES 512
#define OS_MAX_EVENTS 1024
#define OS_SEM_FREE 0xFF /* first byte of the name of a free semaphore */

typedef struct ossemaphore {
    char semName[OS_TASK_NAME_LEN + 1];
    SDWORD semCount; /* negative: the number of waiters */
    OSTCBQ semWait;  /* by priority, first come among equals */
} OSSEMAPHORE;

typedef struct osevent {
    BOOL32 bInUse;
    BOOL32 bReady;
    OSTCBQ tcbWait;
} OSEVENT;

/* Every slot free (first name byte OS_SEM_FREE) as the program is built. */
extern std::array<OSSEMAPHORE, OS_MAX_SEMAPHORES> OsSemTable;
extern OSEVENT OsEventTable[OS_MAX_EVENTS];
/* Tasks with a timeout, linked through tcbTimerNext; each tcbTimeout counts after the task before it. */
extern OSTCBQ osqTimerQ;

void OsSemInitialize(void);
/* Index; OS_ERR_NAME_IN_USE; OS_ERR_FAIL when the table is full. */
OSSEMID OsSemCreate(const char *pcName, SDWORD iCount);
/* 0; OS_ERR_BAD_INDEX; OS_ERR_WAITERS. */
int OsSemDestroy(OSSEMID id);
OSSEMID OsSemGetByName(const char *pcName);
/* 0; OS_ERR_BAD_INDEX. The I variant runs under the caller's interrupt lock. */
int OsSemSignal(OSSEMID id);
int OsSemSignalTR(OSSEMID id);
int OsSemSignalI(OSSEMID id);
/* iTimeout in ticks: 0 waits for ever, a negative one not at all. 0; OS_ERR_FAIL (would block);
 * OS_ERR_BAD_INDEX; OS_ERR_TIMEOUT. */
int OsSemWait(OSSEMID id, int iTimeout);

void OsEventInitialize(void);
/* Index, or OS_ERR_FAIL when all are used. */
OSEVENTID OsEventCreate(void);
/* 0; OS_ERR_BAD_INDEX; OS_ERR_WAITERS. */
int OsEventDestroy(OSEVENTID id);
/* iTimeout in ticks, 0 (or negative) for ever. 0; OS_ERR_TIMEOUT; OS_ERR_BAD_INDEX; OS_ERR_FAIL outside a task
 * when the event is not ready. */
int OsEventWait(OSEVENTID id, int iTimeout);
/* Wakes every waiter; with none, the event stays ready for the next wait. 0; OS_ERR_BAD_INDEX. */
int OsEventSignal(OSEVENTID id);
int OsEventSignalI(OSEVENTID id);

/* Queues the running task for dwTicks ticks (at least one); the caller holds the interrupt lock. */
void OsTimerSetTimeoutI(DWORD dwTicks);
/* Takes the task out of the timer queue, the next entry absorbing its delta: the task, or NULL if not queued. */
POSTCB OsTimerQRemove(POSTCB pTcb, POSTCBQ pQ);
/* OsTimerQRemove under the lock, by task id. */
POSTCB OsTimerCancel(OSTASKID id);
/* One tick: counts the head down and makes every task whose time ran out ready, its timeout bit set. */
void OsTimerTick(void);
/* Empties the timer queue. */
void OsTimerQClear(void);
/* Inside a task: suspends it for dwTime ticks. Anywhere else: sleeps dwTime microseconds. */
void OsTimerWait(DWORD dwTime);

#endif
