// bindery's state: one target manager record holding the 16 target slots, the 16 device slots, the modes, the
// threads and their locks, the database handles, the data ports' current addresses and the pending reply text.
// Every lock is constructed with the record and lives as long as it; nothing re-initialises a lock while threads
// may hold it.
#pragma once

#include "bindlink.h"
#include "mapdb.h"
#include "uniquefd.h"
#include "vexotypes.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

constexpr int kMaxTargets = MAP_MAX_TARGETS;
constexpr int kMaxDevices = MAP_MAX_DEVICES;
constexpr int kMaxAclEntries = 8;
constexpr int kMaxManualTargets = 4;
constexpr int kMaxLun = 16;
constexpr int kNamePartMin = 1;
constexpr int kNamePartMax = 32;
constexpr int kLoginGenerations = 4096;
constexpr int kDataPorts = 2;

constexpr const char *kTargetBase = "/sys/kernel/config/target";
constexpr const char *kIscsiBase = "/sys/kernel/config/target/iscsi";
constexpr const char *kIqnPrefixFile = "/etc/iqnprefix";
constexpr const char *kSerialFile = "/etc/sn";
constexpr const char *kConnConfigFile = "/etc/connconfig";
constexpr const char *kDefaultSerial = "qg3310k000000";
constexpr const char *kMapDbFile = "vexomap.sqlite";
constexpr const char *kLoginDbFile = "vexologin.sqlite";
// Made by the first boot-complete request (opcode 1) of a boot; /run is empty at every boot.
constexpr const char *kBootCompleteMarker = "/run/bindery.bootcomplete";

// Target flags.
constexpr DWORD TGT_ALIAS = 0x2;      // acAlias is the active name
constexpr DWORD TGT_LOGINS_ON = 0x4;  // tpgt_1/enable is 1
constexpr DWORD TGT_NEW_MANUAL = 0x8; // created in manual mode, not yet enabled

// Device flags.
constexpr DWORD ST_WAS_PRESENT = 0x1;
constexpr DWORD ST_IN_USE = 0x2;
constexpr DWORD ST_PRESENT = 0x4;
constexpr DWORD ST_BACKSTORE = 0x10;
constexpr DWORD ST_LINKED = 0x20;
constexpr DWORD ST_ASSIGNED = 0x40;
constexpr DWORD ST_CLEANING = 0x80;
constexpr DWORD ST_TC_STARTED = 0x100;  // a tape command was started, its begin not yet reported
constexpr DWORD ST_TC_RUNNING = 0x200;  // a tape command is in progress

enum DEVTYPE { TYPE_TAPE_DRIVE = 0, TYPE_CHANGER = 1, TYPE_TAPE_OR_CHANGER = 2, TYPE_DISK = 3 };

struct TGTMGR;

struct TGTACL {
    bool bInUse = false;
    std::string acIqn;
    std::string acIUser = "NULL";
    std::string acIPasswd = "NULL";
};

struct DCHAP {
    CHAPMODE mode = CHAP_NONE;
    std::string acIUser, acIPasswd, acTUser, acTPasswd;
};

// One iSCSI target slot. The record (and so its locks) exists for the life of the target manager; a slot is
// brought into use and freed again, never re-constructed.
struct TGT {
    TGTMGR *pTgtMgr = nullptr;
    std::string acName;  // prefix + name part
    std::string acAlias; // prefix + alias part, valid with TGT_ALIAS
    DWORD dwPortMask = 0;      // under portMutex
    DWORD dwLunMask = 0;       // under devTblMutex
    std::array<std::string, kDataPorts> acIpv4Addr; // portal address per port ("x": none), under portMutex
    std::array<std::string, kDataPorts> acIpv6Addr;
    std::atomic<DWORD> dwFlags{0};
    int iPhy = 0;
    int iId = 0;
    int iDeviceCount = 0;
    std::atomic<bool> bInUse{false};
    int iLoginGen = 0; // written by the target's own thread only, read by the login database under dbLiMutex
    int iAclEna = 0;
    std::array<TGTACL, kMaxAclEntries> acl;
    CHAPMODE chapMode = CHAP_NONE;
    std::string acTUser = "NULL";
    std::string acTPasswd = "NULL";

