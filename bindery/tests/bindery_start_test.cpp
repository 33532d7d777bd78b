// bindery end to end: its start, the restore of the saved maps, the requests answered inline, mode changes for
// the next start, and the stop.
#include "bindery_unit_fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "simunit.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace bindery_test;
using kg::test::ReadFile;

namespace {

constexpr const char *kModeText = "Incorrect mapping mode.\r\nMapping must be set to %s to execute this command.";

std::string ModeText(const char *mode)
{
    char ac[256];
    snprintf(ac, sizeof ac, kModeText, mode);
    return ac;
}

TEST(Bindery, FirstStartBuildsSixteenAutomaticTargetsAndStopTearsThemDown)
{
    Daemon d;
    ASSERT_TRUE(d.Start());
    bindreq::Reply r = d.Send(8);
    ASSERT_EQ(r.iStatus, MAP_STATUS_OK);
    auto tgts = Targets(r);
    ASSERT_EQ(tgts.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(tgts[i].iId, i);
        EXPECT_EQ(tgts[i].dwPortMask, 3u);
        EXPECT_EQ(tgts[i].iActive, 0); // no devices yet
        EXPECT_EQ(tgts[i].acName, Prefix() + std::to_string(i));
        EXPECT_EQ(tgts[i].aDrv[0].iId, -1);
        EXPECT_TRUE(fs::is_directory(TpgDir(std::to_string(i)))) << i;
    }
    EXPECT_EQ(DbCount("SELECT COUNT(*) FROM map_auto WHERE portmask=3;"), 16);
    EXPECT_EQ(DbCount("SELECT COUNT(*) FROM map_cfg WHERE attr IN (1,3,4,5);"), 4);
    EXPECT_NE(ReadFile(kEvents).find("Restore failed. Resetting all maps"), std::string::npos);

    EXPECT_EQ(d.Signal(SIGINT), 0);
    for (int i = 0; i < 16; ++i) {
        EXPECT_FALSE(fs::exists(std::string(kIscsi) + "/" + Prefix() + std::to_string(i))) << i;
    }
    EXPECT_EQ(DbCount("SELECT COUNT(*) FROM map_auto;"), 16); // the maps stay for the next start
}

TEST(Bindery, RestartRestoresTheSavedTargetsWithoutResetting)
{
    {
        Daemon d;
        ASSERT_TRUE(d.Start());
        ASSERT_EQ(d.Stop(), 0);
    }
    std::ofstream(kEvents, std::ios::trunc).close();
    Daemon d;
    ASSERT_TRUE(d.Start());
    EXPECT_EQ(Targets(d.Send(8)).size(), 16u);
    std::string events = ReadFile(kEvents);
    EXPECT_EQ(events.find("Restore failed"), std::string::npos);
    EXPECT_NE(events.find("Restored target ID 15 PHY 15 port mask 0x3 name " + Prefix() + "15"), std::string::npos);
    EXPECT_EQ(d.Stop(), 0);
}

TEST(Bindery, ABadSavedRowResetsTheMapsAndLeavesNothingHalfBuilt)
{
    {
        sqlite3 *p = nullptr;
        ASSERT_EQ(sqlite3_open(kMapDb, &p), SQLITE_OK);
        std::string sql = "CREATE TABLE 'map_auto' ('tgtid' INTEGER,'phy' INTEGER,'acl' INTEGER,'tgtiqn' TEXT,"
                          "'tgtalias' TEXT,'portmask' INTEGER,'chap' INTEGER,'userm' TEXT,'pswdm' TEXT);";
        for (int i = 0; i < 16; ++i) {
            std::string name = i == 5 ? "../../../../../tmp/evil" : "a" + std::to_string(i);
            sql += "INSERT INTO map_auto VALUES (" + std::to_string(i) + "," + std::to_string(i) + ",0,'" + name +
                   "',NULL,1,0,'NULL','NULL');";
        }
        ASSERT_EQ(sqlite3_exec(p, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(p);
    }
    Daemon d;
    ASSERT_TRUE(d.Start());
    EXPECT_FALSE(fs::exists("/tmp/evil"));
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(fs::exists(std::string(kIscsi) + "/" + Prefix() + "a" + std::to_string(i))) << i;
    }
    auto tgts = Targets(d.Send(8));
    ASSERT_EQ(tgts.size(), 16u);
    EXPECT_EQ(tgts[5].acName, Prefix() + "5");
    EXPECT_EQ(tgts[5].dwPortMask, 3u);
    EXPECT_NE(ReadFile(kEvents).find("Restore failed. Resetting all maps"), std::string::npos);
    EXPECT_EQ(DbCount("SELECT COUNT(*) FROM map_auto WHERE tgtiqn LIKE 'a%';"), 0);
    EXPECT_EQ(d.Stop(), 0);
}

// Names saved before new names had to avoid "." and ".." and a leading '-' come back as they were saved.
TEST(Bindery, NamesSavedBeforeStillRestore)
{
    {
        sqlite3 *p = nullptr;
        ASSERT_EQ(sqlite3_open(kMapDb, &p), SQLITE_OK);
        std::string sql = "CREATE TABLE 'map_auto' ('tgtid' INTEGER,'phy' INTEGER,'acl' INTEGER,'tgtiqn' TEXT,"
                          "'tgtalias' TEXT,'portmask' INTEGER,'chap' INTEGER,'userm' TEXT,'pswdm' TEXT);";
        const char *aliases[] = {"'-tapes'", "'..'", "'.'"};
        for (int i = 0; i < 16; ++i) {
            sql += "INSERT INTO map_auto VALUES (" + std::to_string(i) + "," + std::to_string(i) + ",0,'" +
                   std::to_string(i) + "'," + (i < 3 ? aliases[i] : "NULL") + ",1,0,'NULL','NULL');";
        }
        ASSERT_EQ(sqlite3_exec(p, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(p);
    }
    std::ofstream(kEvents, std::ios::trunc).close();
    Daemon d;
    ASSERT_TRUE(d.Start());
    EXPECT_EQ(ReadFile(kEvents).find("Restore failed"), std::string::npos) << ReadFile(kEvents);
    auto tgts = Targets(d.Send(8));
    ASSERT_EQ(tgts.size(), 16u);
    EXPECT_EQ(tgts[0].acName, Prefix() + "-tapes");
    EXPECT_EQ(tgts[1].acName, Prefix() + "..");
    EXPECT_EQ(tgts[2].acName, Prefix() + ".");
    EXPECT_EQ(tgts[3].acName, Prefix() + "3");
    EXPECT_EQ(d.Stop(), 0);
}

TEST(Bindery, RequestsAnsweredInline)
{
    Daemon d;
    ASSERT_TRUE(d.Start());
    bindreq::Reply r = d.Send(30);
    EXPECT_EQ(r.iStatus, MAP_STATUS_OK);
    EXPECT_STREQ(r.Text(), "");
    EXPECT_STREQ(reinterpret_cast<const char *>(r.Payload().abyPayload), "Test Response, GOOD");
    for (DWORD op : {0u, 29u, 31u}) {
        r = d.Send(op);
        EXPECT_EQ(r.iStatus, MAP_STATUS_OK);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.Payload().abyPayload)),
                  "Unknown opcode " + std::to_string(op));
    }
    r = d.Send(3, [](MAPPAYLOAD &pl) {
        int iMode = 2; // no MAPMODE value: written as the raw number a client may send
        memcpy(&pl.mode, &iMode, sizeof iMode);
    });
    EXPECT_EQ(r.iStatus, MAP_STATUS_REFUSED);
    EXPECT_EQ(r.Payload().mode.iRestartNeeded, 0);
    EXPECT_STREQ(r.Text(), "");
    r = Create(d, "tape", 1);
    EXPECT_EQ(r.iStatus, MAP_STATUS_REFUSED);
    EXPECT_EQ(r.Text(), ModeText("manual"));
    r = d.Send(27); // device 0 before the first scan
    EXPECT_EQ(r.iStatus, MAP_STATUS_REFUSED);
    EXPECT_STREQ(r.Text(), "Invalid device");
    EXPECT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
    EXPECT_EQ(d.Send(1).iStatus, MAP_STATUS_OK); // every session sends it; the threads start once
    EXPECT_EQ(d.Stop(), 0);
}

TEST(Bindery, MappingModeChangesWaitForTheNextStart)
{
    {
        Daemon d;
        ASSERT_TRUE(d.Start());
        auto setMode = [&](int m) {
            return d.Send(3, [m](MAPPAYLOAD &pl) { pl.mode.newMode = static_cast<MAPMODE>(m); });
        };
        bindreq::Reply r = setMode(MAP_MANUAL);
        EXPECT_EQ(r.iStatus, MAP_STATUS_OK);
        EXPECT_EQ(r.Payload().mode.iRestartNeeded, 1);
        r = d.Send(5);
        EXPECT_STREQ(r.Payload().cfg.acCurModeStr, "automatic");
        EXPECT_STREQ(r.Payload().cfg.acNextModeStr, "manual");
        EXPECT_EQ(r.Payload().cfg.iRestartNeeded, 1);
        EXPECT_EQ(setMode(MAP_AUTO).Payload().mode.iRestartNeeded, 0); // withdrawn
        r = d.Send(5);
        EXPECT_STREQ(r.Payload().cfg.acNextModeStr, "automatic");
        EXPECT_EQ(r.Payload().cfg.iRestartNeeded, 0);
        EXPECT_EQ(setMode(MAP_MANUAL).Payload().mode.iRestartNeeded, 1);
        EXPECT_EQ(Targets(d.Send(8)).size(), 16u); // the running mode is unchanged
        ASSERT_EQ(d.Stop(), 0);
    }
    Daemon d;
    ASSERT_TRUE(d.Start());
    bindreq::Reply r = d.Send(5);
    EXPECT_STREQ(r.Payload().cfg.acCurModeStr, "manual");
    EXPECT_EQ(r.Payload().cfg.iRestartNeeded, 0);
    EXPECT_TRUE(Targets(d.Send(8)).empty());
    r = d.Send(9, [](MAPPAYLOAD &pl) { snprintf(pl.tgtnch.acName, sizeof pl.tgtnch.acName, "x"); });
    EXPECT_EQ(r.iStatus, MAP_STATUS_REFUSED);
    EXPECT_EQ(r.Text(), ModeText("automatic"));
    EXPECT_EQ(d.Stop(), 0);
}

TEST(Bindery, ReservationModeWithdrawalIsStored)
{
    fs::create_directories("/var/target/pr");
    std::ofstream("/var/target/pr/aptpl_SN1") << "PR_REG_START: 0\n";
    {
        Daemon d;
        ASSERT_TRUE(d.Start());
        auto setRes = [&](int m, int force) {
            return d.Send(4, [=](MAPPAYLOAD &pl) {
                pl.mode.resMode = static_cast<RESMODE>(m);
                pl.mode.iForce = force;
            });
        };
        EXPECT_EQ(setRes(MAP_RES_MANAGED, 0).Payload().mode.iRestartNeeded, 0);
        EXPECT_TRUE(fs::exists("/var/target/pr/aptpl_SN1"));
        EXPECT_EQ(setRes(MAP_RES_PASSTHROUGH, 0).Payload().mode.iRestartNeeded, 1);
        EXPECT_FALSE(fs::exists("/var/target/pr/aptpl_SN1")); // a change drops the saved reservations
        EXPECT_EQ(setRes(MAP_RES_MANAGED, 0).Payload().mode.iRestartNeeded, 0);
        std::ofstream("/var/target/pr/aptpl_SN2") << "PR_REG_START: 0\n";
        EXPECT_EQ(setRes(MAP_RES_MANAGED, 1).Payload().mode.iRestartNeeded, 0);
        EXPECT_FALSE(fs::exists("/var/target/pr/aptpl_SN2")); // forced
        ASSERT_EQ(d.Stop(), 0);
    }
    Daemon d;
    ASSERT_TRUE(d.Start());
    EXPECT_STREQ(d.Send(5).Payload().cfg.acCurResMode, "managed");
    EXPECT_EQ(d.Stop(), 0);
}

// A serial number so long that the kernel target refuses a target name of the name prefix (200 characters) and a
// suffix of 24 characters or more (names of 224 characters and more), while it takes the default names. Reports
// carry the first 96 characters of a name.
void LengthenSerialNumber()
{
    std::string sn;
    std::ifstream("/etc/sn") >> sn;
    const std::string more(200 - Prefix().size(), 'x');
    std::ofstream("/etc/sn", std::ios::trunc) << sn << more;
    ASSERT_EQ(Prefix().size(), 200u);
}

std::string Reported(const std::string &name) { return name.substr(0, MAP_NAME_SIZE - 1); }

// Automatic mode: a saved target the kernel target refuses fails the restore, which resets the maps and builds the
// sixteen targets again under their default names, so that the devices are exported.
TEST(Bindery, ARestoreTheKernelTargetRefusesRebuildsTheAutomaticTargets)
{
    {
        Daemon d;
        ASSERT_TRUE(d.Start());
        ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
        ASSERT_TRUE(WaitFor(15s, [&] { return Targets(d.Send(8))[0].iActive == 1; }));
        bindreq::Reply r = Rename(d, 0, "a-name-of-thirty-one-characters");
        ASSERT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
        ASSERT_EQ(d.Stop(), 0);
    }
    LengthenSerialNumber();
    std::ofstream(kEvents, std::ios::trunc).close();
    Daemon d;
    ASSERT_TRUE(d.Start());
    const std::string events = ReadFile(kEvents);
    EXPECT_NE(events.find("Restore failed. Resetting all maps"), std::string::npos) << events;
    auto tgts = Targets(d.Send(8));
    ASSERT_EQ(tgts.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(tgts[i].acName, Reported(Prefix() + std::to_string(i))) << i;
        EXPECT_EQ(tgts[i].dwPortMask, 3u) << i;
        EXPECT_TRUE(fs::is_directory(TpgDir(std::to_string(i)))) << i;
    }
    EXPECT_EQ(DbCount("SELECT COUNT(*) FROM map_auto WHERE tgtalias IS NULL;"), 16);
    ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
    EXPECT_TRUE(WaitFor(15s, [] { return fs::is_symlink(TpgDir("0") + "/lun/lun_0/st0"); }));
    EXPECT_EQ(d.Stop(), 0);
}

// Manual mode: the administrator's targets and assignments are kept when the kernel target refuses them (a reset
// would lose them and build nothing in their place); the unit runs without targets, and a start that the kernel
// target accepts restores them.
TEST(Bindery, ARestoreTheKernelTargetRefusesKeepsTheManualMaps)
{
    SaveMode("manual");
    std::string sn;
    std::ifstream("/etc/sn") >> sn;
    {
        Daemon d;
        ASSERT_TRUE(d.Start());
        ASSERT_EQ(Create(d, "a-name-of-thirty-one-characters", 1).iStatus, MAP_STATUS_OK);
        ASSERT_EQ(d.Stop(), 0);
    }
    LengthenSerialNumber();
    std::ofstream(kEvents, std::ios::trunc).close();
    {
        Daemon d;
        ASSERT_TRUE(d.Start());
        EXPECT_NE(ReadFile(kEvents).find("Restore failed. Saved maps kept"), std::string::npos) << ReadFile(kEvents);
        EXPECT_TRUE(Targets(d.Send(8)).empty());
        EXPECT_EQ(DbCount("SELECT COUNT(*) FROM map_man WHERE tgtiqn='a-name-of-thirty-one-characters';"), 1);
        ASSERT_EQ(d.Stop(), 0);
    }
    std::ofstream("/etc/sn", std::ios::trunc) << sn;
    Daemon d;
    ASSERT_TRUE(d.Start());
    auto tgts = Targets(d.Send(8));
    ASSERT_EQ(tgts.size(), 1u);
    EXPECT_EQ(tgts[0].acName, Prefix() + "a-name-of-thirty-one-characters");
    EXPECT_EQ(d.Stop(), 0);
}

class BinderyStops : public ::testing::TestWithParam<int> {};

// 0: opcode 2; otherwise SIGINT. Each leaves no target behind, and the signal needs no request to be noticed.
TEST_P(BinderyStops, CleanlyAndCompletely)
{
    SaveMode("manual");
    Daemon d;
    ASSERT_TRUE(d.Start());
    ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK); // every thread runs when the stop comes
    ASSERT_EQ(Create(d, "one", 3).iStatus, MAP_STATUS_OK);
    ASSERT_TRUE(fs::is_directory(TpgDir("one")));
    int status = GetParam() == 0 ? d.Stop() : d.Signal(GetParam());
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(fs::exists(std::string(kIscsi) + "/" + Prefix() + "one"));
    std::string log = ReadFile(kLog);
    EXPECT_NE(log.find("Stopping the Bindery"), std::string::npos);
    EXPECT_NE(log.find("Shutdown complete"), std::string::npos);
    EXPECT_EQ(DbCount("SELECT COUNT(*) FROM map_man WHERE tgtiqn='one';"), 1);
}

