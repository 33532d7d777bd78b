// More records that only the list of every record holds: the configuration reservation and save, the debugging
// records, the HTTPS certificate records of older firmware, and the records of other models that answer at once.
#include "commands/nolist.h"
#include "commands/records.h"
#include "commands/test.h"
#include "engine/cli.h"
#include "engine/registry.h"

#include "board/hwcfg.h"
#include "board/ledmgr.h"
#include "util/pki.h"

#include "journalkit.h"
#include "vexoevents.h"

#include <strings.h>

#include <csignal>
#include <cstring>
#include <optional>
#include <string>

// Set by BigEndian and cleared by LittleEndian; nothing in this file reads it.
BOOL32 bHexDumpBigEndian = 0;
// 1 after an identify was asked to start, 0 after any other identify set; CLIGetIdentify reports
// it.
BOOL32 bCLIBlinkSet = 0;

namespace {

// The certificate attributes: word, setter, longest value (C: exactly 2 characters, or none).
const struct {
    // Word after the command name, matched in any letter case.
    const char *pcWord;
    // Stores the attribute's value in the parameter image.
    void (*pfSet)(PCLIDATA, const char *);
    // Longest value the validator accepts for this word; row 0, C, is instead held to empty or
    // exactly two characters.
    size_t max;
} kCertAttributes[] = {{"C", CLINvramSetPKICountry, 2}, {"ST", CLINvramSetPKIState, 128},
    {"L", CLINvramSetPKILocalityName, 128}, {"O", CLINvramSetPKIOrgName, 64}, {"OU", CLINvramSetPKIOrgUnitName, 64},
    {"CN", CLINvramSetPKICommonName, 64}};
// Cap on the joined value for every attribute, checked by the validator and applied again by
// substr in the set.
constexpr size_t kCertValueMax = 128;

// The words after the attribute, joined by blanks.
std::string CertValue(int argc, char **argv)
{
    // Words from argv[2] on, one blank between each: "O My Org" gives "My Org", and an attribute
    // word alone gives an empty string.
    std::string value;
    for (int i = 2; i < argc; ++i) {
        if (i > 2)
            value += ' ';
        value += argv[i];
    }
    return value;
}

int AttributeIndex(int argc, char **argv)
{
    // The argc test keeps argv[1] from being read when no word follows; a word matching no row
    // gives -1.
    for (size_t i = 0; argc > 1 && i < sizeof kCertAttributes / sizeof kCertAttributes[0]; ++i) {
        if (strcasecmp(argv[1], kCertAttributes[i].pcWord) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace

extern "C" {

// --- Reserve, IsReserved, ClearCliReservation, SaveConfiguration ---
int CLIReserve(int, char **, const char *, PCLIDATA pThis)
{
    // The session's id is offered to the registration; success prints the notice and returns 0.
    if (CLIRegistrationReserve(pThis->dwCliId)) {
        CLIPrintf(pThis, "%s", " Reserve Successful. ");
        return 0;
    }
    // On failure the text is kept as the last error and also printed, followed by the reservation
    // owner's id and this session's id.
    CLISetLastError(pThis, "%s", "ERROR - reserve unsuccessful");
    CLIPrintf(pThis, "%s", CLIGetLastError(pThis));
    CLIPrintf(pThis, "   Process %d has the configuration reserved.\r\n",
        static_cast<int>(CLIRegistrationGetCurrentUser()));
    CLIPrintf(pThis, "   Id of pThis session = %d\r\n", static_cast<int>(pThis->dwCliId));
    return -1;
}

int CLIIsReserved(int, char **, const char *, PCLIDATA pThis)
{
    // Three answers: no reservation, one held under this session's id, or one held by another.
    const char *pcState = !CLIRegistrationGetReservedFlag()                           ? "NOT set"
                          : CLIRegistrationGetCurrentUser() == pThis->dwCliId ? "set by this session"
                                                                              : "set";
    CLIPrintf(pThis, "%s%q\r\n", "Reserve Flag ", pcState);
    return 0;
}

// Returns 0 without touching the reservation.
int CLIClearCliReservation(int, char **, const char *, PCLIDATA) { return 0; }

int ValidateSaveConfig(int argc, char **argv, PCLIDATA pThis)
{
    // The reservation attempt comes before the words are checked; when another holds it, the owner
    // and this session's id are printed through CLI_RESERVED_TEXT and the save is refused.
    if (!CLIRegistrationReserve(pThis->dwCliId)) {
        CLIPrintf(pThis, CLI_RESERVED_TEXT, static_cast<int>(CLIRegistrationGetCurrentUser()),
            static_cast<int>(pThis->dwCliId));
        return 0;
    }
    // Accepted forms are no word, or one of restart and norestart in any letter case.
    return argc == 1 ||
           (argc == 2 && (strcasecmp(argv[1], "restart") == 0 || strcasecmp(argv[1], "norestart") == 0));
}

// Answers -1 on every call, even after the validator has passed.
int CLISaveCfig(int, char **, const char *, PCLIDATA) { return -1; }

// --- IdentifyBridge, IdentifyController ---
int CLIIdentify(int argc, char **argv, const char *, PCLIDATA pThis)
{
    // Only "enabled" logs the user event and starts the blink; any other word, or none, clears the
    // blink.
    if (argc > 1 && strcasecmp(argv[1], "enabled") == 0) {
        LogAsciiEvent(pThis->pLMHandle, EVT_SRC_GEN, EVT_USER_INFO, "%s", "Identification requested via CLI");
        RESetupIdentifyBridgeBlink();
        bCLIBlinkSet = 1;
    } else {
        REClearIdentifyBridgeBlink();
        bCLIBlinkSet = 0;
    }
    return 0;
}

void CLIGetIdentify(int, char **, const char *, PCLIDATA pThis)
{
    // Both identify records carry CLI_IDENTIFY_BRIDGE, so the verbose label is the same name for
    // either.
    if (pThis->bVerboseFlag)
        CLIPrintf(pThis, "%q = ", CLICmdGetName(ppCLICmd, CLI_IDENTIFY_BRIDGE));
    CLIPrintf(pThis, "%q\r\n", bCLIBlinkSet ? "enabled" : "disabled");
}

// --- DumpHwc, BigEndian, LittleEndian, HexDump, WZ, WDTTest ---
int CLIDumpHwc(int, char **, const char *, PCLIDATA pThis)
{
    // ANSI escape turning on bold yellow text for the three dumps; the sequence after them
    // restores normal output.
    CLIPrintf(pThis, "%s", "\x1b[1;33m");
    HwCfgDump(GetHwcPtr());
    TCDump(GetHwcTestPtr());
    UCDump(GetHwcUartPtr());
    CLIPrintf(pThis, "%s", "\x1b[0m\r\n");
    return 0;
}

int CLIBigEndian(int, char **, const char *, PCLIDATA)
{
    bHexDumpBigEndian = 1;
    return 0;
}

int CLILittleEndian(int, char **, const char *, PCLIDATA)
{
    bHexDumpBigEndian = 0;
    return 0;
}

int CLIHexDumpCmd(int, char **, const char *, PCLIDATA pThis)
{
    CLIPrintf(pThis, "%s", "Not currently implemented.\r\n");
    return 0;
}

// Provokes the fault that a write to address 0 gives, to test the fault handling.
int CLIWriteZero(int, char **, const char *, PCLIDATA)
{
    // SIGSEGV is raised directly rather than by writing to address 0; the return is reached only
    // if a handler lets execution go on.
    raise(SIGSEGV);
    return 0;
}

int CLIWDTTest(int, char **, const char *, PCLIDATA pThis)
{
    // No watchdog is started here; this message is printed on every call.
    CLIPrintf(pThis, "%s",
        "\r\nEither the watchdog timer FAILED or a watchdog \r\ntimer does not exist in this system. \r\n");
    return 0;
}

// --- HA ---
// The memory-alter forms: "HA <Addr> <Value> [1 | 2 | 4] [reverse | noreverse] [validate | novalidate]" stores a
// non-zero value in 1, 2 or 4 bytes (4 when no count is given); "HA <Addr> 0 <Mask>" zeroes the bytes of the word
// whose bits the mask (1 to 0xf) sets. Address, value and mask are hexadecimal and fit 32 bits; the address is not
// 0, as for the test command's memory window. Extra or repeated words get the usage text.
int ValidateHexAlter(int argc, char **argv, PCLIDATA pThis)
{
    // Each refusal through refuse leaves its reason as the last error; the plain "return 0"
    // refusals below leave none.
    const auto refuse = [pThis](const char *pcWhy) {
        CLISetLastError(pThis, "%s", pcWhy);
        return 0;
    };
    using cmdpost::test::Word;
    if (argc < 3)
        return refuse("Not Enough Arguments\r\n");
    // Address and value are read in base 16 by the test command's Word helper; an address of 0 is
    // refused.
    const std::optional<DWORD> address = Word(argv[1], 16);
    if (!address || *address == 0)
        return refuse("Can't Convert Address\r\n");
    const std::optional<DWORD> value = Word(argv[2], 16);
    if (!value)
        return refuse("Cant Convert Value to Store\r\n");
    // Zero-value form: exactly four words, the last a mask from 1 to 0xf. "HA 1000 0 3" passes,
    // "HA 1000 0 10" fails as over 0xf, and a fifth word fails with no reason given.
    if (*value == 0) {
        if (argc < 4)
            return refuse("No mask for zero value\r\n");
        if (argc > 4)
            return 0;
        const std::optional<DWORD> mask = Word(argv[3], 16);
        if (!mask)
            return refuse("Can't Convert Mask\r\n");
        if (*mask == 0)
            return refuse("Mask cannot be zero when store value is zero\r\n");
        if (*mask > 0xf)
            return refuse("Mask cannot be > 0xf when store value is zero\r\n");
        return 1;
    }
    constexpr int kMostWords = 6; // HA, address, value, count and the two choices
    if (argc > kMostWords)
        return refuse("Wrong number of parms for non-zero store\r\n");
    static const char *const kChoices[2][2] = {{"reverse", "noreverse"}, {"validate", "novalidate"}};
    // Gives the pair a word belongs to, 0 for reverse/noreverse and 1 for validate/novalidate, or
    // -1 for neither.
    const auto choice = [](const char *pcWord) {
        for (int i = 0; i < 2; ++i) {
            if (strcasecmp(pcWord, kChoices[i][0]) == 0 || strcasecmp(pcWord, kChoices[i][1]) == 0)
                return i;
        }
        return -1;
    };
    int i = 3;
    std::optional<DWORD> count;
    // The word after the value is taken as a byte count only when it is not a choice word, and it
    // is read in base 10.
    if (i < argc && choice(argv[i]) < 0) {
        count = Word(argv[i], 10);
        if (!count)
            return refuse("Can't Convert ByCnt\r\n");
        if (*count != 1 && *count != 2 && *count != 4)
            return refuse("Invalid ByCnt\r\n");
        ++i;
    }
    // Each pair may appear once, in either order: "validate reverse" passes, while "reverse
    // noreverse" (a repeat) or an unknown word fails without a reason.
    bool abSeen[2] = {false, false};
    for (; i < argc; ++i) {
        const int c = choice(argv[i]);
        if (c < 0 || abSeen[c])
            return 0;
        abSeen[c] = true;
    }
    // A count given is confirmed: the value is written in that many bytes, cut to them when it is wider.
    if (count)
        CLIPrintf(pThis, "Writing/forcing [ByCnt:%d] bytes\r\n", static_cast<int>(*count));
    return 1;
}

// The memory alter itself is not offered on this model: the validator's checks are all it does.
int CLIHexAlter(int, char **, const char *, PCLIDATA) { return 0; }

// --- HttpsCertParams, HttpsDelCert, HttpsGenDhParam ---
int ValidateHttpsCertAttributes(int argc, char **argv, PCLIDATA)
{
    // The attribute word must match a row before the value is looked at.
    const int i = AttributeIndex(argc, argv);
    if (i < 0)
        return 0;
    const std::string value = CertValue(argc, argv);
    // Letters, digits, blank and the listed punctuation only; any other character refuses the
    // value.
    static const char kAllowed[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 '()+,-./:=?";
    if (value.find_first_not_of(kAllowed) != std::string::npos || value.size() > kCertValueMax)
        return 0;
    // C must be empty or exactly two characters: "US" passes, "USA" fails.
    if (i == 0)
        return value.empty() || value.size() == 2;
    // Other attributes are bounded by their row: a 70-character CN fails against 64, while ST
    // takes up to 128.
    return value.size() <= kCertAttributes[i].max;
}

int CLIHttpsCertParams(int argc, char **argv, const char *, PCLIDATA pThis)
{
    const int i = AttributeIndex(argc, argv);
    if (i < 0)
        return -1;
    // The value is cut to kCertValueMax characters before the setter sees it.
    kCertAttributes[i].pfSet(pThis, CertValue(argc, argv).substr(0, kCertValueMax).c_str());
    CLIPrintf(pThis, "%s", "A new HTTPS certificate will be generated with the new attributes after the\r\n next reboot.\r\n");
    return 0;
}

void CLIGetHttpsCertParams(int, char **, const char *, PCLIDATA pThis)
{
    // The get reports no support, whatever is stored.
    CLIPrintf(pThis, "%s", "ERROR: No support for Cert Attributes yet!\r\n");
}

int CLIHttpsDelCert(int, char **, const char *, PCLIDATA pThis)
{
    CLIPrintf(pThis, "%s", "You will need to restart to generate a new HTTPS\r\ncertificate. Do you wish to continue? ");
    // Any answer but yes leaves the key pair in place and returns 0.
    if (!CLIConfirmYN(pThis, "(Y/N)? "))
        return 0;
    // PKIDelKeypair must answer 1; any other answer prints the error and returns -1.
    if (PKIDelKeypair() != 1) {
        CLIPrintf(pThis, "%s", "ERROR: Certificate deletion failed.\r\n");
        return -1;
    }
    return 0;
}

int CLIHttpsGenDhParam(int, char **, const char *, PCLIDATA pThis)
{
    CLIPrintf(pThis, "%s", "The bridge will be unusable for a long time!\r\n");
    CLIPrintf(pThis, "%s", "Do you wish to continue?");
    return 0;
}

// --- records of other models that answer at once ---
int CLINotInThisModel(int, char **, const char *, PCLIDATA) { return -1; }
// Accepts and does nothing, returning 0.
int CLINothingToDo(int, char **, const char *, PCLIDATA) { return 0; }
void CLIGetNothing(int, char **, const char *, PCLIDATA) {}
// Always -1; CLIUpdateDiskUAListCmd passes that on unchanged.
int CLIUpdateDiskUAList(void) { return -1; }
int CLIUpdateDiskUAListCmd(int, char **, const char *, PCLIDATA) { return CLIUpdateDiskUAList(); }

} // extern "C"

// Flags shared by the immediate records that need no reservation.
constexpr DWORD kImm = ImmediateCmd | NoReservation;
// Reserve is immediate but not marked NoReservation.
CLI_CMD_TBL CliCmdReserve = {CLIReserve, ValidateNoArgs, nullptr, nullptr, ImmediateCmd, "Reserve", nullptr, "", "",
    nullptr, CLI_RESERVE};
CLI_CMD_TBL CliCmdIsReserved = {CLIIsReserved, ValidateNoArgs, nullptr, nullptr, kImm | ImmediateROAllowed,
    "IsReserved", nullptr, "", "", nullptr, CLI_IS_RESERVED};
CLI_CMD_TBL CliCmdClearCliReservation = {CLIClearCliReservation, ValidateNoArgs, nullptr, nullptr, kImm | HiddenCmd,
    "ClearCliReservation", nullptr, "", "", nullptr, CLI_CLEAR_CLI_RESERVATION};
// SaveConfiguration has no get; its validator takes the reservation and CLISaveCfig then answers
// -1.
CLI_CMD_TBL CliCmdSaveConfiguration = {CLISaveCfig, ValidateSaveConfig, nullptr, nullptr, ImmediateCmd,
    "SaveConfiguration", nullptr, "<restart | norestart>", "", nullptr, CLI_SAVE_CONFIGURATION};
CLI_CMD_TBL CliCmdIdentifyBridge = {CLIIdentify, ValidateEnableDisable, ValidateNoArgs, CLIGetIdentify, NoReservation,
    "IdentifyBridge", nullptr, "[enabled | disabled]", "", nullptr, CLI_IDENTIFY_BRIDGE};
CLI_CMD_TBL CliCmdIdentifyController = {CLIIdentify, ValidateEnableDisable, ValidateNoArgs, CLIGetIdentify,
    NoReservation | InBandCmd, "IdentifyController", nullptr, "[enabled | disabled]", "", nullptr, CLI_IDENTIFY_BRIDGE};
CLI_CMD_TBL CliCmdDumpHwc = {CLIDumpHwc, ValidateNoArgs, nullptr, nullptr, kImm | DebugAccessCmd, "DumpHwc", nullptr,
    "", "", nullptr, CLI_DUMP_HWC};
CLI_CMD_TBL CliCmdBigEndian = {CLIBigEndian, ValidateNoArgs, nullptr, nullptr, kImm | DebugAccessCmd, "BigEndian",
    nullptr, "", "", nullptr, CLI_BIG_ENDIAN};
CLI_CMD_TBL CliCmdLittleEndian = {CLILittleEndian, ValidateNoArgs, nullptr, nullptr, kImm | DebugAccessCmd,
    "LittleEndian", nullptr, "", "", nullptr, CLI_LITTLE_ENDIAN};
CLI_CMD_TBL CliCmdHexDump = {CLIHexDumpCmd, ValidateHexDump, nullptr, nullptr, kImm | HiddenCmd | DebugAccessCmd,
    "HexDump", nullptr, "", "", nullptr, CLI_HEXDUMP};
CLI_CMD_TBL CliCmdWZ = {CLIWriteZero, ValidateNoArgs, nullptr, nullptr, kImm | DebugAccessCmd, "WZ", nullptr, "", "",
    nullptr, CLI_WRITEZERO};
CLI_CMD_TBL CliCmdWDTTest = {CLIWDTTest, ValidateNoArgs, nullptr, nullptr, kImm | DebugAccessCmd, "WDTTest", nullptr,
    "", "", nullptr, CLI_WD_TEST};
// All checking of HA's words is done by ValidateHexAlter; CLIHexAlter itself returns 0.
CLI_CMD_TBL CliCmdHA = {CLIHexAlter, ValidateHexAlter, nullptr, nullptr, kImm | DebugAccessCmd, "HA", nullptr,
    "<Addr> <Value> [1 | 2 | 4] [reverse | noreverse] [validate | novalidate] | <Addr> 0 <Mask>", "", nullptr,
    CLI_HEXALTER};
CLI_CMD_TBL CliCmdHttpsCertParams = {CLIHttpsCertParams, ValidateHttpsCertAttributes, ValidateNoArgs,
    CLIGetHttpsCertParams, HiddenCmd, "HttpsCertParams", nullptr, "<C | ST | L | O | OU | CN> [value]", "", nullptr,
    CLI_HTTPS_CERTATTRIBUTES};
CLI_CMD_TBL CliCmdHttpsDelCert = {CLIHttpsDelCert, ValidateNoArgs, nullptr, nullptr, ImmediateCmd | HiddenCmd,
    "HttpsDelCert", nullptr, "", "", nullptr, CLI_HTTPS_DELCERT};
CLI_CMD_TBL CliCmdHttpsGenDhParam = {CLIHttpsGenDhParam, ValidateNoArgs, nullptr, nullptr, ImmediateCmd | HiddenCmd,
    "HttpsGenDhParam", nullptr, "", "", nullptr, CLI_HTTPS_GENDHPARAM};

// Gets that print nothing, with or without a set that refuses.
CLI_CMD_TBL CliCmdOEMConfigFile = {nullptr, nullptr, ValidateNoArgs, CLIGetNothing, HiddenCmd, "OEMConfigFile",
    nullptr, "", "", nullptr, CLI_OEM_CONFIG_FILE};
CLI_CMD_TBL CliCmdInBandCliSupport = {nullptr, nullptr, ValidateNoArgs, CLIGetNothing, HiddenCmd, "InBandCliSupport",
    nullptr, "", "", nullptr, CLI_IN_BAND_CLI_SUPPORT};
CLI_CMD_TBL CliCmdSerialNumber = {nullptr, nullptr, ValidateNoArgs, CLIGetNothing, HiddenCmd, "SerialNumber", nullptr,
    "", "", nullptr, CLI_SERIAL_NUMBER};
// EpochOffset and PassThroughMode check their words first, then the set answers -1 from
// CLINotInThisModel.
CLI_CMD_TBL CliCmdEpochOffset = {CLINotInThisModel, ValidateEpochOffset, ValidateNoArgs, CLIGetNothing, HiddenCmd,
    "EpochOffset", nullptr, "<seconds> [seconds]", "", nullptr, CLI_EPOCH_OFFSET};
// Voltage's get validator answers 0 for every input.
CLI_CMD_TBL CliCmdVoltage = {nullptr, nullptr, ValidateVoltage, CLIGetNothing, HiddenCmd, "Voltage", nullptr, "", "",
    nullptr, CLI_VOLTAGE};
CLI_CMD_TBL CliCmdOverallVoltageStatus = {nullptr, nullptr, ValidateNoArgs, CLIGetNothing, HiddenCmd,
    "OverallVoltageStatus", nullptr, "", "", nullptr, CLI_OVERALL_VOLTAGE_STATUS};
CLI_CMD_TBL CliCmdPassThroughMode = {CLINotInThisModel, ValidatePassThroughMode, ValidateNoArgs, CLIGetNothing,
    HiddenCmd, "PassThroughMode", nullptr, "[all | SES | non-SES | disabled]", "", nullptr, CLI_PASS_THROUGH_MODE};
// Its validator refuses while pass-through mode is 2 or when any word follows; otherwise the
// handler answers -1.
CLI_CMD_TBL CliCmdPassThroughPersistent = {CLINotInThisModel, ValidatePassThroughModeEnabled, nullptr, nullptr,
    kImm | HiddenCmd, "PassThroughPersistent", nullptr, "", "", nullptr, CLI_PASS_THROUGH_PERSISTENT};
// A nonzero base-10 size passes and CLINothingToDo then ignores it.
CLI_CMD_TBL CliCmdMaxFtpRxBufSize = {CLINothingToDo, ValidateMaxFtpRxBufSz, nullptr, nullptr, HiddenCmd,
    "MaxFtpRxBufSize", nullptr, "<bytes>", "", nullptr, CLI_MAX_FTP_RX_BUF_SZ};
// Immediate commands that refuse or do nothing.
CLI_CMD_TBL CliCmdAtSysInfo = {CLINotInThisModel, nullptr, nullptr, nullptr, kImm | HiddenCmd, "AtSysInfo", nullptr, "",
    "", nullptr, CLI_AT_SYS_INFO};
CLI_CMD_TBL CliCmdDeleteSwiftPILOTFiles = {CLINotInThisModel, nullptr, nullptr, nullptr, kImm | HiddenCmd,
    "DeleteSwiftPILOTFiles", nullptr, "", "", nullptr, CLI_DELETE_SWIFT_PILOT_FILES};
CLI_CMD_TBL CliCmdDisplayOEMConfigFile = {CLINotInThisModel, ValidateDisplayOemCfg, nullptr, nullptr, kImm | HiddenCmd,
    "DisplayOEMConfigFile", nullptr, "", "", nullptr, CLI_DISPLAY_OEM_CONFIG_FILE};
CLI_CMD_TBL CliCmdDumpIdent = {CLINotInThisModel, nullptr, nullptr, nullptr, kImm | HiddenCmd, "DumpIdent", nullptr, "",
    "", nullptr, CLI_DUMP_IDENT};
CLI_CMD_TBL CliCmdDumpIdentHex = {CLINotInThisModel, nullptr, nullptr, nullptr, kImm | HiddenCmd, "DumpIdentHex",
    nullptr, "", "", nullptr, CLI_DUMP_IDENT_HEX};
CLI_CMD_TBL CliCmdEvProfile = {CLINotInThisModel, nullptr, nullptr, nullptr, kImm | HiddenCmd, "EvProfile", nullptr, "",
    "", nullptr, CLI_EV_PROFILE};
CLI_CMD_TBL CliCmdffdel = {CLINotInThisModel, nullptr, nullptr, nullptr, kImm | HiddenCmd, "ffdel", nullptr, "", "",
    nullptr, CLI_FF_DEL};
CLI_CMD_TBL CliCmdFFDir = {CLINotInThisModel, ValidateFFDir, nullptr, nullptr, kImm | HiddenCmd, "FFDir", nullptr, "",
    "", nullptr, CLI_FF_DIR};
CLI_CMD_TBL CliCmdFFDump = {CLINotInThisModel, ValidateFFDump, nullptr, nullptr, kImm | HiddenCmd, "FFDump", nullptr,
    "", "", nullptr, CLI_FF_DUMP};
CLI_CMD_TBL CliCmdIdentifyOtherUnit = {CLINotInThisModel, ValidateIdentifyOtherUnit, nullptr, nullptr,
    kImm | HiddenCmd, "IdentifyOtherUnit", nullptr, "<unit> <enabled | disabled>", "", nullptr,
    CLI_IDENTIFY_OTHER_UNIT};
CLI_CMD_TBL CliCmdLT = {CLINotInThisModel, nullptr, nullptr, nullptr, kImm | HiddenCmd, "LT", nullptr, "", "", nullptr,
    CLI_LED_TEST};
CLI_CMD_TBL CliCmdMemPool = {CLINotInThisModel, nullptr, nullptr, nullptr, kImm | HiddenCmd, "MemPool", nullptr, "",
    "", nullptr, CLI_MEMPOOL};
CLI_CMD_TBL CliCmdPB = {CLINotInThisModel, nullptr, nullptr, nullptr, kImm | HiddenCmd, "PB", nullptr, "", "", nullptr,
    CLI_PBPOOL};
CLI_CMD_TBL CliCmdCliToDram = {CLINotInThisModel, nullptr, nullptr, nullptr, kImm | HiddenCmd | CmdFlag200,
    "CliToDram", nullptr, "", "", nullptr, CLI_TO_DRAM};
CLI_CMD_TBL CliCmdCoreDumpGenerate = {CLINothingToDo, nullptr, nullptr, nullptr, kImm | HiddenCmd, "CoreDumpGenerate",
    nullptr, "", "", nullptr, CLI_CORE_DUMP_GENERATE};
CLI_CMD_TBL CliCmdDeleteOEMConfigFile = {CLINothingToDo, nullptr, nullptr, nullptr, kImm | HiddenCmd,
    "DeleteOEMConfigFile", nullptr, "", "", nullptr, CLI_DELETE_OEM_CONFIG_FILE};
CLI_CMD_TBL CliCmdExtendedDRAM = {CLINothingToDo, nullptr, nullptr, nullptr, kImm | HiddenCmd, "ExtendedDRAM", nullptr,
    "", "", nullptr, CLI_EXTENDED_DRAM};
// Passes on CLIUpdateDiskUAList's -1.
CLI_CMD_TBL CliCmdUpdateDiskUAList = {CLIUpdateDiskUAListCmd, nullptr, nullptr, nullptr, kImm | HiddenCmd,
    "UpdateDiskUAList", nullptr, "", "", nullptr, CLI_UPDATE_DISK_UA_LIST};
