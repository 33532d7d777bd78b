// Tape cartridges, tape commands and log pages: ShowCartridge, TapeCommand, TapeLogPage. Each sends one request to
// bindery (cartridge 26, tape command 27, log page 28) and prints its answer as text or, with -j, as one JSON
// document.
#include "board/bindclient.h"
#include "commands/records.h"
#include "engine/cli.h"

#include <strings.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using Json = nlohmann::ordered_json;

enum { BL_OP_CARTRIDGE = 26, BL_OP_TAPE_COMMAND = 27, BL_OP_LOG_PAGE = 28 };

bool JsonMode(PCLIDATA pThis) { return (pThis->dwFlags & CLI_FLAG_JSON) != 0; }

template <typename T> std::span<const BYTE> In(const T &rec) { return {reinterpret_cast<const BYTE *>(&rec), sizeof rec}; }
template <typename T> std::span<BYTE> Out(T &rec) { return {reinterpret_cast<BYTE *>(&rec), sizeof rec}; }

// A text field of bindery's reply, never trusted to be terminated.
template <size_t N> std::string Text(const char (&ac)[N]) { return std::string(ac, strnlen(ac, N)); }


} // namespace

int CLIiSCSIValidateTapeCmd(int argc, char **argv, PCLIDATA pThis)
{
    if (argc == 3 || argc == 4) {
        return CLIiSCSIValidateDevId(2, argv, pThis);
    }
    return argc == 2 && strcasecmp(argv[1], "emulate") == 0 ? 1 : 0;
}

// ShowCartridge

int CLIShowCartridge(int, char **argv, const char *, PCLIDATA pThis)
{
    CARTRIDGE rec{};
    rec.iId = atoi(argv[1]);
    CARTRIDGE reply{};
    BindlinkResult r =
        CLIiSCSIRequest(pThis, BL_OP_CARTRIDGE, In(rec), Out(reply), false, "Unable to fetch cartridge details\r\n");
    if (!r.bAcquired) {
        return -1;
    }
    if (r.iResult != MAP_STATUS_OK) {
        pThis->SrlPrintf("Error reading cartridge\r\n");
        return -1;
    }
    if (JsonMode(pThis)) {
        Json doc = {{"Id", reply.iId}, {"Present", reply.iPresent != 0}};
        if (reply.iPresent) {
            doc["Type"] = Text(reply.acType);
            doc["BarCode"] = Text(reply.acBarcode);
            doc["Vendor"] = Text(reply.acVendor);
            doc["SerialNumber"] = Text(reply.acSn);
            doc["LoadCount"] = Text(reply.acLoadCount);
            doc["LifetimeWritten"] = Text(reply.acLifeWritten);
            doc["LifetimeRead"] = Text(reply.acLifeRead);
        }
        CLIPrintJson(pThis, doc);
        return 0;
    }
    if (!reply.iPresent) {
        pThis->SrlPrintf("Cartridge not present\r\n");
        return 0;
    }
    pThis->SrlPrintf("Type:             %s\r\n", BindlinkShown(reply.acType).c_str());
    pThis->SrlPrintf("Barcode:          %s\r\n", BindlinkShown(reply.acBarcode).c_str());
    pThis->SrlPrintf("Vendor:           %s\r\n", BindlinkShown(reply.acVendor).c_str());
    pThis->SrlPrintf("SN:               %s\r\n", BindlinkShown(reply.acSn).c_str());
    pThis->SrlPrintf("-----------------\r\n");
    pThis->SrlPrintf("Load Count:       %s\r\n", BindlinkShown(reply.acLoadCount).c_str());
    pThis->SrlPrintf("Lifetime written: %s\r\n", BindlinkShown(reply.acLifeWritten).c_str());
    pThis->SrlPrintf("Lifetime read:    %s\r\n", BindlinkShown(reply.acLifeRead).c_str());
    return 0;
}

CLI_CMD_TBL CliCmdShowCartridge = {CLIShowCartridge, CLIiSCSIValidateDevId, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed | DumpConfig, "ShowCartridge", nullptr, "[Device ID]", "",
    "Display tape cartridge details.", CLI_ISCSI_SHOW_CARTRIDGE};

// TapeCommand

int CLITapeCmd(int argc, char **argv, const char *, PCLIDATA pThis)
{
    static const struct {
        const char *pcWord;
        int iCmd;
    } aWords[] = {{"load", 2}, {"eject", 3}, {"rewind", 4}, {"quickerase", 5}, {"longerase", 6}};
    TCOMMAND rec{};
    if (argc == 2) {
        if (strcasecmp(argv[1], "emulate") != 0) {
            pThis->SrlPrintf("Unknown command\r\n");
            return -1;
        }
        rec.iCmd = 1;
        rec.iId = 0;
    } else {
        rec.iId = atoi(argv[1]);
        for (const auto &w : aWords) {
            if (strcasecmp(argv[2], w.pcWord) == 0) {
                rec.iCmd = w.iCmd;
            }
        }
        if (rec.iCmd == 0) {
            pThis->SrlPrintf("Unknown command\r\n");
            return -1;
        }
        pThis->SrlPrintf("\r\nThis operation may take several minutes to several hours\r\n");
        pThis->SrlPrintf("to complete depending on the operation. Use command ShowDevices\r\n");
        pThis->SrlPrintf("to see status.\r\n\r\n");
    }
    // The answer is bindery's reply text; a refused ("A command is already in progress ...") or unanswered request
    // is a failed command, so that a caller never takes a command that did not start for one that runs.
    BindlinkResult r = CLIiSCSIRequest(pThis, BL_OP_TAPE_COMMAND, In(rec), {}, true, "Unable to issue command\r\n");
    return r.bAcquired && r.iResult == MAP_STATUS_OK ? 0 : -1;
}