    std::mutex portMutex;
    // The target thread: stopped by clearing bTgtThreadActive under threadMutex and notifying threadCv, so that a
    // removal never waits out the thread's sleep.
    std::thread tgtThread;
    std::mutex threadMutex;
    std::condition_variable threadCv;
    bool bTgtThreadActive = false; // under threadMutex

    // The name used in configfs and shown to clients: the alias while TGT_ALIAS is set, else the name.
    const char *pcActiveName() const { return ((dwFlags & TGT_ALIAS) ? acAlias : acName).c_str(); }
};

// One parsed value of a tape tool's output (the templates are in tdac.cpp).
struct TDACFIELD {
    int iFieldIdx = 0;
    std::string acSearchStr; // searched for in the tool's output
    std::string acStrValue = "unknown";
    std::string acJsonStr;   // the name in JSON mode; empty: not reported there
    int iFound = 0;
};
constexpr int kTdacFields = 86;

struct CART {
    bool bPresent = false;
    TDACFIELD *pFields = nullptr; // the 7 cartridge attributes
};

// The last tape command of a device.
struct TCINFO {
    int iCmd = 0;
    std::string acStartTime, acEndTime, acStatus, acResult, acNotes;
};

// Which of the kernel's SCSI devices a node leads to: the device's sysfs folder, which the kernel makes anew, with
// an inode of its own, for every device it adds, also for one added again at the same address with the same node
// names. Zero while not known.
struct SCSIDEVID {
    QWORD qwDev = 0;
    QWORD qwIno = 0;
    bool Known() const { return qwIno != 0; }
    bool operator==(const SCSIDEVID &) const = default;
};

// One SCSI device slot.
struct ST {
    int iId = 0;
    std::string acDevName, acNDevName, acSgName;
    std::string acSn, acVendor, acModel;
    int iPhy = 99;
    DEVTYPE type = TYPE_TAPE_DRIVE;
    DWORD dwFlags = 0; // under devTblMutex
    TGT *pTgt = nullptr;
    BYTE byTgtLun = 255;
    BYTE byHost = 0, byBus = 0, byTarget = 0, byLun = 0;
    SCSIDEVID scsiDev; // the kernel's device the last scan found (the one its backstore was made for)
    // Tape data: one block of fields, the pointers below into it (TdacInitializeFields, TdacDeleteFields).
    std::unique_ptr<std::array<TDACFIELD, kTdacFields>> pTdacBlock;
    CART cart;
    TDACFIELD *pTapeAlert = nullptr, *pDevStats = nullptr, *pSeqAccDev = nullptr, *pRdErrCounts = nullptr,
              *pWrErrCounts = nullptr, *pDataComp = nullptr;
    DWORD dwTcUid = 0;
    TCINFO lastTc;
};

// One address-watch thread (IPv4 or IPv6): its netlink socket and the event that ends its wait.
enum IPCTXTYPE { CTX_IPV4 = 0, CTX_IPV6 = 1 };
struct IPADDRCTX {
    IPCTXTYPE type = CTX_IPV4;
    kg::UniqueFd iSocket;
    std::atomic<bool> threadActive{false}; // cleared to end the thread
    kg::UniqueFd wake; // eventfd: written once to end the thread (closing a socket does not wake its reader)
    std::thread ipaddrThread;
};

struct TGTMGR {
    std::array<TGT, kMaxTargets> aTgt;
    std::array<ST, kMaxDevices> devTable;
    MAPMODE mode = MAP_AUTO;
    MAPMODE nextMode = MAP_AUTO;
    RESMODE reservationMode = MAP_RES_MANAGED;
    RESMODE nextReservationMode = MAP_RES_MANAGED;
    int iAllowedPhys = 0;
    std::atomic<bool> bActive{false};
    bool bTapeSupport = true;
    bool bDiskSupport = false;
    bool bEmulateTapeCmds = false;
    DWORD dwNextTcUid = 0;
    // Children of the tape module, reaped by it: per device slot its tape command and its tool runs by kind.
    std::array<pid_t, kMaxDevices> aTcPid{};
    std::array<std::array<pid_t, 7>, kMaxDevices> aToolPid{};
    // Per device slot and kind, the result of the last parse of a finished run: the answer while the next run
    // still writes its file (0 before any: the fields' values, "unknown" until read).
    std::array<std::array<int, 7>, kMaxDevices> aToolRc{};
    DWORD dwIscsiTgtPort = 3260;
    std::atomic<bool> bTapeScanNeeded{false};

