// Access control lists and CHAP: per-target initiator lists (at most 8), target CHAP one-way or two-way, and the
// unit-wide discovery CHAP, written into the kernel target's configfs and kept in the mapping database.
#include "tgtmgr.h"

#include "sysfsutil.h"

#include <cstring>
#include <mutex>

namespace {

constexpr const char *kDiscoveryAuth = "/sys/kernel/config/target/iscsi/discovery_auth";

// A text field of a request, without its terminator (and cut to the field's length when the client left none).
template <size_t N> std::string Field(const char (&ac)[N]) { return std::string(ac, strnlen(ac, N - 1)); }
template <size_t N> void Put(char (&dst)[N], const std::string &src) { snprintf(dst, N, "%s", src.c_str()); }

bool WriteTpg(PTGT pTgt, const std::string &rel, const std::string &value)
{
    return SysFsWriteStr((TgtMgrTgtDir(pTgt) + "/" + rel).c_str(), value.c_str()) == 1;
}

bool WriteDisc(const char *pcAttr, const std::string &value)
{
    return SysFsWriteStr((std::string(kDiscoveryAuth) + "/" + pcAttr).c_str(), value.c_str()) == 1;
}

TGTACL *FindAcl(PTGT pTgt, std::string_view iqn)
{
    for (auto &e : pTgt->acl) {
        if (e.bInUse && e.acIqn == iqn) {
            return &e;
        }
    }
    return nullptr;
}

void RemoveAclEntry(PTGT pTgt, TGTACL &e)
{
    TgtMgrRemoveAclGroup(pTgt, e.acIqn);
    // The initiator's user name and secret go with it: the next initiator in this slot never logs in with them.
    e.bInUse = false;
    e.acIUser = "NULL";
    e.acIPasswd = "NULL";
    mappingdebug(1, "%s IQN %s removed from ACL", pTgt->pcActiveName(), e.acIqn.c_str());
}

// The discovery settings as the caller changed them, stored; false, with the settings as they were, when they
// cannot be (they are then not applied either).
bool StoreDiscoveryChap(PTGTMGR pTm, const DCHAP &was)
{
    if (MapDbSetDiscChap(pTm)) {
        return true;
    }
    pTm->dc = was;
    return false;
}

// The target's CHAP settings as the caller changed them, stored; false, with the settings as they were and the reply
// text, when they cannot be.
bool StoreTargetChap(PTGTMGR pTm, PTGT pTgt, CHAPMODE wasMode, const std::string &wasUser, const std::string &wasPass)
{
    if (MapDbSetTgtChap(pTm, pTgt)) {
        return true;
    }
    pTgt->chapMode = wasMode;
    pTgt->acTUser = wasUser;
    pTgt->acTPasswd = wasPass;
    TgtMgrSetRsp(pTm, 0, "Failed to save CHAP setting");
    return false;
}

} // namespace

bool TgtMgrMakeAclGroup(PTGTMGR pTm, PTGT pTgt, const std::string &iqn)
{
    if (!SysFsMakeDir((TgtMgrTgtDir(pTgt) + "/acls/" + iqn).c_str())) {
        return false;
    }
    for (const auto &st : pTm->devTable) {
        if ((st.dwFlags & (ST_IN_USE | ST_LINKED)) == (ST_IN_USE | ST_LINKED) && st.pTgt == pTgt) {
            TgtMgrMapAclLun(pTgt, st, iqn);
        }
    }
    return true;
}

void TgtMgrRemoveAclGroup(PTGT pTgt, const std::string &iqn)
{
    const std::string dir = TgtMgrTgtDir(pTgt) + "/acls/" + iqn;
    std::vector<std::filesystem::path> dirs, links;
    TgtMgrGroupEntries(dir, &dirs, &links);
    for (const auto &sub : dirs) {
        if (sub.filename().string().starts_with("lun_")) {
            TgtMgrRemoveGroupTree(sub);
        }
    }
    SysFsRemoveDir(dir.c_str());
}

