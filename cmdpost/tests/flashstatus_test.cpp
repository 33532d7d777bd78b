// FlashStatus in units made from the updater's worlds (sim/world/fwupdate), its clock stopped by faketime at a
// chosen age of the update marker. The times it prints (now, and the marker's change time) stand in the golden
// files as {now} and {start}.
#include "golden.h"
#include "simunit.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The start taken when the world has no update marker.
constexpr long kNoMarkerStart = 1797000000;

std::string WorldFile(const std::string &name)
{
    std::ifstream in(std::string(KG_SIM_WORLD_DIR) + "/fwupdate/" + name + ".json");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ctime's text of a UTC time, line end included.
std::string CTime(long seconds)
{
    const time_t t = seconds;
    struct tm tmUtc {};
    gmtime_r(&t, &tmUtc);
    char buf[32];
    return asctime_r(&tmUtc, buf);
}

void ReplaceAll(std::string &text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

struct FlashCase {
    const char *name;
    const char *world; // under sim/world/fwupdate, "" for the default world
    const char *command;
    long age; // seconds since the marker's change
    const char *golden;
};

class FlashStatus : public ::testing::TestWithParam<FlashCase> {};

TEST_P(FlashStatus, AtTheAgeOfItsRule)
{
    const FlashCase &c = GetParam();
    const std::string script =
        "cd /home/admin/apps && /usr/libexec/kgsim/nvrdbcheck >/dev/null && "
        "start=$(stat -c %Z /home/admin/ftp/fwupdating 2>/dev/null || echo " + std::to_string(kNoMarkerStart) +
        ") && echo $start && ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" TZ=UTC NO_FAKE_STAT=1 "
        "FAKETIME_FMT=%s faketime -f $((start + " + std::to_string(c.age) +
        ")) ./cmdpost.elf -n '" + c.command + "'";
    kg::test::UnitResult r =
        kg::test::RunShellInUnit(script, {.world = *c.world ? WorldFile(c.world) : std::string()});
    KG_SKIP_WITHOUT_UNIT(r);
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t eol = r.out.find('\n');
    ASSERT_NE(eol, std::string::npos);
    const long start = std::stol(r.out.substr(0, eol));
    std::string out = r.out.substr(eol + 1);
    ReplaceAll(out, "time:\r\n" + CTime(start + c.age), "time:\r\n{now}");
    ReplaceAll(out, "Started:\r\n" + CTime(start), "Started:\r\n{start}");
    KG_EXPECT_GOLDEN(out, c.golden);
}

INSTANTIATE_TEST_SUITE_P(Updates, FlashStatus, ::testing::Values(
    FlashCase{"none", "", "FlashStatus", 0, "flashstatus_idle.txt"},
    FlashCase{"completed", "completed", "FlashStatus", 0, "flashstatus_completed.txt"},
    FlashCase{"failed_verbose", "failed", "FlashStatus;VERBOSE", 0, "flashstatus_failed_verbose.txt"},
    FlashCase{"running_1200s", "running", "FlashStatus", 1200, "flashstatus_running.txt"},
    FlashCase{"running_1201s", "running", "FlashStatus", 1201, "flashstatus_running_sufficient.txt"},
    FlashCase{"running_1500s", "running", "FlashStatus", 1500, "flashstatus_running_sufficient.txt"},
    FlashCase{"running_2700s", "running", "FlashStatus", 2700, "flashstatus_running_sufficient.txt"},
    FlashCase{"running_2701s", "running", "FlashStatus", 2701, "flashstatus_running_excessive.txt"},
    FlashCase{"running_3000s", "running", "FlashStatus", 3000, "flashstatus_running_excessive.txt"}),
    [](const ::testing::TestParamInfo<FlashCase> &info) { return std::string(info.param.name); });

} // namespace
