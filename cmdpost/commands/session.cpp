// The session: Help, Exit, CLIJSON.
// Every record whose handler is not built yet points at the unsupported-command handlers.
#include "commands/records.h"
#include "engine/cli.h"

#include <cstdlib>

// Exit: ends the session and then the process with status 0 (the terminal's settings go back at exit).
int CLIExit(int, char **, const char *, PCLIDATA pThis)
{
    CLITerm(pThis);
    exit(0);
}

CLI_CMD_TBL CliCmdHelp = {CLIUnsupported, nullptr, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed | InBandCmd, "Help", nullptr, "<command>", "",
    "The Help command issued with no parameters displays a list of \r\navailable CLI commands. When a CLI Command "
    "name is specified, \r\na command usage string and command description is presented \r\non the CLI.",
    CLI_HELP};
CLI_CMD_TBL CliCmdExit = {CLIExit, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed, "Exit", nullptr, "", "",
    "Terminates the current CLI session over SSH. This command relaunches\r\nthe CLI interface if used during a "
    "serial RS-232 session.",
    CLI_EXIT};
CLI_CMD_TBL CliCmdCLIJSON = {CLIUnsupported, ValidateEnableDisable, ValidateNoArgs, CLIGetUnsupported,
    HiddenCmd, "CLIJSON", nullptr, "[enabled | disabled]", "",
    "Enables / Disables CLI JSON mode, where supported commands output in JSON.\r\nSetting only applies to the "
    "current CLI session and is NOT persistent across\r\nreboots.",
    CLI_JSON};
