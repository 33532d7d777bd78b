// bindery end to end in a simulated unit: each case starts the daemon with a notify socket the test plays, sends
// requests through the real bindlink channel and looks at configfs, the databases and the logs.
#include "bindery_harness.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "progutil.h"
#include "simunit.h"

using kg::test::ReadFile;
using kg::test::WriteFile;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Root of the iSCSI fabric in configfs; every target folder the tests look for is this path, "/",
// Prefix() and the target's name part.
constexpr const char *kIscsi = "/sys/kernel/config/target/iscsi";
constexpr const char *kMapDb = "/home/admin/apps/vexomap.sqlite";
constexpr const char *kLog = "/var/log/sysrec/bindery.log";
// Event journal the daemon appends to. Cases search it for text, so a case that must not see a
// previous start's lines truncates it first.
constexpr const char *kEvents = "/var/log/journalkit/events.log";
// printf format whose %s is filled by ModeText with the mode a request needs. The daemon's refusal
// text must match it byte for byte, including the "\r\n".
constexpr const char *kModeText = "Incorrect mapping mode.\r\nMapping must be set to %s to execute this command.";

using bindreq::Daemon;
using bindreq::WaitFor;

// Lowercases byte by byte. The cast to unsigned char keeps bytes above 0x7f from reaching tolower
// as negative values, which would be undefined.
std::string Lower(std::string s)
{
    for (char &c : s) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// The target name prefix the unit's identity gives.
std::string Prefix()
{
    // Each stream reads only the first whitespace-delimited token. If a file is missing the string
    // stays empty and the prefix shrinks to that of the other file.
    std::string p, sn;
    std::ifstream("/etc/iqnprefix") >> p;
    std::ifstream("/etc/sn") >> sn;
    // Both parts are lowercased and joined with a trailing dot, so a target's name part follows
    // directly: part "3" gives "<iqnprefix><sn>.3".
    return Lower(p) + Lower(sn) + ".";
}

// Only portal group 1 is ever used. For part "lib" this yields ".../iscsi/<prefix>lib/tpgt_1".
std::string TpgDir(const std::string &part) { return std::string(kIscsi) + "/" + Prefix() + part + "/tpgt_1"; }

bool EmulatedConfigfs()
{
    // A /proc/mounts line reads "source mountpoint fstype ...". The match therefore needs the
    // mount point followed by a filesystem type starting with "fuse", which is how the emulator is
    // told apart from the kernel's own configfs.
    return ReadFile("/proc/mounts").find(" /sys/kernel/config/target fuse") != std::string::npos;
}

// Opens read-only so a probe can never create the database or write to it while the daemon holds
// it.
int DbCount(const std::string &sql)
{
    sqlite3 *p = nullptr;
    // Stays -1 when open fails, prepare fails or the query yields no row. A NULL first column
    // reads as 0 through sqlite3_column_int.
    int n = -1;
    if (sqlite3_open_v2(kMapDb, &p, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(p, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
            n = sqlite3_column_int(s, 0);
        }
        // Finalizing a null statement is a no-op, so this runs whether or not prepare succeeded.
        sqlite3_finalize(s);
    }
    // Called even when open failed, because sqlite3_open_v2 can hand back a handle that still has
    // to be closed. Closing a null handle does nothing.
    sqlite3_close(p);
    return n;
}

// Writes the mapping mode a start will read, as an earlier run would have left it.
void SaveMode(const char *mode)
{
    sqlite3 *p = nullptr;
    // The ASSERT macros return from this void helper on failure. The calling test keeps running,
    // so later checks there show the real symptom.
    ASSERT_EQ(sqlite3_open(kMapDb, &p), SQLITE_OK);
    // Creates map_cfg when the database is fresh, so a mode can be saved before the daemon has
    // ever run. Deleting the attr=1 rows first leaves exactly one mode row for the next start to
    // read.
    std::string sql = std::string("CREATE TABLE IF NOT EXISTS 'map_cfg' ('attr' INTEGER,'s1' TEXT,'s2' TEXT,"
                                  "'s3' TEXT,'s4' TEXT,'i1' INTEGER,'i2' INTEGER,'i3' INTEGER,'i4' INTEGER);"
                                  "DELETE FROM map_cfg WHERE attr=1; INSERT INTO map_cfg (attr,s1) VALUES (1,'") +
                      mode + "');";
    ASSERT_EQ(sqlite3_exec(p, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(p);
}

// Copies of the report's entries (the reply they come from may be a temporary).
std::vector<MAPTGTS> Targets(const bindreq::Reply &r)
{
    std::vector<MAPTGTS> out;
    // The report ends at the first entry whose iId is -1, or after MAP_REPORT_ENTRIES entries when
    // every slot is used.
    for (int i = 0; i < MAP_REPORT_ENTRIES && r.Payload().aTgts[i].iId != -1; ++i) {
        out.push_back(r.Payload().aTgts[i]);
    }
    return out;
}

bindreq::Reply Create(Daemon &d, const std::string &name, int mask)
{
    // Opcode 10 creates a manual target. snprintf truncates a name longer than acName and always
    // terminates it, so oversize names reach the daemon cut short rather than overflowing.
    return d.Send(10, [&](MAPPAYLOAD &pl) {
        pl.mtgt.iPortMask = mask;
        snprintf(pl.mtgt.acName, sizeof pl.mtgt.acName, "%s", name.c_str());
    });
}

std::string ModeText(const char *mode)
{
    // 256 bytes holds the format with either mode word. A longer mode would be truncated by
    // snprintf and would no longer compare equal.
    char ac[256];
    snprintf(ac, sizeof ac, kModeText, mode);
    return ac;
}

TEST(Bindery, FirstStartBuildsSixteenAutomaticTargetsAndStopTearsThemDown)
{
    Daemon d;
    // Each case begins with no saved maps unless it writes some, so this start has nothing to
    // restore.
    ASSERT_TRUE(d.Start());
    bindreq::Reply r = d.Send(8);
    ASSERT_EQ(r.iStatus, MAP_STATUS_OK);
    auto tgts = Targets(r);
    // Automatic mode builds one target per PHY: ids 0 to 15, each on both data ports (mask 3),
    // named prefix plus the id.
    ASSERT_EQ(tgts.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(tgts[i].iId, i);
        EXPECT_EQ(tgts[i].dwPortMask, 3u);
        EXPECT_EQ(tgts[i].iActive, 0); // no devices yet
        EXPECT_EQ(tgts[i].acName, Prefix() + std::to_string(i));
        // An aDrv list ends at the first iId of -1, so a -1 in slot 0 means no device is linked to
        // the target.
        EXPECT_EQ(tgts[i].aDrv[0].iId, -1);
        EXPECT_TRUE(fs::is_directory(TpgDir(std::to_string(i)))) << i;
    }
    EXPECT_EQ(DbCount("SELECT COUNT(*) FROM map_auto WHERE portmask=3;"), 16);
    // A first start saves four configuration attributes: 1 is the mapping mode, and 3, 4 and 5 are
    // the others it writes.
    EXPECT_EQ(DbCount("SELECT COUNT(*) FROM map_cfg WHERE attr IN (1,3,4,5);"), 4);
    // With no saved maps the restore is reported as failed, and the reset is what builds the
    // sixteen targets.
    EXPECT_NE(ReadFile(kEvents).find("Restore failed. Resetting all maps"), std::string::npos);

    // SIGTERM must end the daemon with status 0 after it has removed every target folder it made.
    EXPECT_EQ(d.Signal(SIGTERM), 0);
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
    // Truncating the journal between the two runs means the search below sees only the second
    // start's lines.
    std::ofstream(kEvents, std::ios::trunc).close();
    Daemon d;
    ASSERT_TRUE(d.Start());
    EXPECT_EQ(Targets(d.Send(8)).size(), 16u);
    std::string events = ReadFile(kEvents);
    EXPECT_EQ(events.find("Restore failed"), std::string::npos);
    // The restore logs each target. Target 15 is the last, and its line shows the saved mask and
    // name came back as saved.
    EXPECT_NE(events.find("Restored target ID 15 PHY 15 port mask 0x3 name " + Prefix() + "15"), std::string::npos);
    EXPECT_EQ(d.Stop(), 0);
}

TEST(Bindery, ABadSavedRowResetsTheMapsAndLeavesNothingHalfBuilt)
{
    {
        sqlite3 *p = nullptr;
        ASSERT_EQ(sqlite3_open(kMapDb, &p), SQLITE_OK);
        // Writes sixteen automatic rows by hand. Every row has port mask 1 and a name "a<i>",
        // except row 5, whose name would lead outside the configfs tree.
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
    // The rejected name must not be turned into a folder anywhere on the filesystem.
    EXPECT_FALSE(fs::exists("/tmp/evil"));
    // Rows 0 to 4 come before the rejected one. None of them may be left in configfs, so the
    // restore either builds every saved target or none.
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(fs::exists(std::string(kIscsi) + "/" + Prefix() + "a" + std::to_string(i))) << i;
    }
    auto tgts = Targets(d.Send(8));
    ASSERT_EQ(tgts.size(), 16u);
    // After the reset, target 5 has the default name and mask 3 in place of the saved mask 1.
    EXPECT_EQ(tgts[5].acName, Prefix() + "5");
    EXPECT_EQ(tgts[5].dwPortMask, 3u);
    EXPECT_NE(ReadFile(kEvents).find("Restore failed. Resetting all maps"), std::string::npos);
    // The reset also replaces the stored rows, so no "a" names survive for the next start.
    EXPECT_EQ(DbCount("SELECT COUNT(*) FROM map_auto WHERE tgtiqn LIKE 'a%';"), 0);
    EXPECT_EQ(d.Stop(), 0);
}

TEST(Bindery, RequestsAnsweredInline)
{
    Daemon d;
    ASSERT_TRUE(d.Start());
    // Opcode 30 is answered with a fixed text in the payload and an empty reply text.
    bindreq::Reply r = d.Send(30);
    EXPECT_EQ(r.iStatus, MAP_STATUS_OK);
    EXPECT_STREQ(r.Text(), "");
    EXPECT_STREQ(reinterpret_cast<const char *>(r.Payload().abyPayload), "Test Response, GOOD");
    // Opcodes 0, 29 and 31 have no handler. They still get MAP_STATUS_OK, with the refusal carried
    // in the payload text rather than in the status.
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
    // An out-of-range mode is refused without promising a restart and without any reply text.
    EXPECT_EQ(r.iStatus, MAP_STATUS_REFUSED);
    EXPECT_EQ(r.Payload().mode.iRestartNeeded, 0);
    EXPECT_STREQ(r.Text(), "");
    r = Create(d, "tape", 1);
    EXPECT_EQ(r.iStatus, MAP_STATUS_REFUSED);
    // A start with no saved mode runs in automatic mode, where creating a manual target is refused
    // with the text naming the mode it needs.
    EXPECT_EQ(r.Text(), ModeText("manual"));
    r = d.Send(27);
    EXPECT_EQ(r.iStatus, MAP_STATUS_REFUSED);
    EXPECT_STREQ(r.Text(), "Tape status, log pages and tape commands are not available in this version.");
    EXPECT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
    EXPECT_EQ(d.Send(1).iStatus, MAP_STATUS_OK); // every session sends it; the threads start once
    EXPECT_EQ(d.Stop(), 0);
}

TEST(Bindery, MappingModeChangesWaitForTheNextStart)
{
    {
        Daemon d;
        ASSERT_TRUE(d.Start());
        // The int is cast to MAPMODE so the lambda can also be given MAP_ constants directly.
        auto setMode = [&](int m) {
            return d.Send(3, [m](MAPPAYLOAD &pl) { pl.mode.newMode = static_cast<MAPMODE>(m); });
        };
        bindreq::Reply r = setMode(MAP_MANUAL);
        EXPECT_EQ(r.iStatus, MAP_STATUS_OK);
        // A mode change is only stored; the reply says it takes effect after a restart.
        EXPECT_EQ(r.Payload().mode.iRestartNeeded, 1);
        r = d.Send(5);
        // Opcode 5 reports the running and the pending mode side by side.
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
    // Manual mode starts with no targets, because the sixteen automatic ones are not carried over.
    EXPECT_TRUE(Targets(d.Send(8)).empty());
    r = d.Send(9, [](MAPPAYLOAD &pl) { snprintf(pl.tgtnch.acName, sizeof pl.tgtnch.acName, "x"); });
    EXPECT_EQ(r.iStatus, MAP_STATUS_REFUSED);
    // Renaming (opcode 9) is an automatic-mode request, so manual mode refuses it with the
    // mirror-image text.
    EXPECT_EQ(r.Text(), ModeText("automatic"));
    EXPECT_EQ(d.Stop(), 0);
}

TEST(Bindery, ReservationModeWithdrawalIsStored)
{
    fs::create_directories("/var/target/pr");
    // A saved reservation file. Whether it survives shows whether a reservation-mode request
    // dropped the saved reservations.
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
        // Asking for the mode already in force needs no restart and leaves the saved file in
        // place.
        EXPECT_EQ(setRes(MAP_RES_MANAGED, 0).Payload().mode.iRestartNeeded, 0);
        EXPECT_TRUE(fs::exists("/var/target/pr/aptpl_SN1"));
        EXPECT_EQ(setRes(MAP_RES_PASSTHROUGH, 0).Payload().mode.iRestartNeeded, 1);
        EXPECT_FALSE(fs::exists("/var/target/pr/aptpl_SN1")); // a change drops the saved reservations
        // Going back to the running mode withdraws the pending change, so the restart flag falls
        // back to 0.
        EXPECT_EQ(setRes(MAP_RES_MANAGED, 0).Payload().mode.iRestartNeeded, 0);
        std::ofstream("/var/target/pr/aptpl_SN2") << "PR_REG_START: 0\n";
        // With iForce set, the saved reservations are dropped even though the mode does not
        // change.
        EXPECT_EQ(setRes(MAP_RES_MANAGED, 1).Payload().mode.iRestartNeeded, 0);
        EXPECT_FALSE(fs::exists("/var/target/pr/aptpl_SN2")); // forced
        ASSERT_EQ(d.Stop(), 0);
    }
    Daemon d;
    ASSERT_TRUE(d.Start());
    // The last stored request, managed, is what the next start reports as current.
    EXPECT_STREQ(d.Send(5).Payload().cfg.acCurResMode, "managed");
    EXPECT_EQ(d.Stop(), 0);
}

TEST(Bindery, ManualTargetsAreCheckedCreatedAndKeptOverARestart)
{
    SaveMode("manual");
    {
        Daemon d;
        ASSERT_TRUE(d.Start());
        ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK); // the device-watch pass settles new targets at once
        // The name is stored and used in lowercase: "Tape-A" becomes folder and row "tape-a", and
        // it takes the first free id, 0.
        bindreq::Reply r = Create(d, "Tape-A", 1);
        ASSERT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
        EXPECT_TRUE(fs::is_directory(TpgDir("tape-a")));
        EXPECT_EQ(DbCount("SELECT COUNT(*) FROM map_man WHERE tgtiqn='tape-a' AND portmask=1 AND tgtid=0;"), 1);

        const struct {
            const char *name, *text;
        } refused[] = {
            {"../evil", "Invalid. Must contain only a-z 0-9 .-: characters"},
            {"a/b", "Invalid. Must contain only a-z 0-9 .-: characters"},
            {"x'y", "Invalid. Must contain only a-z 0-9 .-: characters"},
            {"", "Invalid length. Must be 1 to 32 characters in length"},
            {"TAPE-A", "Invalid. Conflicts with an existing target."},
        };
        for (const auto &c : refused) {
            r = Create(d, c.name, 1);
            EXPECT_EQ(r.iStatus, MAP_STATUS_REFUSED) << c.name;
            EXPECT_STREQ(r.Text(), c.text) << c.name;
        }
        EXPECT_FALSE(fs::exists(std::string(kIscsi) + "/" + Prefix() + "..")); // nothing outside the tree
        for (const char *name : {"b", "c", "d"}) {
            EXPECT_EQ(Create(d, name, 3).iStatus, MAP_STATUS_OK) << name;
        }
        // Manual mode allows four targets here: "tape-a", "b", "c" and "d". The fifth is refused
        // with the name echoed back.
        r = Create(d, "e", 3);
        EXPECT_EQ(r.iStatus, MAP_STATUS_REFUSED);
        EXPECT_STREQ(r.Text(), "Cannot create target e. Maximum number of targets reached.");
        auto tgts = Targets(d.Send(8));
        ASSERT_EQ(tgts.size(), 4u);
        EXPECT_EQ(tgts[0].acName, Prefix() + "tape-a");
        EXPECT_EQ(tgts[0].iActive, 1); // not yet enabled, still listed as usable
        ASSERT_EQ(d.Stop(), 0);
        // Stopping removes the folders but keeps the map_man rows, which the second start
        // restores.
        EXPECT_FALSE(fs::exists(TpgDir("tape-a")));
    }
    Daemon d;
    ASSERT_TRUE(d.Start());
    auto tgts = Targets(d.Send(8));
    ASSERT_EQ(tgts.size(), 4u);
    EXPECT_EQ(tgts[0].acName, Prefix() + "tape-a");
    // The restored target keeps its saved port mask 1; "d" proves the later ids come back too.
    EXPECT_EQ(tgts[0].dwPortMask, 1u);
    EXPECT_EQ(tgts[3].acName, Prefix() + "d");
    EXPECT_TRUE(fs::is_directory(TpgDir("d")));
    EXPECT_EQ(d.Stop(), 0);
}

TEST(Bindery, PortalsFollowThePortMaskAndDeleteRemovesEverything)
{
    if (!EmulatedConfigfs()) {
        GTEST_SKIP() << "needs the kernel target's emulator (enable and np rules)";
    }
    SaveMode("manual");
    Daemon d;
    ASSERT_TRUE(d.Start());
    ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
    ASSERT_EQ(Create(d, "lib", 1).iStatus, MAP_STATUS_OK);
    std::string tpg = TpgDir("lib");
    // Enabling the group comes before its portals. The portals are added by a later pass, hence
    // the longer wait.
    EXPECT_TRUE(WaitFor(5s, [&] { return ReadFile(tpg + "/enable").starts_with("1"); }));
    EXPECT_TRUE(WaitFor(8s, [&] { return fs::is_directory(tpg + "/np/10.0.0.1:3260"); }));
    // Port 0's IPv6 portal is added right after its IPv4 one, so a shorter wait is enough here.
    EXPECT_TRUE(WaitFor(2s, [&] { return fs::is_directory(tpg + "/np/[fd00::2]:3260"); }));
    // Port 1's address gets no portal while the mask has only bit 0 set.
    EXPECT_FALSE(fs::exists(tpg + "/np/172.16.0.1:3260"));

    // Opcode 6 sets target 0's mask to 2 (port 1 only). The portal moves to port 1's address and
    // the port 0 portal goes.
    bindreq::Reply r = d.Send(6, [](MAPPAYLOAD &pl) {
        pl.tgtport.iId = 0;
        pl.tgtport.iPortMask = 2;
    });
    ASSERT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
    EXPECT_TRUE(WaitFor(8s, [&] { return fs::is_directory(tpg + "/np/172.16.0.1:3260"); }));
    EXPECT_FALSE(fs::exists(tpg + "/np/10.0.0.1:3260"));
    EXPECT_EQ(DbCount("SELECT portmask FROM map_man WHERE tgtid=0;"), 2);

    r = d.Send(11, [](MAPPAYLOAD &pl) { pl.mtgt.iTgtId = 0; });
    ASSERT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
    EXPECT_FALSE(fs::exists(std::string(kIscsi) + "/" + Prefix() + "lib"));
    EXPECT_EQ(DbCount("SELECT COUNT(*) FROM map_man;"), 0);
    // A second delete of the same id is refused, because the id is free after the first.
    r = d.Send(11, [](MAPPAYLOAD &pl) { pl.mtgt.iTgtId = 0; });
    EXPECT_EQ(r.iStatus, MAP_STATUS_REFUSED);
    EXPECT_STREQ(r.Text(), "Target is not in use");
    EXPECT_EQ(d.Stop(), 0);
}

TEST(Bindery, PortalsMoveWithTheDataPortAddress)
{
    SaveMode("manual");
    Daemon d;
    ASSERT_TRUE(d.Start());
    ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
    ASSERT_EQ(Create(d, "lib", 3).iStatus, MAP_STATUS_OK);
    std::string np = TpgDir("lib") + "/np/";
    ASSERT_TRUE(WaitFor(8s, [&] { return fs::is_directory(np + "10.0.0.1:3260"); }));
    // With mask 3 both data ports carry portals, and they appear in the same pass.
    EXPECT_TRUE(WaitFor(2s, [&] { return fs::is_directory(np + "172.16.0.1:3260"); })); // same pass, port 1
    EXPECT_FALSE(fs::exists(np + "192.168.0.1:3260")); // the management port never carries a portal

    ASSERT_EQ(system("ip addr del 10.0.0.1/8 dev eth1 && ip addr add 10.0.0.7/8 dev eth1"), 0);
    EXPECT_TRUE(WaitFor(8s, [&] { return fs::is_directory(np + "10.0.0.7:3260"); }));
    EXPECT_FALSE(fs::exists(np + "10.0.0.1:3260"));
    // Adds a link-local and a unique-local address on eth2. Only the unique-local one becomes a
    // portal; the previous fd00::3 portal is dropped and fe80 never gets one.
    ASSERT_EQ(system("ip -6 addr add fe80::77/64 dev eth2 && ip -6 addr add fd00::77/64 dev eth2"), 0);
    EXPECT_TRUE(WaitFor(8s, [&] { return fs::is_directory(np + "[fd00::77]:3260"); }));
    EXPECT_FALSE(fs::exists(np + "[fd00::3]:3260"));
    EXPECT_FALSE(fs::exists(np + "[fe80::77]:3260"));
    EXPECT_EQ(d.Stop(), 0);
    // The IPv6 watcher logs this line when it exits, which shows Stop waited for that thread.
    EXPECT_NE(ReadFile(kLog).find("IPv6 Address thread stopping"), std::string::npos);
}

// Only the first IQN slot is filled. iAclEna matters only to the enable request (opcode 20), and
// the default 0 serves every other opcode.
bindreq::Reply Acl(Daemon &d, DWORD op, int tgtid, const std::string &iqn, int ena = 0)
{
    return d.Send(op, [&](MAPPAYLOAD &pl) {
        pl.acl.iTgtid = tgtid;
        snprintf(pl.acl.acIqn[0], sizeof pl.acl.acIqn[0], "%s", iqn.c_str());
        pl.acl.iAclEna = ena;
    });
}

// Opcode 25 sets the CHAP mode of a target, or of discovery when tgtid is -1.
bindreq::Reply ChapMode(Daemon &d, int tgtid, CHAPMODE mode)
{
    return d.Send(25, [&](MAPPAYLOAD &pl) {
        pl.chapset.iTgtid = tgtid;
        pl.chapset.mode = mode;
    });
}

// Opcode 23 stores an initiator's CHAP user and secret on the target's access entry for that IQN.
// Truncation by snprintf keeps each field terminated.
bindreq::Reply ChapIn(Daemon &d, int tgtid, const std::string &iqn, const std::string &user, const std::string &pass)
{
    return d.Send(23, [&](MAPPAYLOAD &pl) {
        pl.cfgin.iTgtid = tgtid;
        snprintf(pl.cfgin.cred.acIqn, sizeof pl.cfgin.cred.acIqn, "%s", iqn.c_str());
        snprintf(pl.cfgin.cred.acIUser, sizeof pl.cfgin.cred.acIUser, "%s", user.c_str());
        snprintf(pl.cfgin.cred.acIPasswd, sizeof pl.cfgin.cred.acIPasswd, "%s", pass.c_str());
    });
}

// Opcode 24 stores the target's own credentials, the ones used for mutual CHAP.
bindreq::Reply ChapOut(Daemon &d, int tgtid, const std::string &user, const std::string &pass)
{
    return d.Send(24, [&](MAPPAYLOAD &pl) {
        pl.cfgout.iTgtid = tgtid;
        snprintf(pl.cfgout.acTUser, sizeof pl.cfgout.acTUser, "%s", user.c_str());
        snprintf(pl.cfgout.acTPasswd, sizeof pl.cfgout.acTPasswd, "%s", pass.c_str());
    });
}

// Starts the daemon in manual mode with one target "lib" that accepts logins.
void StartWithLib(Daemon &d, bool bCreate)
{
    // The ASSERTs end only this helper. Callers that must stop on failure rely on the next checks
    // failing, since gtest does not abort the calling test.
    ASSERT_TRUE(d.Start());
    ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
    if (bCreate) {
        ASSERT_EQ(Create(d, "lib", 1).iStatus, MAP_STATUS_OK);
    }
    // When bCreate is false, "lib" must come from a saved manual row. A wait of 5 seconds covers
    // both the restore and the creation path.
    ASSERT_TRUE(WaitFor(5s, [&] { return ReadFile(TpgDir("lib") + "/enable").starts_with("1"); }));
}

TEST(Bindery, AccessListsAndChap)
{
    if (!EmulatedConfigfs()) {
        GTEST_SKIP() << "needs the kernel target's emulator (attributes and ACL groups)";
    }
    SaveMode("manual");
    const std::string hostA = "iqn.1993-08.org.debian:01:hosta";
    const std::string acls = TpgDir("lib") + "/acls/";
    {
        Daemon d;
        StartWithLib(d, true);
        // Mixed-case input is stored lowercased, both as the folder name and in map_acl with mode
        // 1.
        bindreq::Reply r = Acl(d, 18, 0, "IQN.1993-08.org.debian:01:HostA");
        ASSERT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
        EXPECT_TRUE(fs::is_directory(acls + hostA));
        EXPECT_EQ(DbCount("SELECT COUNT(*) FROM map_acl WHERE mode=1 AND tgtid=0 AND iqn='" + hostA + "';"), 1);
        const struct {
            std::string iqn, text;
        } refused[] = {
            {hostA, "Target ACL already contains IQN"},
            {"../../../etc", "Invalid initiator name. Must be an iqn., eui. or naa. name."},
            {"iqn.1993-08.org.debian:01:x/../../y", "Invalid initiator name. Must be an iqn., eui. or naa. name."},
        };
        for (const auto &c : refused) {
            r = Acl(d, 18, 0, c.iqn);
            EXPECT_EQ(r.iStatus, MAP_STATUS_REFUSED) << c.iqn;
            EXPECT_EQ(r.Text(), c.text) << c.iqn;
        }
        // Seven more initiators, hostb to hosth, join hostA to fill the list to eight.
        for (char c = 'b'; c <= 'h'; ++c) {
            ASSERT_EQ(Acl(d, 18, 0, std::string("iqn.1993-08.org.debian:01:host") + c).iStatus, MAP_STATUS_OK);
        }
        r = Acl(d, 18, 0, "eui.0123456789abcdef");
        EXPECT_EQ(r.iStatus, MAP_STATUS_REFUSED);
        // The ninth entry is refused whatever its form; this one is a well-formed eui. name.
        EXPECT_STREQ(r.Text(), "Target ACL is full with 8 entries");
        // Opcode 17 lists the entries in the order they were added. Slot 8 is empty and enabling
        // is still off.
        r = Acl(d, 17, 0, "");
        ASSERT_EQ(r.iStatus, MAP_STATUS_OK);
        EXPECT_EQ(r.Payload().acl.acIqn[0], hostA);
        EXPECT_STREQ(r.Payload().acl.acIqn[7], "iqn.1993-08.org.debian:01:hosth");
        EXPECT_STREQ(r.Payload().acl.acIqn[8], "");
        EXPECT_EQ(r.Payload().acl.iAclEna, 0);

        // CHAP needs the access list enabled first. Enabling it turns off automatic node ACLs
        // (generate_node_acls 0).
        r = ChapMode(d, 0, CHAP_ONEWAY);
        EXPECT_EQ(r.iStatus, MAP_STATUS_REFUSED);
        EXPECT_STREQ(r.Text(), "Access control must be enabled before setting CHAP");
        ASSERT_EQ(Acl(d, 20, 0, "", 1).iStatus, MAP_STATUS_OK);
        EXPECT_TRUE(ReadFile(TpgDir("lib") + "/attrib/generate_node_acls").starts_with("0"));
        ASSERT_EQ(ChapIn(d, 0, hostA, "alice", "secret-of-alice!").iStatus, MAP_STATUS_OK);
        ASSERT_EQ(ChapOut(d, 0, "tgtuser", "tgt-secret-12345").iStatus, MAP_STATUS_OK);
        // An initiator with no access entry cannot get credentials; only the text is checked here.
        r = ChapIn(d, 0, "iqn.1993-08.org.debian:01:nobody", "x", "y");
        EXPECT_STREQ(r.Text(), "ACL entry not found on target");
        ASSERT_EQ(ChapMode(d, 0, CHAP_TWOWAY).iStatus, MAP_STATUS_OK);
        // Two-way CHAP turns on authentication for the group and writes the initiator's and the
        // target's user ids into each entry's auth folder.
        EXPECT_TRUE(ReadFile(TpgDir("lib") + "/attrib/authentication").starts_with("1"));
        EXPECT_TRUE(ReadFile(acls + hostA + "/auth/userid").starts_with("alice"));
        EXPECT_TRUE(ReadFile(acls + hostA + "/auth/userid_mutual").starts_with("tgtuser"));
        // While CHAP is on, access control cannot be turned off.
        r = Acl(d, 20, 0, "", 0);
        EXPECT_EQ(r.iStatus, MAP_STATUS_REFUSED);
        EXPECT_STREQ(r.Text(), "CHAP must be disabled before disabling access control");

        // Target id -1 addresses discovery authentication: no CHAP and no credentials until set
        // below.
        r = d.Send(22, [](MAPPAYLOAD &pl) { pl.chapreport.iTgtid = -1; });
        ASSERT_EQ(r.iStatus, MAP_STATUS_OK);
        EXPECT_STREQ(r.Payload().chapreport.acTgtName, "discovery");
        EXPECT_EQ(r.Payload().chapreport.mode, CHAP_NONE);
        EXPECT_STREQ(r.Payload().chapreport.aclchap[0].acIUser, "");
        // Discovery credentials are set with an empty IQN, since they do not belong to any one
        // initiator.
        ASSERT_EQ(ChapIn(d, -1, "", "disc", "disc-secret").iStatus, MAP_STATUS_OK);
        ASSERT_EQ(ChapMode(d, -1, CHAP_ONEWAY).iStatus, MAP_STATUS_OK);
        EXPECT_TRUE(ReadFile("/sys/kernel/config/target/iscsi/discovery_auth/enforce_discovery_auth").starts_with("1"));
        EXPECT_TRUE(ReadFile("/sys/kernel/config/target/iscsi/discovery_auth/userid").starts_with("disc"));
        ASSERT_EQ(d.Stop(), 0);
    }
    // A restart brings the list, the credentials and both CHAP settings back.
    Daemon d;
    StartWithLib(d, false);
    // Target 0's report after the restart holds the mode, the target user and the first entry with
    // its secret. Slot 8 is empty.
    bindreq::Reply r = d.Send(22, [](MAPPAYLOAD &pl) { pl.chapreport.iTgtid = 0; });
    ASSERT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
    const CHAPREPORT &rep = r.Payload().chapreport;
    EXPECT_EQ(rep.mode, CHAP_TWOWAY);
    EXPECT_STREQ(rep.acTUser, "tgtuser");
    EXPECT_EQ(rep.aclchap[0].acIqn, hostA);
    EXPECT_STREQ(rep.aclchap[0].acIUser, "alice");
    EXPECT_STREQ(rep.aclchap[0].acIPasswd, "secret-of-alice!");
    EXPECT_STREQ(rep.aclchap[8].acIqn, "");
    EXPECT_TRUE(ReadFile(acls + hostA + "/auth/password_mutual").starts_with("tgt-secret-12345"));
    r = d.Send(22, [](MAPPAYLOAD &pl) { pl.chapreport.iTgtid = -1; });
    EXPECT_EQ(r.Payload().chapreport.mode, CHAP_ONEWAY);
    EXPECT_TRUE(ReadFile("/sys/kernel/config/target/iscsi/discovery_auth/enforce_discovery_auth").starts_with("1"));

    // Dropping back to one-way CHAP clears the mutual user id, which the daemon writes as "NULL".
    ASSERT_EQ(ChapMode(d, 0, CHAP_ONEWAY).iStatus, MAP_STATUS_OK);
    EXPECT_TRUE(ReadFile(acls + hostA + "/auth/userid_mutual").starts_with("NULL"));
    // Opcode 19 with "ALL" removes every entry, both from configfs and from map_acl.
    r = Acl(d, 19, 0, "ALL");
    ASSERT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
    EXPECT_FALSE(fs::exists(acls + hostA));
    EXPECT_EQ(DbCount("SELECT COUNT(*) FROM map_acl;"), 0);
    r = Acl(d, 19, 0, hostA);
    EXPECT_STREQ(r.Text(), "IQN does not exist in target's ACL");
    EXPECT_EQ(d.Stop(), 0);
}

TEST(Bindery, DeletingATargetTakesItsAccessListAlong)
{
    if (!EmulatedConfigfs()) {
        GTEST_SKIP() << "needs the kernel target's emulator (attributes and ACL groups)";
    }
    SaveMode("manual");
    Daemon d;
    StartWithLib(d, true);
    ASSERT_EQ(Acl(d, 18, 0, "iqn.1993-08.org.debian:01:hosta").iStatus, MAP_STATUS_OK);
    bindreq::Reply r = d.Send(11, [](MAPPAYLOAD &pl) { pl.mtgt.iTgtId = 0; });
    ASSERT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
    EXPECT_FALSE(fs::exists(std::string(kIscsi) + "/" + Prefix() + "lib"));
    // Deleting a target also deletes its map_acl rows, so no entry is left for an id that will be
    // reused.
    EXPECT_EQ(DbCount("SELECT COUNT(*) FROM map_acl;"), 0);
    // The next target given id 0 starts with an empty list.
    ASSERT_EQ(Create(d, "next", 1).iStatus, MAP_STATUS_OK);
    ASSERT_TRUE(WaitFor(5s, [&] { return ReadFile(TpgDir("next") + "/enable").starts_with("1"); }));
    r = Acl(d, 17, 0, "");
    ASSERT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
    EXPECT_STREQ(r.Payload().acl.acIqn[0], "");
    EXPECT_EQ(d.Stop(), 0);
}

std::vector<LOGINENT> Logins(const bindreq::Reply &r)
{
    std::vector<LOGINENT> out;
    // The login list ends at the first iTgtid of -1, or after MAP_LOGIN_ENTRIES entries.
    for (int i = 0; i < MAP_LOGIN_ENTRIES && r.Payload().logins.ent[i].iTgtid != -1; ++i) {
        out.push_back(r.Payload().logins.ent[i]);
    }
    return out;
}

TEST(Bindery, LoginsAndLogoutsAreRecordedFromTheSessions)
{
    if (!EmulatedConfigfs()) {
        GTEST_SKIP() << "needs the kernel target's emulator (dynamic_sessions)";
    }
    SaveMode("manual");
    Daemon d;
    ASSERT_TRUE(d.Start());
    ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
    ASSERT_EQ(Create(d, "lib", 1).iStatus, MAP_STATUS_OK);
    ASSERT_TRUE(WaitFor(5s, [&] { return ReadFile(TpgDir("lib") + "/enable").starts_with("1"); }));
    const std::string host = "iqn.1993-08.org.debian:01:host1";
    // A name that is no initiator name never reaches the login database.
    std::ofstream("/run/sim/logins") << Prefix() << "lib " << host << "\n" << Prefix() << "lib ../../etc\n";
    // Sessions are picked up by polling, so the first login may take several seconds to reach
    // opcode 14's list.
    ASSERT_TRUE(WaitFor(12s, [&] { return !Logins(d.Send(14)).empty(); }));
    auto active = Logins(d.Send(14));
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].iTgtid, 0);
    EXPECT_EQ(active[0].acTgtName, Prefix() + "lib");
    // The name's length is sent next to the name and must match its terminated length.
    EXPECT_EQ(active[0].iTgtNameLen, static_cast<int>(strlen(active[0].acTgtName)));
    EXPECT_EQ(active[0].acIqn, host);
    EXPECT_STRNE(active[0].acDateIn, "");
    // Opcode 16 reports negotiated iSCSI parameters per session. Slot 1 unused shows there is only
    // one session.
    bindreq::Reply params = d.Send(16);
    ASSERT_EQ(params.iStatus, MAP_STATUS_OK);
    const ISCSIPARAMENT &p0 = params.Payload().iscsiParams.ent[0];
    EXPECT_EQ(p0.iInUse, 1);
    EXPECT_EQ(p0.acIqn, host);
    EXPECT_EQ(p0.acTgtName, Prefix() + "lib");
    EXPECT_GE(p0.aiParams[0], 1); // MaxConnections
    EXPECT_EQ(params.Payload().iscsiParams.ent[1].iInUse, 0);

    // Emptying the file ends the session. The daemon then moves it from the active list (14) to
    // the logged-out list (15) and stamps the logout time.
    std::ofstream("/run/sim/logins", std::ios::trunc).close();
    ASSERT_TRUE(WaitFor(12s, [&] { return !Logins(d.Send(15)).empty(); }));
    EXPECT_TRUE(Logins(d.Send(14)).empty());
    auto gone = Logins(d.Send(15));
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].acIqn, host);
    EXPECT_EQ(gone[0].acTgtName, Prefix() + "lib");
    EXPECT_STRNE(gone[0].acDateOut, "");
    std::string events = ReadFile(kEvents);
    EXPECT_NE(events.find("Target ID 0 new login " + host), std::string::npos);
    EXPECT_NE(events.find("Target ID 0 logout " + host), std::string::npos);
    // The rejected name appears in neither journal line; the daemon's own log notes that it was
    // ignored.
    EXPECT_EQ(events.find("../../etc"), std::string::npos);
    EXPECT_NE(ReadFile(kLog).find("Ignoring session name |../../etc|"), std::string::npos);
    EXPECT_EQ(d.Stop(), 0);
}

