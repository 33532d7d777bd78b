// Requests to bindery over the bindlink channel. The shared block belongs to whoever acquired the channel, so
// every access to it sits between one acquire and its one complete.
#include "board/bindclient.h"
#include "engine/cli.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kAcquireAttempts = 5;
constexpr const char *kNoMapping = "Unable to communicate with the mapping subsystem\r\n";

// Opcodes 3 and 4: the mode word's number (0 the first word, 1 the second) in a mapmodechange record.
int SetMode(PCLIDATA pThis, DWORD dwOpcode, const char *pcMode, const char *pcFirst, const char *pcSecond, int iForce,
            int *piRestartNeeded, const char *pcAcquireFmt)
{
    MAPMODECHG change{};
    if (pcMode != nullptr && strcasecmp(pcMode, pcFirst) == 0)
        change.newMode = static_cast<MAPMODE>(0); // MAP_AUTO, MAP_RES_MANAGED
    else if (pcMode != nullptr && strcasecmp(pcMode, pcSecond) == 0)
        change.newMode = static_cast<MAPMODE>(1); // MAP_MANUAL, MAP_RES_PASSTHROUGH
    else
        return -1;
    change.iForce = iForce;
    char acAcquireFail[128];
    std::snprintf(acAcquireFail, sizeof acAcquireFail, pcAcquireFmt, pcMode);
    MAPMODECHG reply{};
    const BindlinkResult r =
        CLIiSCSIRequest(pThis, dwOpcode, std::span(reinterpret_cast<const BYTE *>(&change), sizeof change),
                        std::span(reinterpret_cast<BYTE *>(&reply), sizeof reply), false, acAcquireFail);
    if (!r.bAcquired || r.iResult != MAP_STATUS_OK)
        return -1;
    if (piRestartNeeded != nullptr)
        *piRestartNeeded = reply.iRestartNeeded;
    return 0;
}

} // namespace

PBINDLINK_HANDLE CLIiSCSIHandle(PCLIDATA pThis)
{
    if (pThis->pBLHandle == nullptr)
        pThis->pBLHandle = BindlinkRegister();
    return static_cast<PBINDLINK_HANDLE>(pThis->pBLHandle);
}

int CLIiSCSIBindlinkAcquireWithRetry(PCLIDATA pThis)
{
    PBINDLINK_HANDLE h = CLIiSCSIHandle(pThis);
    for (int i = 0; i < kAcquireAttempts; ++i) {
        if (BindlinkAcquireRequest(h) == 0)
            return 1;
    }
    return 0;
}

int CLIiSCSIPrintRsp(PCLIDATA pThis, int iResult)
{
    PBINDLINK_HANDLE h = CLIiSCSIHandle(pThis);
    if (iResult == MAP_STATUS_NO_ANSWER || h == nullptr)
        return 0;
    const char *pcRsp = h->pShm->rsp.acRsp;
    // The text comes from another process: never trust it to be terminated.
    const size_t n = strnlen(pcRsp, sizeof h->pShm->rsp.acRsp);
    if (n == 0)
        return 0;
    pThis->SrlPrintf("%.*s\r\n", static_cast<int>(n), pcRsp);
    return static_cast<int>(n);
}

BindlinkResult CLIiSCSIRequest(PCLIDATA pThis, DWORD dwOpcode, std::span<const BYTE> request, std::span<BYTE> reply,
                               bool bLong, const char *pcAcquireFail)
{
    if (!CLIiSCSIBindlinkAcquireWithRetry(pThis)) {
        if (pcAcquireFail != nullptr)
            pThis->SrlPrintf("%s", pcAcquireFail);
        return {false, MAP_STATUS_NO_ANSWER};
    }
    PBINDLINK_HANDLE h = CLIiSCSIHandle(pThis);
    MAPPAYLOAD &payload = h->pShm->payload;
    std::memset(payload.abyPayload, 0, sizeof payload.abyPayload);
    h->pShm->dwOpcode = dwOpcode;
    if (!request.empty())
        std::memcpy(&payload, request.data(), std::min(request.size(), sizeof payload));
    const int iResult = bLong ? BindlinkExecLongRequest(h) : BindlinkExecRequest(h);
    // A JSON answer is one document: bindery's text stays out of it.
    if ((pThis->dwFlags & CLI_FLAG_JSON) == 0)
        CLIiSCSIPrintRsp(pThis, iResult);
    if (iResult == MAP_STATUS_OK && !reply.empty())
        std::memcpy(reply.data(), &payload, std::min(reply.size(), sizeof payload));
    BindlinkCompleteRequest(h);
    return {true, iResult};
}

int CLIiSCSISetMappingMode(PCLIDATA pThis, const char *pcMode, int iForce, int *piRestartNeeded)
{
    return SetMode(pThis, BL_OP_SET_MAPPING_MODE, pcMode, "automatic", "manual", iForce, piRestartNeeded,
                   "Unable set mapping mode to %s\r\n");
}

int CLIiSCSISetReservationMode(PCLIDATA pThis, const char *pcMode, int iForce, int *piRestartNeeded)
{
    return SetMode(pThis, BL_OP_SET_RESERVATION_MODE, pcMode, "managed", "passthrough", iForce, piRestartNeeded,
                   "Unable set reservation mode to %s\r\n");
}

void CLIiSCSIBootComplete(PCLIDATA pThis)
{
    const BindlinkResult r = CLIiSCSIRequest(pThis, BL_OP_BOOT_COMPLETE, {}, {}, false, kNoMapping);
    if (r.bAcquired && r.iResult == MAP_STATUS_NO_ANSWER)
        pThis->SrlPrintf("%s", kNoMapping);
}
