// bindery killed (kill -9) and started again: it takes configfs back from what the dead process left there and
// rebuilds from its databases, whenever the kill came, a restore half done included.
#include "bindery_unit_fixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "simunit.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace bindery_test;
using kg::test::ReadFile;

namespace {

constexpr const char *kBootMarker = "/run/bindery.bootcomplete";

// The world's devices: two tape drives (PHY 0 and 1) and a changer beside the second.
const std::vector<std::string> kLinks = {"/lun/lun_0/st0", "/lun/lun_0/st1", "/lun/lun_1/sg2"};

// The targets of PHY 0 and 1 accept logins and every device is linked and listed present.
bool AllLinkedAndActive(Daemon &d)
{
    return WaitFor(15s, [&] {
        auto tgts = Targets(d.Send(8));
        if (tgts.size() != 16u) {
            return false;
        }
        int present = 0;
        for (int t : {0, 1}) {
            if (tgts[t].iActive != 1) {
                return false;
            }
            for (int l = 0; l < MAP_LUN_ENTRIES && tgts[t].aDrv[l].iId != -1; ++l) {
                present += tgts[t].aDrv[l].iPresent;
            }
        }
        return present == 3 && fs::is_symlink(TpgDir("0") + kLinks[0]) && fs::is_symlink(TpgDir("1") + kLinks[1]) &&
               fs::is_symlink(TpgDir("1") + kLinks[2]);
    });
}

// The access entry the killed run made on target 1.
const std::string kListed = "iqn.1993-08.org.debian:01:listed";

// A restarted daemon is manageable: devices linked, the saved entry's LUNs mapped once, a target renamed, an ACL
// entry added.
void ExpectManageable(Daemon &d)
{
    ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
    EXPECT_TRUE(AllLinkedAndActive(d));
    if (EmulatedConfigfs()) {
        const std::string both = "lun_0/st1 -> lun/lun_0\nlun_1/sg2 -> lun/lun_1\n";
        EXPECT_TRUE(WaitFor(15s, [&] { return Mapped("1", kListed) == both; })) << Mapped("1", kListed);
    }
    bindreq::Reply r = Rename(d, 0, "vault");
    EXPECT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
    EXPECT_TRUE(WaitFor(10s, [&] { return fs::is_symlink(TpgDir("vault") + kLinks[0]); }));
    EXPECT_FALSE(fs::exists(TpgDir("0")));
    r = d.Send(18, [](MAPPAYLOAD &pl) {
        pl.acl.iTgtid = 1;
        snprintf(pl.acl.acIqn[0], sizeof pl.acl.acIqn[0], "iqn.1993-08.org.debian:01:host1");
    });
    EXPECT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
    if (EmulatedConfigfs()) {
        EXPECT_TRUE(fs::is_directory(TpgDir("1") + "/acls/iqn.1993-08.org.debian:01:host1"));
    }
    EXPECT_EQ(d.Stop(), 0);
    EXPECT_FALSE(fs::exists(TpgDir("vault")));
    EXPECT_FALSE(fs::exists("/sys/kernel/config/target/core/pscsi_0/st0"));
}

// Runs a daemon until its devices are linked and target 1 has an access entry, then kills it with SIGKILL.
void RunAndKill()
{
    Daemon d;
    ASSERT_TRUE(d.Start());
    ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
    ASSERT_TRUE(AllLinkedAndActive(d));
    ASSERT_EQ(Acl(d, 18, 1, kListed).iStatus, MAP_STATUS_OK);
    d.Signal(SIGKILL);
}

TEST(BinderyRestart, AfterAKillTheNextStartTakesConfigfsBack)
{
    RunAndKill();
    ASSERT_TRUE(fs::is_symlink(TpgDir("0") + kLinks[0])); // the dead process's objects are still there
    if (EmulatedConfigfs()) {
        ASSERT_NE(Mapped("1", kListed), ""); // mapped LUNs among them, which the portal group's LUNs cannot go before
    }
    Daemon d;
    ASSERT_TRUE(d.Start());
    ExpectManageable(d);
    // Only the portal groups were switched off: a target's statistics and settings groups have no switch.
    const std::string trace = ReadFile("/var/log/sysrec/bindery.log");
    EXPECT_EQ(trace.find("/enable', (No such file or directory)"), std::string::npos) << trace;
}

TEST(BinderyRestart, AKillDuringTheRestoreIsTakenBackToo)
{
    RunAndKill();
    // The next start is killed once it has restored its first targets, before it has restored them all.
    bool bMidway = false;
    for (int attempt = 0; attempt < 5 && !bMidway; ++attempt) {
        const size_t before = ReadFile(kLog).size();
        Daemon d;
        ASSERT_TRUE(d.Launch());
        ASSERT_TRUE(WaitFor(20s, [&] { return ReadFile(kLog).find("Restored target ID", before) != std::string::npos; }));
        kill(d.Pid(), SIGKILL);
        d.Wait();
        std::string log = ReadFile(kLog).substr(before);
        bMidway = log.find("Restored target ID 15 ") == std::string::npos;
    }
    ASSERT_TRUE(bMidway) << "no kill landed before the sixteenth target was restored";
    Daemon d;
    ASSERT_TRUE(d.Start());
    ExpectManageable(d);
}

// An older run enabled its drives without naming their SCSI host, which left the HBA in the kernel's legacy host
// mode, where the HBA takes no scsi_host_id: the start takes it back to per-device host mode before it makes the
// backstores, and every device names its own host.
TEST(BinderyRestart, AnHbaAnOlderRunLeftInLegacyHostModeIsTakenBackFromIt)
{
    if (!EmulatedConfigfs()) {
        GTEST_SKIP() << "needs the kernel target's emulator (host modes)";
    }
    const std::string hba = "/sys/kernel/config/target/core/pscsi_0", old = hba + "/st0";
    ASSERT_TRUE(fs::create_directories(old));
    for (const auto &[attr, value] : {std::pair{"/udev_path", "/dev/st0"},
                                      {"/control", "scsi_channel_id=0,scsi_target_id=0,scsi_lun_id=0,vexo_id=0"},
                                      {"/enable", "1"}}) {
        std::ofstream(old + attr) << value;
    }
    ASSERT_EQ(ReadFile(hba + "/hba_mode"), "1\n");
    Daemon d;
    ASSERT_TRUE(d.Start());
    ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
    EXPECT_TRUE(AllLinkedAndActive(d));
    EXPECT_EQ(ReadFile(hba + "/hba_mode"), "0\n");
    EXPECT_EQ(ReadFile(hba + "/st0/control").substr(0, 15), "scsi_host_id=0,");
    EXPECT_NE(ReadFile(kLog).find("Took " + hba + " out of legacy host mode"), std::string::npos);
    EXPECT_EQ(d.Stop(), 0);
    EXPECT_EQ(ReadFile(hba + "/hba_mode"), "0\n");
    EXPECT_EQ(HostReferenceFaults(), "");
}

// The boot's first boot-complete request is marked for the rest of the boot: a start before it waits for one, a
// start after it (a crash and the service manager's restart) exports the devices with no request, as no new
// session may come to send one.
TEST(BinderyRestart, AStartAfterTheBootsRequestExportsTheDevicesWithoutOne)
{
    {
        Daemon d;
        ASSERT_TRUE(d.Start());
        EXPECT_FALSE(fs::exists(kBootMarker));
        EXPECT_TRUE(bindreq::LunLinks().empty()) << "devices linked before the boot-complete request";
        ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
        EXPECT_TRUE(fs::exists(kBootMarker));
        ASSERT_TRUE(AllLinkedAndActive(d));
        d.Signal(SIGKILL);
    }
    Daemon d;
    ASSERT_TRUE(d.Start());
    EXPECT_TRUE(AllLinkedAndActive(d));
    EXPECT_EQ(d.Stop(), 0);
    // The next boot empties /run: its first start waits for the request again.
    ASSERT_TRUE(fs::remove(kBootMarker));
    Daemon next;
    ASSERT_TRUE(next.Start());
    EXPECT_TRUE(bindreq::LunLinks().empty());
    EXPECT_EQ(next.Stop(), 0);
}

// The kernel keeps an access entry for an initiator that logged in while anyone could, after its session: a start
// that finds the portal group an earlier run left, and access control on in the saved maps, lets it in by no such
// entry.
TEST(BinderyRestart, AnAccessListInForceAtStartLetsInNoInitiatorAnEarlierRunLetIn)
{
    if (!EmulatedConfigfs()) {
        GTEST_SKIP() << "needs the kernel target's emulator (sessions and their access entries)";
    }
    const std::string early = "iqn.1993-08.org.debian:01:early", listed = "iqn.1993-08.org.debian:01:listed";
    {
        Daemon d;
        ASSERT_TRUE(d.Start());
        ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
        ASSERT_TRUE(AllLinkedAndActive(d));
        ASSERT_EQ(d.Send(18, [&](MAPPAYLOAD &pl) {
                      pl.acl.iTgtid = 1;
                      snprintf(pl.acl.acIqn[0], sizeof pl.acl.acIqn[0], "%s", listed.c_str());
                  }).iStatus,
                  MAP_STATUS_OK);
        ASSERT_EQ(LoggedIn("1", {early}), early + "\n");
        ASSERT_EQ(LoggedIn("1", {}), "");
        d.Signal(SIGKILL);
    }
    // Access control on for target 1, as a run that switched it on would have saved it.
    sqlite3 *p = nullptr;
    ASSERT_EQ(sqlite3_open(kMapDb, &p), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(p, "UPDATE map_auto SET acl=1 WHERE tgtid=1;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(p);
    Daemon d;
    ASSERT_TRUE(d.Start());
    ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
    EXPECT_TRUE(AllLinkedAndActive(d));
    EXPECT_TRUE(ReadFile(TpgDir("1") + "/attrib/generate_node_acls").starts_with("0"));
    EXPECT_EQ(LoggedIn("1", {early, listed}), listed + "\n");
    LoggedIn("1", {});
    EXPECT_EQ(d.Stop(), 0);
}

} // namespace
