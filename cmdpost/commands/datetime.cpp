// Date and time: Date, TimeZone, TimeZoneList, TimesyncServer and the Timesync switch.
// Every record whose handler is not built yet points at the unsupported-command handlers.
#include "commands/records.h"
#include "engine/cli.h"

CLI_CMD_TBL CliCmdDate = {CLIUnsupported, nullptr, ValidateNoArgs, CLIGetUnsupported,
    NoReservation | DumpConfig | InBandCmd, "Date", nullptr, "[YYYY-MM-DD] [HH:MM:SS]", "",
    "Sets/displays the current date and time, in the format of\r\nYYYY-MM-DD HH:MM:SS. Note that when using this "
    "command to\r\nconfigure the date, \"Timesync\" must already be disabled.",
    CLI_DATE};
CLI_CMD_TBL CliCmdTimeZone = {CLIUnsupported, nullptr, ValidateNoArgs, CLIGetUnsupported,
    DisableOnError | OemConfigAllowed | DumpConfig, "TimeZone", nullptr,
    "[[EST | CST | MST | PST] | [Index from TimeZoneList command]]", "", "Timezone sets/displays the time zone.\r\n",
    CLI_TIME_ZONE};
CLI_CMD_TBL CliCmdTimeZoneList = {CLIUnsupported, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | ImmediateROAllowed, "TimeZoneList", nullptr, "", "",
    "Displays available time zones for setting the timezone.", CLI_TIME_ZONE_LIST};
CLI_CMD_TBL CliCmdTimesyncServer = {CLIUnsupported, nullptr, ValidateNoArgs, CLIGetUnsupported,
    NoReservation | DisableOnError | OemConfigAllowed | DumpConfig, "TimesyncServer", nullptr,
    "[List of up to 3 timesync servers | delete]", "",
    "Sets/displays timesync servers.\r\n\r\nAssign up to three timesync servers separated by spaces or use "
    "'delete' to remove all.\r\n",
    CLI_TIMESYNC_SERVER};
CLI_CMD_TBL CliCmdTimesync = {CLIUnsupported, ValidateEnableDisable, ValidateNoArgs, CLIGetUnsupported,
    NoReservation | DisableOnError | OemConfigAllowed | DumpConfig, "Timesync", nullptr, "[enabled | disabled]", "",
    nullptr, CLI_TIMESYNC};
