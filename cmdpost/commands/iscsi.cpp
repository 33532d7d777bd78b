// iSCSI targets and mapping: ShowDevices, iSCSIShowMaps, iSCSISetPorts, iSCSIChangeTargetSuffix, iSCSIMappingMode,
// iSCSIReservationMode, iSCSITargetCreate, iSCSITargetDelete, iSCSIMap, iSCSIUnMap, iSCSILogins. Each is one
// request to bindery through the bindlink client (the login report up to three); nothing survives a command.
#include "board/bindclient.h"
#include "board/clirestart.h"
#include "commands/iscsi.h"
#include "commands/records.h"
#include "engine/cli.h"

#include <nlohmann/json.hpp>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using Json = nlohmann::ordered_json;

// ANSI escape sequences that ChangeMode wraps around its reboot notice: red on, then back to the
// terminal's normal colour.
constexpr const char *kRed = "\033[31m";
constexpr const char *kPlain = "\033[0m";
// Bounds on an IQN suffix's length as strlen counts it, used by iSCSIChangeTargetSuffix and
// iSCSITargetCreate: "tape01" (6) passes, while an empty suffix or one of 33 characters is refused
// with the 1-to-32 message.
constexpr int kMinName = 1, kMaxName = 32; // IQN suffixes
// Highest LUN accepted by iSCSIMap. The test is <=, so 16 itself passes and the range printed on
// refusal is 0 to 16.
constexpr int kMaxLun = 16;

// Picks JSON or text output for the report commands. FetchLogins makes the same flag test inline.
bool JsonMode(PCLIDATA pThis) { return (pThis->dwFlags & CLI_FLAG_JSON) != 0; }

// One or two digits of at most iMax: device ids and LUNs.
bool SmallNumber(const char *pc, int iMax) { return CLIiSCSIValidateNum(pc, 2) && std::atoi(pc) <= iMax; }

// Vendor, model and serial number joined by single blanks. PrintDevicesText measures this string
// for its column width and also prints it, so the width always matches what is shown.
std::string VendorModelSn(const MAPDRIVES &d)
{
    return BindlinkShown(d.acVendor) + " " + BindlinkShown(d.acModel) + " " + BindlinkShown(d.acSn);
}

// Prints the device table first, then a block of cleaning notes and a block of in-progress notes.
// The three loops keep the notes below the table instead of between its rows.
void PrintDevicesText(PCLIDATA pThis, std::span<const MAPDRIVES> devs)
{
    // Column width is the longest VendorModelSn among the devices: with strings of 20 and 27
    // characters, w is 27 and every row is padded to 27.
    size_t w = 0;
    for (const auto &d : devs)
        w = std::max(w, VendorModelSn(d).size());
    pThis->SrlPrintf("%s Type    PHY  Cable LUN iSCSI Target\r\n",
                     ("Device ID   " + CLIiSCSISpacePadString("Vendor Model SN", w)).c_str());
    for (const auto &d : devs) {
        pThis->SrlPrintf("    %2d      %s %s ", d.iId, CLIiSCSISpacePadString(VendorModelSn(d), w).c_str(),
                         BindlinkText(d.acType).c_str());
        // A PHY of -1 prints "(removed) " in place of both the PHY and cable columns.
        if (d.iPhy == -1)
            pThis->SrlPrintf("(removed) ");
        else
            pThis->SrlPrintf(" %2d  %s", d.iPhy, BindlinkText(d.acLocation).c_str());
        // A LUN of -1 means the device is not mapped, so the row ends without LUN and target name.
        if (d.iLun == -1)
            pThis->SrlPrintf("\r\n");
        else
            pThis->SrlPrintf("  %2d %s\r\n", d.iLun, BindlinkText(d.acTgtName).c_str());
    }
    // One line per device that reports cleaning needed, naming it by vendor/model/SN and cable.
    for (const auto &d : devs) {
        if (d.iCleaningReq)
            pThis->SrlPrintf("\r\nCleaning required for %s on cable %s", VendorModelSn(d).c_str(),
                             BindlinkText(d.acLocation).c_str());
    }
    pThis->SrlPrintf("\r\n");
    for (const auto &d : devs) {
        // Only devices with an operation in progress get a line, showing its status text and start
        // time.
        if (d.iTcInProgress)
            pThis->SrlPrintf("\r\n%s on cable %s operation in progress: %s. Began: %s", VendorModelSn(d).c_str(),
                             BindlinkText(d.acLocation).c_str(), BindlinkText(d.acTcStatus).c_str(),
                             BindlinkText(d.acTcStartTime).c_str());
    }
    pThis->SrlPrintf("\r\n");
}

