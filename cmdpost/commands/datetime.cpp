// Date and time: Date, TimeZone, TimeZoneList, TimesyncServer and the Timesync switch. The clock, the zone and
// the time servers live in the operating system: these handlers check the user's words and hand them, each as one
// argument, to timedatectl or to the time-server scripts of net/.
#include "commands/ethports.h"
#include "commands/records.h"
#include "engine/cli.h"

#include "cfgvault.h"
#include "progutil.h"

#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// CLIDateTime spells the same program in its own char array, because posix_spawnp's argument array
// takes non-const strings.
constexpr const char *kTimedatectl = "timedatectl";
// Passed as the first argument to both time-server scripts.
constexpr const char *kTimesyncdConf = "/etc/systemd/timesyncd.conf";
constexpr const char *kSetServers = "/home/admin/apps/net/settimeserver.py";
constexpr const char *kGetServers = "/home/admin/apps/net/gettimeserver.py";
// Compared with strlen, so a server name of exactly 40 characters passes.
constexpr size_t kMaxServerLen = 40;
// With the command word, argc runs from 2 up to 4.
constexpr int kMaxServers = 3;

struct Zone {
    const char *pcAbbrev;
    const char *pcName;
};
// The only abbreviations accepted, matched without regard to case; any other zone must be given by
// its index in TimeZoneList.
constexpr Zone kZones[] = {{"EST", "America/New_York"},
                           {"CST", "America/Chicago"},
                           {"MST", "America/Denver"},
                           {"PST", "America/Los_Angeles"}};

// The first line of a program's standard output; *piStatus its exit status (-1: it did not start or ended by a
// signal).
std::string FirstOutputLine(const std::vector<std::string> &argv, int *piStatus)
{
    kg::ProgResult r = kg::ProgRun(argv, {}, true);
    *piStatus = r.bStarted ? r.iStatus : -1;
    // The line keeps its '\n'; output without one comes back whole. For "bad zone\nmore" the
    // answer is "bad zone\n".
    return r.out.substr(0, r.out.find('\n') == std::string::npos ? std::string::npos : r.out.find('\n') + 1);
}

bool TimesyncEnabled(PCLIDATA pThis)
{
    const std::optional<std::string> value = cmdpost::net::Value(pThis, "timesyncrev2", NVR_NOQUALIFIER);
    // Enabled only when the stored value begins with "enabled"; a missing value counts as
    // disabled.
    return value && value->rfind("enabled", 0) == 0;
}

// The zone of a 1-based index of timedatectl's list; empty when the list has no such line.
std::string ZoneByIndex(unsigned long ulIndex)
{
    // Index 0 is refused before timedatectl runs, so a word with no digits costs no program run.
    if (ulIndex == 0)
        return {};
    std::vector<std::string> zones = cmdpost::net::OutputLines({kTimedatectl, "list-timezones"});
    // With three zones listed, 1 names the first line and 4 comes back empty.
    if (ulIndex > zones.size())
        return {};
    std::string zone = zones[ulIndex - 1];
    zone.erase(zone.find_last_not_of("\r\n") + 1);
    // Line ends are stripped and the name cut to 79 characters, so GetTimeZoneByIdx's 80-byte
    // buffer always holds it.
    return zone.substr(0, 79);
}

} // namespace

using cmdpost::net::OutputLines;

