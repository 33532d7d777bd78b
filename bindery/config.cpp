// The daemon as a whole: restoring the saved configuration at start, starting the watch threads at boot complete,
// mode changes for the next start, the tear-down at exit, and the reports clients read.
#include "tgtmgr.h"
#include "tdac.h"

#include "sysfsutil.h"
#include "vexoevents.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr const char *kPrDir = "/var/target/pr";
constexpr auto kWatchPeriod = 5s;
// The rescan comes once device nodes and their links have not changed for kSettle (and kSettle after a pass that
// found a node whose link is missing or not believed yet), but at most kSettleMost after the first change of a
// burst that does not end.
constexpr auto kSettle = 2s;
constexpr auto kSettleMost = 30s;
constexpr int kPollSliceMs = 200; // how often a quiet watch looks at its stop flag
constexpr auto kScanWait = 5s;     // how long a target report waits for a pass that was asked for

// A wait the test harness sets through the environment (0 to 60,000 ms); dflt when the variable is not a number.
std::chrono::milliseconds HarnessWait(const char *pcName, std::chrono::milliseconds dflt)
{
    const char *pc = getenv(pcName);
    if (pc && *pc) {
        char *end = nullptr;
        long v = strtol(pc, &end, 10);
        if (*end == '\0' && v >= 0 && v <= 60000) {
            return std::chrono::milliseconds(v);
        }
    }
    return dflt;
}

// The settling time before a restore; the test harness shortens it through KG_BINDERY_RESTORE_WAIT_MS.
std::chrono::milliseconds RestoreWait()
{
    return HarnessWait("KG_BINDERY_RESTORE_WAIT_MS", 5000ms);
}

template <size_t N> void Copy(char (&dst)[N], const std::string &src)
{
    snprintf(dst, N, "%s", src.c_str());
}

const char *TypeText(DEVTYPE t)
{
    return t == TYPE_TAPE_DRIVE ? "Drive  " : t == TYPE_CHANGER ? "Changer" : "Disk   ";
}

// A process that ended without its tear-down (killed, crashed) leaves its targets, LUN links and backstores in
// configfs, and the next start could neither link, enable nor rename over them. The databases hold the
// configuration: everything of the kernel target is cleared before it is rebuilt from them.
void TgtMgrClearConfigfs()
{
    std::vector<std::filesystem::path> targets, holders, links;
    TgtMgrGroupEntries(kIscsiBase, &targets, &links);
    int n = 0;
    for (const auto &tgt : targets) {
        if (tgt.filename() == "discovery_auth") {
            continue;
        }
        std::vector<std::filesystem::path> tpgs, unused;
        TgtMgrGroupEntries(tgt, &tpgs, &unused);
        for (const auto &tpg : tpgs) {
            // Only the portal groups: the target's own groups (statistics, settings) have no switch.
            if (tpg.filename().string().starts_with("tpgt_")) {
                SysFsWriteStr((tpg / "enable").c_str(), "0"); // no new logins while it goes
            }
        }
        n += TgtMgrRemoveGroupTree(tgt);
    }
    TgtMgrGroupEntries(std::filesystem::path(kTargetBase) / "core", &holders, &links);
    for (const auto &holder : holders) {
        std::vector<std::filesystem::path> devices, unused;
        TgtMgrGroupEntries(holder, &devices, &unused);
        for (const auto &dev : devices) {
            n += TgtMgrRemoveGroupTree(dev);
        }
    }
    if (n > 0) {
        mappingdebug(0, "Cleared %d objects an earlier run left in the kernel target", n);
    }
}

// A saved target row (name and alias without the prefix; alias empty: none).
struct SAVEDTGT {
    int tgtid = 0;
    int phy = 0;
    int acl = 0;
    std::string name;
    std::string alias;
    int portmask = 0;
    int chap = 0;
    std::string user, pswd;
};