// Builds the JSON form of the device report. ordered_json keeps the keys in insertion order.
// Unlike the text form, a LUN or PHY of -1 is passed through as a number. Status and start time
// read "n/a" when no operation runs.
Json DevicesJson(std::span<const MAPDRIVES> devs)
{
    Json list = Json::array();
    for (const auto &d : devs) {
        list.push_back({{"DeviceId", d.iId},
                        {"Lun", d.iLun},
                        {"Location", BindlinkText(d.acLocation)},
                        {"SerialNumber", BindlinkText(d.acSn)},
                        {"Vendor", BindlinkText(d.acVendor)},
                        {"Model", BindlinkText(d.acModel)},
                        {"Type", BindlinkText(d.acType)},
                        {"TargetName", BindlinkText(d.acTgtName)},
                        {"CleaningRequired", d.iCleaningReq ? "yes" : "no"},
                        {"CommandStatus", d.iTcInProgress ? BindlinkText(d.acTcStatus) : "n/a"},
                        {"CommandStartTime", d.iTcInProgress ? BindlinkText(d.acTcStartTime) : "n/a"}});
    }
    // Always an object with a "Devices" array, which is empty when no device is listed.
    return {{"Devices", std::move(list)}};
}

// The entries of a report up to its end marker.
template <typename T, typename End> std::span<const T> Listed(const T *p, size_t n, End isEnd)
{
    // Counts entries up to the first end marker, stopping at n when there is none. With n = 16 and
    // the marker in the third entry, the span holds 2 entries, and nothing after the marker is
    // looked at.
    size_t i = 0;
    while (i < n && !isEnd(p[i]))
        ++i;
    return {p, i};
}

// Text form of the target map: one line per target with its ID, port columns and name, then one
// indented line per mapped LUN.
void PrintMapsText(PCLIDATA pThis, std::span<const MAPTGTS> tgts)
{
    pThis->SrlPrintf("Target ID    Ports     Target name");
    for (const auto &t : tgts) {
        pThis->SrlPrintf("\r\n    %2d       ", t.iId);
        // Bit 0 of the port mask is DP1 and bit 1 is DP2. An unset port prints four blanks so
        // names stay aligned: a mask of 2 prints "    DP2 ".
        for (int port = 1; port <= 2; ++port)
            pThis->SrlPrintf("%s", (t.dwPortMask & (1u << (port - 1))) ? (port == 1 ? "DP1 " : "DP2 ") : "    ");
        pThis->SrlPrintf("  %s\r\n", BindlinkText(t.acName).c_str());
        // A target's LUN entries end at the first one whose iId is -1, or after MAP_LUN_ENTRIES.
        for (const auto &d : Listed(t.aDrv, MAP_LUN_ENTRIES, [](const MAPDRV &v) { return v.iId == -1; })) {
            // An entry with iPresent 0 is still listed, with " (removed)" appended.
            pThis->SrlPrintf("                        LUN: %2d Type: %s    %s %s %s%s", d.iLun,
                             BindlinkText(d.acType).c_str(), BindlinkShown(d.acVendor).c_str(),
                             BindlinkShown(d.acModel).c_str(), BindlinkShown(d.acSn).c_str(),
                             d.iPresent ? "\r\n" : " (removed)\r\n");
        }
    }
    pThis->SrlPrintf("\r\n");
}

// JSON form of the target map. Dp1Enabled and Dp2Enabled come from mask bits 0 and 1. Its only
// caller passes active targets, so "Active" is true on every entry.
Json MapsJson(std::span<const MAPTGTS> tgts)
{
    Json list = Json::array();
    for (const auto &t : tgts) {
        Json devs = Json::array();
        for (const auto &d : Listed(t.aDrv, MAP_LUN_ENTRIES, [](const MAPDRV &v) { return v.iId == -1; })) {
            devs.push_back({{"Present", d.iPresent != 0},
                            {"DeviceId", d.iId},
                            {"Lun", d.iLun},
                            {"SerialNumber", BindlinkText(d.acSn)},
                            {"Vendor", BindlinkText(d.acVendor)},
                            {"Model", BindlinkText(d.acModel)},
                            {"Type", BindlinkText(d.acType)}});
        }
        list.push_back({{"TargetId", t.iId},
                        {"TargetName", BindlinkText(t.acName)},
                        {"Active", t.iActive != 0},
                        {"Dp1Enabled", (t.dwPortMask & 1u) != 0},
                        {"Dp2Enabled", (t.dwPortMask & 2u) != 0},
                        {"Devices", std::move(devs)}});
    }
    return {{"Targets", std::move(list)}};
}

