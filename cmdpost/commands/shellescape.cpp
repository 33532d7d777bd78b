// Cmd: the engineer's way from the CLI to the unit's Linux shell. The password asked for is the administrator's
// account password, checked against the administrator's hash in /etc/shadow: the program itself holds no password.
// After it the session's terminal runs every line it reads through the shell, until the session ends.
#include "commands/records.h"
#include "engine/cli.h"

#include "util/secret.h"
#include "util/usermgr.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstdint>

namespace {

constexpr const char *kAdminUser = "admin"; // the administrator's Linux account
constexpr int kPasswordMax = 32;
constexpr int kTtyInputCallback = 13; // TTYIoctlQG6620: set the terminal's input call-back
constexpr int kTtyInputStore = 15;    // TTYIoctlQG6620: what the call-back is handed

// One turn of the shell prompt mode: a line through the shell, its output before the next turn's prompt.
void ShellPromptTurn(void *pStore)
{
    const pid_t pid = VexoLinuxPromptDoCmd(static_cast<PCLIDATA>(pStore));
    if (pid <= 0)
        return;
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

extern "C" {

/* Cmd: asks for the administrator's password (read without echo, at most 32 characters); a wrong one is refused
 * with "Access Denied" and -1. The right one ends the CLI: the session's terminal hands every further line to the
 * shell prompt mode. Refused outside console and SSH sessions. */
int CLICmd(int, char **, const char *, PCLIDATA pThis)
{
    if (CLIRefuseOutsideConsole(pThis))
        return -1;
    CLIPrintf(pThis, "%s", "Password:");
    // Room for one character more than a password has: a longer text is never taken for one by its beginning.
    cmdpost::Secret<kPasswordMax + 2> typed;
    const bool bMatch = CLIInputPassword(pThis, typed.data(), static_cast<int>(typed.size())) &&
                        UserMgrLinuxCheckUserPassword(kAdminUser, typed.data()) == 1;
    typed.Wipe();
    if (!bMatch) {
        CLIPrintf(pThis, "%s", "\r\n");
        CLIPrintf(pThis, "%s", CLI_ACCESS_DENIED_TEXT);
        return -1;
    }
    CLIPrintf(pThis, "%s", "\r\nCLI SESSION TERMINATED\r\nTo resume the CLI session restart the unit.\r\n");
    CLIPrintf(pThis, "%s", "\r\n> ");
    TTYIoctlQG6620(pThis->pTty, kTtyInputStore, reinterpret_cast<intptr_t>(pThis));
    TTYIoctlQG6620(pThis->pTty, kTtyInputCallback, reinterpret_cast<intptr_t>(&ShellPromptTurn));
    return 0;
}

} // extern "C"

CLI_CMD_TBL CliCmdCmd = {CLICmd, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | HiddenCmd | NoReservation | DebugAccessCmd, "Cmd", nullptr, "", "", nullptr, CLI_CMD};
