// The SCSI devices behind the SAS connectors: found through udev's by-path links, kept in the 16 device slots
// across disappearances, given a backstore in the kernel target and linked as LUNs into their targets.
#include "tgtmgr.h"
#include "tdac.h"

#include "alertkit.h"
#include "nid.h"
#include "progutil.h"
#include "sysfsutil.h"
#include "vexoevents.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr const char *kTapeByPath = "/dev/tape/by-path";
constexpr const char *kDiskByPath = "/dev/disk/by-path";
constexpr const char *kCoreBase = "/sys/kernel/config/target/core";
constexpr const char *kScsiDevices = "/sys/bus/scsi/devices/";
constexpr const char *kSasDevices = "/sys/class/sas_device/";
constexpr size_t kLinkMax = 32;
constexpr size_t kPrMetaMax = 4095;

std::vector<std::string_view> Split(std::string_view s, char sep)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t pos = s.find(sep, start);
        parts.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos) {
            return parts;
        }
        start = pos + 1;
    }
}

// A one- or two-digit number; any other length counts as 0.
int TgtMgtCharToInt(std::string_view s)
{
    if (s.empty() || s.size() > 2 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    return std::stoi(std::string(s));
}

// The link's text as the kernel would hand it into a 32-byte buffer; empty when it is no link.
std::string ReadLink(const std::string &path)
{
    char buf[kLinkMax];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string FirstLine(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

const char *ClassDir(DEVTYPE type)
{
    return type == TYPE_TAPE_DRIVE ? "/sys/class/scsi_tape/" : "/sys/class/scsi_generic/";
}

// The node name a device's class directory carries.
const std::string &ClassName(const ST &st)
{
    return st.type == TYPE_DISK ? st.acSgName : st.acDevName;
}

std::string BackstoreDir(const ST &st)
{
    return std::string(kCoreBase) + (st.type == TYPE_DISK ? "/iblock_" : "/pscsi_") + std::to_string(st.byHost) +
           "/" + st.acDevName;
}

// A pass-through HBA in the kernel's legacy host mode (hba_mode 1) holds one reference on the SCSI host of its
// number for all its devices, takes none when one of them is enabled, drops one whenever one is removed, and
// refuses a scsi_host_id. An earlier run that enabled its devices without naming their host (an older daemon,
// stopped or killed) leaves the HBA so, and the removal of those devices has already dropped the HBA's
// reference. While none of its devices is enabled the HBA goes back to per-device references: writing 1 takes the
// host anew and 0 lets that reference go, so the host keeps every reference it still holds (0 alone, or removing
// the HBA, would drop one more).
void TgtMgrLeaveLegacyHostMode(const std::string &hba)
{
    const std::string mode = hba + "/hba_mode";
    if (TgtMgrGetStrFromFile(mode.c_str(), 8) != "1") {
        return;
    }
    if (SysFsWriteStr(mode.c_str(), "1") != 1 || SysFsWriteStr(mode.c_str(), "0") != 1) {
        mappingdebug(0, "Failed to take %s out of legacy host mode", hba.c_str());
        return;
    }
    mappingdebug(1, "Took %s out of legacy host mode", hba.c_str());
}

std::string LunDir(const ST &st, PTGT pTgt)
{
    return TgtMgrTgtDir(pTgt) + "/lun/lun_" + std::to_string(st.byTgtLun);
}

std::string AclLunDir(const ST &st, PTGT pTgt, const std::string &iqn)
{
    return TgtMgrTgtDir(pTgt) + "/acls/" + iqn + "/lun_" + std::to_string(st.byTgtLun);
}

// The generic node of a node, from sg_map26's first line ("/dev/sgN ...").
bool TgtMgrGetDevToSgMap(PTGTMGR, const std::string &devName, std::string *pSg)
{
    kg::ProgResult r = kg::ProgRun({"sg_map26", "/dev/" + devName}, {}, true);
    std::string line = FirstLine(r.out);
    if (!r.Ok() || line.size() < 8) {
        return false;
    }
    std::string sg = line.substr(5, 4);
    sg = sg.substr(0, sg.find_first_of(" \t"));
    if (!TgtMgrValidDevName(sg)) {
        return false;
    }
    *pSg = sg;
    return true;
}

// The generic node of a tape drive: the sgN folder in its SCSI device's scsi_generic folder; empty when there is
// none that is "sg" and digits.
std::string TapeSgName(const std::string &devName)
{
    std::string dir = std::string("/sys/class/scsi_tape/") + devName + "/device/scsi_generic";
    std::string found;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (found.empty() && TdacValidSgName(e->d_name)) {
                found = e->d_name;
            }
        }
        closedir(d);
    }
    return found;
}

int TgtMgrGetSerialNumFromInquiry(PTGTMGR, std::string *pSn, size_t size, const std::string &devName)
{
    kg::ProgResult r = kg::ProgRun({"sg_vpd", "--p=sn", "-q", "/dev/" + devName}, {}, true);
    if (!r.Ok()) {
        mappingdebug(1, "Failed sg_vpd read");
        return -1;
    }
    if (r.out.empty()) {
        mappingdebug(1, "Failed %s sg_vpd readline", devName.c_str());
        return -1;
    }
    std::string line = FirstLine(r.out);
    size_t colon = line.find(':');
    if (colon == std::string::npos) {
        mappingdebug(1, "failed parse %s sg_vpd sn", devName.c_str());
        return -1;
    }
    if (colon + 2 > line.size()) {
        mappingdebug(1, "Failed parse %s start/end vpd sn", devName.c_str());
        return -1;
    }
    *pSn = line.substr(colon + 2, size - 1);
    return 0;
}

// The unit serial number page the kernel read at attach time, else an inquiry through sg_vpd.
int TgtMgrGetSerialNum(PTGTMGR pTm, std::string *pSn, size_t size, const std::string &name, DEVTYPE type)
{
    if (type != TYPE_DISK) {
        // The page sits in the SCSI device's folder, reached through the node's own class (a tape drive has no
        // generic-class entry under its st name, and waiting for one would hold every scan up for seconds).
        std::string path = ClassDir(type) + name + "/device/vpd_pg80";
        bool bReadable = false;
        for (int i = 0; i < 3 && !(bReadable = access(path.c_str(), R_OK) == 0); ++i) {
            std::this_thread::sleep_for(1s);
        }
        std::ifstream in(path, std::ios::binary);
        if (!bReadable || !in) {
            mappingdebug(1, "Failed to open vpd pg80");
        } else {
            unsigned char hdr[4] = {};
            if (in.read(reinterpret_cast<char *>(hdr), 4) && hdr[1] == 0x80) {
                std::string sn(std::min<size_t>(hdr[3], size - 1), '\0');
                in.read(sn.data(), static_cast<std::streamsize>(sn.size()));
                sn.resize(static_cast<size_t>(in.gcount()));
                *pSn = sn;
                return 0;
            }
        }
    }
    return TgtMgrGetSerialNumFromInquiry(pTm, pSn, size, name);
}

// The first word of the class directory's vendor file: 0, or -1 when there is none.
int TgtMgrGetVendor(PTGTMGR, std::string *pVendor, size_t size, const std::string &name, DEVTYPE type)
{
    *pVendor = TgtMgrGetStrFromFile((ClassDir(type) + name + "/device/vendor").c_str(), size - 1);
    return pVendor->empty() ? -1 : 0;
}

// The first word of the class directory's model file: 0, or -1 when there is none.
int TgtMgrGetModel(PTGTMGR, std::string *pModel, size_t size, const std::string &name, DEVTYPE type)
{
    *pModel = TgtMgrGetStrFromFile((ClassDir(type) + name + "/device/model").c_str(), size - 1);
    return pModel->empty() ? -1 : 0;
}

ST *TgtMgrFindDevice(PTGTMGR pTm, const ST &probe)
{
    for (auto &st : pTm->devTable) {
        if ((st.dwFlags & (ST_IN_USE | ST_PRESENT)) == ST_IN_USE && st.acSn == probe.acSn &&
            st.acModel == probe.acModel && st.acVendor == probe.acVendor && st.type == probe.type) {
            mappingdebug(4, "Known Device");
            return &st;
        }
    }
    return nullptr;
}

ST *TgtMgrAllocateDevice(PTGTMGR pTm, DEVTYPE type)
{
    for (int i = 0; i < kMaxDevices; ++i) {
        ST &st = pTm->devTable[i];
        if (st.dwFlags & ST_IN_USE) {
            continue;
        }
        st = ST{};
        st.iId = i;
        st.type = type;
        st.acModel = "VEXO_3310K";
        st.acVendor = "VEXO";
        st.acSn = "VEXO." + std::to_string(i);
        st.dwFlags = ST_IN_USE;
        TdacInitializeFields(pTm, &st);
        mappingdebug(4, "New Device");
        return &st;
    }
    return nullptr;
}

void TgtMgrPurgeOneDevice(PTGTMGR pTm)
{
    for (auto &st : pTm->devTable) {
        if ((st.dwFlags & ST_IN_USE) && !(st.dwFlags & (ST_PRESENT | ST_WAS_PRESENT))) {
            TdacDeleteFields(&st);
            st = ST{};
            return;
        }
    }
}

// The node's SCSI address from its class entry's device link; false when the node has no SCSI device in sysfs (a
// link that cannot be read), or its text does not parse (traced).
bool TgtMgrGetHostBusTargetLun(PTGTMGR, ST *pSt)
{
    std::string link = ReadLink(ClassDir(pSt->type) + ClassName(*pSt) + "/device");
    if (link.empty()) {
        return false;
    }
    if (!TgtMgrParseHctl(link, &pSt->byHost, &pSt->byBus, &pSt->byTarget, &pSt->byLun)) {
        mappingdebug(1, "St %s parse error. iToken: %d", pSt->acDevName.c_str(),
                     static_cast<int>(Split(link.size() > 9 ? std::string_view(link).substr(9) : "", ':').size()));
        return false;
    }
    return true;
}

// The PHY the SAS end device of a node's SCSI device is attached to, read as udev reads it for the by-path name: the
// SCSI target's parent is the end device (end_device-H:N), whose sas_device entry has phy_identifier. -1 when
// sysfs shows no SAS end device there.
int TgtMgrGetSasPhy(const ST &st)
{
    std::error_code ec;
    const std::filesystem::path dev =
        std::filesystem::canonical(ClassDir(st.type) + ClassName(st) + "/device", ec);
    if (ec) {
        return -1;
    }
    const std::string endDevice = dev.parent_path().parent_path().filename().string();
    if (!endDevice.starts_with("end_device-")) {
        return -1;
    }
    const std::string phy = TgtMgrGetStrFromFile((kSasDevices + endDevice + "/phy_identifier").c_str(), 8);
    if (phy.empty() || phy.size() > 3 ||
        !std::all_of(phy.begin(), phy.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return -1;
    }
    return std::stoi(phy);
}

// What the kernel says of a by-path link's node; the node's SCSI address goes into the probe.
LINKFACTS TgtMgrGetLinkFacts(PTGTMGR pTm, const std::string &linkPath, ST *pProbe)
{
    LINKFACTS facts;
    if (!TgtMgrGetHostBusTargetLun(pTm, pProbe)) {
        return facts;
    }
    facts.bNode = true;
    facts.iLun = pProbe->byLun;
    facts.iSasPhy = TgtMgrGetSasPhy(*pProbe);
    struct stat link{}, node{};
    facts.bNotOlderThanNode = lstat(linkPath.c_str(), &link) == 0 &&
                              stat(("/dev/" + pProbe->acDevName).c_str(), &node) == 0 &&
                              std::pair(link.st_ctim.tv_sec, link.st_ctim.tv_nsec) >=
                                  std::pair(node.st_ctim.tv_sec, node.st_ctim.tv_nsec);
    return facts;
}

bool SameAddress(const ST &a, const ST &b)
{
    return a.byHost == b.byHost && a.byBus == b.byBus && a.byTarget == b.byTarget && a.byLun == b.byLun;
}

// Whether a node still has the SCSI device whose address and identity the probe holds (read again now): false when
// it went or was made anew while the probe's other values were read.
bool NodeStillHolds(PTGTMGR pTm, const ST &probe)
{
    ST now;
    now.type = probe.type;
    now.acDevName = probe.acDevName;
    now.acSgName = probe.acSgName;
    if (!TgtMgrGetHostBusTargetLun(pTm, &now) || !SameAddress(now, probe)) {
        return false;
    }
    now.scsiDev = TgtMgrGetScsiDevId(now);
    return !TgtMgrDeviceReplaced(probe, now);
}

void Unsettled(PTGTMGR pTm, const std::string &node)
{
    if (std::find(pTm->unsettledNodes.begin(), pTm->unsettledNodes.end(), node) == pTm->unsettledNodes.end()) {
        pTm->unsettledNodes.push_back(node);
    }
}

// The tape drives' and changers' nodes the kernel has: st<n> of the tape class, and sg<n> of the generic class
// whose device is a medium changer (peripheral type 8).
std::vector<std::string> KernelTapeNodes()
{
    static const struct {
        std::string dir, prefix;
        bool bChangersOnly;
    } classes[] = {{"/sys/class/scsi_tape/", "st", false}, {"/sys/class/scsi_generic/", "sg", true}};
    std::vector<std::string> nodes;
    for (const auto &c : classes) {
        if (DIR *d = opendir(c.dir.c_str())) {
            while (dirent *e = readdir(d)) {
                const std::string_view name = e->d_name, num = name.substr(std::min<size_t>(2, name.size()));
                if (!name.starts_with(c.prefix) || num.empty() || num.size() > 4 ||
                    !std::all_of(num.begin(), num.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
                    continue;
                }
                if (!c.bChangersOnly || TgtMgrGetStrFromFile((c.dir + e->d_name + "/device/type").c_str(), 8) == "8") {
                    nodes.emplace_back(name);
                }
            }
            closedir(d);
        }
    }
    return nodes;
}

void Unmap(PTGTMGR pTm, ST &st)
{
    TgtMgtRemoveDeviceFromTarget(pTm, &st);
    TgtMgrRemoveBackstore(pTm, &st);
}

// A device that went: its LUN and backstore are gone already; the event, the trace line and the notification.
void ReportRemoval(PTGTMGR pTm, const ST &st)
{
    const char *v = st.acVendor.c_str(), *m = st.acModel.c_str(), *s = st.acSn.c_str();
    TgtMgrEvent(pTm, EVT_FACTORY_INFO, "Device removal ID %d, %s %s %s from PHY %d", st.iId, v, m, s, st.iPhy);
    mappingdebug(1, "Removal PHY: %d ID: %d %s %s %s", st.iPhy, st.iId, v, m, s);
    NotifySend(NID_DEVICE_REMOVAL, "%s %s %s", v, m, s);
}

// Step 6 onwards of a scan for one found device; pSt is its slot.
void TakeDevice(PTGTMGR pTm, ST *pSt, const ST &probe, int iPhy, bool bNew)
{
    bool bKnownArrival = !bNew && !(pSt->dwFlags & ST_WAS_PRESENT);
    if (!bNew && (pSt->dwFlags & ST_WAS_PRESENT) && TgtMgrDeviceReplaced(*pSt, probe)) {
        // Gone and back since the last scan (a reset that took the drive away for a moment): the backstore holds
        // the device the kernel removed. Taken back as a removal, under the names and address it had, then an
        // arrival; its LUN is linked again with the other devices' (same target, LUN and access entries).
        Unmap(pTm, *pSt);
        ReportRemoval(pTm, *pSt);
        bKnownArrival = true;
    }
    if (pTm->mode == MAP_MANUAL && (pSt->dwFlags & ST_WAS_PRESENT) && pSt->iPhy != iPhy) {
        Unmap(pTm, *pSt);
    }
    pSt->dwFlags |= ST_PRESENT;
    if (pTm->mode == MAP_AUTO && (pSt->dwFlags & ST_LINKED) && pSt->iPhy != iPhy) {
        mappingdebug(1, "Remove old mapping on phy %d", pSt->iPhy);
        Unmap(pTm, *pSt);
    }
    pSt->acDevName = probe.acDevName;
    pSt->acSgName = probe.acSgName;
    if (pSt->type == TYPE_TAPE_DRIVE) {
        pSt->acNDevName = "nst" + pSt->acDevName.substr(std::min<size_t>(2, pSt->acDevName.size()));
    }
    pSt->acSn = probe.acSn;
    pSt->acModel = probe.acModel;
    pSt->acVendor = probe.acVendor;
    // The address the link was checked against (read with the link, TgtMgrGetHostBusTargetLun).
    pSt->byHost = probe.byHost;
    pSt->byBus = probe.byBus;
    pSt->byTarget = probe.byTarget;
    pSt->byLun = probe.byLun;
    if (pTm->mode == MAP_AUTO) {
        pSt->byTgtLun = pSt->byLun;
    }
    pSt->iPhy = iPhy;
    if (probe.scsiDev.Known()) {
        pSt->scsiDev = probe.scsiDev;
    }
    const char *v = pSt->acVendor.c_str(), *m = pSt->acModel.c_str(), *s = pSt->acSn.c_str();
    if (bNew || bKnownArrival) {
        TgtMgrEvent(pTm, EVT_FACTORY_INFO, "%s ID %d, %s %s %s at PHY %d", bNew ? "Device arrival" : "Known device arrival",
                    pSt->iId, v, m, s, iPhy);
        mappingdebug(1, "%s PHY: %d ID: %d %s %s %s", bNew ? "Arrival" : "Known arrival", iPhy, pSt->iId, v, m, s);
        NotifySend(NID_DEVICE_ARRIVAL, "%s %s %s", v, m, s);
    }
    if (pTm->mode == MAP_AUTO) {
        bool bSamePlace = false;
        for (auto &o : pTm->devTable) {
            if (&o != pSt && (o.dwFlags & (ST_IN_USE | ST_WAS_PRESENT)) == (ST_IN_USE | ST_WAS_PRESENT) &&
                !(o.dwFlags & ST_PRESENT) && o.iPhy == iPhy && o.byTgtLun == pSt->byTgtLun) {
                mappingdebug(1, "Remove other device from PHY %d LUN %d", iPhy, pSt->byTgtLun);
                Unmap(pTm, o);
                bSamePlace = true;
            }
        }
        for (auto &o : pTm->devTable) {
            if (!bSamePlace && &o != pSt && (o.dwFlags & (ST_IN_USE | ST_WAS_PRESENT)) == (ST_IN_USE | ST_WAS_PRESENT) &&
                !(o.dwFlags & ST_PRESENT) && o.acDevName == pSt->acDevName) {
                mappingdebug(1, "Remove common devname |%s|", o.acDevName.c_str());
                Unmap(pTm, o);
            }
        }
    }
    if (pSt->byHost > 3) {
        mappingdebug(0, "HostID %d for device %s beyond max", pSt->byHost, pSt->acDevName.c_str());
    } else {
        TgtMgrCreateBackstore(pTm, pSt);
    }
}

// Entries of the tape directory that count: not the non-rewinding twins.
bool TgtMgrFilter(std::string_view name)
{
    return !(name.size() >= 3 && name.compare(name.size() - 3, 3, "nst") == 0);
}

// Entries of the disk directory that count: names of 48 characters or more.
bool TgtMgrDiskFilter(std::string_view name) { return name.size() >= 48; }

// Whether a slot the scan did not find is still the device of a node that waits for its link: the node has the very
// SCSI device the slot took (same address, and the same identity as far as both can be read). Its backstore then
// still serves it, and it keeps its state until the link settles.
bool StillHeldUnsettled(PTGTMGR pTm, const ST &st)
{
    if (st.type == TYPE_DISK ||
        std::find(pTm->unsettledNodes.begin(), pTm->unsettledNodes.end(), st.acDevName) == pTm->unsettledNodes.end()) {
        return false;
    }
    return NodeStillHolds(pTm, st);
}

// One directory entry of a scan; true when a device was taken.
bool ScanEntry(PTGTMGR pTm, bool bTape, const std::string &dir, const std::string &name)
{
    if (!(bTape ? TgtMgrFilter(name) : TgtMgrDiskFilter(name))) {
        return false;
    }
    BYPATH bp;
    std::string path = dir + "/" + name;
    struct stat sb{};
    if (!TgtMgrParseByPath(name, &bp) || lstat(path.c_str(), &sb) != 0 || !S_ISLNK(sb.st_mode)) {
        return false;
    }
    std::string link = ReadLink(path);
    if (link.size() <= 8 || !TgtMgrValidDevName(std::string_view(link).substr(6))) {
        return false;
    }
    mappingdebug(4, "Scanning %s", name.c_str());
    if (!(pTm->iAllowedPhys & (1 << bp.iPhy))) {
        mappingdebug(1, "Device on cable %s (phy %d) ignored", TgtMgrLocationText(bp.iPhy), bp.iPhy);
        return false;
    }
    ST probe;
    probe.acDevName = link.substr(6);
    probe.type = !bTape ? TYPE_DISK : bp.bChanger ? TYPE_CHANGER : TYPE_TAPE_DRIVE;
    if (probe.type != TYPE_DISK) {
        // udev makes and removes the link after the kernel makes and removes the node, seconds later after a burst
        // of events: a link is believed only when its node is the SCSI device the name gives. Until then the node
        // is looked at again (a link to a node that is gone is only passed over: its removal comes as a change).
        const LINKFACTS facts = TgtMgrGetLinkFacts(pTm, path, &probe);
        const std::string why = TgtMgrLinkDisagreement(bp, facts);
        if (!why.empty()) {
            mappingdebug(4, "Link %s to %s not settled: %s", name.c_str(), probe.acDevName.c_str(), why.c_str());
            if (facts.bNode) {
                Unsettled(pTm, probe.acDevName);
            }
            return false;
        }
        probe.scsiDev = TgtMgrGetScsiDevId(probe);
    }
    if (probe.type != TYPE_TAPE_DRIVE && !TgtMgrGetDevToSgMap(pTm, probe.acDevName, &probe.acSgName)) {
        mappingdebug(1, "Failed to map to SG from %s", probe.acDevName.c_str());
        return false;
    }
    if (probe.type == TYPE_CHANGER) {
        probe.acSgName = probe.acDevName;
    }
    if (probe.type == TYPE_TAPE_DRIVE) {
        probe.acSgName = TapeSgName(probe.acDevName);
        if (probe.acSgName.empty()) {
            mappingdebug(1, "No SCSI generic node for %s", probe.acDevName.c_str());
        }
    }
    const std::string &cls = ClassName(probe);
    if (TgtMgrGetSerialNum(pTm, &probe.acSn, MAP_SN_SIZE, probe.type == TYPE_TAPE_DRIVE ? probe.acDevName : cls,
                           probe.type) != 0) {
        mappingdebug(1, "Failed to read SN from %s", cls.c_str());
        return false;
    }
    if (TgtMgrGetVendor(pTm, &probe.acVendor, MAP_VENDOR_SIZE, cls, probe.type) != 0) {
        mappingdebug(1, "Failed to read vendor from %s", cls.c_str());
        return false;
    }
    if (TgtMgrGetModel(pTm, &probe.acModel, MAP_MODEL_SIZE, cls, probe.type) != 0) {
        mappingdebug(1, "Failed to read model from %s", cls.c_str());
        return false;
    }
    if (probe.type == TYPE_DISK) {
        TgtMgrGetHostBusTargetLun(pTm, &probe);
        probe.scsiDev = TgtMgrGetScsiDevId(probe);
    } else if (!NodeStillHolds(pTm, probe)) {
        mappingdebug(4, "Node %s changed while it was read", probe.acDevName.c_str());
        Unsettled(pTm, probe.acDevName);
        return false;
    }
    ST *pSt = TgtMgrFindDevice(pTm, probe);
    bool bNew = pSt == nullptr;
    if (bNew && (pSt = TgtMgrAllocateDevice(pTm, probe.type)) == nullptr) {
        mappingdebug(1, "failed to allocate tape. Purge");
        TgtMgrPurgeOneDevice(pTm);
        pSt = TgtMgrAllocateDevice(pTm, probe.type);
    }
    if (pSt == nullptr) {
        return false;
    }
    TakeDevice(pTm, pSt, probe, bp.iPhy, bNew);
    return true;
}

} // namespace

bool TgtMgrValidDevName(std::string_view name)
{
    return !name.empty() && name.size() < 32 &&
           std::all_of(name.begin(), name.end(), [](char c) { return isalnum(static_cast<unsigned char>(c)); });
}

bool TgtMgrParseByPath(std::string_view name, BYPATH *pOut)
{
    std::vector<std::string_view> f = Split(name, '-');
    if (f.size() < 8) {
        return false;
    }
    std::string_view phy = f[5];
    pOut->iPhy = (phy.size() == 4 || phy.size() == 5) ? TgtMgtCharToInt(phy.substr(3)) : 0;
    pOut->iLun = (!f[7].empty() && f[7][0] >= '0' && f[7][0] <= '9') ? f[7][0] - '0' : 0;
    pOut->bChanger = f.size() > 8 && f[8] == "changer";
    const auto digits = [](std::string_view v) {
        return !v.empty() && v.size() <= 2 && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    pOut->bPhyNamed = (phy.size() == 4 || phy.size() == 5) && phy.starts_with("phy") && digits(phy.substr(3));
    pOut->iLunNamed = digits(f[7]) ? TgtMgtCharToInt(f[7]) : -1;
    return true;
}

std::string TgtMgrLinkDisagreement(const BYPATH &bp, const LINKFACTS &facts)
{
    if (!facts.bNode) {
        return "no SCSI device";
    }
    if (bp.iLunNamed >= 0 && bp.iLunNamed != facts.iLun) {
        return "its node is at LUN " + std::to_string(facts.iLun);
    }
    if (bp.bPhyNamed && facts.iSasPhy >= 0) {
        return bp.iPhy == facts.iSasPhy ? "" : "its node is at PHY " + std::to_string(facts.iSasPhy);
    }
    return facts.bNotOlderThanNode ? "" : "made before its node";
}

SCSIDEVID TgtMgrGetScsiDevId(const ST &st)
{
    struct stat sb{};
    const std::string path = kScsiDevices + std::to_string(st.byHost) + ":" + std::to_string(st.byBus) + ":" +
                             std::to_string(st.byTarget) + ":" + std::to_string(st.byLun);
    if (stat(path.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) {
        return {};
    }
    return {static_cast<QWORD>(sb.st_dev), static_cast<QWORD>(sb.st_ino)};
}

bool TgtMgrDeviceReplaced(const ST &slot, const ST &probe)
{
    return slot.scsiDev.Known() && probe.scsiDev.Known() && !(slot.scsiDev == probe.scsiDev);
}

bool TgtMgrParseHctl(std::string_view link, BYTE *pHost, BYTE *pBus, BYTE *pTarget, BYTE *pLun)
{
    if (link.size() <= 9) {
        return false;
    }
    std::vector<std::string_view> parts = Split(link.substr(9), ':');
    if (parts.size() < 4) {
        return false;
    }
    *pHost = static_cast<BYTE>(TgtMgtCharToInt(parts[0]));
    *pBus = static_cast<BYTE>(TgtMgtCharToInt(parts[1]));
    *pTarget = static_cast<BYTE>(TgtMgtCharToInt(parts[2]));
    *pLun = static_cast<BYTE>(TgtMgtCharToInt(parts[3]));
    return true;
}

std::string TgtMgrBuildPrMetadata(std::istream &in)
{
    static constexpr std::string_view kStart = "PR_REG_START: ", kEnd = "PR_REG_END: ";
    std::string meta, line;
    bool bFirst = true;
    while (std::getline(in, line)) {
        if (bFirst && (line.size() <= kStart.size() || line.compare(0, kStart.size(), kStart) != 0)) {
            return {};
        }
        bFirst = false;
        if (line.size() > kStart.size() && line.compare(0, kStart.size(), kStart) == 0) {
            meta += line.substr(kStart.size());
        } else if (line.size() > kEnd.size() && line.compare(0, kEnd.size(), kEnd) == 0) {
            meta += line.substr(kEnd.size());
        } else {
            meta += line;
        }
        meta += ',';
        if (meta.size() >= kPrMetaMax) {
            meta.resize(kPrMetaMax);
            break;
        }
    }
    return meta;
}

int TgtMgrScanByType(PTGTMGR pTm, int iType)
{
    if (iType != TYPE_TAPE_OR_CHANGER && iType != TYPE_DISK) {
        mappingdebug(1, "unable to scan. Bad type.");
        return 0;
    }
    bool bTape = iType == TYPE_TAPE_OR_CHANGER;
    const char *pcDir = bTape ? kTapeByPath : kDiskByPath;
    std::vector<std::string> names;
    if (DIR *d = opendir(pcDir)) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] != '.') {
                names.emplace_back(e->d_name);
            }
        }
        closedir(d);
    }
    int iCount = 0;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        iCount += ScanEntry(pTm, bTape, pcDir, *it) ? 1 : 0;
    }
    if (bTape) {
        // A node of the kernel's that no link names yet: udev has not got to it.
        std::vector<std::string> linked;
        for (const auto &n : names) {
            const std::string link = ReadLink(std::string(pcDir) + "/" + n);
            linked.push_back(link.substr(link.rfind('/') + 1));
        }
        for (const auto &node : KernelTapeNodes()) {
            if (std::find(linked.begin(), linked.end(), node) == linked.end()) {
                mappingdebug(4, "Node %s has no link yet", node.c_str());
                Unsettled(pTm, node);
            }
        }
    }
    mappingdebug(4, "--Scan by type done %d--", iCount);
    return iCount;
}