// The mode commands: one request, then the restart a pending change waits for.
int ChangeMode(PCLIDATA pThis, const char *pcWord, bool bMapping)
{
    // iRestart is filled by the setter and tells whether the change waits for a reboot.
    int iRestart = 0;
    const int iResult = bMapping ? CLIiSCSISetMappingMode(pThis, pcWord, 0, &iRestart)
                                 : CLIiSCSISetReservationMode(pThis, pcWord, 0, &iRestart);
    // The notice and the question come only when the setter succeeded and flagged a pending
    // restart. Answering no leaves the change pending until a later reboot.
    if (iResult == 0 && iRestart) {
        pThis->SrlPrintf(bMapping ? "\r\n%sReboot required for mapping change to take effect%s\r\n"
                                  : "\r\n%sReboot required for reservation change to take effect%s\r\n",
                         kRed, kPlain);
        if (CLIConfirmYN(pThis, "\r\nReboot now? (y/n) ? "))
            IMDoFirmwareRestart(pThis, RESTART_FIRMWARE, 1);
    }
    // The setter's result is returned whatever the reboot answer was.
    return iResult;
}

// A login report (opcode 14 or 15): 0 with the entries, -1 when the request failed (after pcFailed). Bindery's
// reply text is printed in text mode only.
int FetchLogins(PCLIDATA pThis, DWORD dwOpcode, LOGINS &logins, const char *pcAcquireFail, const char *pcFailed)
{
    // The last argument lets bindery's reply text print only outside JSON mode. pcAcquireFail is
    // handed to the request for the case where the link cannot be acquired.
    const BindlinkResult r = CLIiSCSIRequestPrint(pThis, dwOpcode, {}, BindlinkBytes(logins), false, pcAcquireFail,
                                                  (pThis->dwFlags & CLI_FLAG_JSON) == 0);
    // -2 is kept apart from -1 so the caller can tell "link not acquired", which stops the whole
    // command, from "report failed", after which it may go on.
    if (!r.bAcquired)
        return -2;
    if (r.iResult != MAP_STATUS_OK) {
        pThis->SrlPrintf("%s", pcFailed);
        return -1;
    }
    return 0;
}

// A login report ends at the first entry whose target ID is -1, or after MAP_LOGIN_ENTRIES.
std::span<const LOGINENT> LoginList(const LOGINS &logins)
{
    return Listed(logins.ent, MAP_LOGIN_ENTRIES, [](const LOGINENT &e) { return e.iTgtid == -1; });
}

// Width of the target-name column is the largest iTgtNameLen in the list. The clamp keeps a
// negative or oversized length from the reply within 0 to MAP_NAME_SIZE, and an empty list gives
// 0.
size_t NameWidth(std::span<const LOGINENT> list)
{
    int w = 0;
    for (const auto &e : list)
        w = std::max(w, e.iTgtNameLen);
    return static_cast<size_t>(std::clamp(w, 0, MAP_NAME_SIZE));
}

// Unlike the active list, the inactive list handles its own empty case.
void PrintInactiveLogins(PCLIDATA pThis, std::span<const LOGINENT> list)
{
    if (list.empty()) {
        pThis->SrlPrintf("No inactive logins\r\n");
        return;
    }
    const size_t w = NameWidth(list);
    pThis->SrlPrintf("Inactive logins:\r\n\n");
    pThis->SrlPrintf("       Login               Logout         %s Host Name\r\n",
                     CLIiSCSISpacePadString("Target Name", w).c_str());
    for (const auto &e : list) {
        pThis->SrlPrintf("%s  %s  %s %s\r\n", BindlinkText(e.acDateIn).c_str(), BindlinkText(e.acDateOut).c_str(),
                         CLIiSCSISpacePadString(BindlinkText(e.acTgtName), w).c_str(), BindlinkShown(e.acIqn).c_str());
    }
}

