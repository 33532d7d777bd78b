// Records of sibling models and older firmware that only the list of every record holds: the settings kept in the
// session's parameter image (AutoMapOnBoot ... VerboseMode), AccelStats, FanInfo, ReadSPD, and the validators of
// other models' records that live here. Engineering access reaches them through the full list.
#include "commands/nolist.h"
#include "commands/records.h"
#include "engine/cli.h"

#include "board/hwcfg.h"
#include "cfgvault.h"
#include "util/debug.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

// Read only by CLIGetAllLogging, where exactly 1 reports disabled and any other value reports
// enabled; CLIAllLogging leaves it as it is.
BOOL32 bDisableAllLogging = 0;

namespace {

// Value handed to the test configuration's SetExtPost to turn the extended POST on; turning it off
// passes 0 instead.
constexpr DWORD kExtPostEnable = 0x16EF71B3;
// Mask applied to dwExtPostSftJmpr by the ExtendedPOST get: any of its bits set reads as enabled.
constexpr DWORD kExtPostBits = 0x16EF71B1;
// Size of the buffer ReadSPD offers the database; a reply count reaching it brings the truncation
// warning.
constexpr size_t kSpdBuffer = 16384;
// Longest piece of one SPD line that ReadSPD prints; the rest of a longer line is dropped, so a
// 200-character line prints only its first 125.
constexpr size_t kSpdLine = 125;

// True only when a word follows the command name and it is "enabled" in any letter case; no word,
// or any other word, counts as disabled.
bool Enabled(int argc, char **argv)
{
    return argc > 1 && strcasecmp(argv[1], "enabled") == 0;
}

const char *OnOff(bool bOn)
{
    return bOn ? "enabled" : "disabled";
}

// The command's own name by identifier, printed before its value in verbose mode.
void Label(PCLIDATA pThis, DWORD dwId, const char *pcFmt = "%q = ")
{
    // Outside verbose mode nothing is printed, so the value stands alone on its line.
    if (pThis->bVerboseFlag)
        CLIPrintf(pThis, pcFmt, CLICmdGetName(ppCLICmd, dwId));
}

void ShowOnOff(PCLIDATA pThis, DWORD dwId, bool bOn)
{
    Label(pThis, dwId);
    CLIPrintf(pThis, "%q\r\n", OnOff(bOn));
}

// A set handler that stores an enabled/disabled value and, when asked, marks the restart the change needs.
int StoreOnOff(int argc, char **argv, PCLIDATA pThis, void (*pfSet)(PCLIDATA, BOOL32), bool bRestart)
{
    // The setter gets 1 or 0 from Enabled; this helper always returns 0, so any refusal of the
    // words has to come from the record's validator.
    pfSet(pThis, Enabled(argc, argv) ? 1 : 0);
    // With bRestart false (RemoveLunFromCDB, SerialConfigPage, SetupCompass) the session's restart
    // flag is left as it was.
    if (bRestart)
        pThis->bNeedRebootAfterSaveCfg = 1;
    return 0;
}

} // namespace

int CLICompleteNumber(const char *pcText, int iBase, unsigned long *pValue)
{
    // Null, empty text and a leading sign are refused before strtoul, which would otherwise take
    // "-1" and wrap it to a huge unsigned value.
    if (pcText == nullptr || *pcText == '\0' || *pcText == '-' || *pcText == '+')
        return 0;
    char *end = nullptr;
    errno = 0;
    const unsigned long v = strtoul(pcText, &end, iBase);
    // errno catches a number too big for unsigned long, and the end pointer catches any trailing
    // character: in base 0, "0x1F" gives 31 and passes, while "12abc" stops at "a" and is refused.
    if (errno != 0 || *end != '\0')
        return 0;
    // pValue may be null when only the yes/no answer is wanted, as in ValidateMaxSkew and
    // ValidateEpochOffset.
    if (pValue != nullptr)
        *pValue = v;
    return 1;
}

