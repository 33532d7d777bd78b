// The server side (bindery): take one request at a time into a private copy, answer it into the shared block only
// while its client still waits for it.
#include <errno.h>

#include <cstring>
#include <memory>
#include <type_traits>

#include "channel.h"

namespace blchan {
namespace {

constexpr uint32_t kServerMagic = 0x424c5356; // "BLSV"
constexpr char kSignature[] = "BindlinkServer";
constexpr int kUnboundedStepMs = 3600000;

struct Server {
    BINDLINK bl; // first: the object given out is the address of the server itself
    uint32_t dwMagic;
    BINDLINK_HANDLE handle;
    uint64_t qwTakenSeq;
    bool bTaken;
    Region region;
    MAPSHM work; // the request being served; handlers read and write only this copy
};
static_assert(std::is_standard_layout_v<Server>, "the server object must be interconvertible with its server");
static_assert(sizeof(kSignature) <= sizeof(BINDLINK::acSignature));

Server *FromBindlink(PBINDLINK pBindlink)
{
    Server *pServer = reinterpret_cast<Server *>(pBindlink);
    return pServer != nullptr && pServer->dwMagic == kServerMagic ? pServer : nullptr;
}

} // namespace
} // namespace blchan

using namespace blchan;

extern "C" PBINDLINK BindlinkNew(int iServer)
{
    if (iServer != 1) {
        return nullptr;
    }
    try {
        auto pServer = std::make_unique<Server>();
        if (!pServer->region.Attach()) {
            return nullptr;
        }
        Ctl *pCtl = pServer->region.Control();
        memcpy(pServer->bl.acSignature, kSignature, sizeof(kSignature));
        pServer->handle.pReqSem = &pCtl->reqSem;
        pServer->handle.pRspSem = &pCtl->rspSem;
        pServer->handle.pShm = &pServer->work;
        pServer->bl.pHandle = &pServer->handle;
        pServer->dwMagic = kServerMagic;
        return &pServer.release()->bl;
    } catch (...) {
        return nullptr;
    }
}

extern "C" void BindlinkDelete(PBINDLINK pBindlink)
{
    Server *pServer = FromBindlink(pBindlink);
    if (pServer == nullptr) {
        return;
    }
    // The object is not unlinked: registered clients keep using it and the next server opens it as it is.
    pServer->dwMagic = 0;
    std::unique_ptr<Server> owned(pServer);
}

extern "C" int BindlinkReceiveRequest(PBINDLINK pBindlink, int iTimeoutMs, int *piSurplus)
{
    Server *pServer = FromBindlink(pBindlink);
    if (piSurplus != nullptr) {
        *piSurplus = 0;
    }
    if (pServer == nullptr) {
        return -1;
    }
    // A request received and never answered stays with its client until that client gives up on it.
    pServer->bTaken = false;
    PMAPSHM pShm = pServer->region.Shm();
    Ctl *pCtl = pServer->region.Control();
    const bool bBounded = iTimeoutMs >= 0;
    timespec until = Deadline(bBounded ? iTimeoutMs : kUnboundedStepMs);
    int iSurplus = 0;
    for (;;) {
        // Always a timed wait: unlike sem_wait, it ends with EINTR even under a handler installed with SA_RESTART
        // (as signal() does), so a stop signal reaches the caller's loop.
        const int r = sem_clockwait(&pCtl->reqSem, CLOCK_MONOTONIC, &until);
        if (r != 0 && errno == ETIMEDOUT && !bBounded) {
            until = Deadline(kUnboundedStepMs);
            continue;
        }
        if (r != 0) {
            if (piSurplus != nullptr) {
                *piSurplus = iSurplus;
            }
            return errno == EINTR || errno == ETIMEDOUT ? 0 : -1;
        }
        // Posts beyond the one that woke us come from requests that were abandoned before they were served, or
        // from a client posting by hand; each request is served once all the same.
        iSurplus += DrainSem(&pCtl->reqSem);
        CtlGuard guard(pCtl);
        if (guard.Owns() && pCtl->dwCurState == kReqPosted) {
            pServer->work.dwOpcode = pShm->dwOpcode;
            pServer->work.rsp = pShm->rsp;
            pServer->work.payload = pShm->payload;
            pCtl->dwCurState = kReqTaken;
            pServer->qwTakenSeq = pCtl->qwCurSeq;
            pServer->bTaken = true;
            if (piSurplus != nullptr) {
                *piSurplus = iSurplus;
            }
            return 1;
        }
        // The post belonged to a request whose client is already gone: wait on.
    }
}

extern "C" int BindlinkPostResponse(PBINDLINK pBindlink)
{
    Server *pServer = FromBindlink(pBindlink);
    if (pServer == nullptr || !pServer->bTaken) {
        return -1;
    }
    pServer->bTaken = false;
    PMAPSHM pShm = pServer->region.Shm();
    Ctl *pCtl = pServer->region.Control();
    CtlGuard guard(pCtl);
    if (!guard.Owns() || pCtl->qwCurSeq != pServer->qwTakenSeq || pCtl->dwCurState != kReqTaken) {
        return 0;
    }
    pShm->rsp = pServer->work.rsp;
    pShm->payload = pServer->work.payload;
    pCtl->dwCurState = kReqDone;
    sem_post(&pCtl->rspSem);
    return 1;
}