CLI_CMD_TBL CliCmdTapeCommand = {CLITapeCmd, CLIiSCSIValidateTapeCmd, nullptr, nullptr,
    NoReservation, "TapeCommand", nullptr, "[Device ID] [command]",
    "",
    "Execute a tape drive command. Supported commands are:\r\n load: load a tape cartridge\r\n eject: eject a tape "
    "cartridge\r\n rewind: move the tape to the beginning\r\n quickerase: rewind and perform a quick erase\r\n "
    "longerase: rewind and perform a long erase\r\n\r\nOperations may take several seconds to several hours to "
    "complete.\r\nUse ShowDevices to see the status of ongoing commands.\r\n",
    CLI_ISCSI_TAPE_COMMAND};

// TapeLogPage

namespace {

// The page word is required: the single word "emulate" that the shared validator lets through is a usage error.
int ValidateTapeLogPage(int argc, char **argv, PCLIDATA pThis)
{
    return argc >= 3 && CLIiSCSIValidateTapeCmd(argc, argv, pThis);
}

} // namespace

int CLITapeLogPage(int, char **argv, const char *, PCLIDATA pThis)
{
    static const char *const apcPages[] = {"WRErrors", "TapeAlert", "DevStats", "DataCompression"};
    constexpr const char *kAcquireFail = "Unable to retrieve log page\r\n";
    auto pLp = std::make_unique<LOGPAGE>();
    *pLp = LOGPAGE{};
    pLp->iLpSelection = -1;
    for (int i = 0; i < 4; ++i) {
        if (strcasecmp(argv[2], apcPages[i]) == 0) {
            pLp->iLpSelection = i;
        }
    }
    if (pLp->iLpSelection < 0) {
        // The channel is taken first, as for a known page, and given up without a request.
        if (!CLIiSCSIBindlinkAcquireWithRetry(pThis)) {
            pThis->SrlPrintf("%s", kAcquireFail);
            return -1;
        }
        if (!JsonMode(pThis)) {
            pThis->SrlPrintf("Unknown log page\r\n");
        }
        BindlinkCompleteRequest(CLIiSCSIHandle(pThis));
        return -1;
    }
    // The write and read error entries carry distinct names only under their JSON names.
    pLp->iJson = JsonMode(pThis) || pLp->iLpSelection == 0 ? 1 : 0;
    pLp->iId = atoi(argv[1]);
    auto pReply = std::make_unique<LOGPAGE>();
    *pReply = LOGPAGE{};
    // Bindery's reply text stays out of the JSON document. A refused or unanswered request leaves the reply with
    // no entries: the page prints empty and the command still succeeds.
    const BindlinkResult r = CLIiSCSIRequestPrint(pThis, BL_OP_LOG_PAGE, In(*pLp), Out(*pReply), true, kAcquireFail,
                                                  !JsonMode(pThis));
    if (!r.bAcquired) {
        return -1;
    }
    int n = std::clamp(pReply->iNumEntries, 0, MAP_LOGPAGE_ENTRIES);
    if (JsonMode(pThis)) {
        Json entries = Json::array();
        for (int i = 0; i < n; ++i) {
            entries.push_back({{"Description", Text(pReply->lpe[i].acName)}, {"Value", Text(pReply->lpe[i].acValue)}});
        }
        CLIPrintJson(pThis, Json{{argv[2], entries}});
        return 0;
    }
    pThis->SrlPrintf("\r\n");
    for (int i = 0; i < n; ++i) {
        pThis->SrlPrintf("%s %s\r\n", Text(pReply->lpe[i].acName).c_str(), Text(pReply->lpe[i].acValue).c_str());
    }
    return 0;
}

CLI_CMD_TBL CliCmdTapeLogPage = {CLITapeLogPage, ValidateTapeLogPage, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed, "TapeLogPage", nullptr,
    "[Device ID] [selection]", "",
    "Retrieve portions of a log page. Supported pages are:\r\n WRErrors: Read and Write errors. Portions of log "
    "pages 0x02 and 0x03.\r\n TapeAlert: TapeAlert. Portions of log page 0x2E.\r\n DevStats: Device Statistics. "
    "Portions of log page 0x14.\r\n DataCompression: Data Compression. Portions of log page 0x1B.",
    CLI_ISCSI_TAPE_LOGPAGE};