class BinderyStops : public ::testing::TestWithParam<int> {};

// 0: opcode 2; otherwise the signal. Each leaves no target behind, and a signal needs no request to be noticed.
TEST_P(BinderyStops, CleanlyAndCompletely)
{
    SaveMode("manual");
    Daemon d;
    ASSERT_TRUE(d.Start());
    ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK); // every thread runs when the stop comes
    ASSERT_EQ(Create(d, "one", 3).iStatus, MAP_STATUS_OK);
    ASSERT_TRUE(fs::is_directory(TpgDir("one")));
    // Parameter 0 stops through the stop request, any other value by sending that signal. Both
    // must end with status 0.
    int status = GetParam() == 0 ? d.Stop() : d.Signal(GetParam());
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(fs::exists(std::string(kIscsi) + "/" + Prefix() + "one"));
    std::string log = ReadFile(kLog);
    EXPECT_NE(log.find("Stopping the Bindery"), std::string::npos);
    EXPECT_NE(log.find("Shutdown complete"), std::string::npos);
    // A stop keeps the stored row, so only configfs is torn down.
    EXPECT_EQ(DbCount("SELECT COUNT(*) FROM map_man WHERE tgtiqn='one';"), 1);
}

// Test names must be identifiers, so each parameter maps to a word. The nested ternary converts
// the last string literal to std::string.
INSTANTIATE_TEST_SUITE_P(Bindery, BinderyStops, ::testing::Values(0, SIGINT, SIGTERM),
                         [](const auto &info) {
                             return info.param == 0 ? std::string("Opcode2")
                                                    : info.param == SIGINT ? std::string("Sigint") : "Sigterm";
                         });

} // namespace