    // The device-watch thread: stopped by clearing bTapeThreadActive under watchMutex and notifying watchCv.
    std::thread tapeThread;
    std::mutex watchMutex;
    std::condition_variable watchCv;
    bool bTapeThreadActive = false; // under watchMutex

    // The target slots between the request loop and the device-watch thread: a request runs whole under it, and so
    // does each pass of the watch thread over the targets' logins, so that no slot changes under either.
    std::mutex tgtTblMutex;
    std::array<IPADDRCTX, 2> ipctx; // IPv4, IPv6; started by the first opcode 1, main thread only
    std::mutex ipaddrMutex; // acIpv4Addr, acIpv6Addr
    std::mutex devTblMutex; // devTable and the links between devices and targets
    // The nodes the last scan found without a link it believes (under devTblMutex): the device watch looks again.
    std::vector<std::string> unsettledNodes;
    std::array<std::string, kDataPorts> acIpv4Addr;
    std::array<std::string, kDataPorts> acIpv6Addr; // in square brackets

    SqlitePtr pHandle;    // the mapping database
    SqlitePtr pLiHandle;  // the login database
    std::mutex dbMutex;   // writes to the mapping database
    std::mutex dbLiMutex; // the login database
    void *pLMH = nullptr;

    std::string acTgtIqnPrefix;
    DCHAP dc;

    bool bRspValid = false; // the reply text: main thread only
    std::string acMapRspBuffer;
};

// Flag helpers: bits of a device's or a target's flags; a test is true only when all the given bits are set.
inline void TgtMgrSetFlag(ST *pSt, DWORD dwBits) { pSt->dwFlags |= dwBits; }
inline void TgtMgrClearFlag(ST *pSt, DWORD dwBits) { pSt->dwFlags &= ~dwBits; }
inline bool TgtMgrTestFlag(const ST *pSt, DWORD dwBits) { return (pSt->dwFlags & dwBits) == dwBits; }
inline bool TgtMgrTestFlagTgt(const TGT *pTgt, DWORD dwBits) { return (pTgt->dwFlags & dwBits) == dwBits; }

// --- tgtmgr.cpp: initialisation, reply text, shared helpers ---
VSTAT TgtMgrInitialize(PTGTMGR pTm);
void TgtMgrSetRsp(PTGTMGR pTm, int iLevel, const char *pcFmt, ...) __attribute__((format(printf, 3, 4)));
// The pending reply text, cleared by the call; nullptr when there is none.
const char *TgtMgrGetRspMsg(PTGTMGR pTm);
int TgtMgrAllowedPhys(std::string_view connConfig);
void TgtMgrSetAllowedPhys(PTGTMGR pTm, std::string_view connConfig);
// The connector a PHY belongs to ("unk" for PHYs without one).
const char *TgtMgrLocationText(int iPhy);
// The portal-group directory of a target under its active name.
std::string TgtMgrTgtDir(PTGT pTgt);
// The groups in a configfs group, and its links; nothing when it cannot be read.
void TgtMgrGroupEntries(const std::filesystem::path &dir, std::vector<std::filesystem::path> *pDirs,
                        std::vector<std::filesystem::path> *pLinks);
// Removes a configfs group with everything made in it: links first, then the groups inside (an access list before
// the rest), then the group. The groups the kernel made itself (attrib/, param/, lun/, statistics/ ...) cannot be
// removed and go with their parent. The number of objects removed.
int TgtMgrRemoveGroupTree(const std::filesystem::path &dir);
// Lower-cases the text in place.
void TgtMgrStrToLower(std::string &s);
// The first whitespace-delimited word of the file; empty when it cannot be read or holds none.
std::string TgtMgrGetStrFromFile(const char *pcPath, size_t maxLen = 256);
PTGT TgtMgrValidateAndGetTgtFromId(PTGTMGR pTm, int iId);
// The slot of a device id, the caller holding devTblMutex: nullptr when the id is outside 0-15 (reply pcBadId) or
// the slot lacks a flag of dwNeed or, with bTapeDrive, is no tape drive (reply pcUnfit; no reply when null).
ST *TgtMgrGetDevFromId(PTGTMGR pTm, int iId, DWORD dwNeed, bool bTapeDrive, const char *pcBadId,
                       const char *pcUnfit);