std::vector<SAVEDTGT> SavedTargets(PTGTMGR pTm)
{
    std::vector<SAVEDTGT> rows;
    for (MapDbStmt s = MapDbGetFirstTgt(pTm); s; MapDbGetNext(s)) {
        sqlite3_stmt *p = s.get();
        rows.push_back({MapDbGetTgtId(pTm, p), MapDbGetPhy(pTm, p), MapDbGetAclEna(pTm, p), MapDbGetTgtUName(pTm, p),
                        MapDbGetAlias(pTm, p), MapDbGetPortMask(pTm, p), MapDbGetChapMode(pTm, p),
                        MapDbGetTUser(pTm, p), MapDbGetTPasswd(pTm, p)});
    }
    return rows;
}

// Brings one saved target up in its slot; false when the row or configfs does not allow it.
bool RestoreTarget(PTGTMGR pTm, const SAVEDTGT &row)
{
    if (row.tgtid < 0 || row.tgtid >= kMaxTargets) {
        return true; // passed over
    }
    PTGT pTgt = &pTm->aTgt[row.tgtid];
    if (pTgt->bInUse || !TgtMgrStoredNameSyntaxError(row.name).empty() ||
        (!row.alias.empty() && !TgtMgrStoredNameSyntaxError(row.alias).empty())) {
        mappingdebug(0, "Bad target row %d", row.tgtid);
        return false;
    }
    pTgt->iLoginGen = 0;
    pTgt->dwFlags = 0;
    pTgt->acName = pTm->acTgtIqnPrefix + row.name;
    pTgt->acAlias.clear();
    {
        std::lock_guard lock(pTgt->portMutex);
        pTgt->dwPortMask = static_cast<DWORD>(row.portmask);
        pTgt->acIpv4Addr.fill("x");
        pTgt->acIpv6Addr.fill("x");
    }
    pTgt->dwLunMask = 0;
    pTgt->iDeviceCount = 0;
    pTgt->iAclEna = row.acl;
    pTgt->chapMode = (row.chap == CHAP_ONEWAY || row.chap == CHAP_TWOWAY) ? static_cast<CHAPMODE>(row.chap) : CHAP_NONE;
    pTgt->acTUser = row.user;
    pTgt->acTPasswd = row.pswd;
    for (auto &e : pTgt->acl) {
        e = TGTACL{};
    }
    if (pTm->mode == MAP_AUTO) {
        pTgt->iPhy = row.phy;
        if (!row.alias.empty()) {
            pTgt->acAlias = pTm->acTgtIqnPrefix + row.alias;
            pTgt->dwFlags |= TGT_ALIAS;
        }
    } else {
        pTgt->iPhy = 0;
    }
    pTgt->bInUse = true;
    if (TgtMgrSetupTgt(pTm, pTgt) != SUCCESS) {
        mappingdebug(0, "Failed to restore target %s", pTgt->pcActiveName());
        return false;
    }
    TgtMgrConfigureAcl(pTm, pTgt);
    if (pTm->mode == MAP_MANUAL) {
        mappingdebug(1, "Restored target ID %d port mask 0x%x name %s", row.tgtid, row.portmask,
                     pTgt->pcActiveName());
        TgtMgrEvent(pTm, EVT_FACTORY_INFO, "Restored target ID %d port mask 0x%x name %s", row.tgtid, row.portmask,
                    pTgt->pcActiveName());
    } else {
        mappingdebug(1, "Restored target ID %d PHY %d port mask 0x%x name %s", row.tgtid, row.phy, row.portmask,
                     pTgt->pcActiveName());
        TgtMgrEvent(pTm, EVT_FACTORY_INFO, "Restored target ID %d PHY %d port mask 0x%x name %s", row.tgtid, row.phy,
                    row.portmask, pTgt->pcActiveName());
    }
    return true;
}

