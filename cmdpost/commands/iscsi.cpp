// iSCSI targets and mapping (requests to bindery): ShowDevices, iSCSIShowMaps, iSCSISetPorts,
// iSCSIChangeTargetSuffix, iSCSIMappingMode, iSCSIReservationMode, iSCSITargetCreate, iSCSITargetDelete, iSCSIMap,
// iSCSIUnMap, iSCSILogins.
// Every record whose handler is not built yet points at the unsupported-command handlers.
#include "commands/records.h"
#include "engine/cli.h"

CLI_CMD_TBL CliCmdShowDevices = {CLIUnsupported, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed | DumpConfig, "ShowDevices", nullptr, "", "",
    "Display SAS device details.", CLI_ISCSI_SHOW_DEVICES};
CLI_CMD_TBL CliCmdiSCSIShowMaps = {CLIUnsupported, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed | DumpConfig, "iSCSIShowMaps", nullptr, "", "",
    "Display mapping details between iSCSI targets and devices.", CLI_ISCSI_SHOW_MAPS};
CLI_CMD_TBL CliCmdiSCSISetPorts = {CLIUnsupported, nullptr, nullptr, nullptr,
    ImmediateCmd | NoReservation, "iSCSISetPorts", nullptr,
    "[Target ID | name] [DP1 | DP2 | all | none]", "", "Configure the iSCSI target data port accessibility.",
    CLI_ISCSI_SET_TARGET_PORTS};
CLI_CMD_TBL CliCmdiSCSIChangeTargetSuffix = {CLIUnsupported, nullptr, nullptr, nullptr,
    ImmediateCmd | NoReservation, "iSCSIChangeTargetSuffix", nullptr,
    "[Target ID | name] <new changable suffix>", "",
    "Automatic mapping mode only. Change the default iSCSI qualified name (IQN)\r\nsuffix. The changeable suffix "
    "begins following the serial number in the IQN\r\nformatted as follows:\r\niqn.yyyy-mm.<naming authority>:"
    "<unit serial number>.<changeable suffix>\r\nThe changeable suffix must be 1-32 characters in length. "
    "Executing the command\r\nwithout providing an argument reverts the changeable suffix to the default.\r\n",
    CLI_ISCSI_CHANGE_SUFFIX};
CLI_CMD_TBL CliCmdiSCSIMappingMode = {CLIUnsupported, nullptr, ValidateNoArgs, CLIGetUnsupported,
    NoReservation | DisableOnError | DumpConfig, "iSCSIMappingMode", nullptr,
    "[automatic | manual]", "",
    "Changes the iSCSI mapping mode. In automatic mode devices are assigned to\r\npredefined iSCSI targets based "
    "on SAS topology. iSCSI targets are only\r\naccessible when devices are attached. Manual mode allows user "
    "creation and\r\ndeletion of iSCSI targets and user mapping of devices to targets. Changing\r\nthe mapping "
    "mode may require a reboot before taking effect.\r\n",
    CLI_ISCSI_MAP_MODE};
CLI_CMD_TBL CliCmdiSCSIReservationMode = {CLIUnsupported, nullptr, ValidateNoArgs, CLIGetUnsupported,
    HiddenCmd | NoReservation | DisableOnError, "iSCSIReservationMode", nullptr,
    "[managed | passthrough]", "",
    "Changes the reservation mode. In managed mode reservations are enforced by the\r\niSCSI targets and should be "
    "used when multiple hosts share the same target with\r\naccess to the same device. In pass through mode "
    "reservations are managed by the\r\ndevice and should be used for dual domain devices that are accessed by "
    "two\r\nseparate iSCSI targets. Changing the reservation mode may require a reboot\r\nbefore taking effect.\r\n",
    CLI_ISCSI_RESERVATION_MODE};
CLI_CMD_TBL CliCmdiSCSITargetCreate = {CLIUnsupported, nullptr, nullptr, nullptr,
    ImmediateCmd | NoReservation | DisableOnError, "iSCSITargetCreate", nullptr,
    "[IQN suffix] [DP1 | DP2 | all | none]", "",
    "Manual mapping mode only. Create an iSCSI target. The target name is formatted\r\nas follows:\r\n"
    "iqn.yyyy-mm.<naming authority>:<unit serial number>.<IQN suffix>\r\nThe provided IQN suffix must be between "
    "1-32 characters.\r\n",
    CLI_ISCSI_TARGET_CREATE};
CLI_CMD_TBL CliCmdiSCSITargetDelete = {CLIUnsupported, nullptr, nullptr, nullptr,
    ImmediateCmd | NoReservation | DisableOnError, "iSCSITargetDelete", nullptr,
    "[Target ID | name]", "", "Manual mapping mode only. Delete an iSCSI target.\r\n", CLI_ISCSI_TARGET_DELETE};
CLI_CMD_TBL CliCmdiSCSIMap = {CLIUnsupported, nullptr, nullptr, nullptr,
    ImmediateCmd | NoReservation | DisableOnError, "iSCSIMap", nullptr,
    "[Target ID | name] [Device ID] [LUN]", "",
    "Manual mapping mode only. Map a device to an iSCSI target.\r\nUse CLI commands iSCSIShowMaps and ShowDevices "
    "to see the target\r\nand device IDs.\r\n",
    CLI_ISCSI_MAP};
CLI_CMD_TBL CliCmdiSCSIUnMap = {CLIUnsupported, nullptr, nullptr, nullptr,
    ImmediateCmd | NoReservation | DisableOnError, "iSCSIUnMap", nullptr, "[Device ID]", "",
    "Manual mapping mode only. Remove a mapping between device and iSCSI target.\r\nUse CLI commands iSCSIShowMaps "
    "and ShowDevices to see the target and\r\ndevice IDs.\r\n",
    CLI_ISCSI_UNMAP};
CLI_CMD_TBL CliCmdiSCSILogins = {CLIUnsupported, nullptr, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed | DumpConfig, "iSCSILogins", nullptr, "<all>", "",
    "Displays details of the initiators currently logged in (active), and\r\noptionally of initiators previously "
    "logged in as well (inactive).\r\nDisplays active logins by default and both active and inactive if the\r\n"
    "'all' argument is specified.",
    CLI_ISCSI_LOGINS};