extern "C" {

// --- AutoMapOnBoot, AutoMapOnBootDelay ---
int CLIAutoMapOnBoot(int argc, char **argv, const char *, PCLIDATA pThis)
{
    // Both enabling and disabling the automatic mapping mark a restart as needed.
    return StoreOnOff(argc, argv, pThis, CLINvramSetAutoMapOnBoot, true);
}

void CLIGetAutoMapOnBoot(int, char **, const char *, PCLIDATA pThis)
{
    // This get labels with %s, where the other gets in this file use %q.
    Label(pThis, CLI_AUTO_MAP_ON_BOOT, "%s = ");
    CLIPrintf(pThis, "%s\r\n", OnOff(CLINvramGetAutoMapOnBoot(pThis)));
}

int ValidateAutoMapOnBootDelay(int argc, char **argv, PCLIDATA)
{
    unsigned long v = 0;
    // Exactly one number in any C base; only its low 16 bits are compared, so 256 and 0x100 both
    // pass while 257 is refused.
    return argc == 2 && CLICompleteNumber(argv[1], 0, &v) && (v & 0xFFFF) <= 256;
}

int CLIAutoMapOnBootDelay(int, char **argv, const char *, PCLIDATA pThis)
{
    // argv[1] is read without further checks, relying on the validator having required exactly one
    // number; the same low 16 bits it compared are stored.
    CLINvramSetAMBootDelayTime(pThis, static_cast<WORD>(strtoul(argv[1], nullptr, 0) & 0xFFFF));
    pThis->bNeedRebootAfterSaveCfg = 1;
    return 0;
}

void CLIGetAutoMapOnBootDelay(int, char **, const char *, PCLIDATA pThis)
{
    Label(pThis, CLI_AUTO_MAP_ON_BOOT_DELAY);
    CLIPrintf(pThis, "%d\r\n", static_cast<int>(CLINvramGetAMBootDelayTime(pThis)));
}

// --- SerialPortEcho, SerialPortBaudRate ---
int CLIEcho(int argc, char **argv, const char *, PCLIDATA pThis)
{
    // Same store as StoreOnOff, with the restart always marked.
    CLINvramSetSPEchoBit(pThis, Enabled(argc, argv) ? 1 : 0);
    pThis->bNeedRebootAfterSaveCfg = 1;
    return 0;
}

void CLIGetEcho(int, char **, const char *, PCLIDATA pThis)
{
    ShowOnOff(pThis, CLI_SERIAL_PORT_ECHO, CLINvramGetSPEchoBit(pThis) != 0);
}

namespace {
// Code kept in the parameter image for each rate; the set looks the code up by rate and the get
// looks the rate up by code.
const struct {
    BYTE byCode;
    unsigned long ulRate;
} kBaudRates[] = {{1, 2400}, {2, 9600}, {3, 19200}, {4, 38400}, {5, 57600}, {6, 115200}};
} // namespace

int ValidateSerBaudEntry(int argc, char **argv, PCLIDATA)
{
    unsigned long v = 0;
    if (argc != 2 || !CLICompleteNumber(argv[1], 10, &v))
        return 0;
    // 2400 is the one rate whose acceptance depends on the UART hardware; it is refused when the
    // hardware reports no 2400 support.
    if (v == 2400)
        return GetHwcUartBr2400Capable() ? 1 : 0;
    // Any other number, such as 4800, is refused; the text is read in base 10 only, so "0x2580"
    // fails even though it equals 9600.
    return v == 9600 || v == 19200 || v == 38400 || v == 57600 || v == 115200;
}

int CLISerBaudRate(int argc, char **argv, const char *, PCLIDATA pThis)
{
    // A rate missing from kBaudRates leaves byCode at 0, a code that no row holds.
    const unsigned long v = argc > 1 ? strtoul(argv[1], nullptr, 10) : 0;
    BYTE byCode = 0;
    for (const auto &r : kBaudRates) {
        if (r.ulRate == v)
            byCode = r.byCode;
    }
    CLINvramSetSPBaudRate(pThis, byCode);
    pThis->bNeedRebootAfterSaveCfg = 1;
    return 0;
}

void CLIGetSerBaudRate(int, char **, const char *, PCLIDATA pThis)
{
    // A stored code with no row prints 0; unlike most gets here, neither form ends the line with
    // \r\n.
    int iRate = 0;
    for (const auto &r : kBaudRates) {
        if (r.byCode == CLINvramGetSPBaudRate(pThis))
            iRate = static_cast<int>(r.ulRate);
    }
    if (pThis->bVerboseFlag)
        CLIPrintf(pThis, "%q = %d", CLICmdGetName(ppCLICmd, CLI_SERIAL_PORT_BAUD_RATE), iRate);
    else
        CLIPrintf(pThis, "%d", iRate);
}

// --- LocalTargetReset, TargetAliasing, AutoLogSense ---
int CLILocalTargetReset(int argc, char **argv, const char *, PCLIDATA pThis)
{
    return StoreOnOff(argc, argv, pThis, CLINvramSetLocalTRS, true);
}

void CLIGetLocalTargetReset(int, char **, const char *, PCLIDATA pThis)
{
    ShowOnOff(pThis, CLI_LOCAL_TRS, CLINvramGetLocalTRS(pThis) != 0);
}

int CliTargetAliasing(int argc, char **argv, const char *, PCLIDATA pThis)
{
    return StoreOnOff(argc, argv, pThis, CLINvramSetTargetAliasing, true);
}

void CLIGetTargetAliasing(int, char **, const char *, PCLIDATA pThis)
{
    ShowOnOff(pThis, CLI_TARGET_ALIASING, CLINvramGetTargetAliasing(pThis) != 0);
}

int CLIAutoLogSense(int argc, char **argv, const char *, PCLIDATA pThis)
{
    CLINvramSetAutoLogSense(pThis, Enabled(argc, argv) ? 1 : 0);
    pThis->bNeedRebootAfterSaveCfg = 1;
    return 0;
}

void CLIGetAutoLogSense(int, char **, const char *, PCLIDATA pThis)
{
    ShowOnOff(pThis, CLI_AUTO_LOG_SENSE, CLINvramGetAutoLogSense(pThis) != 0);
}

// --- BootDelay ---
int ValidateBootDelay(int argc, char **argv, PCLIDATA)
{
    unsigned long v = 0;
    // One number in any C base from 0 to 255, the range a BYTE holds, so the cast in CLIBootDelay
    // keeps it whole: "0xff" passes as 255, "256" is refused.
    return argc == 2 && CLICompleteNumber(argv[1], 0, &v) && v < 256;
}

int CLIBootDelay(int, char **argv, const char *, PCLIDATA pThis)
{
    // Marks the restart like the other boot-time settings above.
    CLINvramSetBootDelay(pThis, static_cast<BYTE>(strtoul(argv[1], nullptr, 0)));
    pThis->bNeedRebootAfterSaveCfg = 1;
    return 0;
}

// --- RemoveLunFromCDB, SerialConfigPage, SetupCompass, DPConfig ---
int CLISetRemoveLunFromCDB(int argc, char **argv, const char *, PCLIDATA pThis)
{
    // No restart is marked for this setting or for the next two, SerialConfigPage and
    // SetupCompass.
    return StoreOnOff(argc, argv, pThis, CLINvramSetRemoveLunFromCDB, false);
}

void CLIGetRemoveLunFromCDB(int, char **, const char *, PCLIDATA pThis)
{
    ShowOnOff(pThis, CLI_REMOVE_LUN_FROM_CDB, CLINvramGetRemoveLunFromCDB(pThis) != 0);
}

int CLISerialConfig(int argc, char **argv, const char *, PCLIDATA pThis)
{
    return StoreOnOff(argc, argv, pThis, CLINvramSetSerialConfig, false);
}

void CLIGetSerialConfig(int, char **, const char *, PCLIDATA pThis)
{
    ShowOnOff(pThis, CLI_SERIAL_CONFIG_PAGE, CLINvramGetSerialConfig(pThis) != 0);
}

int CLISetupCompass(int argc, char **argv, const char *, PCLIDATA pThis)
{
    return StoreOnOff(argc, argv, pThis, CLINvramSetSetupCompass, false);
}

void CLIGetSetupCompass(int, char **, const char *, PCLIDATA pThis)
{
    ShowOnOff(pThis, CLI_SETUP_COMPASS, CLINvramGetSetupCompass(pThis) != 0);
}

// Enabled is stored as -1; disabled stores nothing.
int CLIDpConfig(int argc, char **argv, const char *, PCLIDATA pThis)
{
    if (Enabled(argc, argv))
        CLINvramSetDpConfig(pThis, -1);
    return 0;
}

void CLIGetDpConfig(int, char **, const char *, PCLIDATA pThis)
{
    // Only exactly -1 reads as enabled; any other stored value reads as disabled.
    ShowOnOff(pThis, CLI_DP_CONFIG, CLINvramGetDpConfig(pThis) == -1);
}

// --- HttpAuthTimeout ---
int ValidateHttpAuthTimeout(int argc, char **argv, PCLIDATA pThis)
{
    unsigned long v = 0;
    // A number in any C base from 1 up to 0xFFFFFFFF, the most a DWORD holds; zero is refused.
    // Unlike the other validators in this file, a refusal also leaves the wrong-parameters text as
    // the last error.
    if (argc == 2 && CLICompleteNumber(argv[1], 0, &v) && v != 0 && v <= 0xFFFFFFFFul)
        return 1;
    CLISetLastError(pThis, "%s", CLI_WRONG_PARAMETERS_TEXT);
    return 0;
}

int CliHttpAuthTimeout(int, char **argv, const char *, PCLIDATA pThis)
{
    // No restart is marked for this setting.
    CLINvramSetHttpAuthTimeout(pThis, static_cast<DWORD>(strtoul(argv[1], nullptr, 0)));
    return 0;
}

void CLIGetHttpAuthTimeout(int, char **, const char *, PCLIDATA pThis)
{
    // The stored value is shown as minutes; verbose mode adds the name and the unit, and neither
    // form ends the line.
    const int iMinutes = static_cast<int>(CLINvramGetHttpAuthTimeout(pThis));
    if (pThis->bVerboseFlag)
        CLIPrintf(pThis, "%q = %d minutes", CLICmdGetName(ppCLICmd, CLI_HTTP_AUTH_TIMEOUT), iMinutes);
    else
        CLIPrintf(pThis, "%d", iMinutes);
}

// --- FanConfig, AllLogging ---
int ValidateFanConfig(int, char **, PCLIDATA)
{
    // Every FanConfig set is accepted and CLIFanConfig then does nothing, so the record serves
    // only its get.
    return 1;
}

int CLIFanConfig(int, char **, const char *, PCLIDATA)
{
    return 0;
}

void CLIGetFanConfig(int, char **, const char *, PCLIDATA pThis)
{
    // In verbose mode the command name is followed by " Quantity = " before the count.
    Label(pThis, CLI_FAN_CONFIG, "%s Quantity = ");
    CLIPrintf(pThis, "%u\r\n", static_cast<unsigned>(CLINvramGetFanQuantity(pThis)));
}

int CLIAllLogging(int, char **, const char *, PCLIDATA)
{
    // Accepted and changes nothing, bDisableAllLogging included.
    return 0;
}

void CLIGetAllLogging(int, char **, const char *, PCLIDATA pThis)
{
    CLIPrintf(pThis, "%s\r\n", bDisableAllLogging == 1 ? "disabled" : "enabled");
}

// --- ExtendedPOST ---
int CLISoftExtPostJumper(int argc, char **argv, const char *, PCLIDATA)
{
    TST_CFG *pTc = GetHwcTestPtr();
    // Without a test configuration or its SetExtPost hook the set fails with -1; a hook answer
    // other than 1 fails as well.
    if (pTc == nullptr || pTc->SetExtPost == nullptr)
        return -1;
    return pTc->SetExtPost(pTc, Enabled(argc, argv) ? kExtPostEnable : 0) == 1 ? 0 : -1;
}

void CLIGetSoftExtPostJumper(int, char **, const char *, PCLIDATA pThis)
{
    // The get reads the global jumper word rather than asking the test configuration.
    ShowOnOff(pThis, CLI_EXTENDED_POST, (dwExtPostSftJmpr & kExtPostBits) != 0);
}

// --- VerboseMode ---
int CLIVerboseMode(int argc, char **argv, const char *, PCLIDATA pThis)
{
    if (Enabled(argc, argv)) {
        pThis->bVerboseFlag = 1;
        return 0;
    }
    // Verbose mode can always be turned on, but an in-band session may not turn it off: it gets
    // CLI_IN_BAND_TEXT and -1, and its flag stays set.
    if (pThis->dwAccess & CLI_ACCESS_INBAND) {
        CLIPrintf(pThis, "%s", CLI_IN_BAND_TEXT);
        return -1;
    }
    pThis->bVerboseFlag = 0;
    return 0;
}

void CLIGetVerboseMode(int, char **, const char *, PCLIDATA pThis)
{
    // When verbose mode is off the label is left out too, so only the word prints.
    if (pThis->bVerboseFlag)
        CLIPrintf(pThis, "%q = %q", CLICmdGetName(ppCLICmd, CLI_VERBOSE_MODE), "enabled");
    else
        CLIPrintf(pThis, "%q", "disabled");
}

// --- AccelStats, ReadSPD, FanInfo ---
int CLIAccelStats(int, char **, const char *, PCLIDATA pThis)
{
    static const char *const kRates = "/sys/kernel/metrics/accelstats_bytes_per_sec";
    static const char *const kIops = "/sys/kernel/metrics/accelstats_iops";
    // Four values are read from each file, but only the first two are shown, as DP1 and DP2, with
    // their sum as Cumulative.
    double adRate[4] = {};
    unsigned long long aqwIops[4] = {};
    // Each file must open and yield all four numbers; either failure logs the path and returns -1
    // before anything is printed.
    for (const char *pcPath : {kRates, kIops}) {
        FILE *pf = fopen(pcPath, "r");
        if (pf == nullptr) {
            cmdpostdebug0("ERROR unable to open '%s'\n", pcPath);
            return -1;
        }
        const int n = pcPath == kRates ? fscanf(pf, "%lf %lf %lf %lf", &adRate[0], &adRate[1], &adRate[2], &adRate[3])
                                       : fscanf(pf, "%llu %llu %llu %llu", &aqwIops[0], &aqwIops[1], &aqwIops[2],
                                             &aqwIops[3]);
        fclose(pf);
        if (n != 4) {
            cmdpostdebug0("ERROR unable to read from '%s'\n", pcPath);
            return -1;
        }
    }
    // Bytes per second become MB/s by dividing by one million: 2500000 prints as 2.50.
    for (double &d : adRate)
        d /= 1000000.0;
    CLIPrintf(pThis, "%s", "Performance Summary\r\n");
    CLIPrintf(pThis, "%s", "-------------------\r\n");
    CLIPrintf(pThis, "%s", "        Cumulative       DP1       DP2");
    CLIPrintf(pThis, "%s", "\r\n");
    CLIPrintf(pThis, " IOPS:     %7llu   %7llu   %7llu\r\n", aqwIops[0] + aqwIops[1], aqwIops[0], aqwIops[1]);
    CLIPrintf(pThis, " MB/s:     %7.2f   %7.2f   %7.2f\r\n", adRate[0] + adRate[1], adRate[0], adRate[1]);
    return 0;
}

int CLIReadSPD(int, char **, const char *, PCLIDATA pThis)
{
    std::string buf(kSpdBuffer, '\0');
    // Without a database handle from CLIDb nothing is read and the command fails with -1.
    if (CLIDb(pThis) == nullptr)
        return -1;
    const int iWritten = NVRDBGetAllBuf(pThis->pDbHandle, "readspdrev1", "", buf.data(), static_cast<int>(buf.size()));
    // The string is cut at its first NUL, so the zero bytes left after a short reply are not
    // printed.
    buf.resize(strnlen(buf.data(), buf.size()));
    // A reply count at or above the buffer size means the text may not have fit.
    if (iWritten >= static_cast<int>(kSpdBuffer))
        CLIPrintf(pThis, "%s", "WARNING output may be truncated\r\n");
    // One value a line, each line ended by a carriage return.
    size_t start = 0;
    while (start < buf.size()) {
        size_t end = buf.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = buf.size();
        // Each line is cut to kSpdLine characters; start then moves past the line ending, and a
        // last line with no ending still prints because end falls back to the text's length.
        const std::string line = buf.substr(start, std::min(end - start, kSpdLine));
        CLIPrintf(pThis, "%s\r\n", line.c_str());
        start = end + 1;
    }
    return 0;
}

int CLIFanInfo(int, char **, const char *, PCLIDATA pThis)
{
    // Only the verbose header is printed here.
    if (pThis->bVerboseFlag) {
        CLIPrintf(pThis, "%s", "; Device               Status         Rotor     RPM \r\n");
        CLIPrintf(pThis, "%s", ";=================================================\r\n");
    }
    // Each fan sensor of the hardware configuration prints its own line; this model's sensors print nothing.
    return 0;
}

// --- validators of other models' records ---
int ValidateAutoMap(int, char **, PCLIDATA) { return 0; }

// Any single whole number in any C base; its value is not kept.
int ValidateMaxSkew(int argc, char **argv, PCLIDATA)
{
    return argc == 2 && CLICompleteNumber(argv[1], 0, nullptr);
}

// One or two whole numbers; the second is checked only when it is given.
int ValidateEpochOffset(int argc, char **argv, PCLIDATA)
{
    return (argc == 2 || argc == 3) && CLICompleteNumber(argv[1], 0, nullptr) &&
           (argc == 2 || CLICompleteNumber(argv[2], 0, nullptr));
}

int ValidatePassThroughMode(int argc, char **argv, PCLIDATA)
{
    if (argc != 2)
        return 0;
    // Words match in any letter case, so "ses" passes as well as "SES".
    for (const char *pcWord : {"all", "SES", "non-SES", "disabled"}) {
        if (strcasecmp(argv[1], pcWord) == 0)
            return 1;
    }
    return 0;
}

int ValidatePassThroughModeEnabled(int argc, char **, PCLIDATA pThis)
{
    // Refused while pass-through is switched off (mode 2).
    return CLINvramGetPassThroughMode(pThis) != 2 && argc == 1;
}

// Base 10 only and not zero: "4096" passes, while "0" and "0x1000" are refused.
int ValidateMaxFtpRxBufSz(int argc, char **argv, PCLIDATA)
{
    unsigned long v = 0;
    return argc == 2 && CLICompleteNumber(argv[1], 10, &v) && v != 0;
}

// Only the number of words is checked: a unit and a state after the name.
int ValidateIdentifyOtherUnit(int argc, char **, PCLIDATA) { return argc == 3; }
// This validator and the four after it answer 0 for every input.
int ValidateDisplayOemCfg(int, char **, PCLIDATA) { return 0; }
int ValidateFFDir(int, char **, PCLIDATA) { return 0; }
int ValidateFFDump(int, char **, PCLIDATA) { return 0; }
int ValidateVoltage(int, char **, PCLIDATA) { return 0; }
int ValidateRouteQG6620(int, char **, PCLIDATA) { return 0; }

} // extern "C"

