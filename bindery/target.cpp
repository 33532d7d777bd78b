// iSCSI targets in the kernel target's configfs: creation, rename, removal, port masks, and the per-target thread
// that keeps the network portals on the data ports' current addresses and records logins and logouts.
#include "tgtmgr.h"

#include "alertkit.h"
#include "nid.h"
#include "sysfsutil.h"
#include "vexoevents.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto kThreadPeriod = 5s;

// Sleeps for the time given or until the thread is told to stop; true when it is to stop.
bool SleepOrStop(PTGT pTgt, std::chrono::seconds d)
{
    std::unique_lock lock(pTgt->threadMutex);
    return pTgt->threadCv.wait_for(lock, d, [pTgt] { return !pTgt->bTgtThreadActive; });
}

std::string PortalDir(PTGT pTgt, const std::string &addr)
{
    return TgtMgrTgtDir(pTgt) + "/np/" + addr + ":" + std::to_string(pTgt->pTgtMgr->dwIscsiTgtPort);
}

bool Write(PTGT pTgt, const char *pcAttr, const char *pcValue)
{
    return SysFsWriteStr((TgtMgrTgtDir(pTgt) + "/" + pcAttr).c_str(), pcValue) == 1;
}

// Moves one portal from the address it was made for to the port's current address.
void TgtMgrConfigPortal(PTGT pTgt, std::string &stored, const std::string &cur)
{
    PTGTMGR pTm = pTgt->pTgtMgr;
    bool bHad = !stored.empty() && stored[0] != 'x';
    bool bHas = !cur.empty() && cur[0] != 'x';
    if (bHad && bHas && stored == cur) {
        return;
    }
    if (bHad) {
        if (!bHas) {
            mappingdebug(4, "remove %d ip address: %s", pTgt->iId, stored.c_str());
        }
        SysFsRemoveDir(PortalDir(pTgt, stored).c_str());
        stored = "x";
    }
    if (bHas) {
        if (SysFsMakeDir(PortalDir(pTgt, cur).c_str())) {
            stored = cur;
            mappingdebug(4, bHad ? "update %d address: %s" : "new %d ip address: %s", pTgt->iId, cur.c_str());
        } else {
            mappingdebug(0, "Failed update %d address: %s", pTgt->iId, cur.c_str());
            TgtMgrEvent(pTm, EVT_FACTORY_WARN, "Failed to update target ID %d with IP address %s", pTgt->iId,
                        cur.c_str());
        }
    }
}

void RemovePortals(PTGT pTgt, int iPort)
{
    for (std::string *p : {&pTgt->acIpv4Addr[iPort], &pTgt->acIpv6Addr[iPort]}) {
        if ((*p)[0] != 'x') {
            SysFsRemoveDir(PortalDir(pTgt, *p).c_str());
            *p = "x";
        }
    }
}

constexpr const char *kAclSessionTag = "InitiatorName: ";

// The initiator of each session of the target, as the kernel names them: a line of dynamic_sessions per session of
// an initiator let in without an access entry (each ends with the kernel's string end, which the next line starts
// with: a line of that alone is no session), then each access entry whose info reports a session. The kernel
// reports only an entry's latest session there: an initiator with an entry counts once however many sessions it
// holds. False when dynamic_sessions cannot be read.
bool ReadSessions(PTGT pTgt, std::vector<std::string> *pNames)
{
    const std::string tpg = TgtMgrTgtDir(pTgt);
    std::ifstream in(tpg + "/dynamic_sessions");
    if (!in) {
        return false;
    }
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '\0') {
            line.erase(0, 1);
        }
        if (!line.empty()) {
            pNames->push_back(line);
        }
    }
    // The entries as the kernel holds them, read from the tree: the target's thread keeps off the request loop's
    // access list.
    std::vector<std::filesystem::path> acls, links;
    TgtMgrGroupEntries(tpg + "/acls", &acls, &links);
    for (const auto &acl : acls) {
        std::ifstream info(acl / "info");
        std::string line;
        if (std::getline(info, line) && line.starts_with(kAclSessionTag) && line.size() > strlen(kAclSessionTag)) {
            pNames->push_back(line.substr(strlen(kAclSessionTag)));
        }
    }
    return true;
}

