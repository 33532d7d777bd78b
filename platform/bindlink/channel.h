// The channel as both sides map it: one POSIX shared-memory object holding map_shm (the block the programs see) and,
// after it, a control area that only this library touches. The control area carries the two semaphores and the
// request sequence that keeps a late answer out of the next client's request.
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "bindlink.h"

namespace blchan {

// Where the current request stands; changed only under Ctl::ctlMutex.
enum ReqState : uint32_t {
    kReqIdle = 0,
    kReqPosted = 1,    // the client posted it; the server has not copied it out yet
    kReqTaken = 2,     // the server copied it out and works on it
    kReqDone = 3,      // the reply is in the block and the response semaphore posted
    kReqAbandoned = 4, // the client gave up or died: a late reply is dropped
};

struct Ctl {
    uint64_t qwInit; // atomic: 0 fresh; the initialiser's pid << 32 | kInitBusy while it works; kInitReady after
    pthread_mutex_t ctlMutex; // robust, process-shared; held only for short copies and state changes
    sem_t reqSem;
    sem_t rspSem;
    uint64_t qwNextSeq;
    uint64_t qwCurSeq;
    uint32_t dwCurState;
};

constexpr size_t kCtlOffset = (sizeof(MAPSHM) + alignof(Ctl) - 1) / alignof(Ctl) * alignof(Ctl);
constexpr size_t kRegionSize = kCtlOffset + sizeof(Ctl);

// Short critical sections only: a process that cannot get the control mutex in this time treats the channel as
// unanswered rather than blocking its caller.
constexpr int kCtlLockMs = 2000;

// A mapping of the channel, created on first use by whichever side comes first and initialised exactly once.
class Region {
public:
    Region() = default;
    ~Region();
    Region(const Region &) = delete;
    Region &operator=(const Region &) = delete;

    bool Attach();
    PMAPSHM Shm() const { return static_cast<PMAPSHM>(m_pBase); }
    Ctl *Control() const;

private:
    void *m_pBase = nullptr;
};

// Absolute CLOCK_MONOTONIC time iMs from now (the wall clock may be changed by the CLI at any time).
timespec Deadline(int iMs);

// Locks a robust mutex by the deadline; a dead owner is overcome (the mutex made consistent: whoever locks it next
// deals with what the dead owner left). Returns 0 or the error of pthread_mutex_clocklock.
int LockRobust(pthread_mutex_t *pMutex, const timespec &deadline);

// Takes every pending post of a semaphore without waiting; returns how many there were.
int DrainSem(sem_t *pSem);

class CtlGuard {
public:
    explicit CtlGuard(Ctl *pCtl);
    ~CtlGuard();
    CtlGuard(const CtlGuard &) = delete;
    CtlGuard &operator=(const CtlGuard &) = delete;
    bool Owns() const { return m_bOwns; }

private:
    pthread_mutex_t *m_pMutex;
    bool m_bOwns;
};

// A timeout in milliseconds from the environment, read when a side attaches; iDefault when unset or not a number of
// milliseconds from 1 to a day.
int EnvTimeoutMs(const char *pcName, int iDefault);

} // namespace blchan
