// Date, time zone and time servers: the exact calls of timedatectl and of the time-server scripts, the
// refusals at both sides of each limit, and what the gets print.
#include "clirun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using cmdpost::test::Cli;
using kg::test::CallArgvs;
using kg::test::ClearCalls;
using kg::test::ReadFile;
using kg::test::WriteFile;
using Argvs = std::vector<std::vector<std::string>>;

constexpr const char *kConf = "/etc/systemd/timesyncd.conf";
// Each refusal of set Date prints this block: a leading CR LF, the error line, both usage forms
// and a blank line; the set-time cases below expect exactly this text.
constexpr const char *kDateUsage = "\r\nERROR  Wrong/Missing Parameters\r\nUsage:\r\nget Date \r\n"
                                   "set Date [YYYY-MM-DD] [HH:MM:SS]\r\n\r\n";
constexpr const char *kZoneUsage = "\r\nERROR  Wrong/Missing Parameters\r\nUsage:\r\nget TimeZone \r\n"
                                   "set TimeZone [[EST | CST | MST | PST] | [Index from TimeZoneList command]]\r\n\r\n";
constexpr const char *kServerUsage = "\r\nERROR  Wrong/Missing Parameters\r\nUsage:\r\nget TimesyncServer \r\n"
                                     "set TimesyncServer [List of up to 3 timesync servers | delete]\r\n\r\n";

// Each test here runs its commands through Cli, which hands back the printed text in out and the
// exit code in status.
class DateTime : public cmdpost::test::UnitCli {};

// The unit's zone list as its timedatectl prints it.
std::vector<std::string> Zones()
{
    // The zones are kept in the order timedatectl prints them, one per output line; set TimeZone's
    // numeric index and TimeZoneList count in this same order.
    std::vector<std::string> zones;
    std::istringstream in(kg::ProgRun({"timedatectl", "list-timezones"}, {}, true).out);
    for (std::string line; std::getline(in, line);)
        zones.push_back(line);
    return zones;
}

// A zone's 1-based index in that list.
size_t IndexOf(const std::string &zone)
{
    const std::vector<std::string> zones = Zones();
    // A zone missing from the list gives size() + 1 here, because find returns end(); set TimeZone
    // refuses that index.
    return static_cast<size_t>(std::find(zones.begin(), zones.end(), zone) - zones.begin()) + 1;
}

// While Timesync is enabled, set Date is refused and timedatectl is never called; disabling
// Timesync makes exactly one call, set-ntp false.
TEST_F(DateTime, SetDateOnlyWithoutNetworkTime)
{
    ClearCalls();
    EXPECT_EQ(Cli("get Timesync").out, "Timesync = enabled\n");
    EXPECT_EQ(Cli("set Date 2024-01-31 12:00:00").out,
              std::string("Timesync must be disabled before the date can be manually configured.\r\n") + kDateUsage);
    EXPECT_EQ(CallArgvs("timedatectl"), Argvs{});

    ASSERT_EQ(Cli("set Timesync disabled").status, 0);
    EXPECT_EQ(CallArgvs("timedatectl"), (Argvs{{"timedatectl", "set-ntp", "false"}}));
    EXPECT_EQ(Cli("get Timesync").out, "Timesync = disabled\n");
    // The status member defaults to 0, so only failing cases name one; setTime lists the set-time
    // calls that case should cause, and an empty list means none.
    const struct {
        const char *command;
        std::string out;
        Argvs setTime;
        int status = 0;
    } cases[] = {
        {"set Date 2024-01-31 12:00:00", "", {{"timedatectl", "set-time", "2024-01-31 12:00:00"}}},
        // The words reach timedatectl as one argument, no shell between; timedatectl judges their format and a
        // date or time it cannot parse fails the command, with nothing printed of its own.
        {"set Date \"2024-01-31 $(reboot)\" 12:00", "", {{"timedatectl", "set-time", "2024-01-31 $(reboot) 12:00"}},
         255},
        {"set Date 2027-13-45 99:00:00", "", {{"timedatectl", "set-time", "2027-13-45 99:00:00"}}, 255},
        {"set Date 2027-12-31 23:59:59", "", {{"timedatectl", "set-time", "2027-12-31 23:59:59"}}},
        {"set Date 2024-01-31;x 12:00:00", kDateUsage, {}},
        {"set Date 2024-01-31 12:00:00\\", kDateUsage, {}},
        {"set Date 2024-01-31", kDateUsage, {}},
        {"set Date 2024-01-31 12:00:00 x", kDateUsage, {}},
    };
    // Only set-time calls are kept, so any other timedatectl subcommand the command runs does not
    // disturb the comparison.
    auto setTimeCalls = [] {
        Argvs calls;
        for (const auto &argv : CallArgvs("timedatectl"))
            if (argv.size() > 1 && argv[1] == "set-time")
                calls.push_back(argv);
        return calls;
    };
    // The call log is cleared before each case, so the calls compared are that command's alone.
    for (const auto &c : cases) {
        ClearCalls();
        auto r = Cli(c.command);
        EXPECT_EQ(r.out, c.out) << c.command;
        EXPECT_EQ(r.status, c.status) << c.command;
        EXPECT_EQ(setTimeCalls(), c.setTime) << c.command;
    }
    // timedatectl refuses: the command fails and prints nothing of its own.
    WriteFile("/run/sim/fail/timedatectl", "1");
    // With the fail marker in place the simulated timedatectl fails, and set Date exits 255
    // without printing anything of its own.
    auto r = Cli("set Date 2024-13-45 12:00:00");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
}