#define ON_OFF "[enabled | disabled]"
// Fields in order: set handler, set validator, get validator, get handler, flags, name, a second
// name string, usage text, an empty string, a null, and the record identifier.
CLI_CMD_TBL CliCmdAutoMapOnBoot = {CLIAutoMapOnBoot, ValidateEnableDisable, ValidateNoArgs, CLIGetAutoMapOnBoot,
    DisableOnError | OemConfigAllowed | DumpConfig, "AutoMapOnBoot", nullptr, ON_OFF, "", nullptr,
    CLI_AUTO_MAP_ON_BOOT};
CLI_CMD_TBL CliCmdAutoMapOnBootDelay = {CLIAutoMapOnBootDelay, ValidateAutoMapOnBootDelay, ValidateNoArgs,
    CLIGetAutoMapOnBootDelay, DisableOnError | OemConfigAllowed | DumpConfig, "AutoMapOnBootDelay", nullptr,
    "[0 - 256]", "", nullptr, CLI_AUTO_MAP_ON_BOOT_DELAY};
CLI_CMD_TBL CliCmdSerialPortEcho = {CLIEcho, ValidateEnableDisable, ValidateNoArgs, CLIGetEcho,
    DisableOnError | OemConfigAllowed | DumpConfig, "SerialPortEcho", nullptr, ON_OFF, "", nullptr,
    CLI_SERIAL_PORT_ECHO};
