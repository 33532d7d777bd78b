// The one way the unit restarts on a command's or the session's request, and the printer of shell output.
#include "board/clirestart.h"
#include "engine/cli.h"
#include "console/clisession.h"
#include "cfgvault.h"
#include "journalkit.h"
#include "alertkit.h"
#include "bindlink.h"
#include "sysfsutil.h"
#include "vexoevents.h"
#include "vexoubootenv.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

namespace {

constexpr const char *kRed = "\033[31m";
constexpr const char *kOff = "\033[0m";
constexpr const char *kRebootCmd = "journalctl --flush;journalctl --sync;sync;shutdown -r now";

// A shell started with popen; closed exactly once, by Close() or at the end of the scope.
class ShellPipe {
public:
    explicit ShellPipe(const char *pcCmd) : m_pipe(popen(pcCmd, "r")) {}
    ShellPipe(const ShellPipe &) = delete;
    ShellPipe &operator=(const ShellPipe &) = delete;
    ~ShellPipe() { Close(); }
    FILE *get() const { return m_pipe; }
    int Close()
    {
        FILE *pPipe = std::exchange(m_pipe, nullptr);
        return pPipe != nullptr ? pclose(pPipe) : 0;
    }

private:
    FILE *m_pipe;
};

bool UpdateRunning()
{
    return access(FW_UPDATING_MARKER, F_OK) == 0;
}

// The two update-in-progress lines, then, when asked, the warning and the question. 0: go on with the restart.
int AskDuringUpdate(PCLIDATA pThis, int ask)
{
    pThis->SrlPrintf("\r\n%sA firmware or rootfs update is in progress.%s\r\n", kRed, kOff);
    pThis->SrlPrintf("%s", "Run \"FlashStatus\" for more information.\r\n");
    if (!ask)
        return -1;
    pThis->SrlPrintf("%s", "\r\nRestarting during a firmware update may cause the system to become unresponsive.\r\n");
    return CLIConfirmYN(pThis, "\r\nRestart anyway (y/n) ?") ? 0 : -1;
}

// Which handles a session held before the restart released them: after a reboot that did not start, the session
// goes on and needs them again.
struct HeldHandles {
    PCLIDATA pSession;
    bool bDb, bLog, bBindlink;

    explicit HeldHandles(PCLIDATA p)
        : pSession(p), bDb(p->pDbHandle != nullptr), bLog(p->pLMHandle != nullptr), bBindlink(p->pBLHandle != nullptr)
    {
    }
    void Reopen() const
    {
        if (bDb && pSession->pDbHandle == nullptr)
            pSession->pDbHandle = NVRDBInitialize();
        if (bLog && pSession->pLMHandle == nullptr)
            pSession->pLMHandle = LogMgrRegister();
        if (bBindlink && pSession->pBLHandle == nullptr)
            pSession->pBLHandle = BindlinkRegister();
    }
};

} // namespace

int CLIIsRestartAllowed(PCLIDATA pThis, int ask)
{
    return UpdateRunning() ? AskDuringUpdate(pThis, ask) : 0;
}

int IMDoFirmwareRestart(PCLIDATA pThis, DWORD dwReason, int ask)
{
    // Going back to an older image or restoring the configuration is what one does when an update went wrong.
    if ((dwReason & ~0x2u) != RESTART_BOOT_OLDEST_IMAGE && UpdateRunning() && AskDuringUpdate(pThis, ask) != 0)
        return -1;
    SysFsWriteStr(CPLD_DIR "/ready", "0");
    SysFsWriteStr(CPLD_DIR "/fault", "0");
    LogAsciiEvent(pThis->pLMHandle, EVT_SRC_GEN, EVT_USER_INFO, "Firmware restart requested, %d. Resetting unit.",
                  static_cast<int>(dwReason & 0xffu));
    LogMgrFlush(pThis->pLMHandle);
    NotifySendNidFinal(NID_FW_RESTART);
    UpdateUbootEnv("RebootReason", "FirmwareRestart");
    StartWatchdog();
    const HeldHandles serial(&SerialCliData), session(pThis);
    CLITermSerial();
    CLITerm(pThis);
    ShellPipe shell(kRebootCmd);
    if (shell.get() == nullptr) {
        cmdpostdebug0("ERROR could not execute command\r\n");
        serial.Reopen();
        session.Reopen();
        return -1;
    }
    if (shell.Close() == 0) {
        for (;;)
            sleep(1);
    }
    serial.Reopen();
    session.Reopen();
    return -1;
}

int CLIRunCmdAndPrintOutput(const char *pcCmd, PCLIDATA pThis)
{
    ShellPipe shell(pcCmd);
    if (shell.get() == nullptr)
        return 0;
    char line[256];
    while (fgets(line, sizeof line, shell.get()) != nullptr)
        pThis->SrlPrintf("%s", line);
    return shell.Close();
}

int CLIResetPrompt(PCLIDATA pThis, const char *pcPrompt)
{
    if (!CLIConfirmYN(pThis, pcPrompt))
        return 0;
    pThis->SrlPrintf("%s", "\r\n");
    return IMDoFirmwareRestart(pThis, RESTART_FIRMWARE, 1);
}
