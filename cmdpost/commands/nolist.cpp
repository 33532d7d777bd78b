// Records of sibling models that only the list of every record holds: AccelStats, FanInfo, ReadSPD.
// Every record whose handler is not built yet points at the unsupported-command handlers.
#include "commands/records.h"
#include "engine/cli.h"

CLI_CMD_TBL CliCmdAccelStats = {CLIUnsupported, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed | DumpConfig, "AccelStats", nullptr, "", "", nullptr,
    CLI_ACCEL_STATS};
CLI_CMD_TBL CliCmdFanInfo = {CLIUnsupported, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed | DumpConfig, "FanInfo", nullptr, "", "", nullptr, CLI_FAN_INFO};
CLI_CMD_TBL CliCmdReadSPD = {CLIUnsupported, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed, "ReadSPD", "readspd", "", "", nullptr,
    CLI_READ_SPD};
