// Configuration restore, dump and diagnostics: RestoreConfiguration, DumpConfiguration, Diag, CoreDumpInfo,
// CoreDumpDelete, QueryDB. The restore itself (CLIRestoreCfig) is the board's, shared with the restore button.
// Every record whose handler is not built yet points at the unsupported-command handlers.
#include "board/clirestore.h"
#include "commands/records.h"
#include "engine/cli.h"
#include "engine/registry.h"

#include <strings.h>

// Exactly one of "factory", "default" and "Clear" (any case), and the configuration not reserved by another
// session; a free reservation is taken for this session.
int ValidateRestoreConfig(int argc, char **argv, PCLIDATA pThis)
{
    if (argc != 2)
        return 0;
    const bool bReserved = CLIRegistrationGetReservedFlag() != 0;
    const DWORD dwHolder = CLIRegistrationGetCurrentUser();
    if (bReserved && dwHolder != pThis->dwCliId) {
        pThis->SrlPrintf(CLI_RESERVED_TEXT, static_cast<int>(dwHolder), static_cast<int>(pThis->dwCliId));
        return 0;
    }
    if (strcasecmp(argv[1], "factory") != 0 && strcasecmp(argv[1], "default") != 0 &&
        strcasecmp(argv[1], "Clear") != 0)
        return 0;
    if (!bReserved)
        CLIRegistrationReserve(pThis->dwCliId);
    return 1;
}

CLI_CMD_TBL CliCmdRestoreConfiguration = {CLIRestoreCfig, ValidateRestoreConfig, nullptr, nullptr,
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
