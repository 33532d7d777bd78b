// RestoreConfiguration in a booted unit: what it leaves for the next boot (the boot environment, the parameter
// table, bindery's stored modes) and the restart with its reason.
#include "bindreq_client.h"
#include "cfgvault.h"
#include "cmdpostrun.h"
#include "progutil.h"
#include "vexoubootenv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using cmdpost::testing::RunDirect;
using kg::test::ReadFile;

// Frees with std::free, which matches how strings returned by NVRDBGetStrNoCr are released
// elsewhere in these tests.
struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};

// Opens a new database handle for every read, so each value shows what is stored at that moment; a
// failed open or a missing key gives "(none)", which differs from the empty string expected for a
// cleared controllername.
std::string Param(const char *pcKey, const char *pcClassifier = NVR_NOQUALIFIER)
{
    sqlite3 *pDb = NVRDBInitialize();
    std::unique_ptr<char, FreeDeleter> value{pDb ? NVRDBGetStrNoCr(pDb, pcKey, pcClassifier) : nullptr};
    NVRDBClose(pDb);
    // The string is copied out of value before the unique_ptr frees it, because the return value
    // is built before locals are destroyed.
    return value ? value.get() : "(none)";
}

// ASSERT_NE in a void helper returns only from this helper: a failed open skips the write, and the
// calling test goes on, already marked failed.
void StoreParam(const char *pcKey, const char *pcValue)
{
    sqlite3 *pDb = NVRDBInitialize();
    ASSERT_NE(pDb, nullptr);
    EXPECT_EQ(NVRDBSetStr(pDb, pcKey, NVR_NOQUALIFIER, pcValue), SUCCESS) << pcKey;
    NVRDBClose(pDb);
}

std::string Env(const char *pcName)
{
    char acValue[UBOOTENV_VAL_MAX] = {};
    // An unset variable gives "(none)", which never equals an expected RC or reason text.
    return GetUbootEnvVal(pcName, acValue) ? acValue : "(none)";
}

// The mapping and reservation modes bindery starts with next time, as its database keeps them.
std::string StoredModes()
{
    // Reads bindery's database file directly instead of asking the client, so the result is what
    // bindery keeps for its next start; ORDER BY attr fixes the order, one mode per line.
    return kg::ProgRun({"sqlite3", "/home/admin/apps/vexomap.sqlite",
                        "SELECT s1 FROM map_cfg WHERE s1 IN ('automatic', 'manual', 'managed', 'passthrough') "
                        "ORDER BY attr"},
                       {}, true)
        .out;
}

// Bindery's mapping and reservation modes set to manual and passthrough.
void SetModesOtherThanTheDefaults()
{
    bindreq::Client client;
    ASSERT_TRUE(client.Ok());
    // Both operations send the same mode value; the stored-modes check below proves the database
    // really left its defaults before the restore runs.
    for (DWORD op : {3u, 4u}) {
        EXPECT_EQ(client.Send(op, [](MAPPAYLOAD &pl) { pl.mode.newMode = static_cast<MAPMODE>(1); }).iStatus, 0);
    }
    ASSERT_EQ(StoredModes(), "manual\npassthrough\n");
}

// command is the direct-run text, out the exact output, rc the expected RC boot variable, and
// bStartedEvent whether the started event must appear.
struct RestoreCase {
    const char *name;
    const char *command;
    std::string out;
    const char *rc;
    bool bStartedEvent;
};

class Restore : public ::testing::TestWithParam<RestoreCase> {
protected:
    void SetUp() override
    {
        kg::test::BootThisUnit();
        ASSERT_EQ(chdir("/home/admin/apps"), 0);
    }
};

TEST_P(Restore, LeavesItsRequestForTheNextBootAndRestarts)
{
    const RestoreCase &c = GetParam();
    const std::string sn = Param("sernum");
    ASSERT_EQ(sn, ReadFile("/etc/sn"));
    // The serial number is read first and must match /etc/sn, so the later check that every word
    // keeps it compares against a known value.
    StoreParam("controllername", "lab-7");
    StoreParam("emailnotifyaddr_1", "ops@example.com");
    StoreParam("uniquepassword", "changed");
    SetModesOtherThanTheDefaults();
    // The call log is cleared after the setup, so the last systemctl call seen afterwards belongs
    // to the restore itself.
    kg::test::ClearCalls();

    // Each stored value was changed just before, so a value back at its default here can only come
    // from the restore.
    const auto run = RunDirect({c.command});
    EXPECT_EQ(run.out, c.out);
    EXPECT_TRUE(run.restarted);
    EXPECT_EQ(Env("RC"), c.rc);
    EXPECT_EQ(Env("RebootReason"), "FirmwareRestart");
    EXPECT_EQ(Param("sernum"), sn);
    EXPECT_EQ(Param("controllername"), "");
    EXPECT_EQ(Param("emailnotifyaddr_1"), "none");
    // The password key is not merely cleared; it must come back as a fixed value rather than the
    // "changed" stored before.
    EXPECT_EQ(Param("uniquepassword"), "dudpihfcarfi");
    EXPECT_EQ(StoredModes(), "automatic\nmanaged\n");
    EXPECT_EQ(kg::test::CallArgvs("systemctl").back(),
              (std::vector<std::string>{"systemctl", "enable", "--now", "--quiet", "vexo_ssdp_server.service"}));
    // The event database is read as raw bytes, and the checks rely on the message text appearing
    // verbatim in the file.
    const std::string events = ReadFile("/home/admin/apps/vexoevlogdb.sqlite");
    EXPECT_EQ(events.find(" 0 0xFEFF Started RestoreConfiguration process") != std::string::npos, c.bStartedEvent);
    EXPECT_NE(events.find(" 0 0xFEFF Firmware restart requested, 34. Resetting unit."), std::string::npos) << events;
}