namespace {

std::vector<MAPDRIVES> Devices(const bindreq::Reply &r)
{
    std::vector<MAPDRIVES> out;
    // Same layout as the target report: the list ends at iId -1 or at MAP_REPORT_ENTRIES.
    for (int i = 0; i < MAP_REPORT_ENTRIES && r.Payload().aDrvs[i].iId != -1; ++i) {
        out.push_back(r.Payload().aDrvs[i]);
    }
    return out;
}

// The report entry of the device with this serial number; nullptr when the report has none.
const MAPDRIVES *BySerial(const std::vector<MAPDRIVES> &devs, const std::string &sn)
{
    // The pointer returned aims into devs, so callers keep the vector in a named variable for as
    // long as they use it.
    for (const auto &d : devs) {
        if (sn == d.acSn) {
            return &d;
        }
    }
    return nullptr;
}

// Waits until the device report holds n present devices.
bool WaitForPresent(Daemon &d, size_t n)
{
    return WaitFor(10s, [&] {
        auto devs = Devices(d.Send(7));
        // A device counts as present when it has a PHY. Unplugged ones stay listed with iPhy -1,
        // and the exact match also waits for a count to drop.
        return std::count_if(devs.begin(), devs.end(), [](const MAPDRIVES &x) { return x.iPhy >= 0; }) ==
               static_cast<long>(n);
    });
}

} // namespace