// No empty check here: CLIiSCSILogins prints "No active logins" instead of calling this.
void PrintActiveLogins(PCLIDATA pThis, std::span<const LOGINENT> list)
{
    const size_t w = NameWidth(list);
    pThis->SrlPrintf("\n\nActive logins:\r\n\n");
    pThis->SrlPrintf("     Login Time    Target ID  %s Host Name\r\n", CLIiSCSISpacePadString("Target Name", w).c_str());
    for (const auto &e : list) {
        pThis->SrlPrintf("%s   %2d      %s %s\r\n", BindlinkText(e.acDateIn).c_str(), e.iTgtid,
                         CLIiSCSISpacePadString(BindlinkText(e.acTgtName), w).c_str(), BindlinkShown(e.acIqn).c_str());
    }
}

// Same five keys for every entry, so LogoutDate appears even in the active report.
Json LoginsJson(std::span<const LOGINENT> list)
{
    Json out = Json::array();
    for (const auto &e : list) {
        out.push_back({{"TargetId", e.iTgtid},
                       {"TargetName", BindlinkText(e.acTgtName)},
                       {"HostName", BindlinkText(e.acIqn)},
                       {"LoginDate", BindlinkText(e.acDateIn)},
                       {"LogoutDate", BindlinkText(e.acDateOut)}});
    }
    return {{"Logins", std::move(out)}};
}

// The negotiated parameters of the active sessions (opcode 16); the request's result.
int PrintLoginParams(PCLIDATA pThis)
{
    // The heading prints before the request, so it appears even when the parameters cannot be
    // fetched.
    pThis->SrlPrintf("\n\nActive login negotiated iSCSI parameters:\r\n\n");
    // make_unique value-initialises the record, so the reply buffer starts zero-filled.
    auto pParams = std::make_unique<ISCSIPARAMS>();
    const BindlinkResult r = CLIiSCSIRequest(pThis, BL_OP_LOGIN_PARAMS, {}, BindlinkBytes(*pParams), false,
                                             "Unable to fetch login param information\r\n");
    if (!r.bAcquired)
        return -1;
    if (r.iResult != MAP_STATUS_OK) {
        pThis->SrlPrintf("Failed to get login param report\r\n");
        return -1;
    }
    // No end marker here: every entry is visited and those not in use are skipped.
    for (const auto &e : pParams->ent) {
        if (!e.iInUse)
            continue;
        const int *p = e.aiParams; // indexes: see iscsiparament
        pThis->SrlPrintf("Target: %s\r\n", BindlinkText(e.acTgtName).c_str());
        pThis->SrlPrintf("Host:   %s\r\n", BindlinkShown(e.acIqn).c_str());
        // Indices 0 through 10 are each printed once, three to a line, in the order of the labels
        // rather than of the indices.
        pThis->SrlPrintf("DataPDUInOrder:   %2d DataSequenceInOrder: %2d DefaultTime2Retain: %2d\r\n", p[8], p[9], p[6]);
        pThis->SrlPrintf("DefaultTime2Wait: %2d ErrorRecoveryLevel:  %2d FirstBurstLength:    %7d\r\n", p[5], p[10],
                         p[4]);
        pThis->SrlPrintf("ImmediateData:    %2d InitialR2T:          %2d MaxBurstLength:      %7d\r\n", p[2], p[1],
                         p[3]);
        pThis->SrlPrintf("MaxConnections:   %2d MaxOutstandingR2T:   %2d\r\n\n", p[0], p[7]);
    }
    return 0;
}

} // namespace

// --- shared validator -------------------------------------------------------------------------------------------

int ValidateOneArg(int argc, char **, PCLIDATA) { return argc == 2; }

// --- ShowDevices ------------------------------------------------------------------------------------------------

int CLIiSCSIShowDevices(int, char **, const char *, PCLIDATA pThis)
{
    // Zero-filled array of MAP_REPORT_ENTRIES device records, handed to the request as a byte span
    // of the same total size to take the reply.
    auto pDrvs = std::make_unique<MAPDRIVES[]>(MAP_REPORT_ENTRIES);
    std::span<BYTE> reply(reinterpret_cast<BYTE *>(pDrvs.get()), sizeof(MAPDRIVES) * MAP_REPORT_ENTRIES);
    const BindlinkResult r =
        CLIiSCSIRequest(pThis, BL_OP_DEVICE_REPORT, {}, reply, false, "Unable to fetch drive report\r\n");
    if (!r.bAcquired)
        return -1;
    if (r.iResult != MAP_STATUS_OK) {
        pThis->SrlPrintf("Drive report fetch failed. Code %d\r\n", r.iResult);
        return -1;
    }
    // Only the entries before the first device ID of -1 count.
    const auto devs = Listed(pDrvs.get(), MAP_REPORT_ENTRIES, [](const MAPDRIVES &d) { return d.iId == -1; });
    // In JSON mode an empty report still prints {"Devices": []}. Text mode says so in words
    // instead.
    if (JsonMode(pThis))
        CLIPrintJson(pThis, DevicesJson(devs));
    else if (devs.empty())
        pThis->SrlPrintf("No drives attached\r\n");
    else
        PrintDevicesText(pThis, devs);
    return 0;
}