TEST_F(DateTime, GetDatePrintsTheDate)
{
    auto r = Cli("get Date");
    // This matches the date command's default form, for example "Wed Jan 31 12:00:00 UTC 2024";
    // the [ \d] allows a space-padded day such as " 5".
    EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \w+ \d{4}\n)"))) << r.out;
}

TEST_F(DateTime, TimeZoneByNameAndIndex)
{
    const std::vector<std::string> zones = Zones();
    // More than 100 zones guarantees that zones[1] exists and that the index cases below point at
    // different zones.
    ASSERT_GT(zones.size(), 100u);
    // Abbreviations match in any case, as pst and Cst show. A number is an index: "0x2" is read as
    // hex 2, and "2abc" as its leading 2; both give zones[1]. The values 0, -1, size + 1, a bare
    // "0x", an unknown abbreviation and a full zone name are refused.
    const struct {
        std::string arg;
        std::string zone; // empty: refused
    } cases[] = {
        {"pst", "America/Los_Angeles"}, {"EST", "America/New_York"}, {"Cst", "America/Chicago"},
        {"MST", "America/Denver"},      {"1", zones.front()},        {std::to_string(zones.size()), zones.back()},
        {"0x2", zones[1]},              {"0", ""},                   {std::to_string(zones.size() + 1), ""},
        {"AST", ""},                    {"America/Denver", ""},      {"2abc", zones[1]},
        {"-1", ""},                     {"0x", ""},
    };
    for (const auto &c : cases) {
        ClearCalls();
        auto r = Cli("set TimeZone " + c.arg);
        // A refusal prints the usage text, and no set-timezone call may appear among whatever
        // timedatectl calls were made.
        if (c.zone.empty()) {
            EXPECT_EQ(r.out, kZoneUsage) << c.arg;
            for (const auto &argv : CallArgvs("timedatectl"))
                EXPECT_NE(argv.at(1), "set-timezone") << c.arg;
            continue;
        }
        EXPECT_EQ(r.status, 0) << c.arg;
        EXPECT_EQ(r.out, "Setting time zone to: " + c.zone + "\n") << c.arg;
        const Argvs calls = CallArgvs("timedatectl");
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), (std::vector<std::string>{"timedatectl", "set-timezone", c.zone})) << c.arg;
    }
    // The zone set last is the one reported and the one the unit's clock shows.
    std::string status = Cli("get TimeZone").out;
    EXPECT_NE(status.find("Time zone: " + zones[1] + " "), std::string::npos) << status;
    // The zone actually reaches the clock: /etc/localtime becomes a relative link into the
    // zoneinfo tree.
    EXPECT_EQ(kg::ProgRun({"readlink", "/etc/localtime"}, {}, true).out, "../usr/share/zoneinfo/" + zones[1] + "\n");

    // timedatectl refuses the zone: the command fails and the zone stays.
    WriteFile("/run/sim/fail/timedatectl", "1");
    // The notice is printed before timedatectl runs, so it still appears when the call fails; the
    // exit code is 255 and the zone stays zones[1].
    auto r = Cli("set TimeZone PST");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Setting time zone to: America/Los_Angeles\n");
    ::unlink("/run/sim/fail/timedatectl");
    status = Cli("get TimeZone").out;
    EXPECT_NE(status.find("Time zone: " + zones[1] + " "), std::string::npos) << status;
}