TEST(Bindery, AutomaticModeFindsTheWorldsDevicesAndLinksThemIntoTheirPhysTargets)
{
    Daemon d;
    ASSERT_TRUE(d.Start());
    ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
    // The world has three devices at start: two drives and a changer.
    ASSERT_TRUE(WaitForPresent(d, 3));
    auto devs = Devices(d.Send(7));
    // A device's LUN is its place on its PHY's target. The drive and the changer on PHY 1 take
    // LUNs 0 and 1. Type strings are padded to the seven letters of "Changer".
    const struct {
        const char *sn, *model, *type, *location, *devName;
        int phy, lun;
    } want[] = {
        {"10WT004217", "LTO9-HH", "Drive  ", "3 int", "st0", 0, 0},
        {"10WT003988", "LTO8-HH", "Drive  ", "4 int", "st1", 1, 0},
        {"AL8000417", "AUTOLDR-8", "Changer", "4 int", "sg2", 1, 1},
    };
    auto tgts = Targets(d.Send(8));
    for (const auto &w : want) {
        SCOPED_TRACE(w.sn);
        const MAPDRIVES *p = BySerial(devs, w.sn);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->acVendor, "QTAPE");
        EXPECT_STREQ(p->acModel, w.model);
        EXPECT_STREQ(p->acType, w.type);
        EXPECT_STREQ(p->acLocation, w.location);
        EXPECT_EQ(p->iPhy, w.phy);
        EXPECT_EQ(p->iLun, w.lun);
        EXPECT_EQ(p->acTgtName, Prefix() + std::to_string(w.phy));
        std::string backstore = std::string("/sys/kernel/config/target/core/pscsi_0/") + w.devName;
        // Each device gets a pscsi backstore named after its device node, and it must be enabled.
        EXPECT_EQ(ReadFile(backstore + "/enable").substr(0, 1), "1");
        std::string link = TpgDir(std::to_string(w.phy)) + "/lun/lun_" + std::to_string(w.lun) + "/" + w.devName;
        EXPECT_TRUE(fs::is_symlink(link)) << link;
        bool bListed = false;
        for (const auto &t : tgts) {
            // The inner loop runs only for the target of the device's PHY. It looks for an entry
            // with the same LUN and serial that is marked present.
            for (int l = 0; t.iId == w.phy && l < MAP_MAX_DEVICES && t.aDrv[l].iId != -1; ++l) {
                bListed |= t.aDrv[l].iLun == w.lun && w.sn == std::string(t.aDrv[l].acSn) && t.aDrv[l].iPresent == 1;
            }
        }
        EXPECT_TRUE(bListed);
    }
    std::string events = ReadFile(kEvents);
    EXPECT_NE(events.find("Device arrival ID"), std::string::npos);
    EXPECT_NE(events.find("10WT004217 at PHY 0"), std::string::npos);
    EXPECT_EQ(d.Stop(), 0);
    // A stop removes targets, LUN links and backstores alike.
    EXPECT_FALSE(fs::exists(TpgDir("0"))); // links and backstores go with the targets
    EXPECT_FALSE(fs::exists("/sys/kernel/config/target/core/pscsi_0/st0"));
}