void RecordLogins(PTGT pTgt)
{
    std::vector<std::string> names;
    if (!ReadSessions(pTgt, &names)) {
        mappingdebug(1, "failed to open logins file");
        return;
    }
    for (std::string &name : names) {
        // iSCSI names compare without regard to case and the unit keeps them in lower case, as its ACLs: an
        // initiator that sends capitals is recorded under the lower-case name. Only well-formed initiator names are
        // recorded; anything else in the file is not a session.
        TgtMgrStrToLower(name);
        if (!TgtMgrValidInitiatorName(name)) {
            mappingdebug(1, "Ignoring session name |%s|", name.c_str());
            continue;
        }
        MapDbUpdateLogin(pTgt, name);
    }
    MapDbPurgeLogin(pTgt);
    pTgt->iLoginGen = MapDbIncrementGen(pTgt->iLoginGen);
}

// Portals on the current addresses of the ports in the mask, none on the others; the caller holds portMutex.
void KeepPortals(PTGT pTgt)
{
    PTGTMGR pTm = pTgt->pTgtMgr;
    for (int port = 0; port < kDataPorts; ++port) {
        if (pTgt->dwPortMask & (1u << port)) {
            TgtMgrConfigPortal(pTgt, pTgt->acIpv4Addr[port], GetIpv4Address(pTm, port));
            TgtMgrConfigPortal(pTgt, pTgt->acIpv6Addr[port], GetIpv6Address(pTm, port));
        } else {
            RemovePortals(pTgt, port);
        }
    }
}

void TgtMgrTgtThread(PTGT pTgt)
{
    if (SleepOrStop(pTgt, std::chrono::seconds(pTgt->iId + 1))) {
        return;
    }
    do {
        {
            std::lock_guard lock(pTgt->portMutex);
            KeepPortals(pTgt);
        }
        if (pTgt->dwFlags & TGT_LOGINS_ON) {
            RecordLogins(pTgt);
        }
    } while (!SleepOrStop(pTgt, kThreadPeriod));
}

void ResetSlot(PTGTMGR pTm, PTGT pTgt, int iPhy, int iAclEna)
{
    pTgt->acName.clear();
    pTgt->acAlias.clear();
    pTgt->iPhy = iPhy;
    pTgt->iAclEna = iAclEna;
    for (auto &e : pTgt->acl) {
        e = TGTACL{};
    }
    {
        std::lock_guard lock(pTgt->portMutex);
        pTgt->dwPortMask = 0;
        pTgt->acIpv4Addr.fill("x");
        pTgt->acIpv6Addr.fill("x");
    }
    pTgt->dwLunMask = 0;
    pTgt->iDeviceCount = 0;
    pTgt->iLoginGen = 0;
    pTgt->dwFlags = pTm->mode == MAP_MANUAL ? TGT_NEW_MANUAL : 0;
    pTgt->chapMode = CHAP_NONE;
    pTgt->acTUser = "NULL";
    pTgt->acTPasswd = "NULL";
}

