// Serving one bindlink request: the mode guard, the dispatch by opcode and the reply rules.
#include "bindery.h"

#include "tdac.h"
#include "vexoevents.h"

#include <cstdio>
#include <cstring>


// Returns 1 when the current mode is the required one; otherwise returns 0 and, when pcRsp is
// given, writes a two-line refusal cut to MAP_RSP_TEXT_SIZE. Any required value other than
// MAP_AUTO is named "manual".
int BinderyModeCheck(PTGTMGR pTm, MAPMODE required, char *pcRsp)
{
    if (pTm->mode == required) {
        return 1;
    }
    if (pcRsp) {
        snprintf(pcRsp, MAP_RSP_TEXT_SIZE,
                 "Incorrect mapping mode.\r\nMapping must be set to %s to execute this command.",
                 required == MAP_AUTO ? "automatic" : "manual");
    }
    return 0;
}

void BinderyFillCfg(PTGTMGR pTm, MAPCFG *pCfg)
{
    pCfg->curMode = pTm->mode;
    pCfg->nextMode = pTm->nextMode;
    // The flag is 1 exactly when the pending mode differs from the running one; for example,
    // manual now and automatic next gives 1.
    pCfg->iRestartNeeded = pTm->mode != pTm->nextMode ? 1 : 0;
    snprintf(pCfg->acCurModeStr, sizeof pCfg->acCurModeStr, "%s", TgtMgrModeText(pTm->mode));
    snprintf(pCfg->acNextModeStr, sizeof pCfg->acNextModeStr, "%s", TgtMgrModeText(pTm->nextMode));
    pCfg->resMode = pTm->reservationMode;
    snprintf(pCfg->acCurResMode, sizeof pCfg->acCurResMode, "%s", TgtMgrResModeText(pTm->reservationMode));
}