// factory and default both restart with the same reason, but they differ in output, in the RC
// value, and in whether the started event is written.
INSTANTIATE_TEST_SUITE_P(Words, Restore, ::testing::Values(
    RestoreCase{"factory", "RestoreConfiguration;factory", "Restore Configuration Started\nStarting Watchdog Timer",
                "RC=ResCfigFactory", true},
    RestoreCase{"default", "RestoreConfiguration;DEFAULT",
                "INFO: Running RestoreConfiguration default\nStarting Watchdog Timer", "RC=ResCfigDefault", false}),
    [](const ::testing::TestParamInfo<RestoreCase> &info) { return std::string(info.param.name); });

// Clear: the parameter file and the interfaces' files are deleted rather than defaulted; the modes and the SSDP
// server as for the other words; nothing is left in RC and no started event is written.
TEST(RestoreClear, DeletesTheStoredConfiguration)
{
    kg::test::BootThisUnit();
    ASSERT_EQ(chdir("/home/admin/apps"), 0);
    StoreParam("controllername", "lab-7");
    StoreParam("sernum", "QG3310K000777");
    kg::test::WriteFile("/etc/netplan/eth1.yaml", "network: {}\n");
    kg::test::WriteFile("/etc/netplan/other.yaml", "network: {}\n");
    kg::test::WriteFile("/etc/network/interfaces", "auto lo\n");
    SetModesOtherThanTheDefaults();
    // RC is captured before the run so the test can check that clear leaves it untouched.
    const std::string rc = Env("RC");
    kg::test::ClearCalls();

    const auto run = RunDirect({"RestoreConfiguration;clear"});
    EXPECT_EQ(run.out, "Starting Watchdog Timer");
    EXPECT_TRUE(run.restarted);
    // Nothing of the stored parameters is left, not even the serial number the other words keep.
    EXPECT_NE(Param("controllername"), "lab-7");
    EXPECT_NE(Param("sernum"), "QG3310K000777");
    EXPECT_NE(access("/etc/netplan/eth1.yaml", F_OK), 0);
    // Only the eth1 file is removed; other netplan files stay as they were.
    EXPECT_EQ(ReadFile("/etc/netplan/other.yaml"), "network: {}\n");
    EXPECT_NE(access("/etc/network/interfaces", F_OK), 0);
    EXPECT_EQ(Env("RC"), rc);
    EXPECT_EQ(Env("RebootReason"), "FirmwareRestart");
    EXPECT_EQ(StoredModes(), "automatic\nmanaged\n");
    EXPECT_EQ(kg::test::CallArgvs("systemctl").back(),
              (std::vector<std::string>{"systemctl", "enable", "--now", "--quiet", "vexo_ssdp_server.service"}));
    const std::string events = ReadFile("/home/admin/apps/vexoevlogdb.sqlite");
    EXPECT_EQ(events.find("Started RestoreConfiguration process"), std::string::npos);
    EXPECT_NE(events.find(" 0 0xFEFF Firmware restart requested, 34. Resetting unit."), std::string::npos) << events;
}

// Refused before anything changes: no word, another word, and a firmware update in progress.
TEST(RestoreRefused, ChangesNothing)
{
    ASSERT_EQ(chdir("/home/admin/apps"), 0);
    ASSERT_TRUE(kg::ProgRun({"/usr/libexec/kgsim/nvrdbcheck"}).Ok());
    StoreParam("controllername", "lab-7");
    const std::string usage =
        "\r\nERROR  Wrong/Missing Parameters\r\nUsage:\r\nRestoreConfiguration <default>\r\n\r\n";
    // The cases run in order; the update marker is written only before the last one and is never
    // removed, so the earlier cases run without it.
    const struct {
        const char *command;
        bool bUpdating;
        int status;
        std::string out;
    } cases[] = {
        {"RestoreConfiguration", false, 0, usage},
        {"RestoreConfiguration;everything", false, 0, usage},
        {"RestoreConfiguration;default;factory", false, 0, usage},
        {"RestoreConfiguration;factory", true, 255,
         "\r\n\033[31mA firmware or rootfs update is in progress.\033[0m\r\nRun \"FlashStatus\" for more "
         "information.\r\n"},
    };
    for (const auto &c : cases) {
        if (c.bUpdating)
            kg::test::WriteFile("/home/admin/ftp/fwupdating", "42");
        const auto run = RunDirect({c.command});
        EXPECT_FALSE(run.restarted) << c.command;
        // Usage errors still exit 0, while the refusal during an update exits 255.
        EXPECT_EQ(run.status, c.status) << c.command;
        EXPECT_EQ(run.out, c.out) << c.command;
    }
    // After all four runs, the parameter, RC and systemctl checks show that none of them wrote
    // anything.
    EXPECT_EQ(Param("controllername"), "lab-7");
    EXPECT_EQ(Env("RC").find("ResCfigFactory"), std::string::npos);
    EXPECT_TRUE(kg::test::ReadCalls("systemctl").empty());
}

} // namespace