int TgtMgrScanForDevices(PTGTMGR pTm)
{
    pTm->unsettledNodes.clear();
    for (auto &st : pTm->devTable) {
        if (TgtMgrTestFlag(&st, ST_IN_USE | ST_PRESENT)) {
            TgtMgrSetFlag(&st, ST_WAS_PRESENT);
            TgtMgrClearFlag(&st, ST_PRESENT);
        }
    }
    int iCount = 0;
    if (pTm->bTapeSupport) {
        iCount += TgtMgrScanByType(pTm, TYPE_TAPE_OR_CHANGER);
    }
    if (pTm->bDiskSupport) {
        iCount += TgtMgrScanByType(pTm, TYPE_DISK);
    }
    for (auto &st : pTm->devTable) {
        if (TgtMgrTestFlag(&st, ST_IN_USE | ST_WAS_PRESENT) && !TgtMgrTestFlag(&st, ST_PRESENT)) {
            if (StillHeldUnsettled(pTm, st)) {
                mappingdebug(4, "Device ID %d kept on %s until its link settles", st.iId, st.acDevName.c_str());
                TgtMgrSetFlag(&st, ST_PRESENT);
            } else {
                Unmap(pTm, st);
                ReportRemoval(pTm, st);
            }
        }
        TgtMgrClearFlag(&st, ST_WAS_PRESENT);
    }
    return iCount;
}

