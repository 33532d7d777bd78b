// Requests to bindery over the bindlink channel. The shared block belongs to whoever acquired the channel, so
// every access to it sits between one acquire and its one complete.
#include "board/bindclient.h"
#include "engine/cli.h"

#include <strings.h>

#include <cstdlib>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Five tries in a row with no wait between them. If all five fail, the caller prints its
// acquire-failure text and sends nothing.
constexpr int kAcquireAttempts = 5;
// A longer argument answers CLI_ISCSI_NO_TARGET before the target report is fetched.
constexpr size_t kMaxTargetNameLen = 96; // a target argument that can be a name
// CLIiSCSIBootComplete prints this once in either case: as the acquire-failure text when the
// channel stays busy, or itself when bindery does not answer.
constexpr const char *kNoMapping = "Unable to communicate with the mapping subsystem\r\n";

// Opcodes 3 and 4: the mode word's number (0 the first word, 1 the second) in a mapmodechange record.
int SetMode(PCLIDATA pThis, DWORD dwOpcode, const char *pcMode, const char *pcFirst, const char *pcSecond, int iForce,
            int *piRestartNeeded, const char *pcAcquireFmt)
{
    MAPMODECHG change{};
    // The whole word must match, in any letter case. With pcFirst "automatic", "Automatic" gives
    // mode 0, while "auto" or a null pcMode returns -1 before any request.
    if (pcMode != nullptr && strcasecmp(pcMode, pcFirst) == 0)
        change.newMode = static_cast<MAPMODE>(0); // MAP_AUTO, MAP_RES_MANAGED
    else if (pcMode != nullptr && strcasecmp(pcMode, pcSecond) == 0)
        change.newMode = static_cast<MAPMODE>(1); // MAP_MANUAL, MAP_RES_PASSTHROUGH
    else
        return -1;
    change.iForce = iForce;
    // pcMode goes in as an argument of the fixed format, never as the format itself, and snprintf
    // cuts the line to 127 characters.
    char acAcquireFail[128];
    std::snprintf(acAcquireFail, sizeof acAcquireFail, pcAcquireFmt, pcMode);
    // The reply is filled only on MAP_STATUS_OK. Otherwise it stays zeroed.
    MAPMODECHG reply{};
    const BindlinkResult r =
        CLIiSCSIRequest(pThis, dwOpcode, std::span(reinterpret_cast<const BYTE *>(&change), sizeof change),
                        std::span(reinterpret_cast<BYTE *>(&reply), sizeof reply), false, acAcquireFail);
    // A busy channel, no answer, a refusal and a failure code all give -1. Any message was already
    // printed inside CLIiSCSIRequest.
    if (!r.bAcquired || r.iResult != MAP_STATUS_OK)
        return -1;
    // Written only on success, so on -1 the caller's value is left as it was.
    if (piRestartNeeded != nullptr)
        *piRestartNeeded = reply.iRestartNeeded;
    return 0;
}

} // namespace

// Writes straight into the shared block, so it is valid only between an acquire and its complete.
void BindlinkSetOpcode(PBINDLINK_HANDLE hBindlink, DWORD dwOpcode)
{
    hBindlink->pShm->dwOpcode = dwOpcode;
}

MAPPAYLOAD *BindlinkGetPayload(PBINDLINK_HANDLE hBindlink)
{
    return &hBindlink->pShm->payload;
}

// Registration is lazy and cached on the session. If BindlinkRegister answers null, the next call
// tries again.
PBINDLINK_HANDLE CLIiSCSIHandle(PCLIDATA pThis)
{
    if (pThis->pBLHandle == nullptr)
        pThis->pBLHandle = BindlinkRegister();
    return pThis->pBLHandle;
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
    // An unanswered request, no handle and empty text all answer 0 with nothing printed.
    if (iResult == MAP_STATUS_NO_ANSWER || h == nullptr)
        return 0;
    const char *pcRsp = h->pShm->rsp.acRsp;
    // The text comes from another process: never trust it to be terminated.
    const size_t n = strnlen(pcRsp, sizeof h->pShm->rsp.acRsp);
    if (n == 0)
        return 0;
    // %.*s prints exactly n bytes, so the print stays inside the field even without a terminator.
    pThis->SrlPrintf("%.*s\r\n", static_cast<int>(n), pcRsp);
    return static_cast<int>(n);
}

