// Tape cartridges, tape commands and log pages: ShowCartridge, TapeCommand, TapeLogPage.
// Every record whose handler is not built yet points at the unsupported-command handlers.
#include "commands/records.h"
#include "engine/cli.h"

CLI_CMD_TBL CliCmdShowCartridge = {CLIUnsupported, nullptr, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed | DumpConfig, "ShowCartridge", nullptr, "[Device ID]", "",
    "Display tape cartridge details.", CLI_ISCSI_SHOW_CARTRIDGE};
CLI_CMD_TBL CliCmdTapeCommand = {CLIUnsupported, nullptr, nullptr, nullptr,
    NoReservation, "TapeCommand", nullptr, "[Device ID] [command]",
    "",
    "Execute a tape drive command. Supported commands are:\r\n load: load a tape cartridge\r\n eject: eject a tape "
    "cartridge\r\n rewind: move the tape to the beginning\r\n quickerase: rewind and perform a quick erase\r\n "
    "longerase: rewind and perform a long erase\r\n\r\nOperations may take several seconds to several hours to "
    "complete.\r\nUse ShowDevices to see the status of ongoing commands.\r\n",
    CLI_ISCSI_TAPE_COMMAND};
CLI_CMD_TBL CliCmdTapeLogPage = {CLIUnsupported, nullptr, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed, "TapeLogPage", nullptr,
    "[Device ID] [selection]", "",
    "Retrieve portions of a log page. Supported pages are:\r\n WRErrors: Read and Write errors. Portions of log "
    "pages 0x02 and 0x03.\r\n TapeAlert: TapeAlert. Portions of log page 0x2E.\r\n DevStats: Device Statistics. "
    "Portions of log page 0x14.\r\n DataCompression: Data Compression. Portions of log page 0x1B.",
    CLI_ISCSI_TAPE_LOGPAGE};