VSTAT TgtMgrAddAcleToTgt(PTGTMGR pTm, int iTgtId, std::string_view iqnIn)
{
    PTGT pTgt = TgtMgrValidateAndGetTgtFromId(pTm, iTgtId);
    if (pTgt == nullptr) {
        return FAILURE;
    }
    std::string iqn(iqnIn);
    TgtMgrStrToLower(iqn);
    // The name becomes a configfs directory: only initiator names, nothing that could leave the tree.
    if (!TgtMgrValidInitiatorName(iqn)) {
        TgtMgrSetRsp(pTm, 1, "Invalid initiator name. It cannot contain '/' or be '.' or '..'");
        return FAILURE;
    }
    if (FindAcl(pTgt, iqn)) {
        TgtMgrSetRsp(pTm, 1, "Target ACL already contains IQN");
        return FAILURE;
    }
    TGTACL *pFree = nullptr;
    for (auto &e : pTgt->acl) {
        if (!e.bInUse) {
            pFree = &e;
            break;
        }
    }
    if (pFree == nullptr) {
        TgtMgrSetRsp(pTm, 1, "Target ACL is full with %d entries", kMaxAclEntries);
        return FAILURE;
    }
    // Its row first: an entry that could not be kept is never let in.
    TGTACL entry = *pFree;
    entry.bInUse = true;
    entry.acIqn = iqn;
    if (!MapDbAddAcl(pTm, pTgt, &entry)) {
        TgtMgrSetRsp(pTm, 0, "Failed to create acl. Internal error.");
        return FAILURE;
    }
    bool bMade;
    {
        std::lock_guard lock(pTm->devTblMutex);
        bMade = TgtMgrMakeAclGroup(pTm, pTgt, iqn);
    }
    if (!bMade) {
        MapDbRemAcl(pTm, pTgt, iqn);
        TgtMgrSetRsp(pTm, 0, "Failed to create acl. Internal error.");
        return FAILURE;
    }
    *pFree = entry;
    mappingdebug(1, "%s ACL updated with %s", pTgt->pcActiveName(), iqn.c_str());
    return SUCCESS;
}

VSTAT TgtMgrRemAcleFromTgt(PTGTMGR pTm, int iTgtId, std::string_view iqn)
{
    PTGT pTgt = TgtMgrValidateAndGetTgtFromId(pTm, iTgtId);
    if (pTgt == nullptr) {
        return FAILURE;
    }
    int iSessions = TgtMgrGetLoginCount(pTm, pTgt);
    if (iSessions > 0) {
        TgtMgrSetRsp(pTm, 1, "%d active session(s). Log initiators out of this target and retry.\n", iSessions);
        return FAILURE;
    }
    std::string word(iqn);
    TgtMgrStrToLower(word);
    // The rows go first and the live entries only once they are gone: a removal reported done is never undone by
    // the next start, and one that cannot be kept is refused with nothing changed.
    if (word == "all") {
        if (!MapDbRemAllAcl(pTm, pTgt->iId)) {
            return FAILURE;
        }
        for (auto &e : pTgt->acl) {
            if (e.bInUse) {
                RemoveAclEntry(pTgt, e);
            }
        }
        return SUCCESS;
    }
    TGTACL *pEntry = FindAcl(pTgt, iqn);
    if (pEntry == nullptr) {
        TgtMgrSetRsp(pTm, 1, "IQN does not exist in target's ACL");
        return FAILURE;
    }
    if (!MapDbRemAcl(pTm, pTgt, pEntry->acIqn)) {
        return FAILURE;
    }
    RemoveAclEntry(pTgt, *pEntry);
    return SUCCESS;
}

namespace {

VSTAT AclReport(PTGTMGR pTm, ACLE *pAcl, bool bList)
{
    PTGT pTgt = TgtMgrValidateAndGetTgtFromId(pTm, pAcl->iTgtid);
    if (pTgt == nullptr) {
        return FAILURE;
    }
    if (bList) {
        int n = 0;
        for (const auto &e : pTgt->acl) {
            if (e.bInUse) {
                Put(pAcl->acIqn[n++], e.acIqn);
            }
        }
        pAcl->acIqn[n][0] = '\0';
    }
    Put(pAcl->acTgtName, pTgt->pcActiveName());
    pAcl->iAclEna = pTgt->iAclEna;
    return SUCCESS;
}

} // namespace

VSTAT TgtMgrGetAclReport(PTGTMGR pTm, ACLE *pAcl) { return AclReport(pTm, pAcl, true); }

VSTAT TgtMgrGetAclCfg(PTGTMGR pTm, ACLE *pAcl) { return AclReport(pTm, pAcl, false); }

