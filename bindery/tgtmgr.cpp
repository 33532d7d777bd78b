// Target manager initialisation, the pending reply text and the small helpers every handler uses.
#include "tgtmgr.h"
#include "tdac.h"

#include "journalkit.h"
#include "progutil.h"
#include "sysfsutil.h"
#include "vexoevents.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <fstream>

namespace {

// PHY of internal connectors 1 to 4 and of external connectors 1 to 4.
constexpr int aiLocationToPhyInt[] = {3, 2, 0, 1};
// Connector n (1 to 4) maps to index n-1 of these tables, so internal connector 1 is PHY 3 and
// external connector 1 is PHY 5; TgtMgrLocationText holds the same mapping in reverse.
constexpr int aiLocationToPhyExt[] = {5, 4, 6, 7};

// Formats into a fixed buffer of MAP_RSP_TEXT_SIZE bytes, so longer text is cut to
// MAP_RSP_TEXT_SIZE-1 characters. It consumes ap, and the caller still owes va_end.
std::string VFormat(const char *pcFmt, va_list ap)
{
    char ac[MAP_RSP_TEXT_SIZE];
    vsnprintf(ac, sizeof ac, pcFmt, ap);
    return ac;
}

} // namespace

// Each slot gets its back-pointer and id before the databases are opened, so MapDbInitialize and
// TdacInitialize find slots that already know their manager.
VSTAT TgtMgrInitialize(PTGTMGR pTm)
{
    mappingdebug(1, "Target manager initialize");
    for (int i = 0; i < kDataPorts; ++i) {
        pTm->acIpv4Addr[i] = "x";
        pTm->acIpv6Addr[i] = "x";
    }
    for (int i = 0; i < kMaxTargets; ++i) {
        pTm->aTgt[i].pTgtMgr = pTm;
        pTm->aTgt[i].iId = i;
    }
    // The default maxLen of 256 reads far enough to see a prefix longer than 64. Only a prefix
    // that is read and accepted is lower-cased; the default is used as it stands.
    std::string prefix = TgtMgrGetStrFromFile(kIqnPrefixFile);
    if (prefix.empty()) {
        mappingdebug(0, "Unable to read IQN prefix from %s", kIqnPrefixFile);
        prefix = KG_DEFAULT_IQN_PREFIX;
    } else if (prefix.size() < 14 || prefix.size() > 64) {
        mappingdebug(0, "Bad IQN prefix from %s. Length %d", kIqnPrefixFile, static_cast<int>(prefix.size()));
        prefix = KG_DEFAULT_IQN_PREFIX;
    } else {
        TgtMgrStrToLower(prefix);
    }
    std::string sn = TgtMgrGetStrFromFile(kSerialFile);
    if (sn.empty()) {
        mappingdebug(0, "Unable to read SN from %s", kSerialFile);
        sn = kDefaultSerial;
    } else {
        TgtMgrStrToLower(sn);
    }
    // The prefix and serial are joined directly and a dot is added, so prefix "p" with serial
    // "ab12" gives "pab12.". Target names are appended after that dot.
    pTm->acTgtIqnPrefix = prefix + sn + ".";
    mappingdebug(1, "Using iSCSI prefix %s", pTm->acTgtIqnPrefix.c_str());

    // Only the first two characters matter: external count, then internal count. "44" turns on all
    // eight PHYs, giving mask 0xFF.
    std::string conn = TgtMgrGetStrFromFile(kConnConfigFile, 8);
    if (conn.empty()) {
        mappingdebug(0, "Unable to read connector config from file %s", kConnConfigFile);
        conn = "44";
    } else if (conn.size() < 2) {
        mappingdebug(0, "Invalid connector config file. Use defaults.");
        conn = "44";
    }
    TgtMgrSetAllowedPhys(pTm, conn);

    MapDbInitialize(pTm, kMapDbFile, kLoginDbFile);
    TdacInitialize(pTm);

    // Makes pscsi_0 to pscsi_3 and iblock_0 to iblock_3 under core. A failure here is only logged
    // and does not stop initialisation.
    for (int n = 0; n < 4; ++n) {
        for (const char *kind : {"pscsi", "iblock"}) {
            std::string dir = std::string(kTargetBase) + "/core/" + kind + "_" + std::to_string(n);
            if (!SysFsMakeDir(dir.c_str())) {
                mappingdebug(4, "Failed to create %s", dir.c_str());
            }
        }
    }
    pTm->bTapeSupport = true;
    pTm->bDiskSupport = false;
    SysFsMakeDir("/var/target/pr");
    SysFsMakeDir(kIscsiBase);
    pTm->bActive = true;
    return SUCCESS;
}