void RestoreDevices(PTGTMGR pTm)
{
    std::lock_guard lock(pTm->devTblMutex);
    for (MapDbStmt s = MapDbGetFirstDrv(pTm); s; MapDbGetNext(s)) {
        struct {
            int tgtid, stid;
            std::string vendor, model, sn;
            int type, phy, lun;
        } row{MapDbGetTgtId(pTm, s.get()), MapDbGetDrvId(s.get()), MapDbGetDrvVendor(s.get()),
              MapDbGetDrvModel(s.get()), MapDbGetDrvSn(s.get()), MapDbGetDrvType(s.get()),
              MapDbGetDrvPhy(s.get()), MapDbGetDrvLun(s.get())};
        if (row.stid < 0 || row.stid >= kMaxDevices || row.tgtid < 0 || row.tgtid >= kMaxTargets ||
            row.lun < 0 || row.lun > kMaxLun || !pTm->aTgt[row.tgtid].bInUse) {
            continue;
        }
        ST &st = pTm->devTable[row.stid];
        if (st.dwFlags & ST_IN_USE) {
            mappingdebug(0, "error ignore duplicate drv mapping");
            continue;
        }
        st = ST{};
        st.iId = row.stid;
        st.byTgtLun = static_cast<BYTE>(row.lun);
        st.acVendor = row.vendor;
        st.acModel = row.model;
        st.acSn = row.sn;
        st.iPhy = row.phy;
        st.type = row.type == 0 ? TYPE_TAPE_DRIVE : row.type == 1 ? TYPE_CHANGER : TYPE_DISK;
        st.dwFlags = ST_IN_USE | ST_ASSIGNED;
        TdacInitializeFields(pTm, &st);
        st.pTgt = &pTm->aTgt[row.tgtid];
        st.pTgt->dwLunMask |= 1u << row.lun;
        mappingdebug(1, "restored device ID %d %s %s %s", row.stid, row.vendor.c_str(), row.model.c_str(),
                     row.sn.c_str());
        TgtMgrEvent(pTm, EVT_FACTORY_INFO, "Restored device ID %d on target ID %d at LUN %d", row.stid, row.tgtid,
                    row.lun);
    }
}

// Takes down every target in use, database rows untouched.
void TearDownTargets(PTGTMGR pTm)
{
    for (auto &t : pTm->aTgt) {
        if (t.bInUse) {
            mappingdebug(1, "Stopping iscsi target %d ", t.iId);
            TgtMgrRemoveTgt(pTm, &t);
        }
    }
}

void RebuildAutoTargets(PTGTMGR pTm)
{
    mappingdebug(1, "Rebuilding auto map table");
    for (int n = 0; n < kMaxTargets; ++n) {
        PTGT pTgt = TgtMgrNewTgt(pTm, pTm->acTgtIqnPrefix + std::to_string(n), nullptr, n, 0, true);
        if (pTgt == nullptr) {
            continue;
        }
        TgtMgrAddTgtToPort(pTm, 0, pTgt);
        TgtMgrAddTgtToPort(pTm, 1, pTgt);
        MapDbSetPortMask(pTm, pTgt);
        TgtMgrConfigureAcl(pTm, pTgt);
        TgtMgrCfgTargetChap(pTm, pTgt);
    }
}

// Marks a pass that was asked for as taken, which lets a target report waiting for it go on. A simulated unit's
// harness may make the thread linger here (KG_BINDERY_PASS_LINGER_MS): a report that went on before the pass holds
// the target slots would then always be answered before the pass.
void TakeAskedPass(PTGTMGR pTm)
{
    static const std::chrono::milliseconds linger = HarnessWait("KG_BINDERY_PASS_LINGER_MS", 0ms);
    bool bAsked;
    {
        std::lock_guard lock(pTm->watchMutex);
        bAsked = pTm->bTapeScanNeeded;
        pTm->bTapeScanNeeded = false;
    }
    pTm->watchCv.notify_all();
    if (bAsked && linger > 0ms) {
        std::this_thread::sleep_for(linger);
    }
}

// A full pass: the devices, their links, then which targets accept logins. A pass that was asked for is marked
// done only once it holds the target slots: a target report waiting for it then waits for the lock, and reads what
// the pass found. True when some node waits for its link.
bool ScanPass(PTGTMGR pTm)
{
    std::lock_guard tgtLock(pTm->tgtTblMutex);
    TakeAskedPass(pTm);
    bool bUnsettled;
    {
        std::lock_guard lock(pTm->devTblMutex);
        TgtMgrScanForDevices(pTm);
        TgtMgtAssignAllDevicesToTargets(pTm);
        bUnsettled = !pTm->unsettledNodes.empty();
    }
    TgtMgrReconcileLogins(pTm);
    return bUnsettled;
}

