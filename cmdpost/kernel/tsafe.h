/*
 * Deferred actions: the only way another thread (the timer thread, the console output thread) hands work to the
 * task kernel. Any thread marks an action pending; the kernel's side runs the pending actions in task context.
 */
#ifndef CMDPOST_KERNEL_TSAFE_H
#define CMDPOST_KERNEL_TSAFE_H

#include "vexotypes.h"

#include <pthread.h>

#include <atomic>

#define OS_TSAFE_MANAGERS 4
#define OS_TSAFE_ENTRIES 16

/* SINGLE runs once however often it was set; QUEUED runs once per set. */
typedef enum tsafeidtypes { SINGLE = 0, QUEUED = 1 } TSAFEIDTYPES;

#define OS_TSAFE_FREE (-1)
#define OS_TSAFE_IDLE 0
#define OS_TSAFE_PENDING 1

typedef struct ostsafeid {
    TSAFEIDTYPES type;
    DWORD dwCount;         /* pending runs of a QUEUED action */
    pthread_mutex_t lock;  /* QUEUED only */
    DWORD rmId;
    void (*Execute)(void *pvParam);
    void *pvExecuteParam;
    std::atomic<int> iPending; /* OS_TSAFE_FREE, OS_TSAFE_IDLE, OS_TSAFE_PENDING */
} OSTSAFEID, *POSTSAFEID;

typedef struct ostsafemgr {
    pthread_mutex_t mutex;
    DWORD dwRegistered;
    OSTSAFEID aEntries[OS_TSAFE_ENTRIES];
} OSTSAFEMGR;

extern OSTSAFEMGR OsTSafeTable[OS_TSAFE_MANAGERS];

/* An entry of manager 0 (the only one accepted), or NULL. */
POSTSAFEID OsRegisterTSafe(void (*pfnExecute)(void *), void *pvParam, TSAFEIDTYPES type, DWORD rmId);
void OsUnregisterTSafe(POSTSAFEID pId);
/* Marks the action pending; safe from any thread. */
void OsSetTSafe(POSTSAFEID pId);
/* Runs the manager's pending actions (in task context). */
void OsRunTSafeActions(DWORD rmId);

#endif