namespace {

bindreq::Reply Assign(Daemon &d, int tgt, int dev, int lun)
{
    // Opcode 12 assigns device id dev to target tgt at LUN lun.
    return d.Send(12, [&](MAPPAYLOAD &pl) {
        pl.mtgtdrv.iTgtId = tgt;
        pl.mtgtdrv.iDrvId = dev;
        pl.mtgtdrv.iLun = lun;
    });
}

// -1 when the device report has no device with that serial.
int DeviceId(Daemon &d, const std::string &sn)
{
    auto devs = Devices(d.Send(7));
    const MAPDRIVES *p = BySerial(devs, sn);
    return p ? p->iId : -1;
}

} // namespace

TEST(Bindery, ManualAssignmentsAreCheckedLinkedStoredAndRestored)
{
    SaveMode("manual");
    std::string link = TpgDir("tape-a") + "/lun/lun_3/st0";
    int iDrive = -1;
    {
        Daemon d;
        ASSERT_TRUE(d.Start());
        ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
        ASSERT_EQ(Create(d, "tape-a", 3).iStatus, MAP_STATUS_OK);
        ASSERT_TRUE(WaitForPresent(d, 3));
        iDrive = DeviceId(d, "10WT004217");
        int iOther = DeviceId(d, "10WT003988");
        ASSERT_GE(iDrive, 0);
        ASSERT_GE(iOther, 0);
        // Manual mode links nothing by itself, so a present device reports LUN -1 until it is
        // assigned.
        EXPECT_EQ(Devices(d.Send(7))[0].iLun, -1); // nothing is linked before the user says so
        bindreq::Reply r = Assign(d, 0, iDrive, 3);
        ASSERT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(DbCount("SELECT COUNT(*) FROM map_man WHERE tgtid=0 AND stsn='10WT004217' AND lun=3;"), 1);

        const struct {
            int tgt, dev, lun;
            const char *text;
        } refused[] = {
            {0, 16, 0, "Invalid ID"},
            {0, -1, 0, "Invalid ID"},
            {0, iDrive, 4, "LUN 3 is already assinged"},
            {16, iOther, 0, "Invalid iscsi target ID"},
            {5, iOther, 0, "Target ID is not in use"},
            {0, iOther, 17, "Invalid LUN. LUN must be between 0 and 16"},
            {0, iOther, 3, "LUN is already in use"},
        };
        for (const auto &c : refused) {
            r = Assign(d, c.tgt, c.dev, c.lun);
            EXPECT_EQ(r.iStatus, MAP_STATUS_REFUSED) << c.text;
            EXPECT_STREQ(r.Text(), c.text);
        }
        // Opcode 13 unassigns by device id alone and is refused for a device that has no target.
        r = d.Send(13, [&](MAPPAYLOAD &pl) { pl.mtgtdrv.iDrvId = iOther; });
        EXPECT_EQ(r.iStatus, MAP_STATUS_REFUSED);
        EXPECT_STREQ(r.Text(), "Not associated with a target");
        ASSERT_EQ(d.Stop(), 0);
        EXPECT_FALSE(fs::exists(TpgDir("tape-a")));
    }
    Daemon d;
    ASSERT_TRUE(d.Start());
    ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
    // Restored assignments are linked once the device is found again, so the link may appear only
    // after the device scan.
    ASSERT_TRUE(WaitFor(10s, [&] { return fs::is_symlink(link); }));
    auto tgts = Targets(d.Send(8));
    ASSERT_EQ(tgts.size(), 1u);
    EXPECT_EQ(tgts[0].aDrv[0].iId, iDrive);
    EXPECT_EQ(tgts[0].aDrv[0].iLun, 3);
    EXPECT_EQ(tgts[0].aDrv[0].iPresent, 1);
    bindreq::Reply r = d.Send(13, [&](MAPPAYLOAD &pl) { pl.mtgtdrv.iDrvId = iDrive; });
    ASSERT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
    EXPECT_FALSE(fs::exists(link));
    EXPECT_EQ(DbCount("SELECT COUNT(*) FROM map_man WHERE stsn='10WT004217';"), 0);
    // An unassign deletes the link and the stored row, and logs the device id with its target.
    EXPECT_NE(ReadFile(kEvents).find("Device ID " + std::to_string(iDrive) + " removed from target ID 0"),
              std::string::npos);
    EXPECT_EQ(d.Stop(), 0);
}