// The usage lists five rates; ValidateSerBaudEntry also takes 2400 where the UART supports it.
CLI_CMD_TBL CliCmdSerialPortBaudRate = {CLISerBaudRate, ValidateSerBaudEntry, ValidateNoArgs, CLIGetSerBaudRate,
    DisableOnError | OemConfigAllowed | DumpConfig, "SerialPortBaudRate", nullptr,
    "[9600 | 19200 | 38400 | 57600 | 115200]", "", nullptr, CLI_SERIAL_PORT_BAUD_RATE};
CLI_CMD_TBL CliCmdLocalTargetReset = {CLILocalTargetReset, ValidateEnableDisable, ValidateNoArgs,
    CLIGetLocalTargetReset, HiddenCmd | DisableOnError | OemConfigAllowed, "LocalTargetReset", nullptr, ON_OFF, "",
    nullptr, CLI_LOCAL_TRS};
CLI_CMD_TBL CliCmdTargetAliasing = {CliTargetAliasing, ValidateEnableDisable, ValidateNoArgs, CLIGetTargetAliasing,
    HiddenCmd | DisableOnError | OemConfigAllowed | DumpConfig | InBandCmd, "TargetAliasing", nullptr, ON_OFF, "",
    nullptr, CLI_TARGET_ALIASING};
