// The interrupt lock: a recursive, process-shared mutex that keeps the kernel's queues consistent while kernel
// operations nest. It exists only once the kernel is set up; before that the callers run alone and the lock
// operations do nothing.
#include "kernel/ostask.h"

#include <pthread.h>

#include <atomic>

namespace {

pthread_mutex_t g_mutex;
std::atomic<pthread_mutex_t *> g_pMutex{nullptr};

} // namespace

void UlosSetupInterruptMutex(void)
{
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, [] {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutex_init(&g_mutex, &attr);
        pthread_mutexattr_destroy(&attr);
        g_pMutex.store(&g_mutex);
    });
}

void UlosDisableInterrupts(void)
{
    if (pthread_mutex_t *p = g_pMutex.load())
        pthread_mutex_lock(p);
}

void UlosEnableInterrupts(void)
{
    if (pthread_mutex_t *p = g_pMutex.load())
        pthread_mutex_unlock(p);
}

void DisableInterrupts(void)
{
    UlosDisableInterrupts();
}

void EnableInterrupts(void)
{
    UlosEnableInterrupts();
}

void OsInterruptDisable(POSTCB)
{
    UlosDisableInterrupts();
}

void OsInterruptEnable(POSTCB)
{
    UlosEnableInterrupts();
}