VSTAT TgtMgrSetAclCfg(PTGTMGR pTm, int iTgtId, int iAclEna)
{
    PTGT pTgt = TgtMgrValidateAndGetTgtFromId(pTm, iTgtId);
    if (pTgt == nullptr) {
        return FAILURE;
    }
    iAclEna = iAclEna ? 1 : 0;
    if (iAclEna == pTgt->iAclEna) {
        return SUCCESS;
    }
    mappingdebug(1, "Set ACL enable %d on %s", iAclEna, pTgt->pcActiveName());
    if (!iAclEna && pTgt->chapMode != CHAP_NONE) {
        TgtMgrSetRsp(pTm, 1, "CHAP must be disabled before disabling access control");
        return FAILURE;
    }
    // An initiator that logged in while anyone could keeps its way in through the access entry the kernel made for
    // it, cached while cache_dynamic_acls is 1 (which the kernel sets with generate_node_acls): switching on then
    // makes the portal group anew, closed from the start.
    // Stored first, and stored back when the kernel target refuses it: the next start applies what the row says.
    const int iWas = pTgt->iAclEna;
    pTgt->iAclEna = iAclEna;
    if (!MapDbSetAclEna(pTm, pTgt)) {
        pTgt->iAclEna = iWas;
        TgtMgrSetRsp(pTm, 0, "Error configuring ACL");
        return FAILURE;
    }
    bool bOk;
    if (iAclEna && TgtMgrGetStrFromFile((TgtMgrTgtDir(pTgt) + "/attrib/cache_dynamic_acls").c_str()) != "0") {
        bOk = TgtMgrRenewTpg(pTm, pTgt) == SUCCESS;
    } else {
        bOk = WriteTpg(pTgt, "attrib/generate_node_acls", iAclEna ? "0" : "1");
    }
    if (!bOk) {
        pTgt->iAclEna = iWas;
        if (!MapDbSetAclEna(pTm, pTgt)) {
            mappingdebug(0, "Failed to store access control %d back on %s", iWas, pTgt->pcActiveName());
        }
        TgtMgrSetRsp(pTm, 0, "Error configuring ACL");
        return FAILURE;
    }
    return SUCCESS;
}

void TgtMgrRestoreAclFromDb(PTGTMGR pTm, PTGT pTgt, int iDbId)
{
    pTgt->acl.fill(TGTACL{}); // the stored rows carry every entry's credentials
    size_t i = 0;
    for (MapDbStmt s = MapDbGetFirstAcl(pTm, iDbId); s && i < pTgt->acl.size(); MapDbGetNext(s)) {
        std::string iqn = MapDbGetAclIqn(s.get());
        // A row that is not an initiator name never becomes a configfs directory.
        if (!TgtMgrValidInitiatorName(iqn)) {
            mappingdebug(0, "Ignoring ACL row |%s|", iqn.c_str());
            continue;
        }
        TGTACL &e = pTgt->acl[i++];
        e = TGTACL{true, iqn};
        MapDbGetAclChap(s.get(), e.acIUser, e.acIPasswd);
        std::lock_guard lock(pTm->devTblMutex);
        if (!TgtMgrMakeAclGroup(pTm, pTgt, iqn)) {
            mappingdebug(0, "Failed to create ACL |%s|", iqn.c_str());
        }
    }
}

VSTAT TgtMgrCfgTargetChap(PTGTMGR, PTGT pTgt)
{
    bool bOk = true;
    auto write = [&](const std::string &rel, const std::string &value, const char *pcFail) {
        if (!WriteTpg(pTgt, rel, value)) {
            mappingdebug(0, "%s", pcFail);
            bOk = false;
        }
    };
    if (pTgt->chapMode == CHAP_NONE) {
        mappingdebug(1, "Disable CHAP for target ID %d", pTgt->iId);
        write("attrib/authentication", "0", "Failed to disable CHAP");
        return bOk ? SUCCESS : FAILURE;
    }
    mappingdebug(1, "Enable CHAP for target ID %d", pTgt->iId);
    write("attrib/authentication", "1", "Failed to enable CHAP");
    bool bTwoWay = pTgt->chapMode == CHAP_TWOWAY;
    for (const auto &e : pTgt->acl) {
        if (!e.bInUse) {
            continue;
        }
        std::string auth = "acls/" + e.acIqn + "/auth/";
        write(auth + "userid", e.acIUser, "userid failed");
        write(auth + "password", e.acIPasswd, "password failed");
        write(auth + "userid_mutual", bTwoWay ? pTgt->acTUser : "NULL",
              bTwoWay ? "userid_mutual failed" : "userid_mutuial clear failed");
        write(auth + "password_mutual", bTwoWay ? pTgt->acTPasswd : "NULL",
              bTwoWay ? "password_mutual failed" : "password_mutual clear failed");
    }
    return bOk ? SUCCESS : FAILURE;
}

