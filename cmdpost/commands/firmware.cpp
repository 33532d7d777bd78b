// Firmware, restart and boot: FlashStatus, FirmwareRestart, AutobootHalt, AllowPython2Zbd. They read the outside
// updater's marker and logs, restart the unit through the orderly restart and keep the boot loader's AutobootHalt
// variable. The stored images (FlashImages, BootOldestImage) are in commands/flashimages.cpp.
#include "board/clirestart.h"
#include "commands/records.h"
#include "engine/cli.h"
#include "progutil.h"
#include "vexoubootenv.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr const char *kUpdateLog = "/var/log/sysrec/vexofile.log";
constexpr const char *kKeeperLog = "/var/log/sysrec/fwkeeper.log";
constexpr const char *kUpdateSucceeded = "/tmp/zbd_success";
constexpr const char *kUpdateFailed = "/tmp/zbd_failure";
constexpr const char *kStatusRule = "--------------------------\r\n";
constexpr int kStatusLines = 15;
constexpr int kVerboseLines = 100;
constexpr long kSufficientAge = 1200; // seconds an update may run before the advice to look again
constexpr long kExcessiveAge = 2700;  // seconds after which the update is taken as hung
constexpr const char *kPython = "/usr/bin/python";
constexpr const char *kPython2 = "/usr/bin/python2.7";

bool Exists(const char *pcPath)
{
    return access(pcPath, F_OK) == 0;
}

// A time as ctime writes it (with its line end), then "\r\n".
void PrintTime(PCLIDATA pThis, time_t t)
{
    char acBuf[32];
    pThis->SrlPrintf("%s\r\n", ctime_r(&t, acBuf));
}

// The last lines of an updater log, as tail prints them.
void PrintTail(PCLIDATA pThis, const char *pcLog, int iLines)
{
    const kg::ProgResult r = kg::ProgRun({"tail", "-n", std::to_string(iLines), pcLog}, {}, true);
    if (!r.out.empty())
        pThis->SrlPrintf("%s", r.out.c_str());
}

// The advice for an update that has run long: the marker's change time is when it started.
void PrintUpdateAge(PCLIDATA pThis, time_t tStart)
{
    const long lAge = static_cast<long>(time(nullptr) - tStart);
    cmdpostdebug3("Update in progress, Delta: %d\r\n", static_cast<int>(lAge));
    if (lAge > kExcessiveAge) {
        pThis->SrlPrintf("%s", "A firmware update has been in progress for an excessive amount of time.\r\n"
                               "Run \"FirmwareRestart Forced\" to restart the unit and re-attempt the\r\n"
                               "firmware update.\r\n");
    } else if (lAge > kSufficientAge) {
        pThis->SrlPrintf("%s", "A firmware update has been in progress for a sufficient amount of time.\r\n"
                               "Run this command in another few minutes. If this message occurs again, run\r\n"
                               "\"FirmwareRestart Forced\" to restart the unit and re-attempt the firmware "
                               "update.\r\n");
    }
}

} // namespace

// FlashStatus [verbose]: the update's state and the tail of the updater's logs. Never fails.
int CLIFlashStatus(int argc, char **argv, const char *, PCLIDATA pThis)
{
    const bool bVerbose = argc > 1 && strcasecmp(argv[1], "verbose") == 0;
    pThis->SrlPrintf("%s", "\r\nCurrent date and time:\r\n");
    PrintTime(pThis, time(nullptr));
    struct stat st {};
    if (stat(FW_UPDATING_MARKER, &st) == 0) {
        pThis->SrlPrintf("%s", "A firmware or rootfs update is in progress. Started:\r\n");
        PrintTime(pThis, st.st_ctime);
        PrintUpdateAge(pThis, st.st_ctime);
    } else if (CmdpostMarkerSet(kUpdateSucceeded)) {
        pThis->SrlPrintf("%s", "A firmware update has completed and a restart is required.\r\n");
    } else if (CmdpostMarkerSet(kUpdateFailed)) {
        pThis->SrlPrintf("%s", "The firmware update was unsuccessful.\r\n"
                               "Restart the unit and re-attempt the firmware update.\r\n");
    } else {
        pThis->SrlPrintf("%s", "No firmware or rootfs update is in progress.\r\n");
    }
    pThis->SrlPrintf("%s", "\r\nMost Recent Status Output:\r\n");
    pThis->SrlPrintf("%s", kStatusRule);
    PrintTail(pThis, kUpdateLog, bVerbose ? kVerboseLines : kStatusLines);
    if (bVerbose) {
        pThis->SrlPrintf("%s", "\r\nAdditional Status Output:\r\n");
        pThis->SrlPrintf("%s", kStatusRule);
        PrintTail(pThis, kKeeperLog, kVerboseLines);
    }
    return 0;
}