// Replaces any reply still pending, logs it at iLevel, and marks it pending for TgtMgrGetRspMsg.
void TgtMgrSetRsp(PTGTMGR pTm, int iLevel, const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    pTm->acMapRspBuffer = VFormat(pcFmt, ap);
    va_end(ap);
    mappingdebug(iLevel, "%s", pTm->acMapRspBuffer.c_str());
    pTm->bRspValid = true;
}

// One-shot read: a second call returns nullptr until the next TgtMgrSetRsp. The returned pointer
// refers to acMapRspBuffer, so it stays usable only until that buffer is assigned again.
const char *TgtMgrGetRspMsg(PTGTMGR pTm)
{
    if (!pTm->bRspValid) {
        return nullptr;
    }
    pTm->bRspValid = false;
    return pTm->acMapRspBuffer.c_str();
}

// With no log handle, the event is dropped before its text is even formatted.
void TgtMgrEvent(PTGTMGR pTm, DWORD dwCode, const char *pcFmt, ...)
{
    if (pTm->pLMH == nullptr) {
        return;
    }
    va_list ap;
    va_start(ap, pcFmt);
    std::string text = VFormat(pcFmt, ap);
    va_end(ap);
    LogAsciiEvent(pTm->pLMH, EVT_SRC_MAPPING, dwCode, "%s", text.c_str());
}

// A character outside '0' to '4' counts as 0, and so does a missing one. For example, "21" sets
// external PHYs 5 and 4 (0x30) and internal PHY 3 (0x08), giving mask 0x38.
int TgtMgrAllowedPhys(std::string_view conn)
{
    auto digit = [](char c) { return (c >= '0' && c <= '4') ? c - '0' : 0; };
    int iExt = conn.size() > 0 ? digit(conn[0]) : 0;
    int iInt = conn.size() > 1 ? digit(conn[1]) : 0;
    int mask = 0;
    for (int i = 0; i < iInt; ++i) {
        mask |= 1 << aiLocationToPhyInt[i];
    }
    for (int i = 0; i < iExt; ++i) {
        mask |= 1 << aiLocationToPhyExt[i];
    }
    return mask;
}

const char *TgtMgrLocationText(int iPhy)
{
    static const char *const acPhyToLocation[] = {"3 int", "4 int", "2 int", "1 int", "2 ext", "1 ext", "3 ext", "4 ext"};
    return (iPhy >= 0 && iPhy < 8) ? acPhyToLocation[iPhy] : "unk";
}

void TgtMgrSetAllowedPhys(PTGTMGR pTm, std::string_view conn)
{
    mappingdebug(1, "Connector configuration Ext: %d Int: %d", conn.size() > 0 ? conn[0] - '0' : 0,
                 conn.size() > 1 ? conn[1] - '0' : 0);
    pTm->iAllowedPhys = TgtMgrAllowedPhys(conn);
    mappingdebug(4, "PHY mask: (EI):%x", pTm->iAllowedPhys);
}

void TgtMgrStrToLower(std::string &s)
{
    for (char &c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
}

// operator>> skips leading whitespace and stops at the next whitespace, so only the first word
// counts. A missing or blank file yields an empty string, and a longer word is cut to maxLen.
std::string TgtMgrGetStrFromFile(const char *pcPath, size_t maxLen)
{
    std::ifstream in(pcPath);
    std::string word;
    if (!(in >> word)) {
        return {};
    }
    if (word.size() > maxLen) {
        word.resize(maxLen);
    }
    return word;
}

std::string TgtMgrTgtDir(PTGT pTgt) { return std::string(kIscsiBase) + "/" + pTgt->pcActiveName() + "/tpgt_1"; }

// symlink_status is used so that a link to a directory lands in pLinks rather than pDirs. Other
// entries, such as attribute files, are skipped. A read error ends the loop and keeps what was
// gathered so far.
void TgtMgrGroupEntries(const std::filesystem::path &dir, std::vector<std::filesystem::path> *pDirs,
                        std::vector<std::filesystem::path> *pLinks)
{
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::filesystem::file_status st = it->symlink_status(ec);
        if (std::filesystem::is_symlink(st)) {
            pLinks->push_back(it->path());
        } else if (std::filesystem::is_directory(st)) {
            pDirs->push_back(it->path());
        }
    }
}