// The target's portal group with its session parameters; false when the group could not be made.
bool MakeTpg(PTGT pTgt)
{
    if (!SysFsMakeDir(TgtMgrTgtDir(pTgt).c_str())) {
        return false;
    }
    static const struct {
        const char *pcAttr, *pcValue, *pcFail;
    } params[] = {
        {"param/FirstBurstLength", "1048576", "Failed FirstBurstLength on %s"},
        {"param/MaxRecvDataSegmentLength", "1048576", "Failed MaxRecvDataSegmentLength on %s"},
        {"param/MaxXmitDataSegmentLength", "1048576", "Failed MaxXmitDataSegmentLength on %s"},
        {"param/MaxBurstLength", "1048576", "Failed MaxBurstLength on %s"},
        {"param/DataDigest", "None", "Failed setting data digest on %s"},
        {"param/HeaderDigest", "None", "Failed setting header digest on %s"},
        {"param/DefaultTime2Retain", "0", "Failed setting DefaultTime2Retain on %s"},
    };
    for (const auto &p : params) {
        if (!Write(pTgt, p.pcAttr, p.pcValue)) {
            mappingdebug(0, p.pcFail, pTgt->pcActiveName());
        }
    }
    return true;
}

// Takes a target that was just made down again without a trace of it (its row could not be written): no event, no
// login record; the caller holds tgtTblMutex.
void DiscardNewTgt(PTGT pTgt)
{
    TgtMgrStopTgtThread(pTgt);
    {
        std::lock_guard lock(pTgt->portMutex);
        for (int port = 0; port < kDataPorts; ++port) {
            RemovePortals(pTgt, port);
        }
    }
    SysFsRemoveDir(TgtMgrTgtDir(pTgt).c_str());
    SysFsRemoveDir((std::string(kIscsiBase) + "/" + pTgt->pcActiveName()).c_str());
    pTgt->bInUse = false;
}

// Logins allowed again on a target whose change could not be kept, when they were allowed before it.
void KeepLogins(PTGTMGR pTm, PTGT pTgt, bool bWereOn)
{
    if (bWereOn) {
        TgtMgrAllowLogins(pTm, pTgt);
    }
}

} // namespace

void TgtMgrStartTgtThread(PTGT pTgt)
{
    {
        std::lock_guard lock(pTgt->threadMutex);
        pTgt->bTgtThreadActive = true;
    }
    pTgt->tgtThread = std::thread(TgtMgrTgtThread, pTgt);
}

void TgtMgrStopTgtThread(PTGT pTgt)
{
    {
        std::lock_guard lock(pTgt->threadMutex);
        pTgt->bTgtThreadActive = false;
    }
    pTgt->threadCv.notify_all();
    if (pTgt->tgtThread.joinable()) {
        pTgt->tgtThread.join();
    }
}

VSTAT TgtMgrValidateName(PTGTMGR pTm, std::string_view part)
{
    std::string err = TgtMgrNameSyntaxError(part);
    if (!err.empty()) {
        TgtMgrSetRsp(pTm, 1, "%s", err.c_str());
        return FAILURE;
    }
    std::string full = pTm->acTgtIqnPrefix + std::string(part);
    for (auto &t : pTm->aTgt) {
        if (!t.bInUse) {
            continue;
        }
        if (t.acName == full) {
            TgtMgrSetRsp(pTm, 1, "Invalid. Conflicts with an existing target.");
            return FAILURE;
        }
        if ((t.dwFlags & TGT_ALIAS) && t.acAlias == full) {
            TgtMgrSetRsp(pTm, 1, "Invalid. Conflicts with an existing target user name.");
            return FAILURE;
        }
    }
    return SUCCESS;
}

VSTAT TgtMgrSetupTgt(PTGTMGR pTm, PTGT pTgt)
{
    std::string base = std::string(kIscsiBase) + "/" + pTgt->pcActiveName();
    if (!SysFsMakeDir(base.c_str())) {
        TgtMgrSetRsp(pTm, 0, "Failed to create iscsi target %s. Internal error.", pTgt->pcActiveName());
        return FAILURE;
    }
    if (!MakeTpg(pTgt)) {
        TgtMgrSetRsp(pTm, 0, "Failed to create iscsi target portal group %s. Internal error.",
                     pTgt->pcActiveName());
        SysFsRemoveDir(base.c_str());
        return FAILURE;
    }
    return SUCCESS;
}

