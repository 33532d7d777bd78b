// bindery end to end: an access entry carries its target's LUNs as the kernel wants them (acls/<iqn>/lun_<n>, a
// link to the portal group's lun/lun_<n>), through every change of a LUN or of an entry.
#include "bindery_unit_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "simunit.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace bindery_test;
using kg::test::ReadFile;

namespace {

const std::string kHost2 = "iqn.1993-08.org.debian:01:host2";
// Automatic mode: target 1 exports the drive st1 at LUN 0 and the changer sg2 at LUN 1.
const std::string kBoth = "lun_0/st1 -> lun/lun_0\nlun_1/sg2 -> lun/lun_1\n";

bool Linked(const std::string &part)
{
    return fs::is_symlink(TpgDir(part) + "/lun/lun_0/st1") && fs::is_symlink(TpgDir(part) + "/lun/lun_1/sg2");
}

TEST(BinderyAclLuns, AnEntryCarriesTheTargetsLunsThroughEveryChange)
{
    if (!EmulatedConfigfs()) {
        GTEST_SKIP() << "needs the kernel target's emulator (mapped LUNs)";
    }
    {
        Daemon d;
        ASSERT_TRUE(d.Start());
        ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
        ASSERT_TRUE(WaitFor(20s, [&] { return Linked("1"); }));

        ASSERT_EQ(Acl(d, 18, 1, kHost1).iStatus, MAP_STATUS_OK);
        EXPECT_EQ(Mapped("1", kHost1), kBoth) << "an entry made while the LUNs exist";
        bindreq::Reply r = Acl(d, 20, 1, "", 1);
        ASSERT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
        EXPECT_EQ(Mapped("1", kHost1), kBoth) << "the portal group made anew with access control";
        EXPECT_EQ(LoggedIn("1", {kHost1, kHost2}), kHost1 + "\n");
        LoggedIn("1", {});

        // A drive unplugged takes its LUN from the entry; plugged in again, it is mapped again.
        ASSERT_EQ(Plug("unplug", "tape1"), 0);
        EXPECT_TRUE(WaitFor(20s, [&] { return !fs::exists(TpgDir("1") + "/lun/lun_0"); }));
        EXPECT_EQ(Mapped("1", kHost1), "lun_1/sg2 -> lun/lun_1\n");
        ASSERT_EQ(Plug("plug", "tape1"), 0);
        EXPECT_TRUE(WaitFor(20s, [&] { return Mapped("1", kHost1) == kBoth; })) << Mapped("1", kHost1);

        ASSERT_EQ(Acl(d, 18, 1, kHost2).iStatus, MAP_STATUS_OK);
        EXPECT_EQ(Mapped("1", kHost2), kBoth) << "a second entry";

        // Renamed, the target takes its entries and their LUNs along.
        r = Rename(d, 1, "vault");
        ASSERT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
        EXPECT_TRUE(WaitFor(20s, [&] { return Mapped("vault", kHost1) == kBoth && Mapped("vault", kHost2) == kBoth; }))
            << Mapped("vault", kHost1) << Mapped("vault", kHost2);
        EXPECT_FALSE(fs::exists(TpgDir("1")));

        // An entry removed goes whole, its mapped LUNs first.
        r = Acl(d, 19, 1, kHost2);
        ASSERT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
        EXPECT_FALSE(fs::exists(TpgDir("vault") + "/acls/" + kHost2));
        EXPECT_EQ(Mapped("vault", kHost1), kBoth);
        EXPECT_EQ(d.Stop(), 0);
        EXPECT_FALSE(fs::exists(TpgDir("vault")));
    }
    // The restore at the next start makes the entry, and the first device pass maps its LUNs.
    Daemon d;
    ASSERT_TRUE(d.Start());
    ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
    EXPECT_TRUE(WaitFor(20s, [&] { return Mapped("vault", kHost1) == kBoth; })) << Mapped("vault", kHost1);
    EXPECT_FALSE(fs::exists(TpgDir("vault") + "/acls/" + kHost2));
    EXPECT_EQ(DbCount("SELECT COUNT(*) FROM map_acl WHERE tgtid=1;"), 1);
    EXPECT_EQ(d.Stop(), 0);
}

TEST(BinderyAclLuns, ManualMapsReachTheEntriesAndADeletedTargetLeavesNothing)
{
    if (!EmulatedConfigfs()) {
        GTEST_SKIP() << "needs the kernel target's emulator (mapped LUNs)";
    }
    SaveMode("manual");
    Daemon d;
    StartWithLib(d, true);
    ASSERT_EQ(Acl(d, 18, 0, kHost1).iStatus, MAP_STATUS_OK);
    EXPECT_TRUE(fs::is_directory(TpgDir("lib") + "/acls/" + kHost1));
    EXPECT_EQ(Mapped("lib", kHost1), "") << "no LUN yet";

    // The drive st0 is device 0 (found first, on PHY 0).
    bindreq::Reply r = Assign(d, 0, 0, 3);
    ASSERT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
    EXPECT_EQ(Mapped("lib", kHost1), "lun_3/st0 -> lun/lun_3\n");
    r = d.Send(13, [](MAPPAYLOAD &pl) { pl.mtgtdrv.iDrvId = 0; });
    ASSERT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
    EXPECT_EQ(Mapped("lib", kHost1), "");
    EXPECT_FALSE(fs::exists(TpgDir("lib") + "/lun/lun_3"));
    EXPECT_TRUE(fs::is_directory(TpgDir("lib") + "/acls/" + kHost1));
    ASSERT_EQ(Assign(d, 0, 0, 16).iStatus, MAP_STATUS_OK);
    EXPECT_EQ(Mapped("lib", kHost1), "lun_16/st0 -> lun/lun_16\n");

    r = d.Send(11, [](MAPPAYLOAD &pl) { pl.mtgt.iTgtId = 0; });
    ASSERT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
    EXPECT_FALSE(fs::exists(std::string(kIscsi) + "/" + Prefix() + "lib"));
    EXPECT_EQ(ReadFile(kLog).find("Failed to remove"), std::string::npos) << ReadFile(kLog);
    EXPECT_EQ(d.Stop(), 0);
}

} // namespace