CLI_CMD_TBL CliCmdAutoLogSense = {CLIAutoLogSense, ValidateEnableDisable, ValidateNoArgs, CLIGetAutoLogSense,
    DisableOnError | OemConfigAllowed | DumpConfig, "AutoLogSense", nullptr, ON_OFF, "", nullptr,
    CLI_AUTO_LOG_SENSE};
CLI_CMD_TBL CliCmdBootDelay = {CLIBootDelay, ValidateBootDelay, ValidateNoArgs, CLIGetBootDelay,
    DisableOnError | OemConfigAllowed | CmdFlag200 | DumpConfig, "BootDelay", nullptr, "[0 - 255]", "", nullptr,
    CLI_BOOT_DELAY};
CLI_CMD_TBL CliCmdRemoveLunFromCDB = {CLISetRemoveLunFromCDB, ValidateEnableDisable, ValidateNoArgs,
    CLIGetRemoveLunFromCDB, HiddenCmd | NoReservation | DisableOnError | OemConfigAllowed, "RemoveLunFromCDB",
    nullptr, ON_OFF, "", nullptr, CLI_REMOVE_LUN_FROM_CDB};
CLI_CMD_TBL CliCmdSerialConfigPage = {CLISerialConfig, ValidateEnableDisable, ValidateNoArgs, CLIGetSerialConfig,
    HiddenCmd | NoReservation | DisableOnError | OemConfigAllowed, "SerialConfigPage", nullptr, ON_OFF, "", nullptr,
    CLI_SERIAL_CONFIG_PAGE};