// Same slot layout as every table here: handler, validator, then the get-form validator and
// getter, which only the two mode commands fill.
CLI_CMD_TBL CliCmdShowDevices = {CLIiSCSIShowDevices, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed | DumpConfig, "ShowDevices", nullptr, "", "",
    "Display SAS device details.", CLI_ISCSI_SHOW_DEVICES};

// --- iSCSIShowMaps ----------------------------------------------------------------------------------------------

int CLIiSCSIShowMaps(int, char **, const char *, PCLIDATA pThis)
{
    // CLIiSCSIGetTargets returns null when the request fails, and the command then returns -1 with
    // nothing more printed here.
    std::unique_ptr<MAPTGTS[]> pTgts = CLIiSCSIGetTargets(pThis);
    if (!pTgts)
        return -1;
    // Inactive targets are dropped into a separate copy so that the text and JSON forms show the
    // same filtered list.
    std::vector<MAPTGTS> active;
    for (const auto &t : Listed(pTgts.get(), MAP_REPORT_ENTRIES, [](const MAPTGTS &v) { return v.iId == -1; })) {
        if (t.iActive)
            active.push_back(t);
    }
    if (JsonMode(pThis))
        CLIPrintJson(pThis, MapsJson(active));
    else if (active.empty())
        pThis->SrlPrintf("No targets configured\r\n");
    else
        PrintMapsText(pThis, active);
    return 0;
}

CLI_CMD_TBL CliCmdiSCSIShowMaps = {CLIiSCSIShowMaps, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed | DumpConfig, "iSCSIShowMaps", nullptr, "", "",
    "Display mapping details between iSCSI targets and devices.", CLI_ISCSI_SHOW_MAPS};

// --- iSCSISetPorts ----------------------------------------------------------------------------------------------

int CLIiSCSIValidateSetPorts(int argc, char **argv, PCLIDATA pThis)
{
    // The mask built here is thrown away: validation only checks that one or two port words after
    // the target form a valid mask.
    int iMask = 0;
    return (argc == 3 || argc == 4) && CLIiSCSIBuildPortMask(pThis, argc, argv, &iMask);
}

int CLIiSCSISetPorts(int argc, char **argv, const char *, PCLIDATA pThis)
{
    MAPPORTMASK rec{};
    // The target argument may be an ID or a name. CLI_ISCSI_NO_TARGET means neither matched.
    rec.iId = CLIiSCSIFindTgtIdFromCmdLnArg(pThis, argv[1]);
    if (rec.iId == CLI_ISCSI_NO_TARGET) {
        pThis->SrlPrintf("Invalid target specified\r\n");
        return -1;
    }
    // The mask is built again, this time into the record, because the validator's copy was
    // discarded.
    if (!CLIiSCSIBuildPortMask(pThis, argc, argv, &rec.iPortMask))
        return -1;
    return CLIiSCSISetRequest(pThis, BL_OP_SET_PORT_MASK, BindlinkBytes(rec), "Unable to set port mask\r\n",
                      "Unable to set port mask. Code %d\r\n");
}

CLI_CMD_TBL CliCmdiSCSISetPorts = {CLIiSCSISetPorts, CLIiSCSIValidateSetPorts, nullptr, nullptr,
    ImmediateCmd | NoReservation, "iSCSISetPorts", nullptr,
    "[Target ID | name] [DP1 | DP2 | all | none]", "", "Configure the iSCSI target data port accessibility.",
    CLI_ISCSI_SET_TARGET_PORTS};

// --- iSCSIChangeTargetSuffix ------------------------------------------------------------------------------------

int CLIiSCSIValidateChangeSuffix(int argc, char **, PCLIDATA) { return argc == 2 || argc == 3; }