int TgtMgrCreateBackstore(PTGTMGR pTm, ST *pSt)
{
    (void)pTm;
    if (pSt->dwFlags & ST_BACKSTORE) {
        return 0;
    }
    std::string dir = BackstoreDir(*pSt);
    if (pSt->type != TYPE_DISK) {
        TgtMgrLeaveLegacyHostMode(dir.substr(0, dir.rfind('/')));
    }
    if (!SysFsMakeDir(dir.c_str())) {
        mappingdebug(1, "Backstore failed. %s", dir.c_str());
        return -1;
    }
    std::string udev = "/dev/" + pSt->acDevName;
    // A pass-through device names its own SCSI host, so that it holds a reference on the host for as long as it
    // lives and the HBA stays in per-device host mode.
    std::string control =
        pSt->type == TYPE_DISK ? "udev_path=/dev/" + pSt->acDevName
                               : "scsi_host_id=" + std::to_string(pSt->byHost) + ",scsi_channel_id=" +
                                     std::to_string(pSt->byBus) + ",scsi_target_id=" + std::to_string(pSt->byTarget) +
                                     ",scsi_lun_id=" + std::to_string(pSt->byLun) + ",vexo_id=" +
                                     std::to_string(pSt->iId);
    for (const auto &[attr, value] : {std::pair{"/udev_path", udev}, std::pair{"/control", control}}) {
        if (SysFsWriteStr((dir + attr).c_str(), value.c_str()) != 1) {
            mappingdebug(1, "Backstore failed. Failed to set %s", (dir + attr).c_str());
            return -1;
        }
    }
    if (SysFsWriteStr((dir + "/enable").c_str(), "1") != 1) {
        mappingdebug(1, "Backstore failed. Failed to enable %s", dir.c_str());
        return -1;
    }
    pSt->dwFlags |= ST_BACKSTORE;
    return 0;
}