int TgtMgrRemoveGroupTree(const std::filesystem::path &dir)
{
    std::vector<std::filesystem::path> dirs, links;
    TgtMgrGroupEntries(dir, &dirs, &links);
    // An access entry's mapped LUNs link to the portal group's LUNs, which cannot go while they do: the entries
    // go first.
    std::stable_partition(dirs.begin(), dirs.end(), [](const auto &p) { return p.filename() == "acls"; });
    // Counts only successful unlink and rmdir calls; failures leave no other trace.
    int n = 0;
    for (const auto &link : links) {
        n += unlink(link.c_str()) == 0 ? 1 : 0;
    }
    for (const auto &sub : dirs) {
        n += TgtMgrRemoveGroupTree(sub);
    }
    // The group itself is removed last, once its links and inner groups are gone.
    return n + (rmdir(dir.c_str()) == 0 ? 1 : 0);
}

// Returns a target only when logins are on. A slot in use that is neither enabled nor
// TGT_NEW_MANUAL returns nullptr without setting any reply.
PTGT TgtMgrValidateAndGetTgtFromId(PTGTMGR pTm, int iId)
{
    if (iId < 0 || iId >= kMaxTargets) {
        TgtMgrSetRsp(pTm, 1, "Invalid target ID");
        return nullptr;
    }
    PTGT pTgt = &pTm->aTgt[iId];
    if (!pTgt->bInUse) {
        TgtMgrSetRsp(pTm, 1, "Target is not in use");
        return nullptr;
    }
    DWORD flags = pTgt->dwFlags;
    if (flags & TGT_LOGINS_ON) {
        return pTgt;
    }
    if (flags & TGT_NEW_MANUAL) {
        TgtMgrSetRsp(pTm, 1, "Target not ready. Try again.");
    }
    return nullptr;
}

// Every bit of dwNeed must be set, so a dwNeed of 0 accepts any slot. The texts go through "%s" so
// that a '%' in them is never read as a format.
ST *TgtMgrGetDevFromId(PTGTMGR pTm, int iId, DWORD dwNeed, bool bTapeDrive, const char *pcBadId,
                       const char *pcUnfit)
{
    if (iId < 0 || iId >= kMaxDevices) {
        TgtMgrSetRsp(pTm, 1, "%s", pcBadId);
        return nullptr;
    }
    ST &st = pTm->devTable[iId];
    if ((st.dwFlags & dwNeed) != dwNeed || (bTapeDrive && st.type != TYPE_TAPE_DRIVE)) {
        if (pcUnfit) {
            TgtMgrSetRsp(pTm, 1, "%s", pcUnfit);
        }
        return nullptr;
    }
    return &st;
}

const char *TgtMgrModeText(int mode)
{
    return mode == MAP_AUTO ? "automatic" : mode == MAP_MANUAL ? "manual" : "unknown";
}

const char *TgtMgrResModeText(int mode) { return mode == MAP_RES_PASSTHROUGH ? "passthrough" : "managed"; }

// part.front() is reached only after the length check passed, and kNamePartMin is 1, so part is
// never empty there.
std::string TgtMgrNameSyntaxError(std::string_view part)
{
    std::string err = TgtMgrStoredNameSyntaxError(part);
    // Like an initiator name, a new name is never a path step of its own and never reads as an option.
    if (err.empty() && (part == "." || part == ".." || part.front() == '-')) {
        err = "Invalid. Must contain only a-z 0-9 .-: characters";
    }
    return err;
}

// isalnum also accepts upper-case letters, and the '.' '-' ':' test applies byte by byte.
std::string TgtMgrStoredNameSyntaxError(std::string_view part)
{
    char ac[128];
    if (part.size() < static_cast<size_t>(kNamePartMin) || part.size() > static_cast<size_t>(kNamePartMax)) {
        snprintf(ac, sizeof ac, "Invalid length. Must be %d to %d characters in length", kNamePartMin, kNamePartMax);
        return ac;
    }
    for (char c : part) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':') {
            return "Invalid. Must contain only a-z 0-9 .-: characters";
        }
    }
    return {};
}

bool TgtMgrValidInitiatorName(std::string_view name)
{
    return kg::AclNameValid(name);
}

// The flag is set under watchMutex before notifying, so a waiter that checks it under the same
// mutex cannot miss the request.
void TgtMgrRequestScan(PTGTMGR pTm)
{
    {
        std::lock_guard lock(pTm->watchMutex);
        pTm->bTapeScanNeeded = true;
    }
    pTm->watchCv.notify_all();
}

// Returns a copy taken under ipaddrMutex, so the text stays valid after the address-watch thread
// changes the slot. iPort must be 0 to kDataPorts-1.
std::string GetIpv4Address(PTGTMGR pTm, int iPort)
{
    std::lock_guard lock(pTm->ipaddrMutex);
    return pTm->acIpv4Addr[iPort];
}

std::string GetIpv6Address(PTGTMGR pTm, int iPort)
{
    std::lock_guard lock(pTm->ipaddrMutex);
    return pTm->acIpv6Addr[iPort];
}
