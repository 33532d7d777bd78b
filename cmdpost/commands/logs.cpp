// The event log and the command log: ClearEventLog, DumpEventLog, DumpCliLog, ClearCliLog.
// Every record whose handler is not built yet points at the unsupported-command handlers.
#include "commands/records.h"
#include "engine/cli.h"

CLI_CMD_TBL CliCmdClearEventLog = {CLIUnsupported, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation, "ClearEventLog", nullptr, "", "",
    "Clears the contents of the event log.", CLI_CLEAR_EVENT_LOG};
CLI_CMD_TBL CliCmdDumpEventLog = {CLIUnsupported, nullptr, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed | DumpConfig, "DumpEventLog", nullptr,
    "<NumEntries | all>", "",
    "Dumps the contents of the event log to the current CLI session.\r\nWith no parameters, the last 2048 entries "
    "are displayed. The optional\r\nparameter \"all\" specifies all entries will be displayed. An optional\r\n"
    "numeric parameter specifies the maximum number of newest entries to \r\ndisplay.",
    CLI_DUMP_EVENT_LOG};
CLI_CMD_TBL CliCmdDumpCliLog = {CLIUnsupported, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed | DumpConfig, "DumpCliLog", nullptr, "", "",
    "Dumps the contents of the CLI command log to the current CLI session.", CLI_DUMP_CLI_LOG};
CLI_CMD_TBL CliCmdClearCliLog = {CLIUnsupported, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation, "ClearCliLog", nullptr, "", "",
    "Clears the contents of the CLI command log.", CLI_CLEAR_CLI_LOG};