int TgtMgrRemoveBackstore(PTGTMGR pTm, ST *pSt)
{
    (void)pTm;
    if (!(pSt->dwFlags & ST_BACKSTORE)) {
        return 0;
    }
    std::string dir = BackstoreDir(*pSt);
    mappingdebug(4, "REMOVE backstore |%s|", dir.c_str());
    if (!SysFsRemoveDir(dir.c_str())) {
        mappingdebug(1, "Failed to remove backstore %s", dir.c_str());
        return -1;
    }
    pSt->dwFlags &= ~ST_BACKSTORE;
    return 0;
}

void TgtMgtConfigReservations(PTGTMGR pTm, ST *pSt)
{
    std::string dir = BackstoreDir(*pSt);
    std::string pgr = dir + "/attrib/pgr_support";
    bool bManaged = pTm->reservationMode == MAP_RES_MANAGED;
    if (SysFsWriteStr(pgr.c_str(), bManaged ? "1" : "0") != 1) {
        mappingdebug(1, "Failed write %s", pgr.c_str());
    }
    if (!bManaged) {
        return;
    }
    std::string prFile = "/var/target/pr/aptpl_" + pSt->acSn;
    mappingdebug(4, "Checking PR file |%s|", prFile.c_str());
    if (!TgtMgrValidDevName(pSt->acSn)) {
        return; // a serial number that cannot name a file has no saved reservations
    }
    std::ifstream in(prFile);
    if (!in || in.peek() == std::ifstream::traits_type::eof()) {
        return;
    }
    std::string meta = TgtMgrBuildPrMetadata(in);
    if (meta.empty()) {
        mappingdebug(1, "Reservation format failure %s", prFile.c_str());
        return;
    }
    std::string metaPath = dir + "/pr/res_aptpl_metadata";
    if (SysFsWriteStr(metaPath.c_str(), meta.c_str()) != 1) {
        mappingdebug(1, "Failed meta write %s", metaPath.c_str());
    }
}