namespace {

int Plug(const char *verb, const char *label)
{
    // Runs the world's plug tool and passes back its exit status. 0 means the world was changed.
    return kg::ProgRun({"/usr/lib/kgsim/behave/kgsim-plug", verb, label}).iStatus;
}

} // namespace

// An unplugged drive leaves its target and comes back to it, under the same id, when plugged in again.
TEST(Bindery, DevicesPluggedAndUnpluggedWhileRunningFollowInTheReports)
{
    constexpr const char *kNotify = "/var/spool/alertkit/notify.log";
    Daemon d;
    ASSERT_TRUE(d.Start());
    ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
    ASSERT_TRUE(WaitForPresent(d, 3));
    int iId = DeviceId(d, "10WT003988");
    std::string link = TpgDir("1") + "/lun/lun_0/st1";
    ASSERT_TRUE(fs::is_symlink(link));

    // Unplugging tape1 takes the LTO8 drive off PHY 1. The report keeps it, without a PHY and with
    // location "n/a", and its link and backstore go.
    ASSERT_EQ(Plug("unplug", "tape1"), 0);
    ASSERT_TRUE(WaitForPresent(d, 2));
    const MAPDRIVES *p = nullptr;
    auto devs = Devices(d.Send(7));
    ASSERT_NE(p = BySerial(devs, "10WT003988"), nullptr);
    EXPECT_EQ(p->iPhy, -1);
    EXPECT_STREQ(p->acLocation, "n/a");
    EXPECT_FALSE(fs::exists(link));
    EXPECT_FALSE(fs::exists("/sys/kernel/config/target/core/pscsi_0/st1"));
    EXPECT_NE(ReadFile(kEvents).find("Device removal ID " + std::to_string(iId) + ", QTAPE LTO8-HH 10WT003988 from PHY 1"),
              std::string::npos);
    // Each arrival and removal is also sent as a notification, which lands in this file.
    EXPECT_NE(ReadFile(kNotify).find("NID_DEVICE_REMOVAL - QTAPE LTO8-HH 10WT003988"), std::string::npos);

    ASSERT_EQ(Plug("plug", "tape1"), 0);
    ASSERT_TRUE(WaitForPresent(d, 3));
    // A device seen before gets its old id back on return, and the journal calls it a known
    // arrival.
    EXPECT_EQ(DeviceId(d, "10WT003988"), iId);
    EXPECT_TRUE(WaitFor(5s, [&] { return fs::is_symlink(link); }));
    EXPECT_NE(ReadFile(kEvents).find("Known device arrival ID " + std::to_string(iId)), std::string::npos);
    std::string notes = ReadFile(kNotify);
    // The arrival is searched for from the removal onward, so the notifications must come in this
    // order. A missing removal makes the search start at npos and fail.
    EXPECT_NE(notes.find("NID_DEVICE_ARRIVAL - QTAPE LTO8-HH 10WT003988", notes.find("NID_DEVICE_REMOVAL")),
              std::string::npos);
    EXPECT_EQ(d.Stop(), 0);
}

