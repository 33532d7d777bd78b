// FirmwareRestart, AutobootHalt and AllowPython2Zbd run as direct commands inside a unit: the stand-in shutdown's
// call, the boot environment and the python link afterwards.
#include "cmdpostrun.h"
#include "progutil.h"
#include "vexoubootenv.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using cmdpost::testing::RunDirect;
using kg::test::ReadFile;
using kg::test::WriteFile;

// Printed when the update marker exists: check and plain restarts print it and then stop with
// status 255, while a forced restart prints it before going on.
constexpr const char *kUpdateLines = "\r\n\033[31mA firmware or rootfs update is in progress.\033[0m\r\n"
                                     "Run \"FlashStatus\" for more information.\r\n";
// Appended only for a plain FirmwareRestart during an update; the check word gets the update lines
// without this hint.
constexpr const char *kForcedHint = "Run \"FirmwareRestart Forced\" to restart immediately.\r\n";
constexpr const char *kWarning =
    "\r\nRestarting during a firmware update may cause the system to become unresponsive.\r\n";
// The file's existence alone makes the command see an update in progress; the test writes "42"
// into it, not a value it needs.
constexpr const char *kMarker = "/home/admin/ftp/fwupdating";
constexpr const char *kWatchdog = "Starting Watchdog Timer"; // the restart arms the watchdog

// Returns "(none)" when GetUbootEnvVal reports failure, so an absent variable never equals a
// stored name such as "FirmwareRestart".
std::string Env(const char *pcName)
{
    char acValue[UBOOTENV_VAL_MAX] = {};
    return GetUbootEnvVal(pcName, acValue) ? acValue : "(none)";
}

using Firmware = cmdpost::testing::InProgramsFolder;

// One direct run: whether the marker exists first, the semicolon-separated command, and the exact
// output and restart outcome it must give.
struct RestartCase {
    const char *name;
    bool bUpdating;
    const char *command;
    int status; // when the run ended by itself
    bool bRestarts;
    std::string out;
};

// Gives each case the fixture's working folder while the parameter supplies the command and its
// expected result.
class FirmwareRestart : public Firmware, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(FirmwareRestart, CheckedAndForced)
{
    const RestartCase &c = GetParam();
    // The marker is written before the run so that the command finds the update in progress.
    if (c.bUpdating)
        WriteFile(kMarker, "42");
    const auto run = RunDirect({c.command});
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.restarted, c.bRestarts);
    // The event log is read in both branches: a restart must log its request, and any other
    // outcome must log none.
    const std::string events = ReadFile("/home/admin/apps/vexoevlogdb.sqlite");
    if (c.bRestarts) {
        // Exactly one shutdown call is expected, with the reboot-now arguments.
        EXPECT_EQ(kg::test::CallArgvs("shutdown"), (std::vector<std::vector<std::string>>{{"shutdown", "-r", "now"}}));
        EXPECT_EQ(Env("RebootReason"), "FirmwareRestart");
        EXPECT_NE(events.find(" 0 0xFEFF Firmware restart requested, 2. Resetting unit."), std::string::npos) << events;
    } else {
        // The status is compared only here, because a run that restarts does not end by itself.
        EXPECT_EQ(run.status, c.status);
        // EXPECT_NE is used rather than a fixed value because the variable may be absent or hold
        // an older reason.
        EXPECT_NE(Env("RebootReason"), "FirmwareRestart");
        EXPECT_EQ(events.find("Firmware restart requested"), std::string::npos) << events;
    }
}