const char *TgtMgrModeText(int mode);
const char *TgtMgrResModeText(int mode);
// A new name part of a target: "" when valid, else the reason (the conflict checks need the manager, see below).
std::string TgtMgrNameSyntaxError(std::string_view part);
// A name part as the mapping database may hold it from earlier versions: length and characters only ("." and ".."
// and a leading '-' pass, as they did when such targets were made).
std::string TgtMgrStoredNameSyntaxError(std::string_view part);
// An initiator name as it may become an access-list directory and a database value: any name of one directory.
bool TgtMgrValidInitiatorName(std::string_view name);
std::string GetIpv4Address(PTGTMGR pTm, int iPort);
std::string GetIpv6Address(PTGTMGR pTm, int iPort);
void TgtMgrEvent(PTGTMGR pTm, DWORD dwCode, const char *pcFmt, ...) __attribute__((format(printf, 3, 4)));
// Asks the device-watch thread for a pass now (a target was created or renamed).
void TgtMgrRequestScan(PTGTMGR pTm);

// --- target.cpp: targets, portals, logins ---
VSTAT TgtMgrValidateName(PTGTMGR pTm, std::string_view part);
VSTAT TgtMgrSetupTgt(PTGTMGR pTm, PTGT pTgt);
PTGT TgtMgrNewTgt(PTGTMGR pTm, const std::string &name, const std::string *pAlias, int iPhy, int iAclEna, bool bSave);
VSTAT TgtMgrCreateTgt(PTGTMGR pTm, std::string_view part, DWORD dwPortMask);
VSTAT TgtMgrRemoveTgt(PTGTMGR pTm, PTGT pTgt);
VSTAT TgtMgrDeleteTgt(PTGTMGR pTm, int iId);
void TgtMgrAddTgtToPort(PTGTMGR pTm, int iPort, PTGT pTgt);
VSTAT TgtMgrSetTgtPortMask(PTGTMGR pTm, int iId, DWORD dwPortMask);
VSTAT TgtMgrSetAlias(PTGTMGR pTm, int iId, std::string_view part);
void TgtMgrAllowLogins(PTGTMGR pTm, PTGT pTgt);
VSTAT TgtMgrPreventLogins(PTGTMGR pTm, PTGT pTgt);
int TgtMgrGetLoginCount(PTGTMGR pTm, PTGT pTgt);
VSTAT TgtMgrConfigureAcl(PTGTMGR pTm, PTGT pTgt);
// Makes the target's portal group anew with what the target holds (LUNs, portals, access list, CHAP, the access
// control switch as iAclEna has it), ending its sessions. The kernel keeps an access entry for each initiator that
// logged in while anyone could, after its sessions end, and lets it in again by that entry whatever
// generate_node_acls says by then; only a new group has none. FAILURE when the old group could not be removed (it
// is then set up again as it was, its access settings untouched) or the new group's could not be written. The
// caller holds tgtTblMutex.
VSTAT TgtMgrRenewTpg(PTGTMGR pTm, PTGT pTgt);
void TgtMgrStartTgtThread(PTGT pTgt);
void TgtMgrStopTgtThread(PTGT pTgt);

// --- acl.cpp: access control lists and CHAP ---
VSTAT TgtMgrAddAcleToTgt(PTGTMGR pTm, int iTgtId, std::string_view iqn);
VSTAT TgtMgrRemAcleFromTgt(PTGTMGR pTm, int iTgtId, std::string_view iqn);
// Opcode 17 (the target's name, its access list switch and its initiators) and opcode 21 (the first two).
VSTAT TgtMgrGetAclReport(PTGTMGR pTm, ACLE *pAcl);
VSTAT TgtMgrGetAclCfg(PTGTMGR pTm, ACLE *pAcl);
VSTAT TgtMgrSetAclCfg(PTGTMGR pTm, int iTgtId, int iAclEna);
void TgtMgrRestoreAclFromDb(PTGTMGR pTm, PTGT pTgt, int iDbId);
// An access entry's group, with the target's linked LUNs mapped under it (TgtMgrMapAclLun); false when the group
// could not be made. The caller holds devTblMutex.
bool TgtMgrMakeAclGroup(PTGTMGR pTm, PTGT pTgt, const std::string &iqn);
// Removes an access entry's group, its mapped LUNs first (the kernel keeps a group that holds any).
void TgtMgrRemoveAclGroup(PTGT pTgt, const std::string &iqn);
VSTAT TgtMgrCfgTargetChap(PTGTMGR pTm, PTGT pTgt);
VSTAT TgtMgrCfgDiscoveryChap(PTGTMGR pTm, bool bSave);
VSTAT TgtMgrGetChapReport(PTGTMGR pTm, CHAPREPORT *pRep);
VSTAT TgtMgrSetChapMode(PTGTMGR pTm, const CHAPSET *pSet);
VSTAT TgtMgrSetChapInCredentials(PTGTMGR pTm, const CHAPCFGIN *pIn);
VSTAT TgtMgrSetChapOutCredentials(PTGTMGR pTm, const CHAPCFGOUT *pOut);