// Waits up to d for the stop flag or a requested pass; true when the thread is to end.
bool WatchWait(PTGTMGR pTm, std::chrono::milliseconds d)
{
    std::unique_lock lock(pTm->watchMutex);
    pTm->watchCv.wait_for(lock, d, [&] { return !pTm->bTapeThreadActive || pTm->bTapeScanNeeded; });
    return !pTm->bTapeThreadActive;
}

// The folders whose entries the device watch follows: /dev (device nodes, as the kernel makes and removes them) and
// udev's by-path folders of the scanned types (their links, made and removed after the nodes). A folder udev has not
// made yet is watched from when it appears (its parent is watched until then).
class DevWatch {
public:
    explicit DevWatch(PTGTMGR pTm) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (pTm->bTapeSupport) {
            m_folders.push_back({"/dev/tape", IN_CREATE | IN_MOVED_TO, -1});
            m_folders.push_back({"/dev/tape/by-path", kLinkChanges, -1});
        }
        if (pTm->bDiskSupport) {
            m_folders.push_back({"/dev/disk", IN_CREATE | IN_MOVED_TO, -1});
            m_folders.push_back({"/dev/disk/by-path", kLinkChanges, -1});
        }
    }
    int Fd() const { return m_fd.get(); }
    // The watch of /dev; false when it cannot be had (the thread then ends).
    bool Start() { return m_fd && inotify_add_watch(m_fd.get(), "/dev", IN_CREATE | IN_DELETE) >= 0; }
    // Watches the folders that exist now and are not watched yet.
    void Refresh()
    {
        for (auto &f : m_folders) {
            if (f.iWd < 0) {
                f.iWd = inotify_add_watch(m_fd.get(), f.path.c_str(), f.dwMask | IN_ONLYDIR);
            }
        }
    }
    // Reads what is pending: the number of changes (entries made or removed, a followed folder gone, events lost).
    int Read()
    {
        alignas(inotify_event) char buf[12288];
        int iNamed = 0;
        for (ssize_t n; (n = read(m_fd.get(), buf, sizeof buf)) > 0;) {
            for (ssize_t off = 0; off < n;) {
                const auto *ev = reinterpret_cast<const inotify_event *>(buf + off);
                iNamed += ev->len > 0 || (ev->mask & (IN_IGNORED | IN_Q_OVERFLOW)) ? 1 : 0;
                if (ev->mask & IN_IGNORED) { // the folder went: watched again once it is back
                    for (auto &f : m_folders) {
                        f.iWd = f.iWd == ev->wd ? -1 : f.iWd;
                    }
                }
                off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
        return iNamed;
    }

private:
    static constexpr uint32_t kLinkChanges = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM;
    struct Folder {
        std::string path;
        uint32_t dwMask;
        int iWd;
    };
    kg::UniqueFd m_fd;
    std::vector<Folder> m_folders;
};

// The device-watch thread: a pass at start; again once device nodes or their by-path links changed and then stayed
// as they are for the settling time; while a pass found a node waiting for its link, again after the settling time;
// and whenever a target was created or renamed.
void TgtMgrTapeThread(PTGTMGR pTm)
{
    using Clock = std::chrono::steady_clock;
    DevWatch watch(pTm);
    if (watch.Fd() < 0) {
        return;
    }
    if (!watch.Start()) {
        mappingdebug(0, "Tape Thread. Failed to watch directory\n");
        return;
    }
    auto statusDue = Clock::now();
    for (;;) {
        watch.Refresh();
        const bool bUnsettled = ScanPass(pTm);
        const auto passed = Clock::now();
        auto due = bUnsettled ? passed + kSettle : Clock::time_point::max();
        std::optional<Clock::time_point> firstChange;
        for (;;) {
            watch.Refresh();
            if (Clock::now() >= statusDue) {
                TdacUpdateDevStatus(pTm);
                statusDue = Clock::now() + kSettle;
            }
            pollfd pfd{watch.Fd(), POLLIN, 0};
            const auto until = std::min(Clock::now() + kWatchPeriod, due);
            bool bReady = false;
            while (!bReady && Clock::now() < until) {
                if (WatchWait(pTm, 0ms)) {
                    return;
                }
                if (pTm->bTapeScanNeeded) {
                    break;
                }
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
                bReady = poll(&pfd, 1, static_cast<int>(std::clamp<long>(left.count(), 0, kPollSliceMs))) > 0;
            }
            if (pTm->bTapeScanNeeded) {
                break;
            }
            if (!bReady) {
                statusDue = std::min(statusDue, Clock::now()); // a quiet round polls the tape status
            } else if (watch.Read() > 0) {
                const auto now = Clock::now();
                firstChange = firstChange.value_or(now);
                due = std::min(now + kSettle, *firstChange + kSettleMost);
            }
            if (Clock::now() >= due) {
                break;
            }
        }
    }
}

} // namespace