BindlinkResult CLIiSCSIRequestPrint(PCLIDATA pThis, DWORD dwOpcode, std::span<const BYTE> request,
                                    std::span<BYTE> reply, bool bLong, const char *pcAcquireFail, bool bPrintRsp)
{
    // Without the channel, the shared block is not touched and the caller's reply bytes keep their
    // content.
    if (!CLIiSCSIBindlinkAcquireWithRetry(pThis)) {
        if (pcAcquireFail != nullptr)
            pThis->SrlPrintf("%s", pcAcquireFail);
        return {false, MAP_STATUS_NO_ANSWER};
    }
    PBINDLINK_HANDLE h = CLIiSCSIHandle(pThis);
    MAPPAYLOAD &payload = *BindlinkGetPayload(h);
    // Clearing first leaves the tail beyond a short request record zero, not the bytes of an
    // earlier exchange.
    std::memset(payload.abyPayload, 0, sizeof payload.abyPayload);
    BindlinkSetOpcode(h, dwOpcode);
    // A request longer than the payload is cut to sizeof payload. An empty span sends only the
    // opcode.
    if (!request.empty())
        std::memcpy(&payload, request.data(), std::min(request.size(), sizeof payload));
    const int iResult = bLong ? BindlinkExecLongRequest(h) : BindlinkExecRequest(h);
    // The reply text is read before the complete, while this session still owns the block.
    if (bPrintRsp)
        CLIiSCSIPrintRsp(pThis, iResult);
    // On any other result the reply span is untouched. A reply span larger than the payload gets
    // only sizeof payload bytes.
    if (iResult == MAP_STATUS_OK && !reply.empty())
        std::memcpy(reply.data(), &payload, std::min(reply.size(), sizeof payload));
    // Exactly one complete follows each successful acquire, before returning.
    BindlinkCompleteRequest(h);
    return {true, iResult};
}

BindlinkResult CLIiSCSIRequest(PCLIDATA pThis, DWORD dwOpcode, std::span<const BYTE> request, std::span<BYTE> reply,
                               bool bLong, const char *pcAcquireFail)
{
    return CLIiSCSIRequestPrint(pThis, dwOpcode, request, reply, bLong, pcAcquireFail, true);
}

std::string CLIiSCSISpacePadString(std::string_view text, size_t iMinLen)
{
    std::string out(text);
    // "DP1" with iMinLen 6 becomes "DP1   ". Text already 6 or longer is returned unchanged.
    if (out.size() < iMinLen)
        out.append(iMinLen - out.size(), ' ');
    return out;
}

int CLIiSCSIValidateNum(const char *pcText, int iMaxDigits)
{
    const size_t n = pcText == nullptr ? 0 : std::strlen(pcText);
    // With iMaxDigits 2, "123" gives 0 before any character is checked. Null and empty give 0 too.
    if (n == 0 || n > static_cast<size_t>(iMaxDigits))
        return 0;
    // Signs and blanks give 0, while leading zeros such as "07" pass.
    return std::all_of(pcText, pcText + n, [](char c) { return c >= '0' && c <= '9'; }) ? 1 : 0;
}

std::unique_ptr<MAPTGTS[]> CLIiSCSIGetTargets(PCLIDATA pThis)
{
    // The entries hold bindery's report only after a MAP_STATUS_OK reply. The buffer is freed on
    // both failure paths.
    auto pTgts = std::make_unique_for_overwrite<MAPTGTS[]>(MAP_REPORT_ENTRIES);
    std::span<BYTE> reply(reinterpret_cast<BYTE *>(pTgts.get()), sizeof(MAPTGTS) * MAP_REPORT_ENTRIES);
    const BindlinkResult r =
        CLIiSCSIRequest(pThis, BL_OP_TARGET_REPORT, {}, reply, false, "Unable to fetch target report\r\n");
    // No second message here: the acquire-failure text was already printed.
    if (!r.bAcquired)
        return nullptr;
    if (r.iResult != MAP_STATUS_OK) {
        pThis->SrlPrintf("Unable to execute target fetch. Code %d\r\n", r.iResult);
        return nullptr;
    }
    return pTgts;
}

