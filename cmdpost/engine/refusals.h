// The engine's own texts for a command it refuses or cannot run, in one place.
#ifndef CMDPOST_ENGINE_REFUSALS_H
#define CMDPOST_ENGINE_REFUSALS_H

#define CLI_INVALID_CMD_TEXT "ERROR  Invalid Command. Type 'Help' for command list. \r\n"
#define CLI_ACCESS_DENIED_TEXT "ERROR  Access Denied.\r\n"
#define CLI_IN_BAND_TEXT "ERROR Unsupported In-Band Command\r\n"
#define CLI_CRITICAL_TEXT "ERROR  This command is disabled during a critical system error.\r\n"
#define CLI_RESERVED_TEXT "ERROR  Process %d has the configuration reserved.\r\n        Id of this session = %d\r\n"
#define CLI_WRONG_PARAMETERS_TEXT "\r\nERROR  Wrong/Missing Parameters\r\n"
#define CLI_UNSUPPORTED_TEXT "ERROR  Command not supported in this firmware.\r\n"

#endif