VSTAT TgtMgrConfigureAcl(PTGTMGR, PTGT pTgt)
{
    return (Write(pTgt, "attrib/authentication", "0") && Write(pTgt, "attrib/demo_mode_write_protect", "0") &&
            Write(pTgt, "attrib/generate_node_acls", pTgt->iAclEna ? "0" : "1"))
               ? SUCCESS
               : FAILURE;
}

VSTAT TgtMgrRenewTpg(PTGTMGR pTm, PTGT pTgt)
{
    const bool bLoginsOn = (pTgt->dwFlags & TGT_LOGINS_ON) != 0;
    if (TgtMgrPreventLogins(pTm, pTgt) != SUCCESS) {
        return FAILURE;
    }
    std::lock_guard devLock(pTm->devTblMutex);
    std::lock_guard portLock(pTgt->portMutex);
    // The kernel removes a portal group only once its LUNs, portals and ACL groups are gone.
    for (auto &st : pTm->devTable) {
        if ((st.dwFlags & (ST_IN_USE | ST_LINKED)) == (ST_IN_USE | ST_LINKED) && st.pTgt == pTgt) {
            TgtMgtRemoveDeviceFromTarget(pTm, &st);
        }
    }
    for (int port = 0; port < kDataPorts; ++port) {
        RemovePortals(pTgt, port);
    }
    const std::string tpg = TgtMgrTgtDir(pTgt);
    for (const auto &e : pTgt->acl) {
        if (e.bInUse) {
            TgtMgrRemoveAclGroup(pTgt, e.acIqn);
        }
    }
    // Failing that, what was taken out goes back into the old group, whose access settings stay as they were.
    const bool bRenewed = SysFsRemoveDir(tpg.c_str()) && MakeTpg(pTgt);
    VSTAT result = bRenewed ? TgtMgrConfigureAcl(pTm, pTgt) : FAILURE;
    mappingdebug(bRenewed ? 1 : 0, bRenewed ? "Renewed portal group of %s" : "Failed to renew portal group of %s",
                 pTgt->pcActiveName());
    for (const auto &e : pTgt->acl) {
        if (e.bInUse && !TgtMgrMakeAclGroup(pTm, pTgt, e.acIqn)) {
            mappingdebug(0, "Failed to create ACL |%s|", e.acIqn.c_str());
        }
    }
    TgtMgrCfgTargetChap(pTm, pTgt);
    TgtMgtAssignAllDevicesToTargets(pTm);
    KeepPortals(pTgt);
    if (bLoginsOn) {
        TgtMgrAllowLogins(pTm, pTgt);
    }
    return result;
}

PTGT TgtMgrNewTgt(PTGTMGR pTm, const std::string &name, const std::string *pAlias, int iPhy, int iAclEna, bool bSave)
{
    PTGT pTgt = nullptr;
    for (auto &t : pTm->aTgt) {
        if (!t.bInUse) {
            pTgt = &t;
            break;
        }
    }
    if (pTgt == nullptr) {
        TgtMgrSetRsp(pTm, 1, "Cannot create target %s. Maximum number of targets reached.", name.c_str());
        return nullptr;
    }
    ResetSlot(pTm, pTgt, iPhy, iAclEna);
    pTgt->bInUse = true;
    pTgt->acName = name;
    if (pAlias) {
        pTgt->acAlias = *pAlias;
        pTgt->dwFlags |= TGT_ALIAS;
    }
    if (TgtMgrSetupTgt(pTm, pTgt) == SUCCESS) {
        if (bSave) {
            MapDbAddTarget(pTm, pTgt);
        }
        TgtMgrStartTgtThread(pTgt);
    }
    mappingdebug(4, "Created iscsi target %s", pTgt->pcActiveName());
    return pTgt;
}

