// The session: Help, Exit, CLIJSON. They act on the session record only: its access bits (in-band sessions see
// only in-band commands), its JSON output flag and its end.
#include "commands/records.h"
#include "commands/test.h"
#include "engine/cli.h"

#include <strings.h>

#include <cstdlib>

namespace {

constexpr const char *kNameCell = "%-25.25s";
constexpr int kNamesPerRow = 3;

bool Listed(DWORD dwFlags, PCLIDATA pThis)
{
    if (dwFlags & HiddenCmd)
        return false;
    return !(pThis->dwAccess & CLI_ACCESS_INBAND) || (dwFlags & InBandCmd);
}

void PrintCommandList(PCLIDATA pThis)
{
    const DWORD *pdwSorted = CLISortedCmdList();
    if (ppCLICmd == nullptr || pdwSorted == nullptr) {
        cmdpostdebug0("pointer not initialized\r\n");
        return;
    }
    int iPrinted = 0;
    const DWORD dwCount = GetHwcCLINumCommands();
    for (DWORD i = 0; i < dwCount; ++i) {
        const DWORD dwId = pdwSorted[i];
        if (!Listed(CLICmdGetFlags(ppCLICmd, dwId), pThis))
            continue;
        pThis->SrlPrintf(kNameCell, CLICmdGetName(ppCLICmd, dwId));
        if (++iPrinted % kNamesPerRow == 0)
            pThis->SrlPrintf("%s", "\r\n");
    }
    pThis->SrlPrintf("%s", "\r\n");
}

void PrintCommandHelp(PCLIDATA pThis, PCLI_CMD_TBL pCmd)
{
    if (pCmd->dwFlags & ImmediateCmd) {
        pThis->SrlPrintf("%s %s\r\n", pCmd->pcCmdName, pCmd->pcUsage);
    } else {
        if (pCmd->GetCmd != nullptr)
            pThis->SrlPrintf("get %s %s\r\n", pCmd->pcCmdName, pCmd->pcGetUsage);
        if (pCmd->DoCmd != nullptr)
            pThis->SrlPrintf("set %s %s\r\n", pCmd->pcCmdName, pCmd->pcUsage);
    }
    if (pThis->bVerboseFlag && pCmd->pcHelpText != nullptr)
        pThis->SrlPrintf("\r\n%s\r\n", pCmd->pcHelpText);
}

} // namespace

// No word, or one that names an enabled command or, while TEST is enabled, a sub-command of the engineering test
// command that answers Help. The probe runs nothing.
int ValidateHelp(int argc, char **argv, PCLIDATA pThis)
{
    if (argc == 1)
        return 1;
    if (argc != 2)
        return 0;
    if (CLICmdLookup(ppCLICmd, argv[1], pThis) != nullptr)
        return 1;
    if (!CLIGetEnabledCmd(ppCLICmd, CLI_TEST))
        return 0;
    pThis->dwDebugCmdFlags = CLI_DEBUG_PROBE;
    const int iProbe = DebugCLITest(argc, argv, nullptr, pThis);
    pThis->dwDebugCmdFlags = CLI_DEBUG_RUN;
    return iProbe != -1;
}

// The command list (three names a row, hidden ones left out), or one command's usage lines and help text.
int CLIHelp(int argc, char **argv, const char *, PCLIDATA pThis)
{
    if (argc < 2) {
        PrintCommandList(pThis);
        return 0;
    }
    PCLI_CMD_TBL pCmd = CLICmdLookup(ppCLICmd, argv[1], pThis);
    if (pCmd == nullptr)
        return CLIDebug(argc, argv, nullptr, pThis);
    PrintCommandHelp(pThis, pCmd);
    return 0;
}

CLI_CMD_TBL CliCmdHelp = {CLIHelp, ValidateHelp, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed | InBandCmd, "Help", nullptr, "<command>", "",
    "The Help command issued with no parameters displays a list of \r\navailable CLI commands. When a CLI Command "
    "name is specified, \r\na command usage string and command description is presented \r\non the CLI.",
    CLI_HELP};

// Exit: ends the session and then the process with status 0 (the terminal's settings go back at exit).
int CLIExit(int, char **, const char *, PCLIDATA pThis)
{
    CLITerm(pThis);
    exit(0);
}

CLI_CMD_TBL CliCmdExit = {CLIExit, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed, "Exit", nullptr, "", "",
    "Terminates the current CLI session over SSH. This command relaunches\r\nthe CLI interface if used during a "
    "serial RS-232 session.",
    CLI_EXIT};

// CLIJSON: JSON output for this session only; "enabled" (any case) turns it on, anything else off.
int CLISetJsonMode(int argc, char **argv, const char *, PCLIDATA pThis)
{
    if (argc > 1 && strcasecmp(argv[1], "enabled") == 0)
        pThis->dwFlags |= CLI_FLAG_JSON;
    else
        pThis->dwFlags &= ~CLI_FLAG_JSON;
    return 0;
}

void CLIGetJsonMode(int, char **, const char *, PCLIDATA pThis)
{
    pThis->SrlPrintf("%s\r\n", (pThis->dwFlags & CLI_FLAG_JSON) ? "enabled" : "disabled");
}

CLI_CMD_TBL CliCmdCLIJSON = {CLISetJsonMode, ValidateEnableDisable, ValidateNoArgs, CLIGetJsonMode,
    HiddenCmd, "CLIJSON", nullptr, "[enabled | disabled]", "",
    "Enables / Disables CLI JSON mode, where supported commands output in JSON.\r\nSetting only applies to the "
    "current CLI session and is NOT persistent across\r\nreboots.",
    CLI_JSON};