// Status and text are reset first, so a reply never keeps the previous request's outcome. The
// helpers below map three failure conventions onto MAP_STATUS_REFUSED: a mode mismatch, a VSTAT
// other than SUCCESS, and a nonzero tape result.
void BinderyDispatch(PTGTMGR pTm, PMAPSHM pShm)
{
    MAPRSP &rsp = pShm->rsp;
    MAPPAYLOAD &pl = pShm->payload;
    DWORD op = pShm->dwOpcode;
    mappingdebug(4, "ingest opcode: %u", op);
    rsp.iStatus = MAP_STATUS_OK;
    rsp.acRsp[0] = '\0';

    // The handler runs only when the mode matches, so a refused mode check never reaches the table
    // code.
    auto guarded = [&](MAPMODE required, auto handler) {
        if (!BinderyModeCheck(pTm, required, rsp.acRsp)) {
            rsp.iStatus = MAP_STATUS_REFUSED;
        } else if (handler() != SUCCESS) {
            rsp.iStatus = MAP_STATUS_REFUSED;
        }
    };
    auto vstat = [&](VSTAT v) {
        if (v != SUCCESS) {
            rsp.iStatus = MAP_STATUS_REFUSED;
        }
    };
    auto tape = [&](int iResult) {
        if (iResult != 0) {
            rsp.iStatus = MAP_STATUS_REFUSED;
        }
    };
    auto text = [&](const char *pcText) {
        // The whole span is zeroed so that no bytes from an earlier payload remain after the
        // terminator.
        memset(pl.abyPayload, 0, MAP_PAYLOAD_SPAN);
        snprintf(reinterpret_cast<char *>(pl.abyPayload), MAP_PAYLOAD_SPAN, "%s", pcText);
    };
    // Reads at most max bytes and stops at the first NUL, so a name that fills its field without a
    // terminator still gives a bounded string.
    auto nameOf = [](const char *pc, size_t max) { return std::string(pc, strnlen(pc, max)); };

    switch (op) {
    case 1: TgtMgrStart(pTm); break;
    case 2:
        mappingdebug(1, "Mapping Shutdown");
        // Only the active flag is cleared here; the response is still posted by the caller.
        pTm->bActive = false;
        break;
    case 3:
    case 4: {
        int m; // read as the number the client sent: it need not be a MAPMODE value
        memcpy(&m, &pl.mode, sizeof m);
        // Only 0 and 1 pass, and this check comes before the cast to an enum. Opcode 3 applies the
        // value as the mapping mode, and opcode 4 as the reservation mode.
        if (m != 0 && m != 1) {
            rsp.iStatus = MAP_STATUS_REFUSED;
            pl.mode.iRestartNeeded = 0;
            break;
        }
        bool bRestart = op == 3 ? TgtMgrChangeMapMode(pTm, static_cast<MAPMODE>(m), pl.mode.iForce)
                                : TgtMgrChangeReservationMode(pTm, static_cast<RESMODE>(m), pl.mode.iForce);
        pl.mode.iRestartNeeded = bRestart ? 1 : 0;
        break;
    }
    case 5: BinderyFillCfg(pTm, &pl.cfg); break;
    case 6: vstat(TgtMgrSetTgtPortMask(pTm, pl.tgtport.iId, static_cast<DWORD>(pl.tgtport.iPortMask))); break;
    case 7: TgtMgrGetDeviceReport(pTm, pl.aDrvs); break;
    case 8: TgtMgrGetTargetReport(pTm, pl.aTgts); break;
    case 9:
        guarded(MAP_AUTO, [&] {
            return TgtMgrSetAlias(pTm, pl.tgtnch.iId, nameOf(pl.tgtnch.acName, sizeof pl.tgtnch.acName));
        });
        break;
    case 10:
        guarded(MAP_MANUAL, [&] {
            return TgtMgrCreateTgt(pTm, nameOf(pl.mtgt.acName, sizeof pl.mtgt.acName),
                                   static_cast<DWORD>(pl.mtgt.iPortMask));
        });
        break;
    case 11: guarded(MAP_MANUAL, [&] { return TgtMgrDeleteTgt(pTm, pl.mtgt.iTgtId); }); break;
    case 12:
        guarded(MAP_MANUAL, [&] {
            return TgtMgrAddDrvToTgt(pTm, pl.mtgtdrv.iTgtId, pl.mtgtdrv.iDrvId, pl.mtgtdrv.iLun);
        });
        break;
    case 13: guarded(MAP_MANUAL, [&] { return TgtMgrRemoveDrvFromTgt(pTm, pl.mtgtdrv.iDrvId); }); break;
    case 14: TgtMgrGetActiveLoginReport(pTm, &pl.logins); break;
    case 15: TgtMgrGetInactiveLoginReport(pTm, &pl.logins); break;
    case 16: TgtMgrGetActiveLoginParams(pTm, &pl.iscsiParams); break;
    case 17: vstat(TgtMgrGetAclReport(pTm, &pl.acl)); break;
    case 18: vstat(TgtMgrAddAcleToTgt(pTm, pl.acl.iTgtid, nameOf(pl.acl.acIqn[0], MAP_IQN_SIZE))); break;
    case 19: vstat(TgtMgrRemAcleFromTgt(pTm, pl.acl.iTgtid, nameOf(pl.acl.acIqn[0], MAP_IQN_SIZE))); break;
    case 20: vstat(TgtMgrSetAclCfg(pTm, pl.acl.iTgtid, pl.acl.iAclEna)); break;
    case 21: vstat(TgtMgrGetAclCfg(pTm, &pl.acl)); break;
    case 22: vstat(TgtMgrGetChapReport(pTm, &pl.chapreport)); break;
    case 23: vstat(TgtMgrSetChapInCredentials(pTm, &pl.cfgin)); break;
    case 24: vstat(TgtMgrSetChapOutCredentials(pTm, &pl.cfgout)); break;
    case 25: vstat(TgtMgrSetChapMode(pTm, &pl.chapset)); break;
    case 26: tape(TdacGetCartridgeInfo(pTm, &pl.cart)); break;
    case 27: tape(TdacTapeCommand(pTm, &pl.tcmd)); break;
    case 28: tape(TdacGetLogPage(pTm, &pl.lp)); break;
    case 30: text("Test Response, GOOD"); break;
    // An unknown opcode keeps status OK and only reports itself in the payload; opcode 29, for
    // example, yields "Unknown opcode 29".
    default: {
        char ac[32];
        snprintf(ac, sizeof ac, "Unknown opcode %u", op);
        text(ac);
        break;
    }
    }
    // A message set by a handler replaces whatever text is already there, including the mode
    // check's refusal.
    if (const char *pc = TgtMgrGetRspMsg(pTm)) {
        snprintf(rsp.acRsp, sizeof rsp.acRsp, "%s", pc);
    }
}

void BinderyIngest(PTGTMGR pTm, PBINDLINK pBindlink)
{
    int iSurplus = 0;
    // Waits at most one slice; when no request arrives, nothing is dispatched and no response is
    // posted.
    if (BindlinkReceiveRequest(pBindlink, kWaitSliceMs, &iSurplus) != 1) {
        return; // no request in this slice, or a signal ended the wait
    }
    // A count left over after taking one request means more posts than requests, which is logged
    // and raised as a warning event.
    if (iSurplus > 0) {
        mappingdebug(1, "semaphore count non-zero: [%d]", iSurplus);
        TgtMgrEvent(pTm, EVT_FACTORY_WARN, "Mapping semaphore non-zero: [%d]", iSurplus);
    }
    PMAPSHM pShm = pBindlink->pHandle->pShm;
    if (pShm->dwOpcode == 8) { // the target report
        // This wait happens before tgtTblMutex is taken; waiting while holding it would stall the
        // scan that needs the slots.
        TgtMgrWaitForScan(pTm); // the pass it waits for needs the target slots
    }
    {
        std::lock_guard lock(pTm->tgtTblMutex);
        BinderyDispatch(pTm, pShm);
    }
    // The response is posted only after the table lock is released.
    BindlinkPostResponse(pBindlink);
}

