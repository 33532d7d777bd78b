// The client side (cmdpost): own the channel, send one request, wait for its own reply, give the channel up.
#include <errno.h>

#include <memory>
#include <type_traits>

#include "channel.h"

namespace blchan {
namespace {

constexpr uint32_t kClientMagic = 0x424c434c; // "BLCL"
constexpr int kExecDefaultMs = 15000;
constexpr int kLongDefaultMs = 300000;
// A client waits for the channel a little longer than one request may take, so that it outlasts an ordinary
// request of the client before it.
constexpr int kAcquireMarginMs = 5000;

struct Client {
    BINDLINK_HANDLE handle; // first: the handle given out is the address of the client itself
    uint32_t dwMagic;
    int iAcquireMs;
    int iExecMs;
    int iLongMs;
    bool bOwner;
    Region region;
};
static_assert(std::is_standard_layout_v<Client>, "the handle must be interconvertible with its client");

Client *FromHandle(PBINDLINK_HANDLE hBindlink)
{
    Client *pClient = reinterpret_cast<Client *>(hBindlink);
    return pClient != nullptr && pClient->dwMagic == kClientMagic ? pClient : nullptr;
}

int Exec(PBINDLINK_HANDLE hBindlink, bool bLong)
{
    Client *pClient = FromHandle(hBindlink);
    if (pClient == nullptr || !pClient->bOwner) {
        return MAP_STATUS_NO_ANSWER;
    }
    PMAPSHM pShm = pClient->region.Shm();
    Ctl *pCtl = pClient->region.Control();
    const timespec until = Deadline(bLong ? pClient->iLongMs : pClient->iExecMs);

    // A post left by a reply that came just as its client gave up; no one else waits while this client owns the
    // channel, and anything missed here is still told apart by its sequence number below.
    DrainSem(&pCtl->rspSem);
    uint64_t qwSeq;
    {
        CtlGuard guard(pCtl);
        if (!guard.Owns()) {
            return MAP_STATUS_NO_ANSWER;
        }
        qwSeq = ++pCtl->qwNextSeq;
        pCtl->qwCurSeq = qwSeq;
        pCtl->dwCurState = kReqPosted;
    }
    sem_post(&pCtl->reqSem);

    for (;;) {
        const int r = sem_clockwait(&pCtl->rspSem, CLOCK_MONOTONIC, &until);
        if (r != 0 && errno == EINTR) {
            continue;
        }
        CtlGuard guard(pCtl);
        if (!guard.Owns()) {
            // Left in flight; the next client to acquire abandons it before it touches the block.
            return MAP_STATUS_NO_ANSWER;
        }
        if (pCtl->qwCurSeq == qwSeq && pCtl->dwCurState == kReqDone) {
            pCtl->dwCurState = kReqIdle;
            return pShm->rsp.iStatus;
        }
        if (r != 0) {
            if (pCtl->qwCurSeq == qwSeq) {
                pCtl->dwCurState = kReqAbandoned;
            }
            return MAP_STATUS_NO_ANSWER;
        }
    }
}

} // namespace
} // namespace blchan

using namespace blchan;

extern "C" PBINDLINK_HANDLE BindlinkRegister(void)
{
    try {
        auto pClient = std::make_unique<Client>();
        if (!pClient->region.Attach()) {
            return nullptr;
        }
        Ctl *pCtl = pClient->region.Control();
        pClient->handle.pReqSem = &pCtl->reqSem;
        pClient->handle.pRspSem = &pCtl->rspSem;
        pClient->handle.pShm = pClient->region.Shm();
        pClient->iExecMs = EnvTimeoutMs("BINDLINK_EXEC_TIMEOUT_MS", kExecDefaultMs);
        pClient->iLongMs = EnvTimeoutMs("BINDLINK_LONG_TIMEOUT_MS", kLongDefaultMs);
        pClient->iAcquireMs = EnvTimeoutMs("BINDLINK_ACQUIRE_TIMEOUT_MS", pClient->iExecMs + kAcquireMarginMs);
        pClient->dwMagic = kClientMagic;
        return &pClient.release()->handle;
    } catch (...) {
        return nullptr;
    }
}

extern "C" void BindlinkRelease(PBINDLINK_HANDLE hBindlink)
{
    Client *pClient = FromHandle(hBindlink);
    if (pClient == nullptr) {
        return;
    }
    BindlinkCompleteRequest(hBindlink);
    pClient->dwMagic = 0;
    std::unique_ptr<Client> owned(pClient);
}

extern "C" int BindlinkAcquireRequest(PBINDLINK_HANDLE hBindlink)
{
    Client *pClient = FromHandle(hBindlink);
    if (pClient == nullptr) {
        return -1;
    }
    if (pClient->bOwner) {
        return 0;
    }
    pthread_mutex_t *pLock = &pClient->region.Shm()->lock.mutex;
    if (LockRobust(pLock, Deadline(pClient->iAcquireMs)) != 0) {
        return 1;
    }
    // Whatever request is still in flight belongs to a client that is gone (it died owning the channel, or gave
    // up on its reply): its answer must not land in the block this client is about to fill.
    Ctl *pCtl = pClient->region.Control();
    {
        CtlGuard guard(pCtl);
        if (!guard.Owns()) {
            pthread_mutex_unlock(pLock);
            return 1;
        }
        if (pCtl->dwCurState == kReqPosted || pCtl->dwCurState == kReqTaken) {
            pCtl->dwCurState = kReqAbandoned;
        }
    }
    pClient->bOwner = true;
    return 0;
}

extern "C" int BindlinkExecRequest(PBINDLINK_HANDLE hBindlink)
{
    return Exec(hBindlink, false);
}

extern "C" int BindlinkExecLongRequest(PBINDLINK_HANDLE hBindlink)
{
    return Exec(hBindlink, true);
}

extern "C" int BindlinkCompleteRequest(PBINDLINK_HANDLE hBindlink)
{
    Client *pClient = FromHandle(hBindlink);
    if (pClient == nullptr || !pClient->bOwner) {
        return -1;
    }
    pClient->bOwner = false;
    return pthread_mutex_unlock(&pClient->region.Shm()->lock.mutex) == 0 ? 0 : -1;
}