// Words match in any case (check, CHECK, forced, Forced). In other_word the marker is present, yet
// the run prints only the usage, so an unknown word is rejected without the update lines.
INSTANTIATE_TEST_SUITE_P(Direct, FirmwareRestart, ::testing::Values(
    RestartCase{"check", false, "FirmwareRestart;check", 0, false, ""},
    RestartCase{"check_during_update", true, "FirmwareRestart;CHECK", 255, false, kUpdateLines},
    RestartCase{"plain", false, "FirmwareRestart", 0, true, kWatchdog},
    RestartCase{"plain_during_update", true, "FirmwareRestart", 255, false, std::string(kUpdateLines) + kForcedHint},
    RestartCase{"forced", false, "FirmwareRestart;forced", 0, true, kWatchdog},
    // A direct command answers the question itself, without printing it.
    RestartCase{"forced_during_update", true, "FirmwareRestart;Forced", 0, true,
                std::string(kUpdateLines) + kWarning + kWatchdog},
    RestartCase{"two_words", false, "FirmwareRestart;forced;check", 0, false,
                "\r\nERROR  Wrong/Missing Parameters\r\nUsage:\r\nFirmwareRestart \r\n\r\n"},
    RestartCase{"other_word", true, "FirmwareRestart;now", 0, false,
                "\r\nERROR  Wrong/Missing Parameters\r\nUsage:\r\nFirmwareRestart \r\n\r\n"}),
    [](const ::testing::TestParamInfo<RestartCase> &info) { return std::string(info.param.name); });

// Each case sets a word in some casing, then checks that the stored variable and the get output
// are lower-case.
TEST_F(Firmware, AutobootHaltKeepsTheBootLoadersVariable)
{
    const struct {
        const char *word;
        const char *stored;
    } cases[] = {{"enabled", "enabled"}, {"DISABLED", "disabled"}, {"Enabled", "enabled"}, {"disabled", "disabled"}};
    // The words alternate between enabled and disabled, so each set has to change the stored
    // value.
    for (const auto &c : cases) {
        const auto set = RunDirect({std::string("set;AutobootHalt;") + c.word});
        EXPECT_EQ(set.status, 0) << c.word;
        EXPECT_EQ(set.out, "") << c.word;
        EXPECT_EQ(Env("AutobootHalt"), c.stored) << c.word;
        EXPECT_EQ(RunDirect({"get;AutobootHalt"}).out, std::string("\r\n") + c.stored + "\r\n") << c.word;
    }
    // After a rejected word the variable still reads "disabled", the last stored value, not
    // "maybe".
    EXPECT_EQ(RunDirect({"set;AutobootHalt;maybe"}).out,
              "\r\nERROR  Wrong/Missing Parameters\r\nUsage:\r\nget AutobootHalt \r\nset AutobootHalt [[Enabled | "
              "Disabled]\r\n\r\n");
    EXPECT_EQ(Env("AutobootHalt"), "disabled");
}

// readlink does not add a terminating zero, so the text is cut to the returned length n. A missing
// path or a non-link gives "(no link)".
std::string LinkTarget(const char *pcPath)
{
    char acBuf[PATH_MAX] = {};
    const ssize_t n = readlink(pcPath, acBuf, sizeof acBuf - 1);
    return n < 0 ? "(no link)" : std::string(acBuf, static_cast<size_t>(n));
}

// The python link changes only when python2.7 is there to point at, and then in one step.
TEST_F(Firmware, AllowPython2ZbdRelinksOnlyToAnInterpreterThatExists)
{
    const std::string before = LinkTarget("/usr/bin/python");
    ASSERT_NE(before, "(no link)");
    // The first half needs python2.7 to be absent; a unit that already has it is stopped here.
    ASSERT_NE(access("/usr/bin/python2.7", F_OK), 0) << "this unit has python2.7 already";
    auto run = RunDirect({"AllowPython2Zbd"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(LinkTarget("/usr/bin/python"), before);

    // Any file at this path is enough for the relink.
    WriteFile("/usr/bin/python2.7", "#!/bin/sh\n");
    run = RunDirect({"AllowPython2Zbd"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(LinkTarget("/usr/bin/python"), "/usr/bin/python2.7");
    // No link with this name may remain once the relink is done.
    EXPECT_NE(access("/usr/bin/python.python2", F_OK), 0) << "the temporary link is left behind";
}

} // namespace