CLI_CMD_TBL CliCmdFlashStatus = {CLIFlashStatus, ValidateVerboseOrNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed | DumpConfig | InBandCmd, "FlashStatus", nullptr, "<verbose>", "",
    "Displays the status of a firmware update in progress, or the most\r\nrecent firmware update if no update is "
    "in progress. By default,\r\nonly fifteen lines of status are displayed. The argument \"verbose\"\r\nwill "
    "result in up to two hundred lines of status being displayed,\r\nincluding the status of a root filesystem "
    "update in progress, or the\r\nmost recent root filesystem update if no update is in progress.",
    CLI_FLASH_STATUS};

// No argument, or one of "forced" and "check" (any case).
int ValidateRestart(int argc, char **argv, PCLIDATA)
{
    return argc == 1 || (argc == 2 && (strcasecmp(argv[1], "forced") == 0 || strcasecmp(argv[1], "check") == 0));
}

// "check" only answers whether a restart is allowed now. Otherwise the unit restarts (this never returns); with
// "forced" the user may restart during an update, after a question.
int CLIFwRestart(int argc, char **argv, const char *, PCLIDATA pThis)
{
    if (argc > 1 && strcasecmp(argv[1], "check") == 0)
        return CLIIsRestartAllowed(pThis, 0);
    IMDoFirmwareRestart(pThis, RESTART_FIRMWARE, argc > 1);
    pThis->SrlPrintf("%s", "Run \"FirmwareRestart Forced\" to restart immediately.\r\n");
    return -1;
}

CLI_CMD_TBL CliCmdFirmwareRestart = {CLIFwRestart, ValidateRestart, nullptr, nullptr,
    ImmediateCmd | NoReservation | InBandCmd, "FirmwareRestart", nullptr, "", "",
    "Causes an immediate reboot of the unit.\r\n", CLI_FIRMWARE_RESTART};

int CLIAutobootHalt(int argc, char **argv, const char *, PCLIDATA)
{
    UpdateUbootEnv("AutobootHalt", argc > 1 && strcasecmp(argv[1], "enabled") == 0 ? "enabled" : "disabled");
    return 0;
}

void CLIGetAutobootHalt(int, char **, const char *, PCLIDATA pThis)
{
    char acValue[UBOOTENV_VAL_MAX] = {};
    GetUbootEnvVal("AutobootHalt", acValue);
    pThis->SrlPrintf("\r\n%s\r\n", acValue);
}

CLI_CMD_TBL CliCmdAutobootHalt = {CLIAutobootHalt, ValidateEnableDisable, ValidateNoArgs, CLIGetAutobootHalt,
    HiddenCmd, "AutobootHalt", nullptr, "[[Enabled | Disabled]", "",
    "AutobootHalt enables or disables autoboot in uboot.\r\n", CLI_AUTOBOOT_HALT};

// Points the python link at python2.7 for an older update package. The link is replaced in one rename, and only
// when python2.7 is there: without it the unit's python stays as it was. Succeeds in any case.
int CLIAllowPython2Zbd(int, char **, const char *, PCLIDATA)
{
    cmdpostdebug1("Configuring board for python2 ZBD\r\n");
    if (!Exists(kPython2)) {
        cmdpostdebug1("%s is missing: %s left as it is\r\n", kPython2, kPython);
        return 0;
    }
    const std::string temp = std::string(kPython) + ".python2";
    unlink(temp.c_str());
    if (symlink(kPython2, temp.c_str()) != 0 || rename(temp.c_str(), kPython) != 0) {
        cmdpostdebug1("Could not link %s to %s: %s\r\n", kPython, kPython2, strerror(errno));
        unlink(temp.c_str());
    }
    return 0;
}

CLI_CMD_TBL CliCmdAllowPython2Zbd = {CLIAllowPython2Zbd, nullptr, nullptr, nullptr,
    ImmediateCmd | HiddenCmd, "AllowPython2Zbd", nullptr, "", "",
    "Configures board for uploading a python2 based ZBD.\r\n", CLI_ALLOW_PYTHON2_ZBD};