VSTAT TgtMgrCfgDiscoveryChap(PTGTMGR pTm, bool bSave)
{
    DCHAP &dc = pTm->dc;
    // Settings that cannot be stored are not applied: the next start would take them back.
    if (bSave && !MapDbSetDiscChap(pTm)) {
        return FAILURE;
    }
    if (dc.mode == CHAP_NONE) {
        mappingdebug(1, "Disable CHAP for discovery");
        if (!WriteDisc("enforce_discovery_auth", "0")) {
            mappingdebug(0, "Failed to disable discovery CHAP");
            return FAILURE;
        }
        return SUCCESS;
    }
    bool bTwoWay = dc.mode == CHAP_TWOWAY;
    bool bOk = WriteDisc("userid", dc.acIUser);
    bOk = WriteDisc("password", dc.acIPasswd) && bOk;
    bOk = WriteDisc("userid_mutual", bTwoWay ? dc.acTUser : "NULL") && bOk;
    bOk = WriteDisc("password_mutual", bTwoWay ? dc.acTPasswd : "NULL") && bOk;
    if (!bOk) {
        return FAILURE;
    }
    mappingdebug(1, "Enable CHAP for discovery");
    if (!WriteDisc("enforce_discovery_auth", "1")) {
        mappingdebug(0, "Failed to enable discovery CHAP");
        return FAILURE;
    }
    return SUCCESS;
}

VSTAT TgtMgrGetChapReport(PTGTMGR pTm, CHAPREPORT *pRep)
{
    if (pRep->iTgtid == MAP_DISCOVERY_TGT) {
        const DCHAP &dc = pTm->dc;
        Put(pRep->acTgtName, "discovery");
        pRep->mode = dc.mode;
        Put(pRep->acTUser, dc.acTUser);
        Put(pRep->acTPasswd, dc.acTPasswd);
        pRep->aclchap[0].acIqn[0] = '\0';
        Put(pRep->aclchap[0].acIUser, dc.acIUser);
        Put(pRep->aclchap[0].acIPasswd, dc.acIPasswd);
        pRep->aclchap[1].acIUser[0] = '\0';
        pRep->aclchap[1].acIPasswd[0] = '\0';
        return SUCCESS;
    }
    PTGT pTgt = TgtMgrValidateAndGetTgtFromId(pTm, pRep->iTgtid);
    if (pTgt == nullptr) {
        return FAILURE;
    }
    Put(pRep->acTgtName, pTgt->pcActiveName());
    pRep->mode = pTgt->chapMode;
    Put(pRep->acTUser, pTgt->acTUser);
    Put(pRep->acTPasswd, pTgt->acTPasswd);
    int n = 0;
    for (const auto &e : pTgt->acl) {
        if (e.bInUse) {
            Put(pRep->aclchap[n].acIqn, e.acIqn);
            Put(pRep->aclchap[n].acIUser, e.acIUser);
            Put(pRep->aclchap[n].acIPasswd, e.acIPasswd);
            ++n;
        }
    }
    memset(&pRep->aclchap[n], 0, sizeof pRep->aclchap[n]);
    return SUCCESS;
}