VSTAT TgtMgrCreateTgt(PTGTMGR pTm, std::string_view partIn, DWORD dwPortMask)
{
    std::string part(partIn);
    TgtMgrStrToLower(part);
    if (TgtMgrValidateName(pTm, part) != SUCCESS) {
        return FAILURE;
    }
    int inUse = 0;
    for (auto &t : pTm->aTgt) {
        inUse += t.bInUse ? 1 : 0;
    }
    if (inUse >= kMaxManualTargets) {
        TgtMgrSetRsp(pTm, 1, "Cannot create target %s. Maximum number of targets reached.", part.c_str());
        return FAILURE;
    }
    std::string name = pTm->acTgtIqnPrefix + part;
    mappingdebug(1, "Creating new target %s with portmask 0x%x", name.c_str(), dwPortMask);
    // Saved below, once it has its ports: its row is written whole, or the target is not kept.
    PTGT pTgt = TgtMgrNewTgt(pTm, name, nullptr, 0, 0, false);
    if (pTgt == nullptr) {
        mappingdebug(0, "Failed to create target %s", name.c_str());
        return FAILURE;
    }
    for (int port = 0; port < kDataPorts; ++port) {
        if (dwPortMask & (1u << port)) {
            TgtMgrAddTgtToPort(pTm, port, pTgt);
        }
    }
    // A target whose configfs group could not be made has no thread and is not saved (its slot stays in use).
    if (pTgt->tgtThread.joinable() && !MapDbAddTarget(pTm, pTgt)) {
        DiscardNewTgt(pTgt);
        TgtMgrSetRsp(pTm, 0, "Failed to create iscsi target %s. Internal error.", name.c_str());
        mappingdebug(0, "Failed to create target %s", name.c_str());
        return FAILURE;
    }
    TgtMgrConfigureAcl(pTm, pTgt);
    TgtMgrEvent(pTm, EVT_USER_INFO, "Create target %s with port mask 0x%x", name.c_str(), dwPortMask);
    TgtMgrRequestScan(pTm);
    return SUCCESS;
}

void TgtMgrAddTgtToPort(PTGTMGR, int iPort, PTGT pTgt)
{
    std::lock_guard lock(pTgt->portMutex);
    pTgt->dwPortMask |= 1u << iPort;
}

void TgtMgrAllowLogins(PTGTMGR, PTGT pTgt)
{
    if (Write(pTgt, "enable", "1")) {
        pTgt->dwFlags = (pTgt->dwFlags | TGT_LOGINS_ON) & ~TGT_NEW_MANUAL;
    } else {
        mappingdebug(0, "Failed to enable target %s", pTgt->pcActiveName());
    }
}

VSTAT TgtMgrPreventLogins(PTGTMGR, PTGT pTgt)
{
    if (!(pTgt->dwFlags & TGT_LOGINS_ON)) {
        return SUCCESS;
    }
    if (!Write(pTgt, "enable", "0")) {
        mappingdebug(0, "Failed to disable target %s", pTgt->pcActiveName());
        return FAILURE;
    }
    pTgt->dwFlags &= ~TGT_LOGINS_ON;
    return SUCCESS;
}

int TgtMgrGetLoginCount(PTGTMGR, PTGT pTgt)
{
    if (!(pTgt->dwFlags & TGT_LOGINS_ON)) {
        return 0;
    }
    std::vector<std::string> names;
    if (!ReadSessions(pTgt, &names)) {
        mappingdebug(0, "Failed read logins from %s", (TgtMgrTgtDir(pTgt) + "/dynamic_sessions").c_str());
        return 0;
    }
    return static_cast<int>(names.size());
}

