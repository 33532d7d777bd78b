// Firmware, restart and boot: FlashStatus, FirmwareRestart, AutobootHalt, AllowPython2Zbd, FlashImages,
// BootOldestImage.
// Every record whose handler is not built yet points at the unsupported-command handlers.
#include "commands/records.h"
#include "engine/cli.h"

CLI_CMD_TBL CliCmdFlashStatus = {CLIUnsupported, ValidateVerboseOrNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed | DumpConfig | InBandCmd, "FlashStatus", nullptr, "<verbose>", "",
    "Displays the status of a firmware update in progress, or the most\r\nrecent firmware update if no update is "
    "in progress. By default,\r\nonly fifteen lines of status are displayed. The argument \"verbose\"\r\nwill "
    "result in up to two hundred lines of status being displayed,\r\nincluding the status of a root filesystem "
    "update in progress, or the\r\nmost recent root filesystem update if no update is in progress.",
    CLI_FLASH_STATUS};
CLI_CMD_TBL CliCmdFirmwareRestart = {CLIUnsupported, nullptr, nullptr, nullptr,
    ImmediateCmd | NoReservation | InBandCmd, "FirmwareRestart", nullptr, "", "",
    "Causes an immediate reboot of the unit.\r\n", CLI_FIRMWARE_RESTART};
CLI_CMD_TBL CliCmdAutobootHalt = {CLIUnsupported, ValidateEnableDisable, ValidateNoArgs, CLIGetUnsupported,
    HiddenCmd, "AutobootHalt", nullptr, "[[Enabled | Disabled]", "",
    "AutobootHalt enables or disables autoboot in uboot.\r\n", CLI_AUTOBOOT_HALT};
CLI_CMD_TBL CliCmdAllowPython2Zbd = {CLIUnsupported, nullptr, nullptr, nullptr,
    ImmediateCmd | HiddenCmd, "AllowPython2Zbd", nullptr, "", "",
    "Configures board for uploading a python2 based ZBD.\r\n", CLI_ALLOW_PYTHON2_ZBD};
CLI_CMD_TBL CliCmdFlashImages = {CLIUnsupported, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed | DumpConfig | InBandCmd, "FlashImages", nullptr, "", "",
    "Displays the metadata information for software images currently \r\nstored in the Flash device.\r\n",
    CLI_FLASH_IMAGES};
CLI_CMD_TBL CliCmdBootOldestImage = {CLIUnsupported, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | InBandCmd, "BootOldestImage", nullptr, "", "",
    "Causes the unit to immediately reboot using the oldest stored flash\r\nimage.", CLI_BOOT_OLDEST_IMAGE};