// The zone shows in the local time of status and of date: Kolkata is 5:30 ahead of universal time all year.
TEST_F(DateTime, TimeZoneIsApplied)
{
    // The zone is chosen by index rather than by name, because names are refused and Kolkata has
    // no abbreviation here.
    ASSERT_EQ(Cli("set TimeZone " + std::to_string(IndexOf("Asia/Kolkata"))).status, 0);
    const std::string status = Cli("get TimeZone").out;
    EXPECT_NE(status.find("                Time zone: Asia/Kolkata (IST, +0530)\n"), std::string::npos) << status;
    EXPECT_NE(status.find("               Local time: "), std::string::npos) << status;
    EXPECT_TRUE(std::regex_search(status, std::regex(R"(Local time: \w{3} [-0-9]{10} [:0-9]{8} IST\n)"))) << status;
    EXPECT_TRUE(std::regex_match(Cli("get Date").out, std::regex(R"(\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d IST \d{4}\n)")));
    ASSERT_EQ(Cli("set TimeZone pst").status, 0);
    // Los Angeles is PST at -0800 in winter and PDT at -0700 in summer, so the pattern accepts
    // both whatever the date of the run.
    EXPECT_TRUE(std::regex_search(Cli("get TimeZone").out,
                                  std::regex(R"(Time zone: America/Los_Angeles \(P[SD]T, -0[78]00\)\n)")));
}

TEST_F(DateTime, TimeZoneListNumbersTheZones)
{
    // The header and each row are tab-separated, and the numbering starts at 1 in the order Zones
    // returns.
    std::string want = "Index\tTime Zone\n";
    int i = 0;
    for (const std::string &zone : Zones())
        want += std::to_string(++i) + "\t" + zone + "\n";
    auto r = Cli("TimeZoneList");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, want);
}

TEST_F(DateTime, TimeServers)
{
    // Forty characters is the longest accepted name; name40 + "a", at 41, is refused before the
    // script starts.
    const std::string name40(40, 'a');
    const std::string special = "ERROR - Timesync server must not contain special characters: !;\"'$\r\n";
    const struct {
        std::string args;
        std::string out;
        // An empty script list means the script must not be started at all. A non-empty one is
        // compared against the script's arguments after the conf file.
        std::vector<std::string> script; // the script's arguments after the file; none: not started
    } cases[] = {
        {"ntp1.example.org 10.0.0.254 fd00::101", "", {"ntp1.example.org", "10.0.0.254", "fd00::101"}},
        {name40, "", {name40}},
        {name40 + "a", "ERROR - Timesync URLs must not exceed 40 characters.\r\n", {}},
        {"a b c d", kServerUsage, {}},
        {"delete x", kServerUsage, {}},
        {"x DELETE", kServerUsage, {}},
        {"a!b", special, {}},
        {"a$b", special, {}},
        {"a'b", special, {}},
        {"'$(reboot)'", special, {}},
        // Nothing else is refused here: the script gets the word as one argument and judges it.
        {"\"a b\"", "not a time server name: a b\n", {"a b"}},
        {"a_b", "not a time server name: a_b\n", {"a_b"}},
        {"ntp(1)&x", "not a time server name: ntp(1)&x\n", {"ntp(1)&x"}},
        {"\"\"", "ERROR - Timesync server must not be the empty string \"\"\r\n", {}},
        {"Delete", "", {"Delete"}},
    };
    for (const auto &c : cases) {
        ClearCalls();
        auto r = Cli("set TimesyncServer " + c.args);
        EXPECT_EQ(r.out, c.out) << c.args;
        Argvs want;
        // The script is called by a relative path with kConf first, then each server word as its
        // own argument.
        if (!c.script.empty()) {
            want.push_back({"net/settimeserver.py", kConf});
            want.back().insert(want.back().end(), c.script.begin(), c.script.end());
        }
        EXPECT_EQ(CallArgvs("settimeserver.py"), want) << c.args;
    }
    // After every case has run, the conf file holds this text.
    EXPECT_EQ(ReadFile(kConf), "[Time]\nNTP=\n");
    ASSERT_EQ(Cli("set TimesyncServer ntp1.example.org 10.0.0.254").status, 0);
    // The get output starts and ends with CR LF and puts one server on each line in the order they
    // were set.
    EXPECT_EQ(Cli("get TimesyncServer").out, "\r\nntp1.example.org\n10.0.0.254\n\r\n");
    // The script's refusal: its first line, and the command fails.
    WriteFile("/run/sim/fail/settimeserver.py", "2");
    auto r = Cli("set TimesyncServer ntp2.example.org");
    EXPECT_EQ(r.status, 255);
    // The failed set leaves the earlier two servers in place.
    EXPECT_EQ(Cli("get TimesyncServer").out, "\r\nntp1.example.org\n10.0.0.254\n\r\n");
}

} // namespace
