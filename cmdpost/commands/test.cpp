// The engineering test command TEST.
// Every record whose handler is not built yet points at the unsupported-command handlers.
#include "commands/records.h"
#include "engine/cli.h"

CLI_CMD_TBL CliCmdTEST = {CLIUnsupported, nullptr, nullptr, nullptr,
    ImmediateCmd | HiddenCmd | NoReservation | CmdFlag200, "TEST", nullptr, "", "", "Debug Test", CLI_TEST};
