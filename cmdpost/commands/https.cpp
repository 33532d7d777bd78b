// HTTPS certificates and web services: CertInfo, CertGen, SSDPServer.
// Every record whose handler is not built yet points at the unsupported-command handlers.
#include "commands/records.h"
#include "engine/cli.h"

CLI_CMD_TBL CliCmdCertInfo = {CLIUnsupported, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | InBandCmd, "CertInfo", nullptr, "", "",
    "Displays information about the current HTTPS certificates.", CLI_CERTINFO};
CLI_CMD_TBL CliCmdCertGen = {CLIUnsupported, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | DisableOnError, "CertGen", nullptr, "", "",
    "Deletes existing self-signed HTTPS certificates and generates new\r\nself-signed HTTPS certificates. This "
    "operation could take several\r\nminutes to complete.\r\n",
    CLI_CERTGEN};
CLI_CMD_TBL CliCmdSSDPServer = {CLIUnsupported, ValidateEnableDisable, ValidateNoArgs, CLIGetUnsupported,
    HiddenCmd | DumpConfig, "SSDPServer", nullptr, "[enabled | disabled]", "",
    "Enables/disables the SSDP server functionality on MP1.", CLI_SSDP_SERVER};