VSTAT TgtMgrRemoveTgt(PTGTMGR pTm, PTGT pTgt)
{
    if (TgtMgrPreventLogins(pTm, pTgt) != SUCCESS) {
        TgtMgrSetRsp(pTm, 0, "Failed to lock target %s.", pTgt->pcActiveName());
        return FAILURE;
    }
    TgtMgrStopTgtThread(pTgt);
    MapDbPurgeLogin(pTgt);
    {
        // Absent devices keep no pointer to a target that is gone.
        std::lock_guard lock(pTm->devTblMutex);
        for (auto &st : pTm->devTable) {
            if ((st.dwFlags & ST_IN_USE) && st.pTgt == pTgt) {
                TgtMgtRemoveDeviceFromTarget(pTm, &st); // the portal group cannot go while a LUN links into it
                st.dwFlags &= ~(ST_LINKED | ST_ASSIGNED);
                st.pTgt = nullptr;
                st.byTgtLun = 255;
            }
        }
        pTgt->dwLunMask = 0;
    }
    {
        std::lock_guard lock(pTgt->portMutex);
        for (int port = 0; port < kDataPorts; ++port) {
            RemovePortals(pTgt, port);
        }
    }
    // The ACL groups go with the target: the portal group cannot be removed while they exist.
    std::string tpg = TgtMgrTgtDir(pTgt);
    for (auto &e : pTgt->acl) {
        if (e.bInUse) {
            TgtMgrRemoveAclGroup(pTgt, e.acIqn);
            e.bInUse = false;
        }
    }
    if (!SysFsRemoveDir(tpg.c_str())) {
        mappingdebug(1, "Failed to delete target portal directory");
    }
    if (!SysFsRemoveDir((std::string(kIscsiBase) + "/" + pTgt->pcActiveName()).c_str())) {
        mappingdebug(0, "Failed to delete target directory");
    }
    mappingdebug(4, "Target %s deleted", pTgt->pcActiveName());
    TgtMgrEvent(pTm, EVT_USER_INFO, "Delete target %s", pTgt->pcActiveName());
    pTgt->bInUse = false;
    return SUCCESS;
}

VSTAT TgtMgrDeleteTgt(PTGTMGR pTm, int iId)
{
    PTGT pTgt = TgtMgrValidateAndGetTgtFromId(pTm, iId);
    if (pTgt == nullptr) {
        return FAILURE;
    }
    mappingdebug(1, "Deleting target %s with ID: %d", pTgt->pcActiveName(), iId);
    // Its rows go first, and only a target kept out of logins loses them: a target whose rows stay is never taken
    // down, one taken down never comes back at the next start.
    const bool bLoginsOn = (pTgt->dwFlags & TGT_LOGINS_ON) != 0;
    if (TgtMgrPreventLogins(pTm, pTgt) != SUCCESS) {
        TgtMgrSetRsp(pTm, 0, "Failed to lock target %s.", pTgt->pcActiveName());
        mappingdebug(0, "Failed to delete target with ID: %d", iId);
        return FAILURE;
    }
    bool bRowsGone;
    {
        // The access list's rows go with the target's, so that the next target given this id inherits none.
        MapDbTransaction tx(pTm->pHandle.get());
        bRowsGone = MapDbRemAllAcl(pTm, iId) && MapDbDeleteTgt(pTm, iId) && tx.Commit();
    }
    if (!bRowsGone) {
        KeepLogins(pTm, pTgt, bLoginsOn);
        mappingdebug(0, "Failed to delete target with ID: %d", iId);
        return FAILURE;
    }
    TgtMgrRemoveTgt(pTm, pTgt); // its logins are off already: nothing else refuses the removal
    return SUCCESS;
}

VSTAT TgtMgrSetTgtPortMask(PTGTMGR pTm, int iId, DWORD dwPortMask)
{
    PTGT pTgt = TgtMgrValidateAndGetTgtFromId(pTm, iId);
    if (pTgt == nullptr) {
        return FAILURE;
    }
    mappingdebug(1, "Setting target ID %d portmask to 0x%x", iId, dwPortMask);
    // Stored first: the target's thread moves its portals as soon as it sees the new mask.
    if (!MapDbSetPortMask(pTm, pTgt, dwPortMask)) {
        return FAILURE;
    }
    {
        std::lock_guard lock(pTgt->portMutex);
        pTgt->dwPortMask = dwPortMask;
    }
    TgtMgrEvent(pTm, EVT_USER_INFO, "Set target ID %d port mask 0x%x", iId, dwPortMask);
    return SUCCESS;
}

