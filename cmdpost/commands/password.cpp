// Passwords and credentials: Password, PasswordNonIn, RestoreCredentials, and RootAccess.
// Every record whose handler is not built yet points at the unsupported-command handlers.
#include "commands/records.h"
#include "engine/cli.h"

#define PASSWORD_HELP                                                                                      \
    "Specifies the password used for all interactive sessions that require\r\na login. Password is case "   \
    "sensitive, 8 to 32 characters, must contain\r\nat least one numeric character 0-9 and cannot contain "  \
    "the following\r\nspecial characters: space tab \" ' \\ ;"
CLI_CMD_TBL CliCmdPassword = {CLIUnsupported, nullptr, nullptr, nullptr,
    DisableOnError | CmdFlag200, "Password", nullptr, "", "", PASSWORD_HELP,
    CLI_PASSWORD};
CLI_CMD_TBL CliCmdPasswordNonIn = {CLIUnsupported, nullptr, nullptr, nullptr,
    HiddenCmd | DisableOnError, "PasswordNonIn", nullptr, "", "",
    PASSWORD_HELP, CLI_PASSWORD_NON_INTERACTIVE};
CLI_CMD_TBL CliCmdRestoreCredentials = {CLIUnsupported, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | HiddenCmd | DisableOnError, "RestoreCredentials", "uniquepassword",
    "", "",
    "Resets all saved username and password credentials to their defaults.\r\nThis will take effect after the "
    "next firmware restart.",
    CLI_RESTORE_CREDENTIALS};
CLI_CMD_TBL CliCmdRootAccess = {CLIUnsupported, nullptr, nullptr, nullptr,
    ImmediateCmd | HiddenCmd, "RootAccess", nullptr, "", "", nullptr,
    CLI_ROOT_ACCESS};