extern "C" {

// pcZone must hold at least 80 bytes; an index of 0 or less, or past the list, leaves it empty and
// answers -1.
int GetTimeZoneByIdx(int iIndex, char *pcZone)
{
    const std::string zone = iIndex > 0 ? ZoneByIndex(static_cast<unsigned long>(iIndex)) : std::string();
    std::strncpy(pcZone, zone.c_str(), 79);
    // strncpy leaves no terminator when it copies 79 characters, hence the explicit one.
    pcZone[79] = '\0';
    return zone.empty() ? -1 : 0;
}

int ValidateDateTime(int argc, char **argv, PCLIDATA pThis)
{
    if (argc != 3)
        return 0;
    // Manual setting is refused while Timesync is enabled; the message goes through the session's
    // printer.
    if (TimesyncEnabled(pThis)) {
        pThis->SrlPrintf("%s", "Timesync must be disabled before the date can be manually configured.\r\n");
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        // ValidateLinuxArg is called with argc 2, so each word goes in on its own behind the
        // command word.
        char *one[] = {argv[0], argv[i]};
        if (!ValidateLinuxArg(2, one, pThis))
            return 0;
    }
    return 1;
}

int CLIDateTime(int, char **argv, const char *, PCLIDATA)
{
    char acWhen[80];
    // Date and time become one argument "YYYY-MM-DD HH:MM:SS", cut to 79 characters.
    std::snprintf(acWhen, sizeof acWhen, "%s %s", argv[1], argv[2]);
    char acProg[] = "timedatectl", acVerb[] = "set-time";
    char *const args[] = {acProg, acVerb, acWhen, nullptr};
    // The child gets an empty environment; posix_spawnp searches this process's PATH for the
    // program.
    char *const env[] = {nullptr};
    pid_t pid = 0;
    // posix_spawnp returns its error number instead of setting errno, so err is what gets logged.
    const int err = posix_spawnp(&pid, acProg, nullptr, nullptr, args, env);
    if (err != 0) {
        cmdpostdebug1("posix_spawn(%s %s \"%s\") failed with errno %d\n", acProg, acVerb, acWhen, err);
        return -1;
    }
    int status = 0;
    // Retried after an interrupt, so a signal cannot make a finished set-time look like a failure.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR && errno != EAGAIN) {
            cmdpostdebug1("posix_spawn(%s %s \"%s\") waitpid failed with errno %d\n", acProg, acVerb, acWhen, errno);
            return -1;
        }
    }
    // Only a normal exit with status 0 counts as success; a nonzero status or a signal is logged
    // and answers -1.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return 0;
    if (WIFEXITED(status))
        cmdpostdebug1("%s %s \"%s\" exited with %d\n", acProg, acVerb, acWhen, WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        cmdpostdebug1("%s %s \"%s\" exited with signal %d\n", acProg, acVerb, acWhen, WTERMSIG(status));
    else
        cmdpostdebug1("%s %s \"%s\" exited with unexpected status %x\n", acProg, acVerb, acWhen, status);
    return -1;
}

void CLIGetDate(int, char **, const char *, PCLIDATA pThis)
{
    // Each line of date's output is cut to 79 characters.
    for (const std::string &line : OutputLines({"date"}))
        pThis->SrlPrintf("%s", line.substr(0, 79).c_str());
}

int ValidateTimeZone(int argc, char **argv, PCLIDATA)
{
    if (argc != 2)
        return 0;
    // Abbreviations win over numbers, matched without regard to case.
    for (const Zone &z : kZones)
        if (strcasecmp(argv[1], z.pcAbbrev) == 0)
            return 1;
    // Any other word is read as a number, as far as it is one: a word without digits is 0, which names no zone.
    return !ZoneByIndex(std::strtoul(argv[1], nullptr, 0)).empty();
}

int CLITimeZone(int, char **argv, const char *, PCLIDATA pThis)
{
    std::string zone;
    for (const Zone &z : kZones)
        if (strcasecmp(argv[1], z.pcAbbrev) == 0)
            zone = z.pcName;
    // strtoul uses base 0: "0x1A" is read as 26 and "010" as octal 8, not 10.
    if (zone.empty())
        zone = ZoneByIndex(std::strtoul(argv[1], nullptr, 0));
    if (zone.empty())
        return -1;
    // Printed before timedatectl runs, so it also appears when the change then fails.
    pThis->SrlPrintf("Setting time zone to: %s\n", zone.c_str());
    int status = 0;
    const std::string line = FirstOutputLine({kTimedatectl, "set-timezone", zone}, &status);
    // A tool that did not start or was killed prints nothing here.
    if (status < 0)
        return -1;
    if (status != 0) {
        // The failing tool's first line goes to the process's standard output through printf, not
        // through the session printer.
        std::printf("%s", line.c_str());
        std::fflush(stdout);
        return -1;
    }
    return 0;
}

void CLIGetTimeZone(int, char **, const char *, PCLIDATA pThis)
{
    for (const std::string &line : OutputLines({kTimedatectl, "status"}))
        pThis->SrlPrintf("%s", line.c_str());
}

int CLITimeZoneList(int, char **, const char *, PCLIDATA pThis)
{
    // Numbering starts at 1, matching ZoneByIndex, so a listed index can be passed straight to
    // TimeZone.
    pThis->SrlPrintf("%s", "Index\tTime Zone\n");
    int i = 0;
    for (const std::string &line : OutputLines({kTimedatectl, "list-timezones"}))
        pThis->SrlPrintf("%d\t%s", ++i, line.substr(0, 79).c_str());
    return 0;
}