int CLIiSCSIFindTgtIdFromCmdLnArg(PCLIDATA pThis, const char *pcArg)
{
    // Digits win over names, so "12" is always target 12 even if a target is named "12". "99"
    // gives min(99, 16) = 16.
    if (CLIiSCSIValidateNum(pcArg, 2))
        return std::min(std::atoi(pcArg), CLI_ISCSI_NO_TARGET);
    const size_t n = pcArg == nullptr ? 0 : std::strlen(pcArg);
    if (n == 0 || n > kMaxTargetNameLen)
        return CLI_ISCSI_NO_TARGET;
    std::unique_ptr<MAPTGTS[]> pTgts = CLIiSCSIGetTargets(pThis);
    if (!pTgts)
        return CLI_ISCSI_NO_TARGET;
    // The scan stops at the first iId of -1 or after MAP_REPORT_ENTRIES entries.
    for (int i = 0; i < MAP_REPORT_ENTRIES && pTgts[i].iId != -1; ++i) {
        // An inactive target is skipped even when its name matches.
        if (pTgts[i].iActive && strcasecmp(BindlinkText(pTgts[i].acName).c_str(), pcArg) == 0)
            return pTgts[i].iId;
    }
    return CLI_ISCSI_NO_TARGET;
}

int CLIiSCSIBuildPortMask(PCLIDATA pThis, int argc, char **argv, int *piMask)
{
    // "all" or "none" counts only as the sole word. Mixed with port names, it fails the loop
    // below.
    if (argc == 3 && strcasecmp(argv[2], "all") == 0) {
        *piMask = 3;
        return 1;
    }
    if (argc == 3 && strcasecmp(argv[2], "none") == 0) {
        *piMask = 0;
        return 1;
    }
    int iMask = 0;
    for (int i = 2; i < argc; ++i) {
        const char *pc = argv[i];
        // One failing word ends the command with 0 and leaves *piMask unchanged.
        if (!CheckEthPortName(pThis, pc) || strcasestr(pc, "DP") == nullptr || strcasecmp(pc, "all") == 0 ||
            strcasecmp(pc, "none") == 0)
            return 0;
        // The bits are ORed, so "DP2 DP1" gives 3 and "DP1 DP1" gives 1. A word that passes the
        // checks but is neither DP1 nor DP2 adds no bit.
        iMask |= strcasecmp(pc, "DP1") == 0 ? 1 : strcasecmp(pc, "DP2") == 0 ? 2 : 0;
    }
    // With no port word the loop never ran, and the answer is 0 rather than an empty mask.
    if (argc < 3)
        return 0;
    *piMask = iMask;
    return 1;
}

void CLIiSCSIGetMode(int, char **, const char *, PCLIDATA pThis)
{
    MAPCFG cfg{};
    const BindlinkResult r =
        CLIiSCSIRequest(pThis, BL_OP_GET_MAPPING_CFG, {}, BindlinkBytes(cfg), false, "Unable to get mapping mode\r\n");
    if (!r.bAcquired || r.iResult != MAP_STATUS_OK)
        return;
    pThis->SrlPrintf("Current Mapping Mode  = %s\r\n", BindlinkText(cfg.acCurModeStr).c_str());
    if (cfg.curMode != cfg.nextMode)
        pThis->SrlPrintf("Next Mapping Mode     = %s\r\n", BindlinkText(cfg.acNextModeStr).c_str());
    pThis->SrlPrintf("Reservation Mode      = %s\r\n", BindlinkText(cfg.acCurResMode).c_str());
    if (cfg.iRestartNeeded)
        pThis->SrlPrintf("FirmwareRestart is required to apply the next mapping mode\r\n");
}

int CLIiSCSISetRequest(PCLIDATA pThis, DWORD dwOpcode, std::span<const BYTE> request, const char *pcAcquireFail,
                       const char *pcCodeFmt)
{
    const BindlinkResult r = CLIiSCSIRequest(pThis, dwOpcode, request, {}, false, pcAcquireFail);
    if (!r.bAcquired)
        return -1;
    // A refusal prints no code because its reason was already printed as the reply text.
    // MAP_STATUS_NO_ANSWER is printed here like any other failure code.
    if (r.iResult != MAP_STATUS_OK && r.iResult != MAP_STATUS_REFUSED && pcCodeFmt != nullptr)
        pThis->SrlPrintf(pcCodeFmt, r.iResult);
    return r.iResult == MAP_STATUS_OK ? 0 : -1;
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
    // Only the unanswered case prints here. A refusal or failure code shows just bindery's reply
    // text.
    if (r.bAcquired && r.iResult == MAP_STATUS_NO_ANSWER)
        pThis->SrlPrintf("%s", kNoMapping);
}
