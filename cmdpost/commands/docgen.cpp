// The command documentation generator DocGen.
// Every record whose handler is not built yet points at the unsupported-command handlers.
#include "commands/records.h"
#include "engine/cli.h"

CLI_CMD_TBL CliCmdDocGen = {CLIUnsupported, nullptr, nullptr, nullptr,
    ImmediateCmd | HiddenCmd | NoReservation, "DocGen", nullptr, "", "",
    "Dumps XML-formatted output to the serial port, which will be fed \r\nan XML-RTF parser. The RTF output is used "
    "as the core of a services\r\nmanual appropriate for the platform being run on.",
    CLI_DOC_GEN};