void TgtMgrReconcileLogins(PTGTMGR pTm)
{
    for (auto &t : pTm->aTgt) {
        if (!t.bInUse) {
            continue;
        }
        if (pTm->mode == MAP_MANUAL) {
            if (!(t.dwFlags & TGT_LOGINS_ON)) {
                TgtMgrAllowLogins(pTm, &t);
            }
            continue;
        }
        int iDevices;
        {
            std::lock_guard lock(pTm->devTblMutex);
            iDevices = t.iDeviceCount;
        }
        if (iDevices < 1 && (t.dwFlags & TGT_LOGINS_ON)) {
            TgtMgrPreventLogins(pTm, &t);
        } else if (iDevices >= 1 && !(t.dwFlags & TGT_LOGINS_ON)) {
            TgtMgrAllowLogins(pTm, &t);
        }
    }
}

void TgtMgrRestoreConfiguration(PTGTMGR pTm)
{
    std::this_thread::sleep_for(RestoreWait());
    mappingdebug(1, "Restoring configuration.  Mode: %s", TgtMgrModeText(pTm->mode));
    TgtMgrClearConfigfs();
    bool bRowsBad = false;
    bool bConfigfsBad = false;
    if (pTm->mode == MAP_AUTO && MapDbGetRowCount(pTm) != kMaxTargets) {
        mappingdebug(0, "Incorrect table count on restore");
        bRowsBad = true;
    } else {
        for (const auto &row : SavedTargets(pTm)) {
            if (!RestoreTarget(pTm, row)) {
                bool bInSlot = row.tgtid >= 0 && row.tgtid < kMaxTargets && pTm->aTgt[row.tgtid].bInUse;
                (bInSlot ? bConfigfsBad : bRowsBad) = true;
                if (bInSlot) {
                    pTm->aTgt[row.tgtid].bInUse = false; // its directories were not made
                }
                break;
            }
        }
    }
    if (!bRowsBad && !bConfigfsBad) {
        mappingdebug(1, "restore successful");
        for (auto &t : pTm->aTgt) {
            if (t.bInUse) {
                TgtMgrRestoreAclFromDb(pTm, &t, t.iId);
                TgtMgrCfgTargetChap(pTm, &t);
            }
        }
        if (pTm->mode == MAP_MANUAL) {
            RestoreDevices(pTm);
        }
        for (auto &t : pTm->aTgt) {
            if (t.bInUse) {
                TgtMgrStartTgtThread(&t);
            }
        }
        return;
    }
    mappingdebug(0, "Restore Failed");
    // Nothing half-built stays behind.
    TearDownTargets(pTm);
    if (bConfigfsBad && pTm->mode == MAP_MANUAL) {
        // The saved maps are sound and the kernel target refused them. In manual mode they are the administrator's
        // targets and assignments, which a reset would lose while it builds nothing in their place: they stay for
        // the next start. (In automatic mode the reset builds the sixteen targets again, under their default names.)
        TgtMgrEvent(pTm, EVT_FACTORY_WARN, "Restore failed. Saved maps kept");
        return;
    }
    TgtMgrEvent(pTm, EVT_FACTORY_WARN, "Restore failed. Resetting all maps");
    MapDbResetMapTable(pTm, pTm->mode);
    MapDbDropAclTable(pTm);
    if (pTm->mode == MAP_AUTO) {
        RebuildAutoTargets(pTm);
    }
}

