// The kernel's start: CPU pinning, the timer thread (ticks from the kernel's ReroTick driver), the console output
// thread, and the tables.
#include "kernel/osinternal.h"
#include "kernel/ossem.h"
#include "kernel/timer.h"
#include "kernel/tsafe.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

// Set before OsTaskInitialize, which starts it as a detached thread when it is not NULL.
void *(*pfnOsStdoutThread)(void *) = nullptr;

namespace {

// The signal number the tick driver is asked to send to the timer thread; the handler below is
// installed for it.
constexpr int kTickSignal = 36;
constexpr const char *kReroTick = "/sys/kernel/debug/ReroTick";

// Posted by the signal handler on every tick; NULL when the registration in TimerThread failed.
POSTSAFEID g_tickId = nullptr;

// Runs later, outside the signal handler, when the queued TSafe action is taken: it hands the
// timer to its own tick function.
void TimerTickAction(void *pvTimer)
{
    auto *pTmr = static_cast<PTIMER>(pvTimer);
    pTmr->TimerTick(pTmr);
}

// Does little in signal context: it counts the tick into the process timer and queues
// TimerTickAction rather than ticking the kernel here. With SA_NODEFER, a tick that arrives during
// this handler enters it again.
void TimerThreadEventHandler(int, siginfo_t *, void *)
{
    if (pTimer != nullptr)
        ++pTimer->dwTicks;
    OsSetTSafe(g_tickId);
}

// Asks the tick driver to signal this thread on every tick.
void RegisterWithDriver(pid_t tid)
{
    // Any failure here only logs, and the thread then waits in pause() with no ticks arriving.
    const int fd = open(kReroTick, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        OsLog("Can't open %s", kReroTick);
        return;
    }
    char acTid[16];
    // For tid 1234, n is 4 and five bytes are written: "1234" and its terminating zero. Sixteen
    // bytes hold any int.
    const int n = std::snprintf(acTid, sizeof acTid, "%d", static_cast<int>(tid));
    if (write(fd, acTid, static_cast<size_t>(n) + 1) != n + 1)
        OsLog("Can't write %s", kReroTick);
    close(fd);
}

void *TimerThread(void *)
{
    const auto tid = static_cast<pid_t>(syscall(SYS_gettid));
    // pTimer must already exist, since OsTaskInitialize makes it before starting this thread.
    g_tickId = OsRegisterTSafe(TimerTickAction, pTimer, QUEUED, 0);
    if (g_tickId == nullptr)
        OsLog("Failed to register timer tick TSafe ID\r\n");
    struct sigaction sa {};
    sa.sa_sigaction = TimerThreadEventHandler;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    // The handler is installed before registering, so the first signal the driver sends already
    // finds it.
    sigaction(kTickSignal, &sa, nullptr);
    RegisterWithDriver(tid);
    // All further work happens in the signal handler.
    for (;;)
        pause();
    return nullptr;
}

void StartThread(void *(*pfnBody)(void *), const char *pcWho)
{
    pthread_attr_t attr;
    int r = pthread_attr_init(&attr);
    if (r != 0) {
        if (pcWho != nullptr)
            OsFatal("ERROR: [%s]Couldn't initialize attribute. (%d)\n", pcWho, r);
        OsFatal("ERROR: Couldn't initialize attribute. (%d)\n", r);
    }
    // Detached: nothing joins these threads.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t th;
    r = pthread_create(&th, &attr, pfnBody, nullptr);
    pthread_attr_destroy(&attr);
    if (r != 0) {
        if (pcWho != nullptr)
            OsFatal("ERROR: [%s]Could not create stdout thread. (%d)\n", pcWho, r);
        OsFatal("ERROR: Could not create timer thread. (%d)", r);
    }
}

// Runs every task on CPU 0.
void PinToCpu0()
{
    const int iCpus = static_cast<int>(sysconf(_SC_NPROCESSORS_CONF));
    // Sized for every configured CPU, and for at least one when sysconf fails.
    cpu_set_t *pSet = CPU_ALLOC(iCpus > 0 ? iCpus : 1);
    if (pSet == nullptr)
        OsFatal("ERROR: Unable to allocate cpu_set_t");
    const size_t size = CPU_ALLOC_SIZE(iCpus > 0 ? iCpus : 1);
    CPU_ZERO_S(size, pSet);
    CPU_SET_S(0, size, pSet);
    // Pid 0 means the calling thread. Threads created after this inherit its mask.
    const int r = sched_setaffinity(0, size, pSet);
    CPU_FREE(pSet);
    if (r != 0)
        OsFatal("ERROR: Unable to change cpu affinity");
}

} // namespace

int GetCpuCount(void)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 0;
    int n = 0;
    // Only CPUs 0 to 7 are counted; a failed query gives 0.
    for (int i = 0; i < 8; ++i)
        n += CPU_ISSET(i, &set) ? 1 : 0;
    return n;
}

void OsTaskInitialize(void)
{
    // A second start returns here and keeps the existing timer and threads.
    if (OsIsRunning())
        return;
    (void)GetCpuCount();
    // Pinned before any thread starts, so the timer and console threads inherit CPU 0.
    PinToCpu0();
    UlosSetupInterruptMutex();
    OsTSafeInitialize();
    // The tick counts into the process's timer; make it when nothing has.
    if (pTimer == nullptr)
        pTimer = TimerNew();
    if (pTimer == nullptr)
        OsFatal("ERROR: Could not create the tick timer");
    // Started after pTimer exists, since TimerThread registers its tick action with it.
    StartThread(TimerThread, nullptr);
    if (pfnOsStdoutThread != nullptr)
        StartThread(pfnOsStdoutThread, "OsLaunchStdoutThread");
    // Last, because it marks the kernel started: OsIsRunning turns true only once everything above
    // is in place.
    OsTaskInitializeTables();
}
