// Manual mode: the user's assignments of devices to targets and LUNs, kept in the mapping database. A device that
// is absent is only recorded; the device-watch pass links it when it is found. Each change is stored before it is
// made: one that cannot be stored is refused and changes nothing, so that the next start restores what the
// requests reported done. (The request holds tgtTblMutex throughout, so no device pass changes the slot between
// the checks, the store and the change.)
#include "tgtmgr.h"

#include "vexoevents.h"

#include <mutex>

namespace {

ST *FindSlot(PTGTMGR pTm, int iDevId)
{
    return TgtMgrGetDevFromId(pTm, iDevId, ST_IN_USE, false, "Invalid ID", "ID is not in use");
}

} // namespace

VSTAT TgtMgrAddDrvToTgt(PTGTMGR pTm, int iTgtId, int iDevId, int iLun)
{
    ST saved; // what the database keeps of the assignment, written while the device table is released
    PTGT pTgt = nullptr;
    {
        std::lock_guard lock(pTm->devTblMutex);
        ST *pSt = FindSlot(pTm, iDevId);
        if (pSt == nullptr) {
            return FAILURE;
        }
        const ST &st = *pSt;
        if (st.dwFlags & ST_ASSIGNED) {
            TgtMgrSetRsp(pTm, 1, "LUN %d is already assinged", st.byTgtLun);
            return FAILURE;
        }
        if (iTgtId < 0 || iTgtId >= kMaxTargets) {
            TgtMgrSetRsp(pTm, 1, "Invalid iscsi target ID");
            return FAILURE;
        }
        pTgt = &pTm->aTgt[iTgtId];
        if (!pTgt->bInUse) {
            TgtMgrSetRsp(pTm, 1, "Target ID is not in use");
            return FAILURE;
        }
        if (iLun < 0 || iLun > kMaxLun) {
            TgtMgrSetRsp(pTm, 1, "Invalid LUN. LUN must be between %d and %d", 0, kMaxLun);
            return FAILURE;
        }
        if (pTgt->dwLunMask & (1u << iLun)) {
            TgtMgrSetRsp(pTm, 1, "LUN is already in use");
            return FAILURE;
        }
        saved.iId = st.iId;
        saved.acVendor = st.acVendor;
        saved.acModel = st.acModel;
        saved.acSn = st.acSn;
        saved.type = st.type;
        saved.iPhy = st.iPhy;
        saved.pTgt = pTgt;
        saved.byTgtLun = static_cast<BYTE>(iLun);
    }
    if (!MapDbAddDrvToTgt(pTm, &saved)) {
        return FAILURE;
    }
    {
        std::lock_guard lock(pTm->devTblMutex);
        ST &st = pTm->devTable[iDevId];
        st.byTgtLun = static_cast<BYTE>(iLun);
        st.dwFlags |= ST_ASSIGNED;
        st.pTgt = pTgt;
        TgtMgtAssignDevToTarget(pTm, &st, pTgt);
        mappingdebug(1, "Assigning drive ID %d to target ID %d at LUN %d", iDevId, iTgtId, iLun);
        pTgt->dwLunMask |= 1u << iLun;
    }
    TgtMgrEvent(pTm, EVT_USER_INFO, "Device ID %d assigned to target ID %d at LUN %d", iDevId, iTgtId, iLun);
    return SUCCESS;
}

VSTAT TgtMgrRemoveDrvFromTgt(PTGTMGR pTm, int iDevId)
{
    int iTgtId;
    {
        std::lock_guard lock(pTm->devTblMutex);
        ST *pSt = FindSlot(pTm, iDevId);
        if (pSt == nullptr) {
            return FAILURE;
        }
        if (!(pSt->dwFlags & ST_ASSIGNED) || pSt->pTgt == nullptr) {
            TgtMgrSetRsp(pTm, 1, "Not associated with a target");
            return FAILURE;
        }
        iTgtId = pSt->pTgt->iId;
        mappingdebug(1, "Remove ID %d from target ID %d at LUN %d", iDevId, iTgtId, pSt->byTgtLun);
    }
    if (!MapDbRemoveDrvFromTgt(pTm, iTgtId, iDevId)) {
        return FAILURE;
    }
    {
        std::lock_guard lock(pTm->devTblMutex);
        ST &st = pTm->devTable[iDevId];
        TgtMgtRemoveDeviceFromTarget(pTm, &st);
        st.pTgt->dwLunMask &= ~(1u << st.byTgtLun);
        st.dwFlags &= ~ST_ASSIGNED;
        st.pTgt = nullptr;
    }
    TgtMgrEvent(pTm, EVT_USER_INFO, "Device ID %d removed from target ID %d", iDevId, iTgtId);
    return SUCCESS;
}