bool TgtMgrBootCompleteRequested() { return access(kBootCompleteMarker, F_OK) == 0; }

VSTAT TgtMgrStart(PTGTMGR pTm)
{
    if (!TgtMgrBootCompleteRequested()) {
        kg::UniqueFd fd(open(kBootCompleteMarker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        if (!fd) {
            mappingdebug(0, "Failed to mark the boot complete in %s", kBootCompleteMarker);
        }
    }
    bool bStart = false;
    {
        std::lock_guard lock(pTm->watchMutex);
        if (!pTm->bTapeThreadActive && !pTm->tapeThread.joinable()) {
            pTm->bTapeThreadActive = true;
            bStart = true;
        }
    }
    if (bStart) {
        mappingdebug(1, "Target manager start");
        pTm->tapeThread = std::thread(TgtMgrTapeThread, pTm);
        TgtMgrCfgDiscoveryChap(pTm, false);
    }
    IpAddrGetCurrentAddrs(pTm);
    IpAddrStartWatch(pTm);
    return SUCCESS;
}

VSTAT TgtMgrShutdown(PTGTMGR pTm)
{
    mappingdebug(1, "Tgt Manager Shutdown. Stopping...");
    mappingdebug(1, "Stopping tape monitor thread ");
    {
        std::lock_guard lock(pTm->watchMutex);
        pTm->bTapeThreadActive = false;
    }
    pTm->watchCv.notify_all();
    if (pTm->tapeThread.joinable()) {
        pTm->tapeThread.join();
    }
    TearDownTargets(pTm);
    {
        // The next start builds the backstores anew (an enabled one cannot be set up again).
        std::lock_guard lock(pTm->devTblMutex);
        for (auto &st : pTm->devTable) {
            TgtMgrRemoveBackstore(pTm, &st);
        }
    }
    MapDbClose(pTm);
    IpAddrStopWatch(pTm);
    mappingdebug(1, "Shutdown complete");
    return SUCCESS;
}

bool TgtMgrChangeMapMode(PTGTMGR pTm, MAPMODE newMode, int iForce)
{
    mappingdebug(1, "Mapping mode change from %s to %s", TgtMgrModeText(pTm->mode), TgtMgrModeText(newMode));
    TgtMgrEvent(pTm, EVT_USER_INFO, "Change mapping mode from %s to %s on next boot", TgtMgrModeText(pTm->mode),
                TgtMgrModeText(newMode));
    if (!iForce && newMode == pTm->mode) {
        if (pTm->nextMode == newMode) {
            return false;
        }
        if (!MapDbCfgSetMapMode(pTm, newMode)) {
            TgtMgrSetRsp(pTm, 0, "Unable to set mapping mode");
            return false;
        }
        pTm->nextMode = newMode;
        return false;
    }
    // The maps go only with the mode stored: a reset that cannot be kept discards nothing.
    bool bStored;
    {
        MapDbTransaction tx(pTm->pHandle.get());
        bStored = MapDbResetMapTable(pTm, newMode) && MapDbCfgSetMapMode(pTm, newMode) && tx.Commit();
    }
    if (!bStored) {
        TgtMgrSetRsp(pTm, 0, "Unable to set mapping mode");
        return false;
    }
    mappingdebug(1, "Restart now required after mode change");
    pTm->nextMode = newMode;
    return true;
}

bool TgtMgrChangeReservationMode(PTGTMGR pTm, RESMODE resMode, int iForce)
{
    bool bRestart = false;
    // A mode that cannot be stored changes nothing: the next start reads the stored one.
    if (resMode != pTm->reservationMode) {
        if (MapDbCfgSetReservationMode(pTm, resMode)) {
            mappingdebug(1, "Reservation mode change from %s to %s", TgtMgrResModeText(pTm->reservationMode),
                         TgtMgrResModeText(resMode));
            TgtMgrEvent(pTm, EVT_USER_INFO, "Change reservation mode from %s to %s on next boot",
                        TgtMgrResModeText(pTm->reservationMode), TgtMgrResModeText(resMode));
            pTm->nextReservationMode = resMode;
            bRestart = true;
        }
    } else if (pTm->nextReservationMode != resMode) {
        // Withdrawing a pending change: the mode in force is stored again.
        if (MapDbCfgSetReservationMode(pTm, resMode)) {
            pTm->nextReservationMode = resMode;
        }
    }
    if (bRestart || iForce) {
        mappingdebug(0, "Removing persistent reservation files");
        SysFsDeleteAllFilesFromDir(kPrDir);
    }
    return bRestart;
}

void TgtMgrGetDeviceReport(PTGTMGR pTm, MAPDRIVES *pDrvs)
{
    std::lock_guard lock(pTm->devTblMutex);
    int n = 0;
    for (auto &st : pTm->devTable) {
        if (!(st.dwFlags & ST_IN_USE)) {
            continue;
        }
        MAPDRIVES &d = pDrvs[n++];
        memset(&d, 0, sizeof d);
        d.iId = st.iId;
        Copy(d.acSn, st.acSn);
        Copy(d.acVendor, st.acVendor);
        Copy(d.acModel, st.acModel);
        Copy(d.acType, TypeText(st.type));
        if ((st.dwFlags & ST_ASSIGNED) && st.pTgt) {
            Copy(d.acTgtName, st.pTgt->pcActiveName());
            d.iLun = st.byTgtLun;
        } else {
            d.iLun = -1;
        }
        if (st.dwFlags & ST_PRESENT) {
            d.iPhy = st.iPhy;
            Copy(d.acLocation, TgtMgrLocationText(st.iPhy));
        } else {
            d.iPhy = -1;
            Copy(d.acLocation, "n/a");
        }
        std::string status, start;
        d.iTcInProgress = TdacGetTcStatus(pTm, &st, &status, &start);
        Copy(d.acTcStatus, status);
        Copy(d.acTcStartTime, start);
        TdacGetCleaning(pTm, &st);
        d.iCleaningReq = (st.dwFlags & ST_CLEANING) ? 1 : 0;
    }
    pDrvs[n].iId = -1;
}

ST *TgtMgrFindStFromTgtLun(PTGTMGR pTm, PTGT pTgt, int iLun)
{
    for (auto &st : pTm->devTable) {
        if (TgtMgrTestFlag(&st, ST_IN_USE | ST_ASSIGNED) && st.pTgt == pTgt && st.byTgtLun == iLun) {
            return &st;
        }
    }
    return nullptr;
}

void TgtMgrWaitForScan(PTGTMGR pTm)
{
    std::unique_lock lock(pTm->watchMutex);
    pTm->watchCv.wait_for(lock, kScanWait, [&] { return !pTm->bTapeScanNeeded; });
}

void TgtMgrGetTargetReport(PTGTMGR pTm, MAPTGTS *pTgts)
{
    std::lock_guard lock(pTm->devTblMutex);
    int n = 0;
    for (auto &t : pTm->aTgt) {
        if (!t.bInUse) {
            continue;
        }
        MAPTGTS &r = pTgts[n++];
        memset(&r, 0, sizeof r);
        r.iId = t.iId;
        {
            std::lock_guard portLock(t.portMutex);
            r.dwPortMask = t.dwPortMask;
        }
        r.iActive = (t.dwFlags & (TGT_LOGINS_ON | TGT_NEW_MANUAL)) ? 1 : 0;
        Copy(r.acName, t.pcActiveName());
        int l = 0;
        for (int lun = 0; lun <= kMaxLun; ++lun) {
            if (!(t.dwLunMask & (1u << lun))) {
                continue;
            }
            if (const ST *pSt = TgtMgrFindStFromTgtLun(pTm, &t, lun)) {
                MAPDRV &d = r.aDrv[l++];
                d.iId = pSt->iId;
                d.iLun = lun;
                d.iPresent = (pSt->dwFlags & ST_PRESENT) ? 1 : 0;
                Copy(d.acVendor, pSt->acVendor);
                Copy(d.acModel, pSt->acModel);
                Copy(d.acSn, pSt->acSn);
                Copy(d.acType, TypeText(pSt->type));
            }
        }
        r.aDrv[l].iId = -1;
    }
    pTgts[n].iId = -1;
}

void TgtMgrGetActiveLoginReport(PTGTMGR pTm, LOGINS *pLogins)
{
    std::lock_guard lock(pTm->dbLiMutex);
    int n = 0;
    for (auto &t : pTm->aTgt) {
        if (!t.bInUse) {
            continue;
        }
        for (MapDbStmt s = MapDbGetFirstActiveTgtLogin(pTm, t.iId); s && n < MAP_MAX_LOGINS; MapDbGetNext(s)) {
            LOGINENT &e = pLogins->ent[n++];
            memset(&e, 0, sizeof e);
            e.iTgtid = t.iId;
            Copy(e.acTgtName, t.pcActiveName());
            e.iTgtNameLen = static_cast<int>(strlen(e.acTgtName));
            std::string text;
            MapDbGetString(s.get(), text, MAP_IQN_SIZE, 0);
            Copy(e.acIqn, text);
            MapDbGetString(s.get(), text, MAP_DATE_SIZE, 1);
            Copy(e.acDateIn, text);
        }
    }
    pLogins->ent[n].iTgtid = -1;
}

void TgtMgrGetActiveLoginParams(PTGTMGR pTm, ISCSIPARAMS *pParams)
{
    std::lock_guard lock(pTm->dbLiMutex);
    int n = 0;
    for (auto &t : pTm->aTgt) {
        if (!t.bInUse || n == MAP_PARAM_ENTRIES) {
            continue;
        }
        std::ifstream in(TgtMgrTgtDir(&t) + "/dynamic_params");
        std::string line;
        while (n < MAP_PARAM_ENTRIES && std::getline(in, line)) {
            if (line.empty()) {
                continue;
            }
            // Sessions are reported as the login records show them: initiator names only.
            ISCSIPARAMENT scratch{};
            bool bValid = TgtMgrValidInitiatorName(line);
            ISCSIPARAMENT &e = bValid ? pParams->ent[n++] : scratch;
            memset(&e, 0, sizeof e);
            e.iInUse = 1;
            Copy(e.acTgtName, t.pcActiveName());
            Copy(e.acIqn, line);
            for (int i = 0; i < MAP_SESSION_PARAMS && std::getline(in, line) && !line.empty(); ++i) {
                e.aiParams[i] = atoi(line.c_str());
            }
        }
    }
}

void TgtMgrGetInactiveLoginReport(PTGTMGR pTm, LOGINS *pLogins)
{
    std::lock_guard lock(pTm->dbLiMutex);
    int n = 0;
    for (MapDbStmt s = MapDbGetFirstInactiveTgtLogin(pTm); s && n < MAP_MAX_LOGINS; MapDbGetNext(s)) {
        LOGINENT &e = pLogins->ent[n++];
        memset(&e, 0, sizeof e);
        std::string text;
        MapDbGetString(s.get(), text, MAP_NAME_SIZE, 0);
        Copy(e.acTgtName, text);
        e.iTgtNameLen = static_cast<int>(strlen(e.acTgtName));
        MapDbGetString(s.get(), text, MAP_IQN_SIZE, 1);
        Copy(e.acIqn, text);
        MapDbGetString(s.get(), text, MAP_DATE_SIZE, 2);
        Copy(e.acDateIn, text);
        MapDbGetString(s.get(), text, MAP_DATE_SIZE, 3);
        Copy(e.acDateOut, text);
    }
    pLogins->ent[n].iTgtid = -1;
}
