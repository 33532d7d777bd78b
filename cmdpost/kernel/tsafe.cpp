// Deferred actions: registration, marking from any thread, and the run in task context.
#include "kernel/tsafe.h"
#include "kernel/osinternal.h"

#include <mutex>

// Holds four managers of sixteen deferred-action entries each. An entry's atomic iPending goes
// from FREE to IDLE when registered, from IDLE to PENDING when any thread sets it, back to IDLE
// when OsRunTSafeActions runs it in task context, and to FREE when unregistered. Each manager's
// mutex guards registration and the registered count, and a QUEUED entry's own lock guards its
// count. Registration accepts only manager 0.
OSTSAFEMGR OsTSafeTable[OS_TSAFE_MANAGERS];

namespace {

// Every entry is free from the program's start.
const bool g_tsafeReady = [] {
    // Runs during static initialisation, so the mutexes exist before OsTSafeInitialize locks them.
    for (OSTSAFEMGR &m : OsTSafeTable)
        pthread_mutex_init(&m.mutex, nullptr);
    OsTSafeInitialize();
    return true;
}();

// pthread mutexes as std::lock_guard wants them.
struct PMutex {
    pthread_mutex_t *p;
    void lock() { pthread_mutex_lock(p); }
    void unlock() { pthread_mutex_unlock(p); }
};

} // namespace

void OsTSafeInitialize(void)
{
    (void)g_tsafeReady;
    for (OSTSAFEMGR &m : OsTSafeTable) {
        PMutex mu{&m.mutex};
        std::lock_guard<PMutex> g(mu);
        for (OSTSAFEID &e : m.aEntries) {
            // Only a used QUEUED entry has an initialised lock, so only that one is destroyed; a
            // second call frees every entry again.
            if (e.iPending.load() != OS_TSAFE_FREE && e.type == QUEUED)
                pthread_mutex_destroy(&e.lock);
            e.iPending.store(OS_TSAFE_FREE);
        }
        m.dwRegistered = 0;
    }
}

POSTSAFEID OsRegisterTSafe(void (*pfnExecute)(void *), void *pvParam, TSAFEIDTYPES type, DWORD rmId)
{
    if (rmId != 0) {
        OsLog("OsRegisterTSafe RM ID is unsupported\n");
        return nullptr;
    }
    if (pfnExecute == nullptr || (type != SINGLE && type != QUEUED))
        return nullptr;
    OSTSAFEMGR &m = OsTSafeTable[0];
    PMutex mu{&m.mutex};
    std::lock_guard<PMutex> g(mu);
    for (OSTSAFEID &e : m.aEntries) {
        if (e.iPending.load() != OS_TSAFE_FREE)
            continue;
        e.type = type;
        if (type == QUEUED)
            pthread_mutex_init(&e.lock, nullptr);
        e.dwCount = 0;
        e.rmId = rmId;
        e.Execute = pfnExecute;
        e.pvExecuteParam = pvParam;
        ++m.dwRegistered;
        // The state is stored last, so OsSetTSafe, which reads it without the manager mutex, sees
        // a filled entry.
        e.iPending.store(OS_TSAFE_IDLE);
        return &e;
    }
    return nullptr;
}

void OsUnregisterTSafe(POSTSAFEID pId)
{
    if (pId == nullptr || pId->rmId >= OS_TSAFE_MANAGERS)
        return;
    OSTSAFEMGR &m = OsTSafeTable[pId->rmId];
    PMutex mu{&m.mutex};
    std::lock_guard<PMutex> g(mu);
    // The exchange turns a second unregister of the same entry into a no-op, so the lock and the
    // count are released once.
    if (pId->iPending.exchange(OS_TSAFE_FREE) == OS_TSAFE_FREE)
        return;
    if (pId->type == QUEUED)
        pthread_mutex_destroy(&pId->lock);
    --m.dwRegistered;
}

void OsSetTSafe(POSTSAFEID pId)
{
    if (pId == nullptr) {
        OsLog("NULL TSafe ID set\r\n");
        return;
    }
    int iNow = pId->iPending.load();
    if (iNow == OS_TSAFE_FREE)
        return;
    if (pId->type == SINGLE) {
        // Retries until the state reads PENDING, and gives up if the entry is freed meanwhile;
        // setting it many times still leaves one run.
        while (iNow != OS_TSAFE_FREE && !pId->iPending.compare_exchange_weak(iNow, OS_TSAFE_PENDING)) {
        }
    } else if (pId->type == QUEUED) {
        pthread_mutex_lock(&pId->lock);
        pId->iPending.store(OS_TSAFE_PENDING);
        ++pId->dwCount;
        pthread_mutex_unlock(&pId->lock);
    } else {
        OsLog("Illegal TSafe ID type %p\r\n", static_cast<void *>(pId));
    }
}

void OsRunTSafeActions(DWORD rmId)
{
    if (rmId >= OS_TSAFE_MANAGERS)
        return;
    // Every used entry, wherever it sits: entries freed before it do not hide it.
    for (OSTSAFEID &e : OsTSafeTable[rmId].aEntries) {
        if (e.iPending.load() != OS_TSAFE_PENDING)
            continue;
        if (e.type == SINGLE) {
            int iExpected = OS_TSAFE_PENDING;
            // The swap claims the run, and a set that arrives after it makes the entry pending for
            // the next pass.
            if (e.iPending.compare_exchange_strong(iExpected, OS_TSAFE_IDLE))
                e.Execute(e.pvExecuteParam);
            continue;
        }
        pthread_mutex_lock(&e.lock);
        // The count is taken and zeroed under the lock, and the actions run outside it, so Execute
        // may set the same entry again; three sets give n = 3 runs.
        const DWORD n = e.dwCount;
        e.dwCount = 0;
        e.iPending.store(OS_TSAFE_IDLE);
        pthread_mutex_unlock(&e.lock);
        for (DWORD i = 0; i < n; ++i)
            e.Execute(e.pvExecuteParam);
    }
}
