// The random pool: 16 bytes and a counter, seeded from the kernel's random source; every output block is the
// digest of the pool and the counter, and the pool is stirred before each fill.
#include "util/random.h"
#include "util/general.h"
#include "util/md5.h"
#include "kernel/timer.h"

#include <sys/random.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The pool followed by four more bytes, hashed back into the pool or into an output block.
void Digest20(const RANDOM &r, DWORD dwTail, BYTE abyOut[MD5_DIGEST_LEN])
{
    BYTE aby[sizeof r.abyPool + sizeof dwTail];
    std::memcpy(aby, r.abyPool, sizeof r.abyPool);
    std::memcpy(aby + sizeof r.abyPool, &dwTail, sizeof dwTail);
    MD5digest(aby, sizeof aby, abyOut);
}

bool KernelRandom(void *pv, size_t n)
{
    auto *pby = static_cast<BYTE *>(pv);
    while (n > 0) {
        ssize_t got = getrandom(pby, n, 0);
        if (got <= 0)
            return false;
        pby += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

} // namespace

int RandomInitialize(PRANDOM pThis)
{
    std::memset(pThis, 0, sizeof *pThis);
    std::memcpy(pThis->acSignature, "RNDM", 4);
    pThis->Delete = RandomDelete;
    pThis->Churn = RandomChurn;
    pThis->Fill = RandomFill;
    if (!KernelRandom(pThis->abyPool, sizeof pThis->abyPool) || !KernelRandom(&pThis->dwCount, sizeof pThis->dwCount))
        return -1;
    Digest20(*pThis, pThis->dwCount, pThis->abyPool);
    return 0;
}

PRANDOM RandomNew(void)
{
    auto *p = static_cast<PRANDOM>(std::malloc(sizeof(RANDOM)));
    if (p != nullptr && RandomInitialize(p) != 0) {
        std::free(p);
        return nullptr;
    }
    return p;
}

void RandomCleanup(PRANDOM)
{
}

void RandomDelete(PRANDOM pThis)
{
    std::free(pThis);
}

void RandomChurn(PRANDOM pThis, const void *pvData, DWORD dwLength)
{
    if (dwLength > INT_MAX - sizeof pThis->abyPool)
        return;
    std::vector<BYTE> all(pThis->abyPool, pThis->abyPool + sizeof pThis->abyPool);
    const auto *pby = static_cast<const BYTE *>(pvData);
    all.insert(all.end(), pby, pby + dwLength);
    MD5digest(all.data(), static_cast<int>(all.size()), pThis->abyPool);
}

DWORD RandomFill(PRANDOM pThis, void *pvOut, DWORD dwLength)
{
    if (dwLength == 0)
        return 0;
    Digest20(*pThis, TimerTickCount() + SecondsSinceEpoch(), pThis->abyPool);
    auto *pbyOut = static_cast<BYTE *>(pvOut);
    for (DWORD dwDone = 0; dwDone < dwLength; ++pThis->dwCount) {
        BYTE abyBlock[MD5_DIGEST_LEN];
        Digest20(*pThis, pThis->dwCount, abyBlock);
        DWORD dwTake = std::min<DWORD>(MD5_DIGEST_LEN, dwLength - dwDone);
        std::memcpy(pbyOut + dwDone, abyBlock, dwTake);
        dwDone += dwTake;
    }
    return dwLength;
}