int CLIiSCSIChangeSuffix(int argc, char **argv, const char *, PCLIDATA pThis)
{
    MAPTGTNCH rec{};
    rec.iId = CLIiSCSIFindTgtIdFromCmdLnArg(pThis, argv[1]);
    if (rec.iId == CLI_ISCSI_NO_TARGET) {
        pThis->SrlPrintf("Invalid target provided\r\n");
        return -1;
    }
    if (argc == 3) {
        // The validator only counts arguments, so the length is checked here, after the target
        // lookup: a 33-character suffix is refused at this point.
        const size_t n = std::strlen(argv[2]);
        if (n < kMinName || n > kMaxName) {
            pThis->SrlPrintf("New name must be between %d and %d characters in length\r\n", kMinName, kMaxName);
            return -1;
        }
        // With only a target given, this is skipped and rec.acName stays zero-filled from rec{}.
        BindlinkPut(rec.acName, argv[2]);
    }
    return CLIiSCSISetRequest(pThis, BL_OP_CHANGE_SUFFIX, BindlinkBytes(rec), "Unable to set target name\r\n", nullptr);
}

CLI_CMD_TBL CliCmdiSCSIChangeTargetSuffix = {CLIiSCSIChangeSuffix, CLIiSCSIValidateChangeSuffix, nullptr, nullptr,
    ImmediateCmd | NoReservation, "iSCSIChangeTargetSuffix", nullptr,
    "[Target ID | name] <new changable suffix>", "",
    "Automatic mapping mode only. Change the default iSCSI qualified name (IQN)\r\nsuffix. The changeable suffix "
    "begins following the serial number in the IQN\r\nformatted as follows:\r\niqn.yyyy-mm.<naming authority>:"
    "<unit serial number>.<changeable suffix>\r\nThe changeable suffix must be 1-32 characters in length. "
    "Executing the command\r\nwithout providing an argument reverts the changeable suffix to the default.\r\n",
    CLI_ISCSI_CHANGE_SUFFIX};

// --- iSCSIMappingMode, iSCSIReservationMode ---------------------------------------------------------------------

int CLIiSCSIValidateMode(int argc, char **argv, PCLIDATA)
{
    // Case-insensitive, so "Manual" is accepted, and the word goes to the setter as typed.
    return argc == 2 && (strcasecmp(argv[1], "automatic") == 0 || strcasecmp(argv[1], "manual") == 0);
}

int CLIiSCSIChangeMode(int, char **argv, const char *, PCLIDATA pThis) { return ChangeMode(pThis, argv[1], true); }

int CLIiSCSIValidateResMode(int argc, char **argv, PCLIDATA)
{
    return argc == 2 && (strcasecmp(argv[1], "managed") == 0 || strcasecmp(argv[1], "passthrough") == 0);
}

int CLIiSCSIChangeResMode(int, char **argv, const char *, PCLIDATA pThis)
{
    return ChangeMode(pThis, argv[1], false);
}

// Unlike the others in this file, the two mode tables carry no ImmediateCmd flag.
CLI_CMD_TBL CliCmdiSCSIMappingMode = {CLIiSCSIChangeMode, CLIiSCSIValidateMode, ValidateNoArgs, CLIiSCSIGetMode,
    NoReservation | DisableOnError | DumpConfig, "iSCSIMappingMode", nullptr,
    "[automatic | manual]", "",
    "Changes the iSCSI mapping mode. In automatic mode devices are assigned to\r\npredefined iSCSI targets based "
    "on SAS topology. iSCSI targets are only\r\naccessible when devices are attached. Manual mode allows user "
    "creation and\r\ndeletion of iSCSI targets and user mapping of devices to targets. Changing\r\nthe mapping "
    "mode may require a reboot before taking effect.\r\n",
    CLI_ISCSI_MAP_MODE};

CLI_CMD_TBL CliCmdiSCSIReservationMode = {CLIiSCSIChangeResMode, CLIiSCSIValidateResMode, ValidateNoArgs, CLIiSCSIGetMode,
    HiddenCmd | NoReservation | DisableOnError, "iSCSIReservationMode", nullptr,
    "[managed | passthrough]", "",
    "Changes the reservation mode. In managed mode reservations are enforced by the\r\niSCSI targets and should be "
    "used when multiple hosts share the same target with\r\naccess to the same device. In pass through mode "
    "reservations are managed by the\r\ndevice and should be used for dual domain devices that are accessed by "
    "two\r\nseparate iSCSI targets. Changing the reservation mode may require a reboot\r\nbefore taking effect.\r\n",
    CLI_ISCSI_RESERVATION_MODE};