CLI_CMD_TBL CliCmdSetupCompass = {CLISetupCompass, ValidateEnableDisable, ValidateNoArgs, CLIGetSetupCompass,
    HiddenCmd | NoReservation | DisableOnError | OemConfigAllowed, "SetupCompass", nullptr, ON_OFF, "", nullptr,
    CLI_SETUP_COMPASS};
CLI_CMD_TBL CliCmdDPConfig = {CLIDpConfig, ValidateEnableDisable, ValidateNoArgs, CLIGetDpConfig,
    HiddenCmd | NoReservation | DisableOnError | OemConfigAllowed, "DPConfig", nullptr, ON_OFF, "", nullptr,
    CLI_DP_CONFIG};
CLI_CMD_TBL CliCmdHttpAuthTimeout = {CliHttpAuthTimeout, ValidateHttpAuthTimeout, ValidateNoArgs,
    CLIGetHttpAuthTimeout, HiddenCmd | DisableOnError | OemConfigAllowed | DumpConfig | InBandCmd, "HttpAuthTimeout",
    nullptr, "[minutes]", "", nullptr, CLI_HTTP_AUTH_TIMEOUT};
CLI_CMD_TBL CliCmdFanConfig = {CLIFanConfig, ValidateFanConfig, ValidateNoArgs, CLIGetFanConfig,
    HiddenCmd | NoReservation | DisableOnError | OemConfigAllowed, "FanConfig", nullptr, "", "", nullptr,
    CLI_FAN_CONFIG};
