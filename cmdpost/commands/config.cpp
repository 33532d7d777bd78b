// Configuration restore, dump and diagnostics: RestoreConfiguration, DumpConfiguration, Diag, CoreDumpInfo,
// CoreDumpDelete, QueryDB.
// Every record whose handler is not built yet points at the unsupported-command handlers.
#include "commands/records.h"
#include "engine/cli.h"

CLI_CMD_TBL CliCmdRestoreConfiguration = {CLIUnsupported, nullptr, nullptr, nullptr,
    ImmediateCmd | NoReservation | DisableOnError, "RestoreConfiguration", nullptr,
    "<default>", "",
    "Restores the configuration back to defaults. Use the default option to revert\r\nthe SSH/SFTP admin password "
    "back to the original password. All Ethernet\r\nconfiguration settings and iSCSI maps are also reset to "
    "defaults.  The default\r\noption is equivalent to pressing and holding the reset button for 5 seconds to\r\n"
    "restore settings.  The unit will reboot as part of the process.\r\n",
    CLI_RESTORE_CONFIGURATION};
CLI_CMD_TBL CliCmdDumpConfiguration = {CLIUnsupported, nullptr, nullptr, nullptr,
    ImmediateCmd | NoReservation | OemConfigAllowed | ImmediateROAllowed | InBandCmd, "DumpConfiguration", nullptr,
    "", "",
    "Dumps the configuration of the unit.", CLI_DUMP_CONFIGURATION};
CLI_CMD_TBL CliCmdDiag = {CLIUnsupported, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | HiddenCmd | ImmediateROAllowed, "Diag", nullptr, "", "",
    "Generates a diag.tgz file to be SFTP-ed off the bridge.", CLI_DIAG};
CLI_CMD_TBL CliCmdCoreDumpInfo = {CLIUnsupported, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed | DumpConfig | InBandCmd, "CoreDumpInfo", nullptr, "", "",
    "Displays information concerning all core dumps stored by a prior fault.", CLI_CORE_DUMP_INFO};
CLI_CMD_TBL CliCmdCoreDumpDelete = {CLIUnsupported, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | HiddenCmd | NoReservation, "CoreDumpDelete", nullptr, "", "",
    "Deletes all core dumps and frees up space in the filesystem.", CLI_CORE_DUMP_DELETE};
CLI_CMD_TBL CliCmdQueryDB = {CLIUnsupported, nullptr, nullptr, nullptr,
    ImmediateCmd | HiddenCmd | NoReservation | ImmediateROAllowed, "QueryDB", nullptr, "/'Database SQL'/", "",
    "Execute the database query and print all resulting rows.\r\n.", CLI_QUERY_DB};