// --- iSCSITargetCreate, iSCSITargetDelete -----------------------------------------------------------------------

int CLIiSCSIValidateTargetCreate(int argc, char **argv, PCLIDATA pThis)
{
    // Checks only the argument count and the suffix length. Port words are checked by the handler
    // when it builds the mask.
    if (argc != 3 && argc != 4)
        return 0;
    const size_t n = std::strlen(argv[1]);
    if (n < kMinName || n > kMaxName) {
        pThis->SrlPrintf("Target names must be between %d and %d characters in length.\r\n", kMinName, kMaxName);
        return 0;
    }
    return 1;
}

int CLIiSCSITargetCreate(int argc, char **argv, const char *, PCLIDATA pThis)
{
    MAPTGT rec{};
    // With argc 3 there is one port word, with argc 4 two. A bad word or combination is refused
    // before the name is copied.
    if (!CLIiSCSIBuildPortMask(pThis, argc, argv, &rec.iPortMask)) {
        pThis->SrlPrintf("Invalid port or port combination provided.\r\n");
        return -1;
    }
    BindlinkPut(rec.acName, argv[1]);
    return CLIiSCSISetRequest(pThis, BL_OP_TARGET_CREATE, BindlinkBytes(rec), "Unable to create target\r\n", nullptr);
}

int CLIiSCSITargetDelete(int, char **argv, const char *, PCLIDATA pThis)
{
    MAPTGT rec{};
    // Deletion fills only iTgtId; the name and mask stay zero.
    rec.iTgtId = CLIiSCSIFindTgtIdFromCmdLnArg(pThis, argv[1]);
    if (rec.iTgtId == CLI_ISCSI_NO_TARGET) {
        pThis->SrlPrintf("Invalid target provided\r\n");
        return -1;
    }
    return CLIiSCSISetRequest(pThis, BL_OP_TARGET_DELETE, BindlinkBytes(rec), "Unable to delete target\r\n", nullptr);
}

CLI_CMD_TBL CliCmdiSCSITargetCreate = {CLIiSCSITargetCreate, CLIiSCSIValidateTargetCreate, nullptr, nullptr,
    ImmediateCmd | NoReservation | DisableOnError, "iSCSITargetCreate", nullptr,
    "[IQN suffix] [DP1 | DP2 | all | none]", "",
    "Manual mapping mode only. Create an iSCSI target. The target name is formatted\r\nas follows:\r\n"
    "iqn.yyyy-mm.<naming authority>:<unit serial number>.<IQN suffix>\r\nThe provided IQN suffix must be between "
    "1-32 characters.\r\n",
    CLI_ISCSI_TARGET_CREATE};

CLI_CMD_TBL CliCmdiSCSITargetDelete = {CLIiSCSITargetDelete, ValidateOneArg, nullptr, nullptr,
    ImmediateCmd | NoReservation | DisableOnError, "iSCSITargetDelete", nullptr,
    "[Target ID | name]", "", "Manual mapping mode only. Delete an iSCSI target.\r\n", CLI_ISCSI_TARGET_DELETE};

// --- iSCSIMap, iSCSIUnMap ---------------------------------------------------------------------------------------

int CLIiSCSIValidateMap(int argc, char **argv, PCLIDATA pThis)
{
    // Target, device ID and LUN must all be present. The device ID runs 0 to MAP_MAX_DEVICES-1 and
    // the LUN 0 to 16, while the target is resolved later by the handler.
    if (argc != 4)
        return 0;
    if (!SmallNumber(argv[2], MAP_MAX_DEVICES - 1)) {
        pThis->SrlPrintf("Invalid device ID provided\r\n");
        return 0;
    }
    if (!SmallNumber(argv[3], kMaxLun)) {
        pThis->SrlPrintf("Invalid LUN. The LUN must be between %d and %d\r\n", 0, kMaxLun);
        return 0;
    }
    return 1;
}

int CLIiSCSIMap(int, char **argv, const char *, PCLIDATA pThis)
{
    MAPTGTDRV rec{};
    rec.iTgtId = CLIiSCSIFindTgtIdFromCmdLnArg(pThis, argv[1]);
    if (rec.iTgtId == CLI_ISCSI_NO_TARGET) {
        pThis->SrlPrintf("Invalid target provided\r\n");
        return -1;
    }
    // atoi is only reached after CLIiSCSIValidateMap accepted both numbers.
    rec.iDrvId = std::atoi(argv[2]);
    rec.iLun = std::atoi(argv[3]);
    return CLIiSCSISetRequest(pThis, BL_OP_MAP, BindlinkBytes(rec), "Unable to map\r\n", nullptr);
}

