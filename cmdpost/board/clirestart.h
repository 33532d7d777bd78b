// The unit's orderly restart, the shell-output printer of the commands, and the hardware watchdog.
#ifndef CMDPOST_CLIRESTART_H
#define CMDPOST_CLIRESTART_H

#include "engine/session.h"

/* Why the unit restarts; passed to IMDoFirmwareRestart and logged with the restart event. */
enum {
    RESTART_FIRMWARE = 2,
    RESTART_BOOT_OLDEST_IMAGE = 0x20,
    RESTART_RESTORE_CONFIGURATION = 0x22,
    RESTART_RESTORE_CREDENTIALS = 0x23
};

/* Present while a firmware or root file-system update runs: a restart then may leave the unit unusable. */
#define FW_UPDATING_MARKER "/home/admin/ftp/fwupdating"
#define CPLD_DIR "/sys/bus/platform/devices/2180000.i2c/i2c-3/3-0030/cpld"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when no update runs, or when the user (asked because `ask` is set) chooses to restart anyway; else -1. */
int CLIIsRestartAllowed(PCLIDATA pThis, int ask);
/* Records the reason, tells the outside world and reboots the unit: does not return once the reboot has started.
 * -1 when refused (an update runs) or when the reboot could not be started; the session's handles are then open
 * again. */
int IMDoFirmwareRestart(PCLIDATA pThis, DWORD dwReason, int ask);
/* Runs a fixed command text through the shell and prints its output; answers the pclose status (0 when the shell
 * could not start). Never for user text. */
int CLIRunCmdAndPrintOutput(const char *pcCmd, PCLIDATA pThis);

/* The manufacturing test (CmTest): every step runs, its verdict printed; the LED test waits for the operator on
 * standard input. */
void CLIPerformCMTest(PCLIDATA pThis);
/* Judges a system() status: 1 for exit code 0 (printing GOOD when asked), else 0 with BAD (exit code 1) or ERROR. */
int CLICMTestInterpretSystemStatus(PCLIDATA pThis, int iStatus, int bPrintGood);
/* 1 when every present temperature sensor reads "Normal"; prints the others and the verdict. */
int CmTestGetTempStatus(PCLIDATA pThis);

/* Asks pcPrompt; on yes restarts the unit (never returns then); answers the confirmation's or the restart's
 * result. */
int CLIResetPrompt(PCLIDATA pThis, const char *pcPrompt);

/* Writes iState as decimal text to the board controller's attribute pcName (a bare attribute name, or its path in
 * CPLD_DIR); 0 on success, -1 when the name is not such an attribute or the write fails. */
int CLISetLED(const char *pcName, int iState);
/* The hardware watchdog: every start stops it (magic close); a restart arms it and leaves it running. */
void StopWatchdog(void);
void StartWatchdog(void);

#ifdef __cplusplus
}
#endif
#endif