VSTAT TgtMgrSetChapMode(PTGTMGR pTm, const CHAPSET *pSet)
{
    int iMode; // read as the number the client sent: it need not be a CHAPMODE value
    memcpy(&iMode, &pSet->mode, sizeof iMode);
    if (iMode != CHAP_NONE && iMode != CHAP_ONEWAY && iMode != CHAP_TWOWAY) {
        TgtMgrSetRsp(pTm, 1, "Invalid CHAP mode %d", iMode);
        return FAILURE;
    }
    CHAPMODE mode = static_cast<CHAPMODE>(iMode);
    if (pSet->iTgtid == MAP_DISCOVERY_TGT) {
        if (pTm->dc.mode == mode) {
            return SUCCESS;
        }
        const DCHAP was = pTm->dc;
        pTm->dc.mode = mode;
        if (!StoreDiscoveryChap(pTm, was) || TgtMgrCfgDiscoveryChap(pTm, false) != SUCCESS) {
            TgtMgrSetRsp(pTm, 0, "Error setting discovery CHAP");
            return FAILURE;
        }
        return SUCCESS;
    }
    PTGT pTgt = TgtMgrValidateAndGetTgtFromId(pTm, pSet->iTgtid);
    if (pTgt == nullptr) {
        return FAILURE;
    }
    if (pTgt->chapMode == mode) {
        return SUCCESS;
    }
    if (mode != CHAP_NONE && !pTgt->iAclEna) {
        TgtMgrSetRsp(pTm, 1, "Access control must be enabled before setting CHAP");
        return FAILURE;
    }
    const CHAPMODE wasMode = pTgt->chapMode;
    pTgt->chapMode = mode;
    if (!StoreTargetChap(pTm, pTgt, wasMode, pTgt->acTUser, pTgt->acTPasswd)) {
        return FAILURE;
    }
    if (TgtMgrCfgTargetChap(pTm, pTgt) != SUCCESS) {
        TgtMgrSetRsp(pTm, 0, "Error setting target CHAP");
        return FAILURE;
    }
    return SUCCESS;
}

VSTAT TgtMgrSetChapInCredentials(PTGTMGR pTm, const CHAPCFGIN *pIn)
{
    std::string user = Field(pIn->cred.acIUser), pass = Field(pIn->cred.acIPasswd);
    if (pIn->iTgtid == MAP_DISCOVERY_TGT) {
        mappingdebug(1, " select discovery chap");
        const DCHAP was = pTm->dc;
        pTm->dc.acIUser = user;
        pTm->dc.acIPasswd = pass;
        return StoreDiscoveryChap(pTm, was) ? TgtMgrCfgDiscoveryChap(pTm, false) : FAILURE;
    }
    PTGT pTgt = TgtMgrValidateAndGetTgtFromId(pTm, pIn->iTgtid);
    if (pTgt == nullptr) {
        return FAILURE;
    }
    TGTACL *pEntry = FindAcl(pTgt, Field(pIn->cred.acIqn));
    if (pEntry == nullptr) {
        TgtMgrSetRsp(pTm, 1, "ACL entry not found on target");
        return FAILURE;
    }
    const TGTACL was = *pEntry;
    pEntry->acIUser = user;
    pEntry->acIPasswd = pass;
    if (!MapDbSetAclChap(pTm, pTgt, pEntry)) {
        *pEntry = was;
        TgtMgrSetRsp(pTm, 0, "Failed to save CHAP setting");
        return FAILURE;
    }
    return TgtMgrCfgTargetChap(pTm, pTgt);
}

VSTAT TgtMgrSetChapOutCredentials(PTGTMGR pTm, const CHAPCFGOUT *pOut)
{
    std::string user = Field(pOut->acTUser), pass = Field(pOut->acTPasswd);
    if (pOut->iTgtid == MAP_DISCOVERY_TGT) {
        const DCHAP was = pTm->dc;
        pTm->dc.acTUser = user;
        pTm->dc.acTPasswd = pass;
        return StoreDiscoveryChap(pTm, was) ? TgtMgrCfgDiscoveryChap(pTm, false) : FAILURE;
    }
    PTGT pTgt = TgtMgrValidateAndGetTgtFromId(pTm, pOut->iTgtid);
    if (pTgt == nullptr) {
        return FAILURE;
    }
    const std::string wasUser = pTgt->acTUser, wasPass = pTgt->acTPasswd;
    pTgt->acTUser = user;
    pTgt->acTPasswd = pass;
    if (!StoreTargetChap(pTm, pTgt, pTgt->chapMode, wasUser, wasPass)) {
        return FAILURE;
    }
    if (TgtMgrCfgTargetChap(pTm, pTgt) != SUCCESS) {
        TgtMgrSetRsp(pTm, 0, "Error setting target CHAP");
        return FAILURE;
    }
    return SUCCESS;
}