VSTAT TgtMgrSetAlias(PTGTMGR pTm, int iId, std::string_view partIn)
{
    if (iId < 0 || iId >= kMaxTargets) {
        TgtMgrSetRsp(pTm, 1, "Invalid iscsi target");
        return FAILURE;
    }
    PTGT pTgt = &pTm->aTgt[iId];
    if (!pTgt->bInUse) {
        TgtMgrSetRsp(pTm, 1, "Target is not in use");
        return FAILURE;
    }
    if (!(pTgt->dwFlags & TGT_LOGINS_ON)) {
        TgtMgrSetRsp(pTm, 1, "Target is not active");
        return FAILURE;
    }
    std::string part(partIn);
    TgtMgrStrToLower(part);
    if (part.empty()) {
        if (!(pTgt->dwFlags & TGT_ALIAS)) {
            return SUCCESS;
        }
    } else if (TgtMgrValidateName(pTm, part) != SUCCESS) {
        return FAILURE;
    }
    if (TgtMgrPreventLogins(pTm, pTgt) != SUCCESS) {
        printf("Failed to prevent logins on alias change\n");
        return FAILURE;
    }
    // The new name is stored before the target is made anew under it (the rest of its row stays as it is): a name
    // that cannot be stored leaves the target as it was.
    if (!MapDbSetAlias(pTm, iId, part)) {
        KeepLogins(pTm, pTgt, true);
        return FAILURE;
    }
    int iPhy = pTgt->iPhy, iAclEna = pTgt->iAclEna;
    DWORD dwPortMask;
    {
        std::lock_guard lock(pTgt->portMutex);
        dwPortMask = pTgt->dwPortMask;
    }
    CHAPMODE chap = pTgt->chapMode;
    std::string tuser = pTgt->acTUser, tpass = pTgt->acTPasswd;
    TgtMgrRemoveTgt(pTm, pTgt);

    std::string name = pTm->acTgtIqnPrefix + std::to_string(iId);
    std::string alias = pTm->acTgtIqnPrefix + part;
    PTGT pNew = TgtMgrNewTgt(pTm, name, part.empty() ? nullptr : &alias, iPhy, iAclEna, false);
    if (pNew == nullptr) {
        mappingdebug(0, "Failed to recreate target!");
    } else {
        const bool bMoved = pNew->iId != iId;
        if (bMoved) {
            mappingdebug(0, "Reacquire of target ID failed!");
            MapDbRemAllAcl(pTm, iId);
        }
        for (int port = 0; port < kDataPorts; ++port) {
            if (dwPortMask & (1u << port)) {
                TgtMgrAddTgtToPort(pTm, port, pNew);
            }
        }
        TgtMgrRestoreAclFromDb(pTm, pNew, iId); // the access list follows the target to its new name
        {
            std::lock_guard lock(pNew->portMutex);
            pNew->dwPortMask = dwPortMask;
        }
        TgtMgrConfigureAcl(pTm, pNew);
        // The kept port mask and CHAP settings are those of its row, which the rename left as they were.
        pNew->chapMode = chap;
        pNew->acTUser = tuser;
        pNew->acTPasswd = tpass;
        TgtMgrCfgTargetChap(pTm, pNew);
        if (bMoved) {
            MapDbAddTarget(pTm, pNew);
        }
        if (part.empty()) {
            TgtMgrEvent(pTm, EVT_USER_INFO, "Rename target ID %d to default name %s", iId, pNew->pcActiveName());
        } else {
            TgtMgrEvent(pTm, EVT_USER_INFO, "Rename target ID %d to %s", iId, pNew->pcActiveName());
        }
    }
    TgtMgrRequestScan(pTm);
    return SUCCESS;
}