int CLIiSCSIValidateDevId(int argc, char **argv, PCLIDATA pThis)
{
    if (argc != 2)
        return 0;
    if (!SmallNumber(argv[1], MAP_MAX_DEVICES - 1)) {
        pThis->SrlPrintf("Invalid device ID provided\r\n");
        return 0;
    }
    return 1;
}

int CLIiSCSIUnMap(int, char **argv, const char *, PCLIDATA pThis)
{
    MAPTGTDRV rec{};
    // Only the device ID is sent; the target ID and LUN stay zero from rec{}.
    rec.iDrvId = std::atoi(argv[1]);
    return CLIiSCSISetRequest(pThis, BL_OP_UNMAP, BindlinkBytes(rec), "Unable to map\r\n", nullptr);
}

CLI_CMD_TBL CliCmdiSCSIMap = {CLIiSCSIMap, CLIiSCSIValidateMap, nullptr, nullptr,
    ImmediateCmd | NoReservation | DisableOnError, "iSCSIMap", nullptr,
    "[Target ID | name] [Device ID] [LUN]", "",
    "Manual mapping mode only. Map a device to an iSCSI target.\r\nUse CLI commands iSCSIShowMaps and ShowDevices "
    "to see the target\r\nand device IDs.\r\n",
    CLI_ISCSI_MAP};

CLI_CMD_TBL CliCmdiSCSIUnMap = {CLIiSCSIUnMap, CLIiSCSIValidateDevId, nullptr, nullptr,
    ImmediateCmd | NoReservation | DisableOnError, "iSCSIUnMap", nullptr, "[Device ID]", "",
    "Manual mapping mode only. Remove a mapping between device and iSCSI target.\r\nUse CLI commands iSCSIShowMaps "
    "and ShowDevices to see the target and\r\ndevice IDs.\r\n",
    CLI_ISCSI_UNMAP};

// --- iSCSILogins ------------------------------------------------------------------------------------------------

int CLIiSCSIValidateLogins(int argc, char **argv, PCLIDATA pThis)
{
    // "all" is refused in JSON mode, so JSON output never includes inactive logins or negotiated
    // parameters.
    return argc == 1 || (argc == 2 && !JsonMode(pThis) && strcasecmp(argv[1], "all") == 0);
}

int CLIiSCSILogins(int argc, char **, const char *, PCLIDATA pThis)
{
    const bool bAll = argc == 2;
    auto pLogins = std::make_unique<LOGINS>();
    if (bAll) {
        // The inactive report comes first. -2 ends the command, while -1 (message already printed)
        // still goes on to the active report.
        const int i = FetchLogins(pThis, BL_OP_INACTIVE_LOGINS, *pLogins,
                                  "Unable to fetch inactive login information\r\n",
                                  "Failed to get inactive login report\r\n");
        if (i == -2)
            return -1;
        if (i == 0)
            PrintInactiveLogins(pThis, LoginList(*pLogins));
    }
    *pLogins = LOGINS{};
    // The buffer was reset just above, so no inactive entry can be read as active.
    const int i = FetchLogins(pThis, BL_OP_ACTIVE_LOGINS, *pLogins, "Unable to fetch active login information\r\n",
                              "Failed to get logins\r\n");
    // Both -1 and -2 end the command here, since nothing can be shown without the active report.
    if (i != 0)
        return -1;
    const auto active = LoginList(*pLogins);
    if (JsonMode(pThis))
        CLIPrintJson(pThis, LoginsJson(active));
    else if (active.empty())
        pThis->SrlPrintf("No active logins\r\n");
    else
        PrintActiveLogins(pThis, active);
    // The parameter report is fetched only for "all" with at least one active login, and its
    // result becomes the command's.
    if (bAll && !active.empty())
        return PrintLoginParams(pThis);
    return 0;
}

CLI_CMD_TBL CliCmdiSCSILogins = {CLIiSCSILogins, CLIiSCSIValidateLogins, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed | DumpConfig, "iSCSILogins", nullptr, "<all>", "",
    "Displays details of the initiators currently logged in (active), and\r\noptionally of initiators previously "
    "logged in as well (inactive).\r\nDisplays active logins by default and both active and inactive if the\r\n"
    "'all' argument is specified.",
    CLI_ISCSI_LOGINS};

