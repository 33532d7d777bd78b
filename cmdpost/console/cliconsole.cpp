// The interactive session (serial console, SSH login): banner, self-test status, the "Ready." prompt and one
// dispatched command per line until the session ends (Exit, or the end of the terminal's input).
#include "console/cliconsole.h"
#include "engine/cli.h"
#include "board/bindclient.h"
#include "util/critical.h"
#include "board/clirestart.h"
#include "board/clirestore.h"
#include "console/clisession.h"
#include "util/version.h"
#include "board/hwcfg.h"
#include "console/tty.h"
#include "cfgvault.h"
#include "journalkit.h"
#include "progutil.h"
#include "vexoevents.h"
#include "vexoubootenv.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr const char *kRed = "\033[41m";
constexpr const char *kOff = "\033[0m";
constexpr DWORD kEventCritical = 0xFEFC;
constexpr const char *kRebootRequired = "/var/tmp/reboot_required";

// The restore button's signal only records the press; the session acts on it between commands, where it is safe
// to touch files, the database and the console.
volatile sig_atomic_t g_restorePressed = 0;

extern "C" void CliRestoreConfigButtonPressed(int, siginfo_t *, void *)
{
    g_restorePressed = 1;
}

int RestorePending()
{
    return g_restorePressed;
}

void InstallRestoreButton()
{
    TTYSetInterruptCheck(RestorePending, SIGUSR1);
    struct sigaction sa {};
    sa.sa_sigaction = CliRestoreConfigButtonPressed;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGUSR1);
    sigaction(SIGUSR1, &sa, nullptr);
}

// The button asks for the restore of the default configuration, which ends in a restart; the session goes on only
// when that restart is refused or fails.
void ActOnRestoreButton(PCLIDATA pThis)
{
    if (!g_restorePressed)
        return;
    g_restorePressed = 0;
    char name[] = "restoreconfiguration";
    char how[] = "default";
    char *argv[] = {name, how};
    CLIRestoreCfig(2, argv, nullptr, pThis);
    pThis->SrlPrintf("%s\r\n", pcPromptStr);
}

struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};
using CString = std::unique_ptr<char, FreeDeleter>;

// Replaces one of the identity texts with the database's value of pcKey (a session started again reads them anew).
void ReadUnitText(char **ppcText, sqlite3 *pDb, const char *pcKey)
{
    std::free(*ppcText);
    *ppcText = pDb ? NVRDBGetStrNoCr(pDb, pcKey, NVR_NOQUALIFIER) : nullptr;
}

const char *OrEmpty(const char *pcText)
{
    return pcText != nullptr ? pcText : "";
}

// Fourteen lines of the bird, 55 characters each.
const char *const kLogo[14] = {
    "                                                       ",
    "                 __                                    ",
    "              .-'  `'.                                 ",
    "             /  o    _>                                ",
    "            |     ,-'                                  ",
    "     _______/    /____                                 ",
    "    `-.____     /     `-.                              ",
    "           `-._/_________`--.__                        ",
    "                 ||           `--._                    ",
    "                 ''                                    ",
    "       K E S T R E L G A T E     3 3 1 0 K             ",
    "       storage bridge management console               ",
    "                                                       ",
    "                                                       ",
};

void Banner(PCLIDATA pThis)
{
    pThis->SrlPrintf("\r\n%s                                                         %s\r\n", kRed, kOff);
    for (const char *line : kLogo)
        pThis->SrlPrintf("%s %s%s%s %s\r\n", kRed, kOff, line, kRed, kOff);
    pThis->SrlPrintf("%s                                                         %s\r\n", kRed, kOff);
    pThis->SrlPrintf("\r\n\r\n\r\n     %s %s %s           \r\n", OrEmpty(pcVendorID), OrEmpty(pcProductID),
                     OrEmpty(pcModelID));
    pThis->POSTPrintf("Firmware version %s release date %s Build %s\r\n", acFbVersion, acFbDate, acFbBuildN);
    pThis->POSTPrintf("%s", "\r\n");
    if (CString sn{pThis->pDbHandle ? NVRDBGetStr(pThis->pDbHandle, "sernum", NVR_NOQUALIFIER) : nullptr})
        pThis->POSTPrintf("Serial Number         = %s\r\n", sn.get());
    pThis->SrlPrintf("%s", "For help, type HELP.\r\n");
}

void PostStatus(PCLIDATA pThis)
{
    pThis->SrlPrintf("%s", "\r\nPower-On Self-Test (POST) Completion Status:");
    if (GetSelftestStatusVal(SELFTEST_MARKER)) {
        pThis->SrlPrintf("%s GOOD %s\r\n", "\033[34m", kOff);
        return;
    }
    pThis->SrlPrintf("%s BAD %s\r\n", "\033[31m", kOff);
    pThis->SrlPrintf("%s", " \r\n");
    cmdpostdebug1("Selt-test log file indicates bad status!\r\n");
    if (pThis->pLMHandle == nullptr)
        pThis->pLMHandle = LogMgrRegister();
    LogAsciiEvent(pThis->pLMHandle, 0, kEventCritical, "%s", "POST/Extended POST Error");
    ProcessCriticalError(0, 0);
}

// One line; a read that ended the input or was cut short by the restore button runs nothing.
void ProcessLine(PCLIDATA pThis)
{
    if (CLIReadInputLine(pThis) == 0 && (pThis->pTty->bEndOfInput || g_restorePressed))
        return;
    CLIProcessInputLine(pThis);
}