void TgtMgrMapAclLun(PTGT pTgt, const ST &st, const std::string &iqn)
{
    const std::string dir = AclLunDir(st, pTgt, iqn);
    if (!SysFsMakeDir(dir.c_str())) {
        mappingdebug(1, "Failed to create %s", dir.c_str());
        return;
    }
    const std::string link = dir + "/" + st.acDevName;
    if (symlink(LunDir(st, pTgt).c_str(), link.c_str()) != 0 && errno != EEXIST) {
        mappingdebug(1, "Failed assign |%s|", link.c_str());
    }
}

void TgtMgrUnmapAclLun(PTGT pTgt, const ST &st, const std::string &iqn)
{
    const std::string dir = AclLunDir(st, pTgt, iqn);
    TgtMgrRemoveGroupTree(dir);
    if (std::filesystem::exists(std::filesystem::symlink_status(dir))) {
        mappingdebug(1, "Failed to remove %s", dir.c_str());
    }
}

int TgtMgtAssignDevToTarget(PTGTMGR pTm, ST *pSt, PTGT pTgt)
{
    if ((pSt->dwFlags & ST_LINKED) && pSt->pTgt == pTgt) {
        return 0;
    }
    if (pSt->dwFlags & ST_PRESENT) {
        std::string lunDir = LunDir(*pSt, pTgt);
        if (!SysFsMakeDir(lunDir.c_str())) {
            mappingdebug(1, "Failed to create %s", lunDir.c_str());
        }
        if (pSt->type != TYPE_DISK) {
            TgtMgtConfigReservations(pTm, pSt);
        }
        std::string link = lunDir + "/" + pSt->acDevName;
        if (symlink(BackstoreDir(*pSt).c_str(), link.c_str()) == 0) {
            pSt->dwFlags |= ST_LINKED;
            pTgt->iDeviceCount++;
            for (const auto &e : pTgt->acl) {
                if (e.bInUse) {
                    TgtMgrMapAclLun(pTgt, *pSt, e.acIqn);
                }
            }
        } else {
            mappingdebug(1, "Failed assign |%s|", link.c_str());
        }
    }
    if (pTm->mode == MAP_AUTO) {
        pSt->pTgt = pTgt;
    }
    return 0;
}