// --- config.cpp: restore, start, shutdown, modes, reports ---
void TgtMgrRestoreConfiguration(PTGTMGR pTm);
// Opcode 1: the watch threads start (once), the data ports' addresses are read again; the boot's request is marked.
VSTAT TgtMgrStart(PTGTMGR pTm);
// True when this boot's boot-complete request came already (to an earlier run of the daemon).
bool TgtMgrBootCompleteRequested();
VSTAT TgtMgrShutdown(PTGTMGR pTm);
bool TgtMgrChangeMapMode(PTGTMGR pTm, MAPMODE newMode, int iForce);
bool TgtMgrChangeReservationMode(PTGTMGR pTm, RESMODE resMode, int iForce);
void TgtMgrGetDeviceReport(PTGTMGR pTm, MAPDRIVES *pDrvs);
// Opcode 8 comes after TgtMgrWaitForScan, which its caller runs without tgtTblMutex: a target just created or renamed
// is reported once the device-watch pass that was asked for has linked its devices (at most 5 s).
void TgtMgrWaitForScan(PTGTMGR pTm);
// The targets in use with their LUNs, 0 to 16.
void TgtMgrGetTargetReport(PTGTMGR pTm, MAPTGTS *pTgts);
// The device assigned to the target at the LUN; nullptr when there is none.
ST *TgtMgrFindStFromTgtLun(PTGTMGR pTm, PTGT pTgt, int iLun);
void TgtMgrGetActiveLoginReport(PTGTMGR pTm, LOGINS *pLogins);
void TgtMgrGetInactiveLoginReport(PTGTMGR pTm, LOGINS *pLogins);
void TgtMgrGetActiveLoginParams(PTGTMGR pTm, ISCSIPARAMS *pParams);
void TgtMgrReconcileLogins(PTGTMGR pTm);