// The boot program leaves a marker when an installed update needs one more restart to complete. Only root's own
// counts (marker.h): /var/tmp is sticky, so once it is seen nobody else can take it away or swap it before rm does.
void RestartIfRequired(PCLIDATA pThis)
{
    if (!CmdpostMarkerSet(kRebootRequired))
        return;
    if (!kg::ProgRun({"rm", "-f", kRebootRequired}).bStarted)
        LogAsciiEvent(pThis->pLMHandle, EVT_SRC_GEN, EVT_USER_WARN, "%s", "Unable to remove reboot required notice");
    LogAsciiEvent(pThis->pLMHandle, EVT_SRC_GEN, EVT_USER_INFO, "%s", "Firmware restarting to complete installation");
    pThis->SrlPrintf("\r\n%sA reboot is required to complete the firmware update. Rebooting now...%s\r\n", "\033[31m",
                     kOff);
    UpdateUbootEnv("BootStatus", "complete");
    if (IMDoFirmwareRestart(pThis, RESTART_FIRMWARE, 1) != 0)
        pThis->SrlPrintf("%s", "Please execute \"FirmwareRestart\" now.\r\n");
}

} // namespace

char *pcVendorID = nullptr;
char *pcProductID = nullptr;
char *pcModelID = nullptr;
char *pcIQNPrefix = nullptr;

void CLIStartSession(PCLIDATA pThis, DWORD dwModeFlags)
{
    BrnWriteVersion("cmdpost", acFbVersion);
    CLIHwInit();
    CLIInitMemory();
    CLISortCmdList();
    CLIInitDirect(pThis, dwModeFlags);
    pThis->dwAccess = 0;
    CLI_CFG *pCc = GetHwcCliPtr();
    pCc->CLIInitTTY(pCc, &ttyMain, pThis->dwCliId);
    pThis->pTty = &ttyMain;
    pThis->pDbHandle = NVRDBInitialize();
    if ((dwModeFlags & CLI_FLAG_SSH) && NVRDBGetCount(pThis->pDbHandle) <= 3) {
        pThis->SrlPrintf("%s", "\r\nConfiguration corrupt. If the problem persists reboot the unit.\r\n");
        sleep(8);
        CLICleanup(pThis);
        exit(0);
    }
    pThis->pLMHandle = LogMgrRegister();
    ReadUnitText(&pcVendorID, pThis->pDbHandle, "vendorid");
    ReadUnitText(&pcProductID, pThis->pDbHandle, "productid");
    ReadUnitText(&pcModelID, pThis->pDbHandle, "model");
    ReadUnitText(&pcIQNPrefix, pThis->pDbHandle, "iqnprefixrev1");
    CLIGetBuildDate(acFbDate, sizeof acFbDate);
    StopWatchdog();
    CLIiSCSIBootComplete(pThis);
    Banner(pThis);
    pThis->dwAccess = CLI_ACCESS_READ | CLI_ACCESS_WRITE;
    pThis->GetLine = TTYGetLineQG6620;
    pThis->bVerboseFlag = 1;
}

void CLIInit(pTTYControl pTty, PCLIDATA pThis)
{
    const DWORD dwModeFlags = pThis->dwFlags;
    UART_CFG *pUc = GetHwcUartPtr();
    pUc->TTYClassInit(pUc, pTty);
    if (dwModeFlags & CLI_FLAG_NONINTERACTIVE) {
        // A direct run keeps the descriptors' settings as they are but prints through them all the same.
        TTYInstallTermSignals();
        pTty->iTermInFD = STDIN_FILENO;
        pTty->iTermOutFD = CLIGetOutputDescriptor();
        pTty->InitFlag = TTY_INIT_DONE;
        // The settings a question's echo switch changes are the descriptor's own (the run puts them back at its
        // end, RunDirect).
        if (isatty(STDIN_FILENO))
            tcgetattr(STDIN_FILENO, &pTty->termCfg);
        CLIInitDirect(pThis, dwModeFlags);
        // A command's questions are answered from standard input, a line each; at its end they get empty answers.
        pThis->pTty = pTty;
        pThis->GetLine = TTYGetLineQG6620;
    }
    else
        CLIStartSession(pThis, dwModeFlags);
}

void CLIResetSerial(PCLIDATA pThis)
{
    if (pThis->dwCliId != GetHwcUartId(GetHwcUartPtr(), 0)) {
        cmdpostdebug1("Unexpected CLI reset called on CLI ID %d\r\n", static_cast<int>(pThis->dwCliId));
        return;
    }
    const DWORD dwAccess = pThis->dwAccess;
    pTTYControl pTty = pThis->pTty != nullptr ? pThis->pTty : &ttyMain;
    if (pTty->Cleanup != nullptr)
        pTty->Cleanup(pTty);
    // The start opens the handles anew; the old ones would be left open for good.
    CLICleanup(pThis);
    CLIInit(pTty, pThis);
    pThis->dwAccess = dwAccess;
    pThis->SrlPrintf("%s\r\n", pcPromptStr);
}

void CLIEndSession(PCLIDATA pThis)
{
    CLICleanup(pThis);
}

void CLIMain(PCLIDATA pThis)
{
    InstallRestoreButton();
    PostStatus(pThis);
    RestartIfRequired(pThis);
    if (!(pThis->dwFlags & CLI_FLAG_SSH))
        UpdateUbootEnv("BootStatus", "complete");
    pThis->SrlPrintf("%s\r\n", pcPromptStr);
    while (!pThis->pTty->bCloseTelnetSession) {
        // A command may hand the terminal over (the shell prompt mode of Cmd): its input call-back then takes every
        // turn in place of a CLI line.
        if (pTTYControl pTty = pThis->pTty; pTty->InputFunc != nullptr)
            pTty->InputFunc(pTty->pInputStore);
        else
            ProcessLine(pThis);
        ActOnRestoreButton(pThis);
    }
    CLIEndSession(pThis);
}
