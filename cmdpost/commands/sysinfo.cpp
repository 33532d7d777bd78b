// System information: Info, Temperature, SFPInfo, the SAS statistics, Licenses, OemId, SN, CmTest, Uptime and the
// identity keys the REST service reads at its start (VendorID, ProductID, ModelNumber).
// Every record whose handler is not built yet points at the unsupported-command handlers.
#include "commands/records.h"
#include "engine/cli.h"

CLI_CMD_TBL CliCmdInfo = {CLIUnsupported, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | OemConfigAllowed | ImmediateROAllowed | DumpConfig | InBandCmd, "Info", nullptr,
    "", "",
    "Displays version number and other system information for key\r\ncomponents of the unit.", CLI_INFO};
CLI_CMD_TBL CliCmdTemperature = {nullptr, nullptr, ValidateNoArgs, CLIGetUnsupported,
    NoReservation | DumpConfig | InBandCmd, "Temperature", nullptr, "", "",
    "Displays the current operating temperatures of the various\r\ntemperature sensors in degrees Celsius.",
    CLI_TEMPERATURE};
CLI_CMD_TBL CliCmdSFPInfo = {nullptr, nullptr, nullptr, CLIGetUnsupported,
    NoReservation | DisableOnError | DumpConfig, "SFPInfo", nullptr, "", "[DP1 | DP2 | all]",
    "SFPInfo displays information about the specified SFP(s).", CLI_SFP_INFO};
CLI_CMD_TBL CliCmdSASConnectorStats = {CLIUnsupported, ValidateVerboseOrNoArgs, nullptr, nullptr,
    ImmediateCmd | ImmediateROAllowed | DumpConfig, "SASConnectorStats", nullptr,
    "<verbose>", "",
    "Displays SAS PHY error statistics. The argument \"verbose\"\r\nwill print out the legend for the header values.",
    CLI_SAS_CONNECTOR_STATS};
CLI_CMD_TBL CliCmdSASPortList = {CLIUnsupported, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | ImmediateROAllowed | DumpConfig, "SASPortList", nullptr, "", "",
    "Displays SAS PHY link information.", CLI_SAS_PORT_LIST};
CLI_CMD_TBL CliCmdLicenses = {CLIUnsupported, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed, "Licenses", nullptr, "", "",
    "Displays the collection of relevant open source licenses used by\r\nthe unit.", CLI_LICENSES};
CLI_CMD_TBL CliCmdOemId = {CLIUnsupported, nullptr, ValidateNoArgs, CLIGetUnsupported,
    HiddenCmd, "OemId", nullptr, "[Oem ID,OEM Version]", "",
    "Manipulates OEM information on the board.", CLI_OEM_ID};
CLI_CMD_TBL CliCmdSN = {CLIUnsupported, nullptr, ValidateNoArgs, CLIGenericGetUnit,
    HiddenCmd, "SN", "sernum", "[ABCDEFG123456]", "",
    "SN is used to set the serial number. The serial number is a\r\n13 character field. The first seven "
    "alphanumeric characters\r\nare an abbreviation representing the product name. The remaining\r\nsix digits "
    "are the individual system's number.\r\n\r\nA reboot is required after assigning a new serial number.",
    CLI_SN};
CLI_CMD_TBL CliCmdCmTest = {nullptr, nullptr, ValidateNoArgs, CLIGetUnsupported, HiddenCmd, "CmTest", nullptr, "", "",
    "Checks various components to ensure the board is functioning properly.", CLI_CM_TEST};
CLI_CMD_TBL CliCmdUptime = {CLIUnsupported, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed | DumpConfig | InBandCmd, "Uptime", nullptr, "", "",
    "Returns the time [days hrs:min:sec] since the last reboot.", CLI_UPTIME};
// Identity keys restgate reads at its start.
CLI_CMD_TBL CliCmdVendorID = {nullptr, nullptr, ValidateNoArgs, CLIGenericGetUnit,
    NoReservation, "VendorID", "vendorid", "", "", nullptr,
    CLI_VENDOR_ID};
CLI_CMD_TBL CliCmdProductID = {nullptr, nullptr, ValidateNoArgs, CLIGenericGetUnit,
    NoReservation, "ProductID", "productid", "", "", nullptr,
    CLI_PRODUCT_ID};
CLI_CMD_TBL CliCmdModelNumber = {nullptr, nullptr, ValidateNoArgs, CLIGenericGetUnit,
    NoReservation, "ModelNumber", "model", "", "", nullptr,
    CLI_MODEL_NUMBER};