// A drive the unit was not made with arrives on its PHY's target; one on a PHY without a connector is ignored.
TEST(Bindery, NewDevicesArriveOnTheirPhysTargetAndUnknownPhysAreIgnored)
{
    Daemon d;
    ASSERT_TRUE(d.Start());
    ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
    ASSERT_TRUE(WaitForPresent(d, 3));
    // Adds two devices to the world file. tape2 is on PHY 2, which has a connector. tape9 claims
    // PHY 9, for which the daemon has no connector.
    ASSERT_EQ(kg::ProgRun({"python3", "-c",
                           "import json\n"
                           "p = '/run/sim/world.json'\n"
                           "w = json.load(open(p))\n"
                           "base = dict(type='tape', vendor='QTAPE', rev='A1', ready=False, cartridge=None)\n"
                           "w['devices']['tape2'] = dict(base, model='LTO7-HH', serial='10WT002222', phy=2,\n"
                           "                             hctl='0:0:2:0', st=2, sg=3)\n"
                           "w['devices']['tape9'] = dict(base, model='LTO7-HH', serial='10WT009999', phy=9,\n"
                           "                             hctl='0:0:9:0', st=9, sg=9)\n"
                           "json.dump(w, open(p, 'w'))\n"})
                  .iStatus,
              0);
    // tape9 is plugged before tape2. Four present devices means tape2 has arrived while tape9 is
    // not reported at all.
    ASSERT_EQ(Plug("plug", "tape9"), 0);
    ASSERT_EQ(Plug("plug", "tape2"), 0);
    ASSERT_TRUE(WaitForPresent(d, 4));
    auto devs = Devices(d.Send(7));
    EXPECT_EQ(BySerial(devs, "10WT009999"), nullptr);
    const MAPDRIVES *p = BySerial(devs, "10WT002222");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->iPhy, 2);
    EXPECT_EQ(p->acTgtName, Prefix() + "2");
    // A new drive in automatic mode takes LUN 0 on its PHY's target, linked under its device node
    // name.
    EXPECT_TRUE(WaitFor(5s, [&] { return fs::is_symlink(TpgDir("2") + "/lun/lun_0/st2"); }));
    EXPECT_NE(ReadFile(kLog).find("Device on cable unk (phy 9) ignored"), std::string::npos);
    EXPECT_NE(ReadFile(kEvents).find("Device arrival ID " + std::to_string(p->iId) + ", QTAPE LTO7-HH 10WT002222 at PHY 2"),
              std::string::npos);
    EXPECT_NE(ReadFile("/var/spool/alertkit/notify.log").find("NID_DEVICE_ARRIVAL - QTAPE LTO7-HH 10WT002222"),
              std::string::npos);
    EXPECT_EQ(d.Stop(), 0);
}
