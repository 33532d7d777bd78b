// The mapping commands on a unit whose /home is full, where the mapping database lives: a change whose rows cannot be
// written fails and leaves the targets, their access lists, LUNs, CHAP settings and the modes as they were; then
// /home has room again, bindery starts again, and what it restores is what the commands reported.
#include "iscsi_fixture.h"

#include "fullhome.h"
#include "progutil.h"
#include "simunit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace iscsi_test;
using bindery_test::DbRow;
using kg::test::FullHome;
using kg::test::ReadFile;

namespace {

constexpr int kFailed = 255; // a direct run whose first command failed
constexpr const char *kDiscovery = "/sys/kernel/config/target/iscsi/discovery_auth/";
constexpr const char *kSavedReservations = "/var/target/pr/aptpl_SAVED1";
const std::string kHost1 = "iqn.1993-08.org.debian:01:host1";
const std::string kHost2 = "iqn.1993-08.org.debian:01:host2";

struct Case {
    std::string command;
    Cli expected;
    std::string what;                // what stays as it was
    std::function<bool()> unchanged; // true while it is as it was
};

// Each command on the full /home, then a restart with room again: each fails as shown and changes nothing, before
// the restart and after it.
void RunOnFullHome(const std::vector<Case> &cases, const std::function<void()> &restart)
{
    for (const auto &c : cases) {
        ASSERT_TRUE(c.unchanged()) << "before: " << c.what;
    }
    {
        FullHome full;
        ASSERT_EQ(FullHome::Kib("avail"), 0) << "/home is not full";
        for (const auto &c : cases) {
            EXPECT_EQ(Cmdpost(c.command), c.expected) << c.command;
            for (const auto &other : cases) {
                EXPECT_TRUE(other.unchanged()) << "after " << c.command << ": " << other.what;
            }
        }
    }
    restart();
    // The restored devices are linked, and the targets opened, by the device pass after the start.
    for (const auto &c : cases) {
        EXPECT_TRUE(bindreq::WaitFor(15s, c.unchanged)) << "after the restart: " << c.what;
    }
}

bool Exists(const std::string &path) { return fs::exists(path); }

bool InAclReport(bindreq::Daemon &d, int iTgt, const std::string &iqn)
{
    bindreq::Reply r = d.Send(17, [&](MAPPAYLOAD &pl) { pl.acl.iTgtid = iTgt; });
    for (int i = 0; i < MAP_ACL_IQNS && r.Payload().acl.acIqn[i][0] != '\0'; ++i) {
        if (iqn == r.Payload().acl.acIqn[i]) {
            return true;
        }
    }
    return false;
}

// CHAP as bindery reports it (opcode 22): mode, target user name and secret, then each access entry's IQN, user
// name and secret (for discovery: its initiator's, under an empty IQN).
std::string ChapReport(bindreq::Daemon &d, int iTgt)
{
    bindreq::Reply r = d.Send(22, [&](MAPPAYLOAD &pl) { pl.chapreport.iTgtid = iTgt; });
    if (r.iStatus != MAP_STATUS_OK) {
        return "refused";
    }
    const CHAPREPORT &c = r.Payload().chapreport;
    std::string out = std::to_string(c.mode) + "|" + c.acTUser + "|" + c.acTPasswd;
    for (int i = 0; i < MAP_CHAP_ACL_ENTRIES && (c.aclchap[i].acIqn[0] != '\0' || (i == 0 && iTgt == MAP_DISCOVERY_TGT));
         ++i) {
        out += std::string("|") + c.aclchap[i].acIqn + "|" + c.aclchap[i].acIUser + "|" + c.aclchap[i].acIPasswd;
    }
    return out;
}

// The mapping mode in force with none pending and the reservation mode managed: as bindery reports them, as get
// prints them and as they are stored; no restart was asked for, and the saved reservations are kept.
bool ModesAre(bindreq::Daemon &d, const std::string &mode)
{
    const MAPCFG cfg = d.Send(5).Payload().cfg;
    return cfg.acCurModeStr == mode && cfg.curMode == cfg.nextMode && cfg.iRestartNeeded == 0 &&
           cfg.resMode == MAP_RES_MANAGED &&
           Cmdpost("get iSCSIMappingMode") ==
               Cli{"Current Mapping Mode  = " + mode + "\r\nReservation Mode      = managed\r\n", 0} &&
           DbRow("SELECT s1 FROM map_cfg WHERE attr=1;") == mode &&
           DbRow("SELECT s1 FROM map_cfg WHERE attr=5;") == "managed" && kg::test::CallArgvs("shutdown").empty() &&
           Exists(kSavedReservations);
}

class FullHomeUnit : public IscsiUnit {
protected:
    void SetUp() override
    {
        IscsiUnit::SetUp();
        // A change that asked for a restart would be answered yes by the direct run: its shutdown fails, the run
        // goes on, and the call is seen.
        kg::test::WriteFile("/run/sim/fail/shutdown", "1");
        kg::test::WriteFile(kSavedReservations, "PR_REG_START: 0\n");
    }
};

// Manual mode: target 0 "lib" on DP1 with drive 0 at LUN 0 and host1 on its access list.
TEST_F(FullHomeUnit, ManualChangesFailAndTheNextStartRestoresWhatWasReported)
{
    StartBindery("manual");
    const std::string lib = Prefix() + "lib";
    ASSERT_EQ(Cmdpost("iSCSITargetCreate lib DP1"), (Cli{"", 0}));
    ASSERT_TRUE(bindreq::WaitFor(15s, [&] { return ReadFile(TpgDir("lib") + "/enable") == "1\n"; }));
    ASSERT_EQ(Cmdpost("iSCSIMap 0 0 0"), (Cli{"", 0}));
    ASSERT_EQ(Cmdpost("set AccessEntry 0 " + kHost1), (Cli{"", 0}));
    const std::vector<Case> cases = {
        {"set AccessEntry 0 " + kHost1 + " delete", {"", kFailed}, "host1 on the access list",
         [&] { return Exists(TpgDir("lib") + "/acls/" + kHost1) && InAclReport(*pBindery, 0, kHost1); }},
        {"set AccessEntry 0 all delete", {"", kFailed}, "host1 on the access list, by \"all\"",
         [&] { return Exists(TpgDir("lib") + "/acls/" + kHost1); }},
        {"set AccessEntry 0 " + kHost2, {"Failed to create acl. Internal error.\r\n", kFailed},
         "host2 not on the access list",
         [&] { return !Exists(TpgDir("lib") + "/acls/" + kHost2) && !InAclReport(*pBindery, 0, kHost2); }},
        {"iSCSIMap 0 1 1", {"", kFailed}, "drive 1 not mapped",
         [&] { return Mapping(*pBindery, 1).first == -1 && !Exists(TpgDir("lib") + "/lun/lun_1"); }},
        {"iSCSIUnMap 0", {"", kFailed}, "drive 0 at LUN 0",
         [&] { return Mapping(*pBindery, 0) == std::make_pair(0, lib) && fs::is_symlink(TpgDir("lib") + "/lun/lun_0/st0"); }},
        {"iSCSISetPorts 0 DP2", {"", kFailed}, "lib on DP1 only",
         [&] { return PortMask(*pBindery, lib) == 1; }},
        {"set AccessControl 0 enabled", {"Error configuring ACL\r\n", kFailed}, "access control off",
         [&] { return ReadFile(TpgDir("lib") + "/attrib/generate_node_acls") == "1\n"; }},
        {"iSCSITargetCreate tapes all",
         {"Failed to create iscsi target " + Prefix() + "tapes. Internal error.\r\n", kFailed}, "no target tapes",
         [&] { return TargetNames(*pBindery) == std::vector<std::string>{lib} && !Exists(TpgDir("tapes")); }},
        {"iSCSITargetDelete 0", {"", kFailed}, "lib there and open to logins",
         [&] { return Exists(TpgDir("lib")) && ReadFile(TpgDir("lib") + "/enable") == "1\n"; }},
        // A mode that cannot be stored is not pending: no restart is asked for, and the next start keeps the mode.
        {"set iSCSIMappingMode automatic", {"Unable to set mapping mode\r\n", 0}, "manual mode, none pending",
         [&] { return ModesAre(*pBindery, "manual"); }},
        {"set iSCSIReservationMode passthrough", {"", 0}, "managed reservations, none pending",
         [&] { return ModesAre(*pBindery, "manual"); }},
    };
    RunOnFullHome(cases, [&] { RestartBindery(); });
}

// Automatic mode: target 0 keeps its name (a rename stores it before it renames), its port mask and its CHAP
// settings (access control on, host1 listed with its credentials, one-way), and so does discovery (one-way, both
// credentials): a CHAP change that cannot be stored is neither applied nor kept in memory.
TEST_F(FullHomeUnit, AutomaticChangesFailAndTheNextStartRestoresWhatWasReported)
{
    StartBindery("automatic");
    const std::string first = Prefix() + "0";
    for (const std::string &command : std::vector<std::string>{
             "set AccessControl 0 enabled", "set AccessEntry 0 " + kHost1,
             "set iSCSICHAP 0 in " + kHost1 + " user1 abcdefghijkl", "set iSCSICHAP 0 out tuser1 tsecret12345",
             "set iSCSICHAPMode 0 one-way", "set iSCSICHAPMode discovery one-way",
             "set iSCSICHAP discovery in duser dsecret123456", "set iSCSICHAP discovery out dtuser dtsecret1234"}) {
        ASSERT_EQ(Cmdpost(command), (Cli{"", 0})) << command;
    }
    const std::string auth = TpgDir("0") + "/acls/" + kHost1 + "/auth/";
    const auto targetChap = [&] {
        return ChapReport(*pBindery, 0) == "1|tuser1|tsecret12345|" + kHost1 + "|user1|abcdefghijkl" &&
               DbRow("SELECT chap,userm,pswdm FROM map_auto WHERE tgtid=0;") == "1|tuser1|tsecret12345" &&
               DbRow("SELECT user,pswd FROM map_acl WHERE tgtid=0 AND iqn='" + kHost1 + "';") ==
                   "user1|abcdefghijkl" &&
               ReadFile(TpgDir("0") + "/attrib/authentication") == "1\n" && ReadFile(auth + "userid") == "user1\n" &&
               ReadFile(auth + "password") == "abcdefghijkl\n" && ReadFile(auth + "userid_mutual") == "NULL\n" &&
               ReadFile(auth + "password_mutual") == "NULL\n";
    };
    const auto discoveryChap = [&] {
        const std::string d = kDiscovery;
        return ChapReport(*pBindery, MAP_DISCOVERY_TGT) == "1|dtuser|dtsecret1234||duser|dsecret123456" &&
               DbRow("SELECT i1,s1,s2,s3,s4 FROM map_cfg WHERE attr=4;") == "1|duser|dsecret123456|dtuser|dtsecret1234" &&
               ReadFile(d + "enforce_discovery_auth") == "1\n" && ReadFile(d + "userid") == "duser\n" &&
               ReadFile(d + "password") == "dsecret123456\n" && ReadFile(d + "userid_mutual") == "NULL\n" &&
               ReadFile(d + "password_mutual") == "NULL\n";
    };
    const Cli chapNotSaved{"Failed to save CHAP setting\r\n", kFailed};
    const std::vector<Case> cases = {
        {"iSCSIChangeTargetSuffix 0 tapes", {"", kFailed}, "target 0 under its name with drive 0",
         [&] {
             return Mapping(*pBindery, 0) == std::make_pair(0, first) && !Exists(TpgDir("tapes")) &&
                    ReadFile(TpgDir("0") + "/enable") == "1\n";
         }},
        {"iSCSISetPorts 0 none", {"", kFailed}, "target 0 on both ports",
         [&] { return PortMask(*pBindery, first) == 3; }},
        {"set iSCSICHAPMode 0 two-way", chapNotSaved, "target 0's CHAP one-way", targetChap},
        {"set iSCSICHAPMode 0 disabled", chapNotSaved, "target 0's CHAP on", targetChap},
        {"set iSCSICHAP 0 out tuser2 tsecret67890", chapNotSaved, "target 0's own credentials", targetChap},
        {"set iSCSICHAP 0 in " + kHost1 + " user2 isecret67890", chapNotSaved, "host1's credentials", targetChap},
        // Discovery: bindery gives no reason when its credentials cannot be stored.
        {"set iSCSICHAPMode discovery two-way", {"Error setting discovery CHAP\r\n", kFailed}, "discovery one-way",
         discoveryChap},
        {"set iSCSICHAPMode discovery disabled", {"Error setting discovery CHAP\r\n", kFailed}, "discovery CHAP on",
         discoveryChap},
        {"set iSCSICHAP discovery in duser2 dsecret67890", {"", kFailed}, "discovery's initiator credentials",
         discoveryChap},
        {"set iSCSICHAP discovery out dtuser2 dtsecret6789", {"", kFailed}, "discovery's own credentials",
         discoveryChap},
        {"set iSCSIMappingMode manual", {"Unable to set mapping mode\r\n", 0}, "automatic mode, none pending",
         [&] { return ModesAre(*pBindery, "automatic"); }},
    };
    RunOnFullHome(cases, [&] { RestartBindery(); });
}

} // namespace