CLI_CMD_TBL CliCmdAllLogging = {CLIAllLogging, ValidateEnableDisable, ValidateNoArgs, CLIGetAllLogging,
    HiddenCmd | NoReservation, "AllLogging", nullptr, ON_OFF, "", nullptr, CLI_ALL_LOGGING};
CLI_CMD_TBL CliCmdExtendedPOST = {CLISoftExtPostJumper, ValidateEnableDisable, ValidateNoArgs,
    CLIGetSoftExtPostJumper, HiddenCmd | NoReservation, "ExtendedPOST", nullptr, ON_OFF, "", nullptr,
    CLI_EXTENDED_POST};
CLI_CMD_TBL CliCmdVerboseMode = {CLIVerboseMode, ValidateEnableDisable, ValidateNoArgs, CLIGetVerboseMode,
    NoReservation | OemConfigAllowed | DumpConfig | InBandCmd | CmdFlag8000, "VerboseMode", nullptr, ON_OFF, "",
    nullptr, CLI_VERBOSE_MODE};

// AccelStats, FanInfo and ReadSPD have no get: their third and fourth fields are null and their
// flags mark them immediate.
CLI_CMD_TBL CliCmdAccelStats = {CLIAccelStats, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed | DumpConfig, "AccelStats", nullptr, "", "", nullptr,
    CLI_ACCEL_STATS};
CLI_CMD_TBL CliCmdFanInfo = {CLIFanInfo, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed | DumpConfig, "FanInfo", nullptr, "", "", nullptr, CLI_FAN_INFO};
CLI_CMD_TBL CliCmdReadSPD = {CLIReadSPD, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed, "ReadSPD", "readspd", "", "", nullptr,
    CLI_READ_SPD};