int TgtMgtRemoveDeviceFromTarget(PTGTMGR pTm, ST *pSt)
{
    if ((pSt->dwFlags & ST_LINKED) && pSt->pTgt) {
        std::string lunDir = LunDir(*pSt, pSt->pTgt);
        mappingdebug(4, "Removing %s from target ", pSt->acDevName.c_str());
        // The access entries' mappings first: the kernel keeps a LUN that a mapping links to.
        for (const auto &e : pSt->pTgt->acl) {
            if (e.bInUse) {
                TgtMgrUnmapAclLun(pSt->pTgt, *pSt, e.acIqn);
            }
        }
        std::string link = lunDir + "/" + pSt->acDevName;
        if (unlink(link.c_str()) != 0 || !SysFsRemoveDir(lunDir.c_str())) {
            mappingdebug(1, "Failed to remove %s", lunDir.c_str());
        }
        pSt->dwFlags &= ~ST_LINKED;
        pSt->pTgt->iDeviceCount--;
    }
    if (pTm->mode == MAP_AUTO && pSt->pTgt) {
        pSt->dwFlags &= ~ST_ASSIGNED;
        pSt->pTgt->dwLunMask &= ~(1u << pSt->byTgtLun);
        pSt->pTgt = nullptr;
    }
    return 0;
}