INSTANTIATE_TEST_SUITE_P(Bindery, BinderyStops, ::testing::Values(0, SIGINT),
                         [](const auto &info) { return info.param == 0 ? std::string("Opcode2") : "Sigint"; });

// SIGTERM has no handler: it ends the daemon at once, with no tear-down, and the kernel target keeps what it made
// until the next start clears it and restores the saved maps.
TEST(Bindery, SigtermEndsItAtOnceAndTheNextStartTakesTheKernelTargetBack)
{
    SaveMode("manual");
    {
        Daemon d;
        ASSERT_TRUE(d.Start());
        ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
        ASSERT_EQ(Create(d, "one", 3).iStatus, MAP_STATUS_OK);
        ASSERT_TRUE(fs::is_directory(TpgDir("one")));
        EXPECT_EQ(d.Signal(SIGTERM), 128 + SIGTERM);
    }
    EXPECT_TRUE(fs::is_directory(TpgDir("one")));
    const std::string log = ReadFile(kLog);
    EXPECT_EQ(log.find("Stopping the Bindery"), std::string::npos);
    EXPECT_EQ(log.find("Shutdown complete"), std::string::npos);
    Daemon d;
    ASSERT_TRUE(d.Start());
    auto tgts = Targets(d.Send(8));
    ASSERT_EQ(tgts.size(), 1u);
    EXPECT_EQ(tgts[0].acName, Prefix() + "one");
    EXPECT_EQ(tgts[0].dwPortMask, 3u);
    EXPECT_TRUE(fs::is_directory(TpgDir("one")));
    EXPECT_EQ(d.Stop(), 0);
}

} // namespace