// --- discovery.cpp: SCSI devices, their backstores and LUN links ---
// A by-path link name taken apart: PHY, LUN, and whether it names a media changer; false when it is to be ignored.
struct BYPATH {
    int iPhy = 0;
    int iLun = 0;
    bool bChanger = false;
    bool bPhyNamed = false; // field 6 names a PHY ("phy" and its number)
    int iLunNamed = -1;     // the whole LUN field when it is a number of one or two digits, else -1
};
bool TgtMgrParseByPath(std::string_view name, BYPATH *pOut);
// What the kernel says of a by-path link's node, to be held against the link's name: the node's SCSI LUN (from its
// sysfs device), the PHY its SAS end device is attached to (-1 when sysfs shows no SAS transport there), and whether
// the link was made no earlier than the node (a link udev made for a node that has since been made anew is older).
struct LINKFACTS {
    bool bNode = false; // the node has a SCSI device in sysfs
    int iLun = -1;
    int iSasPhy = -1;
    bool bNotOlderThanNode = false;
};
// "" when the link is to be believed: its node is a SCSI device at the LUN the name gives, attached to the PHY the
// name gives (compared where sysfs shows the PHY, else the link must be no older than its node); otherwise why not.
std::string TgtMgrLinkDisagreement(const BYPATH &bp, const LINKFACTS &facts);
// A device node name as it may enter paths and command lines: letters and digits only, 1 to 31 of them.
bool TgtMgrValidDevName(std::string_view name);
// The kernel's SCSI device at a device's SCSI address (byHost to byLun), as the SCSI bus lists it; not known when it
// cannot be read (in the moment the kernel removes a device, it leaves the bus's list before its class entries go).
SCSIDEVID TgtMgrGetScsiDevId(const ST &st);
// Whether the device a slot held at the last scan was replaced by the one found now (probe): the kernel removed it
// and added it again, however quickly, so the backstore still holds the old one, which answers no command. Only
// what both sides know is compared: a device whose identity cannot be read counts as the same.
bool TgtMgrDeviceReplaced(const ST &slot, const ST &probe);
// Host, bus, target and LUN from a sysfs device link text ("../../../H:C:T:L"); false with fewer than four parts.
bool TgtMgrParseHctl(std::string_view link, BYTE *pHost, BYTE *pBus, BYTE *pTarget, BYTE *pLun);
// The saved-reservation metadata from the lines of the kernel's file; empty when the first line is not a record.
std::string TgtMgrBuildPrMetadata(std::istream &in);
// One full scan; the caller holds devTblMutex. Nodes whose link is missing or not believed yet are left in
// unsettledNodes: a slot that held the very SCSI device such a node has keeps its state until the link settles.
int TgtMgrScanForDevices(PTGTMGR pTm);
int TgtMgrScanByType(PTGTMGR pTm, int iType);
int TgtMgrCreateBackstore(PTGTMGR pTm, ST *pSt);
int TgtMgrRemoveBackstore(PTGTMGR pTm, ST *pSt);
void TgtMgtConfigReservations(PTGTMGR pTm, ST *pSt);
// Links a present device as its target's LUN and maps that LUN under each access entry in use of the target.
int TgtMgtAssignDevToTarget(PTGTMGR pTm, ST *pSt, PTGT pTgt);
// Unmaps a linked device's LUN from the access entries, then removes its link and LUN.
int TgtMgtRemoveDeviceFromTarget(PTGTMGR pTm, ST *pSt);
// An access entry's mapped LUN for a linked device: the kernel lets an initiator with an entry reach only the LUNs
// mapped under it, acls/<iqn>/lun_<n> with a link to the portal group's lun/lun_<n> (the same number). A mapping
// that loses its LUN's device is not made again by the kernel when the device comes back: it is removed with the
// device's link and made with the next. The caller holds devTblMutex.
void TgtMgrMapAclLun(PTGT pTgt, const ST &st, const std::string &iqn);
void TgtMgrUnmapAclLun(PTGT pTgt, const ST &st, const std::string &iqn);
void TgtMgtAssignAllDevicesToTargets(PTGTMGR pTm);
// Devices in use on one PHY, in slot order; nullptr after the last.
ST *TgtMgrGetFirstStByPhy(PTGTMGR pTm, int iPhy);
ST *TgtMgrGetNextStByPhy(PTGTMGR pTm, ST *pSt);

// --- assign.cpp: manual-mode assignments (opcodes 12 and 13) ---
VSTAT TgtMgrAddDrvToTgt(PTGTMGR pTm, int iTgtId, int iDevId, int iLun);
VSTAT TgtMgrRemoveDrvFromTgt(PTGTMGR pTm, int iDevId);

// --- ipaddr.cpp: the data ports' current addresses ---
void IpAddrGetCurrentAddrs(PTGTMGR pTm);
// Starts the address-watch threads that do not run yet.
void IpAddrStartWatch(PTGTMGR pTm);
// Ends the address-watch threads and waits for them.
void IpAddrStopWatch(PTGTMGR pTm);
// Port index of a data-port interface name ("eth1" 0, "eth2" 1); -1 for any other.
int IpAddrPortOfInterface(std::string_view ifname);
// The context's netlink socket, bound to its family's address group: 0, or -1 when it cannot be had.
int IpAddrOpenSocket(IPADDRCTX *pCtx);
void IpAddrCloseSocket(IPADDRCTX *pCtx);
bool IpAddrIsLinkLocal(const char *pcAddr);
// One address attribute of an RTM_NEWADDR or RTM_DELADDR message: a data port's address slot follows it.
struct ifaddrmsg;
struct rtattr;
void TgtMgrManageIpv4Changes(PTGTMGR pTm, int iMsgType, const ifaddrmsg *pIfa, const rtattr *pRta);
void TgtMgrManageIpv6Changes(PTGTMGR pTm, int iMsgType, const ifaddrmsg *pIfa, const rtattr *pRta);
