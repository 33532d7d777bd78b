#include "channel.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace blchan {

namespace {

// The unit keeps its POSIX shared memory in a private /dev/shm; one fixed name, known to both programs.
constexpr const char *kShmName = "/vexobindlink";
constexpr mode_t kShmMode = 0600;

constexpr uint64_t kInitBusy = 1;
constexpr uint64_t kInitReady = 0x424c4b31; // "BLK1": any other non-zero value is a block of another layout
constexpr int kInitWaitMs = 2000;

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

class MutexAttr {
public:
    MutexAttr() { m_bOk = pthread_mutexattr_init(&m_attr) == 0; }
    ~MutexAttr()
    {
        if (m_bOk) {
            pthread_mutexattr_destroy(&m_attr);
        }
    }
    MutexAttr(const MutexAttr &) = delete;
    MutexAttr &operator=(const MutexAttr &) = delete;

    // Robust and process-shared, so that a process killed while holding it locks nobody out; error-checking, so
    // that a second lock by the owner fails instead of hanging.
    bool Prepare()
    {
        return m_bOk && pthread_mutexattr_setpshared(&m_attr, PTHREAD_PROCESS_SHARED) == 0 &&
               pthread_mutexattr_setrobust(&m_attr, PTHREAD_MUTEX_ROBUST) == 0 &&
               pthread_mutexattr_settype(&m_attr, PTHREAD_MUTEX_ERRORCHECK) == 0;
    }
    const pthread_mutexattr_t *Get() const { return &m_attr; }

private:
    pthread_mutexattr_t m_attr;
    bool m_bOk;
};

bool InitialiseObjects(PMAPSHM pShm, Ctl *pCtl)
{
    MutexAttr attr;
    if (!attr.Prepare()) {
        return false;
    }
    if (pthread_mutex_init(&pShm->lock.mutex, attr.Get()) != 0) {
        return false;
    }
    if (pthread_mutex_init(&pCtl->ctlMutex, attr.Get()) != 0) {
        return false;
    }
    if (sem_init(&pCtl->reqSem, 1, 0) != 0 || sem_init(&pCtl->rspSem, 1, 0) != 0) {
        return false;
    }
    pCtl->qwNextSeq = 0;
    pCtl->qwCurSeq = 0;
    pCtl->dwCurState = kReqIdle;
    return true;
}

bool ProcessGone(uint64_t qwInit)
{
    const pid_t pid = static_cast<pid_t>(qwInit >> 32);
    return pid != 0 && kill(pid, 0) != 0 && errno == ESRCH;
}

// The first process to see the fresh (zero-filled) object initialises its mutexes and semaphores; everyone after it,
// a restarted server included, only waits until that is done. An initialiser that died half-way is replaced. State
// and initialiser share one word, so that replacing a dead initialiser can never undo a live one's claim.
bool InitialiseOnce(PMAPSHM pShm, Ctl *pCtl)
{
    std::atomic_ref<uint64_t> init(pCtl->qwInit);
    const uint64_t qwMine = static_cast<uint64_t>(getpid()) << 32 | kInitBusy;
    const timespec until = Deadline(kInitWaitMs);
    for (;;) {
        uint64_t v = init.load(std::memory_order_acquire);
        if (v == kInitReady) {
            return true;
        }
        if (v == 0) {
            if (init.compare_exchange_strong(v, qwMine, std::memory_order_acq_rel)) {
                const bool bOk = InitialiseObjects(pShm, pCtl);
                init.store(bOk ? kInitReady : 0, std::memory_order_release);
                return bOk;
            }
            continue;
        }
        if ((v & 0xffffffffu) != kInitBusy) {
            return false;
        }
        if (ProcessGone(v)) {
            init.compare_exchange_strong(v, 0, std::memory_order_acq_rel);
            continue;
        }
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > until.tv_sec || (now.tv_sec == until.tv_sec && now.tv_nsec >= until.tv_nsec)) {
            return false;
        }
        const timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

} // namespace

Region::~Region()
{
    if (m_pBase != nullptr) {
        munmap(m_pBase, kRegionSize);
    }
}

Ctl *Region::Control() const
{
    return reinterpret_cast<Ctl *>(static_cast<char *>(m_pBase) + kCtlOffset);
}

bool Region::Attach()
{
    Fd fd(shm_open(kShmName, O_RDWR | O_CREAT | O_CLOEXEC, kShmMode));
    if (fd.Get() < 0) {
        return false;
    }
    struct stat st;
    if (fstat(fd.Get(), &st) != 0) {
        return false;
    }
    // Growing a fresh object is harmless when two processes race to do it: both set the same size, zero-filled.
    if (st.st_size == 0 && ftruncate(fd.Get(), static_cast<off_t>(kRegionSize)) != 0) {
        return false;
    }
    if (fstat(fd.Get(), &st) != 0 || st.st_size != static_cast<off_t>(kRegionSize)) {
        return false;
    }
    void *p = mmap(nullptr, kRegionSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
    if (p == MAP_FAILED) {
        return false;
    }
    m_pBase = p;
    return InitialiseOnce(Shm(), Control());
}

timespec Deadline(int iMs)
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += iMs / 1000;
    t.tv_nsec += static_cast<long>(iMs % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

int LockRobust(pthread_mutex_t *pMutex, const timespec &deadline)
{
    int r = pthread_mutex_clocklock(pMutex, CLOCK_MONOTONIC, &deadline);
    if (r == EOWNERDEAD) {
        pthread_mutex_consistent(pMutex);
        r = 0;
    }
    return r;
}

int DrainSem(sem_t *pSem)
{
    int n = 0;
    while (sem_trywait(pSem) == 0) {
        ++n;
    }
    return n;
}

CtlGuard::CtlGuard(Ctl *pCtl) : m_pMutex(&pCtl->ctlMutex)
{
    m_bOwns = LockRobust(m_pMutex, Deadline(kCtlLockMs)) == 0;
}

CtlGuard::~CtlGuard()
{
    if (m_bOwns) {
        pthread_mutex_unlock(m_pMutex);
    }
}

int EnvTimeoutMs(const char *pcName, int iDefault)
{
    const char *pcValue = getenv(pcName);
    if (pcValue == nullptr || *pcValue == '\0') {
        return iDefault;
    }
    int iMs = 0;
    const char *pcEnd = pcValue + strlen(pcValue);
    auto [ptr, ec] = std::from_chars(pcValue, pcEnd, iMs);
    if (ec != std::errc() || ptr != pcEnd || iMs < 1 || iMs > 86400000) {
        return iDefault;
    }
    return iMs;
}

} // namespace blchan