ST *TgtMgrGetFirstStByPhy(PTGTMGR pTm, int iPhy)
{
    for (auto &st : pTm->devTable) {
        if ((st.dwFlags & ST_IN_USE) && st.iPhy == iPhy) {
            return &st;
        }
    }
    return nullptr;
}

ST *TgtMgrGetNextStByPhy(PTGTMGR pTm, ST *pSt)
{
    for (size_t i = static_cast<size_t>(pSt - pTm->devTable.data()) + 1; i < pTm->devTable.size(); ++i) {
        ST &st = pTm->devTable[i];
        if ((st.dwFlags & ST_IN_USE) && st.iPhy == pSt->iPhy) {
            return &st;
        }
    }
    return nullptr;
}

void TgtMgtAssignAllDevicesToTargets(PTGTMGR pTm)
{
    if (pTm->mode == MAP_AUTO) {
        for (auto &t : pTm->aTgt) {
            if (!t.bInUse) {
                continue;
            }
            for (ST *pSt = TgtMgrGetFirstStByPhy(pTm, t.iPhy); pSt; pSt = TgtMgrGetNextStByPhy(pTm, pSt)) {
                ST &st = *pSt;
                if ((st.dwFlags & (ST_PRESENT | ST_LINKED)) != ST_PRESENT || st.byTgtLun >= kMaxLun) {
                    continue;
                }
                mappingdebug(4, "add (%d) target %d with phy %d", st.iId, t.iId, t.iPhy);
                TgtMgtAssignDevToTarget(pTm, &st, &t);
                t.dwLunMask |= 1u << st.byTgtLun;
                st.dwFlags |= ST_ASSIGNED;
            }
        }
        return;
    }
    for (auto &st : pTm->devTable) {
        if ((st.dwFlags & (ST_IN_USE | ST_ASSIGNED | ST_LINKED)) == (ST_IN_USE | ST_ASSIGNED) && st.pTgt) {
            TgtMgtAssignDevToTarget(pTm, &st, st.pTgt);
        }
    }
}
