/*
 * The cooperative task kernel: tasks are coroutines that all run on the kernel's thread; the scheduler context
 * "ReqMgr" switches to the highest-priority ready task, which runs until it gives control back. Other threads only
 * post deferred actions (see tsafe.h). The tables are static and valid before the kernel starts, so that calls made
 * on a kernel that never started find no task and do no harm.
 */
#ifndef CMDPOST_KERNEL_OSTASK_H
#define CMDPOST_KERNEL_OSTASK_H

#include "kernel/coroutine.h"
#include "vexotypes.h"

#include <array>

typedef int OSTASKID;
typedef int OSSEMID;
typedef int OSEVENTID;

#define OS_MAX_TASKS 256
#define OS_NUM_PRIORITIES 8
#define OS_RM_TASK_ID 256
#define OS_TASK_NAME_LEN 7

/* Task states (tcbState). */
#define OS_TASK_FREE 0
#define OS_TASK_RUNNING 1
#define OS_TASK_READY 2
#define OS_TASK_SEM_WAIT 3
#define OS_TASK_EVENT_WAIT 4
#define OS_TASK_SUSPENDED 5
#define OS_TASK_UNREADY 255

/* tcbStatus: the last wait ended by its timeout. */
#define OS_STATUS_TIMEOUT 0x80

/* Results. */
#define OS_OK 0
#define OS_ERR_FAIL (-1)
#define OS_ERR_BAD_ID (-2)
#define OS_ERR_BAD_INDEX (-3)
#define OS_ERR_WAITERS (-5)
#define OS_ERR_TIMEOUT (-6)
#define OS_ERR_NAME_IN_USE (-7)

typedef void (*OSTASKFUNC)(DWORD dwInitArg);

typedef struct ostcb {
    cothread_t tcbCOThreadID;
    char tcbName[OS_TASK_NAME_LEN + 1];
    DWORD tcbState;
    int tcbSem;          /* semaphore or event waited on, -1 none */
    DWORD tcbPriority;   /* 0 to 7, 7 highest */
    DWORD tcbStatus;     /* OS_STATUS_TIMEOUT */
    OSTASKID tcbTaskID;
    DWORD tcbDisableCount;
    DWORD tcbTimeout;    /* ticks after the task before it in the timer queue */
    struct ostcb *tcbTimerNext;
    struct ostcb *tcbNext; /* ready or wait queue */
    void *tcbStackBase;
    DWORD tcbStackSize;
    DWORD tcbStackOflo;
    OSTASKFUNC tcbStartFunc;
    DWORD dwInitArg;
} OSTCB, *POSTCB;

typedef struct ostcbq {
    POSTCB tqHead;
    POSTCB tqTail;
} OSTCBQ, *POSTCBQ;

/* Free blocks (tcbSem -1, tcbTaskID the index) and ReqMgr's block are laid out when the program is built, so a
 * program that never uses the kernel neither fills nor touches them. */
extern std::array<OSTCB, OS_MAX_TASKS> OsTcbTable;
extern OSTCB OsRmTcb;
extern POSTCB OsTcbRunning;
extern OSTCBQ OsTcbReadyQ[OS_NUM_PRIORITIES];
extern BYTE OsReadyQMap;

/* Starts the kernel on the calling thread: pins the process to CPU 0, starts the timer thread and the console
 * output thread (when the console gave one, see pfnOsStdoutThread), makes the calling context ReqMgr and clears
 * the tables. A failure to pin or to start a thread ends the process with a message. */
void OsTaskInitialize(void);
/* The part of the start that touches no thread and no CPU: the scheduler's block, the destructor coroutine and
 * empty tables, semaphores and events. Tools that tick the kernel by hand start it with this alone. */
void OsTaskInitializeTables(void);
/* True once the kernel has started. */
bool OsIsRunning(void);
/* The console output thread's body that OsTaskInitialize starts; NULL starts none. */
extern void *(*pfnOsStdoutThread)(void *);

OSTASKID OsTaskCreate(const char *pcName, DWORD dwPriority, void *pvStackBase, DWORD dwStackSize,
                      OSTASKFUNC pfnStart, DWORD dwInitArg);
int OsTaskDelete(OSTASKID id);
int OsTaskReady(OSTASKID id, bool bReschedule);
int OsTaskReadyI(OSTASKID id);
int OsTaskUnReady(OSTASKID id);
int OsTaskSuspend(OSTASKID id);
int OsTaskSuspendI(OSTASKID id);
OSTASKID OsTaskGetByName(const char *pcName);
OSTASKID OsTaskGetTID(void);
/* 1 when the id names a used entry of the task table (0 to 255), else 0. */
int OsIsGoodTaskID(OSTASKID id);
/* One scheduler step of ReqMgr: runs the highest-priority ready task until it gives control back. */
void OsTaskSchedule(void);
/* Gives control back to ReqMgr; a task that is not waiting or suspended stays ready. Does nothing outside a
 * task. */
void OsTaskReschedule(void);

/* Abort of the running task: logs "OsTask aborted [id:name]" and suspends it for ever. */
void OsTaskDebug(void);
/* An unrecoverable kernel fault: ends the process with a message. */
[[noreturn]] void OsTaskPanic(void);

/* Number of CPUs 0 to 7 in the process's affinity mask. */
int GetCpuCount(void);

/* The interrupt lock: one recursive mutex around the kernel's queues. Until UlosSetupInterruptMutex has run
 * (OsTaskInitialize runs it), taking and releasing it does nothing. */
void UlosSetupInterruptMutex(void);
void UlosDisableInterrupts(void);
void UlosEnableInterrupts(void);
void DisableInterrupts(void);
void EnableInterrupts(void);
void OsInterruptDisable(POSTCB pTcb);
void OsInterruptEnable(POSTCB pTcb);

#endif