int CLIValidateTimesyncServer(int argc, char **argv, PCLIDATA pThis)
{
    if (argc < 2 || argc > kMaxServers + 1)
        return 0;
    for (int i = 1; i < argc; ++i) {
        // "delete" must stand alone: "delete pool" fails without a message.
        if (strcasecmp(argv[i], "delete") == 0 && argc != 2)
            return 0;
        // Length is checked before characters; each refusal is kept through CLISetLastError
        // instead of being printed.
        if (std::strlen(argv[i]) > kMaxServerLen) {
            CLISetLastError(pThis, "ERROR - Timesync URLs must not exceed %d characters.\r\n",
                            static_cast<int>(kMaxServerLen));
            return 0;
        }
        // Only the characters the message names: the script runs without a shell, so nothing else is special.
        if (std::strpbrk(argv[i], "!;\"'$") != nullptr) {
            CLISetLastError(pThis, "%s", "ERROR - Timesync server must not contain special characters: !;\"'$\r\n");
            return 0;
        }
        // An empty word, e.g. typed as "", is refused by its own message.
        if (argv[i][0] == '\0') {
            CLISetLastError(pThis, "%s", "ERROR - Timesync server must not be the empty string \"\"\r\n");
            return 0;
        }
    }
    return 1;
}

int CLITimesyncServer(int argc, char **argv, const char *, PCLIDATA pThis)
{
    // Interpreter, script, configuration file, then each server word as its own argument, so no
    // shell reads them.
    std::vector<std::string> args = {"/usr/bin/python", kSetServers, kTimesyncdConf};
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    int status = 0;
    const std::string line = FirstOutputLine(args, &status);
    // A script that did not start (-1) is treated like one that failed; its first output line, cut
    // to 79 characters, is printed.
    if (status != 0) {
        pThis->SrlPrintf("%s", line.substr(0, 79).c_str());
        return -1;
    }
    return 0;
}

void CLIGetTimesyncServer(int, char **, const char *, PCLIDATA pThis)
{
    // The server list is framed by blank lines.
    pThis->SrlPrintf("%s", "\r\n");
    for (const std::string &line : OutputLines({"/usr/bin/python", kGetServers, kTimesyncdConf}))
        pThis->SrlPrintf("%s", line.c_str());
    pThis->SrlPrintf("%s", "\r\n");
}

} // extern "C"

// Without words, Date prints the current date; with date and time it sets the clock.
CLI_CMD_TBL CliCmdDate = {CLIDateTime, ValidateDateTime, ValidateNoArgs, CLIGetDate,
    NoReservation | DumpConfig | InBandCmd, "Date", nullptr, "[YYYY-MM-DD] [HH:MM:SS]", "",
    "Sets/displays the current date and time, in the format of\r\nYYYY-MM-DD HH:MM:SS. Note that when using this "
    "command to\r\nconfigure the date, \"Timesync\" must already be disabled.",
    CLI_DATE};
// Set and display share one record: a number or an abbreviation sets, no words shows timedatectl's
// status.
CLI_CMD_TBL CliCmdTimeZone = {CLITimeZone, ValidateTimeZone, ValidateNoArgs, CLIGetTimeZone,
    DisableOnError | OemConfigAllowed | DumpConfig, "TimeZone", nullptr,
    "[[EST | CST | MST | PST] | [Index from TimeZoneList command]]", "", "Timezone sets/displays the time zone.\r\n",
    CLI_TIME_ZONE};
// Immediate and read-only allowed; it has no display form.
CLI_CMD_TBL CliCmdTimeZoneList = {CLITimeZoneList, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | ImmediateROAllowed, "TimeZoneList", nullptr, "", "",
    "Displays available time zones for setting the timezone.", CLI_TIME_ZONE_LIST};
// Up to three servers or "delete" set, no words displays them through the get script.
CLI_CMD_TBL CliCmdTimesyncServer = {CLITimesyncServer, CLIValidateTimesyncServer, ValidateNoArgs, CLIGetTimesyncServer,
    NoReservation | DisableOnError | OemConfigAllowed | DumpConfig, "TimesyncServer", nullptr,
    "[List of up to 3 timesync servers | delete]", "",
    "Sets/displays timesync servers.\r\n\r\nAssign up to three timesync servers separated by spaces or use "
    "'delete' to remove all.\r\n",
    CLI_TIMESYNC_SERVER};
// Network time synchronisation: a parameter whose scripts switch timesyncd through timedatectl.
CLI_CMD_TBL CliCmdTimesync = {CLIGenericSetUnit, ValidateEnableDisable, ValidateNoArgs, CLIGenericGetUnit,
    NoReservation | DisableOnError | OemConfigAllowed | DumpConfig, "Timesync", "timesyncrev2", "[enabled | disabled]", "",
    nullptr, CLI_TIMESYNC};
