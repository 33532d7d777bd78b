// bindery end to end: manual targets, their portals on the data ports, access lists and CHAP.
#include "bindery_unit_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "simunit.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace bindery_test;
using kg::test::ReadFile;

namespace {

// Checks manual-mode creation end to end. An accepted name is stored lower-cased with id 0, and
// bad names come back refused with their exact texts. A fifth target is refused. Stopping removes
// the kernel tree while map_man keeps the targets, and a fresh daemon rebuilds all four from it.
TEST(Bindery, ManualTargetsAreCheckedCreatedAndKeptOverARestart)
{
    // The mode row goes into the map database before Start, as in every manual-mode test here.
    SaveMode("manual");
    {
        Daemon d;
        ASSERT_TRUE(d.Start());
        ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK); // the device-watch pass settles new targets at once
        // The mixed-case name lands as "tape-a" both in the configfs path and in map_man, and as
        // the first target it gets tgtid 0 with the requested mask 1.
        bindreq::Reply r = Create(d, "Tape-A", 1);
        ASSERT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
        EXPECT_TRUE(fs::is_directory(TpgDir("tape-a")));
        EXPECT_EQ(DbCount("SELECT COUNT(*) FROM map_man WHERE tgtiqn='tape-a' AND portmask=1 AND tgtid=0;"), 1);

        // Each refused name is paired with the exact reply text. "TAPE-A" conflicts only because
        // names are compared after lower-casing, and the empty name trips the length rule rather
        // than the character rule.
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
        // None of the refused names may have left an entry under kIscsi; this checks the dotted
        // name right after the prefix.
        EXPECT_FALSE(fs::exists(std::string(kIscsi) + "/" + Prefix() + "..")); // nothing outside the tree
        // Mask 3 selects both data ports; three more targets bring the count to four.
        for (const char *name : {"b", "c", "d"}) {
            EXPECT_EQ(Create(d, name, 3).iStatus, MAP_STATUS_OK) << name;
        }
        // With four targets in place the fifth is refused, so four is the limit this daemon keeps.
        r = Create(d, "e", 3);
        EXPECT_EQ(r.iStatus, MAP_STATUS_REFUSED);
        EXPECT_STREQ(r.Text(), "Cannot create target e. Maximum number of targets reached.");
        // Targets stops at the first entry whose iId is -1, so a size of 4 means exactly the
        // created ones, listed in creation order.
        auto tgts = Targets(d.Send(8));
        ASSERT_EQ(tgts.size(), 4u);
        EXPECT_EQ(tgts[0].acName, Prefix() + "tape-a");
        EXPECT_EQ(tgts[0].iActive, 1); // not yet enabled, still listed as usable
        // Stopping returns 0 and removes the portal group from configfs, while the rows in map_man
        // stay for the restart below.
        ASSERT_EQ(d.Stop(), 0);
        EXPECT_FALSE(fs::exists(TpgDir("tape-a")));
    }
    // Outside the block the first daemon is gone. This one gets no Create, so everything it
    // reports comes from the database, including mask 1 and the directory for the last target "d".
    Daemon d;
    ASSERT_TRUE(d.Start());
    auto tgts = Targets(d.Send(8));
    ASSERT_EQ(tgts.size(), 4u);
    EXPECT_EQ(tgts[0].acName, Prefix() + "tape-a");
    EXPECT_EQ(tgts[0].dwPortMask, 1u);
    EXPECT_EQ(tgts[3].acName, Prefix() + "d");
    EXPECT_TRUE(fs::is_directory(TpgDir("d")));
    EXPECT_EQ(d.Stop(), 0);
}

// A target with mask 1 gets enabled and portals on the first data port's IPv4 and IPv6 addresses
// only. Request 6 moves it to mask 2 and the portals follow. Request 11 then deletes the target
// and its rows, and a second delete is refused.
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
    // The timeouts cover the daemon's asynchronous passes; the IPv6 portal gets only 2s because it
    // is expected soon after the IPv4 one.
    EXPECT_TRUE(WaitFor(5s, [&] { return ReadFile(tpg + "/enable").starts_with("1"); }));
    EXPECT_TRUE(WaitFor(8s, [&] { return fs::is_directory(tpg + "/np/10.0.0.1:3260"); }));
    EXPECT_TRUE(WaitFor(2s, [&] { return fs::is_directory(tpg + "/np/[fd00::2]:3260"); }));
    EXPECT_FALSE(fs::exists(tpg + "/np/172.16.0.1:3260"));

    // Port mask 2 selects only the second data port for target 0.
    bindreq::Reply r = d.Send(6, [](MAPPAYLOAD &pl) {
        pl.tgtport.iId = 0;
        pl.tgtport.iPortMask = 2;
    });
    ASSERT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
    EXPECT_TRUE(WaitFor(8s, [&] { return fs::is_directory(tpg + "/np/172.16.0.1:3260"); }));
    EXPECT_FALSE(fs::exists(tpg + "/np/10.0.0.1:3260"));
    // DbCount returns the first column of the first row, so here it reads the stored mask itself,
    // which must be 2.
    EXPECT_EQ(DbCount("SELECT portmask FROM map_man WHERE tgtid=0;"), 2);

    r = d.Send(11, [](MAPPAYLOAD &pl) { pl.mtgt.iTgtId = 0; });
    ASSERT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
    EXPECT_FALSE(fs::exists(std::string(kIscsi) + "/" + Prefix() + "lib"));
    EXPECT_EQ(DbCount("SELECT COUNT(*) FROM map_man;"), 0);
    // Deleting id 0 again must be refused, since nothing holds that id any more.
    r = d.Send(11, [](MAPPAYLOAD &pl) { pl.mtgt.iTgtId = 0; });
    EXPECT_EQ(r.iStatus, MAP_STATUS_REFUSED);
    EXPECT_STREQ(r.Text(), "Target is not in use");
    EXPECT_EQ(d.Stop(), 0);
}

// With mask 3 both data ports carry portals. When the first port's IPv4 address is replaced, or
// the second port gains IPv6 addresses, the portals follow the global addresses and never
// link-local ones.
TEST(Bindery, PortalsMoveWithTheDataPortAddress)
{
    SaveMode("manual");
    Daemon d;
    ASSERT_TRUE(d.Start());
    ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
    ASSERT_EQ(Create(d, "lib", 3).iStatus, MAP_STATUS_OK);
    std::string np = TpgDir("lib") + "/np/";
    ASSERT_TRUE(WaitFor(8s, [&] { return fs::is_directory(np + "10.0.0.1:3260"); }));
    EXPECT_TRUE(WaitFor(2s, [&] { return fs::is_directory(np + "172.16.0.1:3260"); })); // same pass, port 1
    EXPECT_FALSE(fs::exists(np + "192.168.0.1:3260")); // the management port never carries a portal

    // Replaces eth1's address; system() returns 0 only when both ip commands succeed.
    ASSERT_EQ(system("ip addr del 10.0.0.1/8 dev eth1 && ip addr add 10.0.0.7/8 dev eth1"), 0);
    EXPECT_TRUE(WaitFor(8s, [&] { return fs::is_directory(np + "10.0.0.7:3260"); }));
    EXPECT_FALSE(fs::exists(np + "10.0.0.1:3260"));
    // Adds a link-local and a global address to eth2; only the global one may get a portal.
    ASSERT_EQ(system("ip -6 addr add fe80::77/64 dev eth2 && ip -6 addr add fd00::77/64 dev eth2"), 0);
    EXPECT_TRUE(WaitFor(8s, [&] { return fs::is_directory(np + "[fd00::77]:3260"); }));
    EXPECT_FALSE(fs::exists(np + "[fd00::3]:3260"));
    EXPECT_FALSE(fs::exists(np + "[fe80::77]:3260"));
    EXPECT_EQ(d.Stop(), 0);
    // Stop is expected to end the IPv6 address thread, which writes this line to kLog.
    EXPECT_NE(ReadFile(kLog).find("IPv6 Address thread stopping"), std::string::npos);
}

// A data port taken down loses its IPv6 address (the kernel drops it with the link) and with it the portal; ifup,
// which enables the port again, brings the address back and the portal follows.
TEST(Bindery, Ipv6PortalComesBackWhenTheDataPortIsEnabledAgain)
{
    SaveMode("manual");
    Daemon d;
    ASSERT_TRUE(d.Start());
    ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
    ASSERT_EQ(Create(d, "lib", 1).iStatus, MAP_STATUS_OK);
    std::string np = TpgDir("lib") + "/np/";
    ASSERT_TRUE(WaitFor(8s, [&] { return fs::is_directory(np + "[fd00::2]:3260"); }));
    ASSERT_EQ(system("ip link set eth1 down"), 0);
    EXPECT_TRUE(WaitFor(8s, [&] { return !fs::exists(np + "[fd00::2]:3260"); }));
    ASSERT_EQ(system("ifup eth1"), 0);
    EXPECT_TRUE(WaitFor(8s, [&] { return fs::is_directory(np + "[fd00::2]:3260"); }));
    // The IPv4 portal on the same port must be in place once the IPv6 one is back.
    EXPECT_TRUE(fs::is_directory(np + "10.0.0.1:3260"));
    EXPECT_EQ(d.Stop(), 0);
}

// Sends request 25 for one target; tgtid -1 addresses the discovery settings, as the report for -1
// below names "discovery".
bindreq::Reply ChapMode(Daemon &d, int tgtid, CHAPMODE mode)
{
    return d.Send(25, [&](MAPPAYLOAD &pl) {
        pl.chapset.iTgtid = tgtid;
        pl.chapset.mode = mode;
    });
}

// Sends request 23 with one initiator's credentials. snprintf cuts each string to its field and
// always terminates it, and an empty iqn is used for discovery.
bindreq::Reply ChapIn(Daemon &d, int tgtid, const std::string &iqn, const std::string &user, const std::string &pass)
{
    return d.Send(23, [&](MAPPAYLOAD &pl) {
        pl.cfgin.iTgtid = tgtid;
        snprintf(pl.cfgin.cred.acIqn, sizeof pl.cfgin.cred.acIqn, "%s", iqn.c_str());
        snprintf(pl.cfgin.cred.acIUser, sizeof pl.cfgin.cred.acIUser, "%s", user.c_str());
        snprintf(pl.cfgin.cred.acIPasswd, sizeof pl.cfgin.cred.acIPasswd, "%s", pass.c_str());
    });
}

// Sends request 24 with the target's own user and secret, the ones two-way CHAP writes into each
// entry's mutual fields.
bindreq::Reply ChapOut(Daemon &d, int tgtid, const std::string &user, const std::string &pass)
{
    return d.Send(24, [&](MAPPAYLOAD &pl) {
        pl.cfgout.iTgtid = tgtid;
        snprintf(pl.cfgout.acTUser, sizeof pl.cfgout.acTUser, "%s", user.c_str());
        snprintf(pl.cfgout.acTPasswd, sizeof pl.cfgout.acTPasswd, "%s", pass.c_str());
    });
}

// Walks the order rules between the access list and CHAP, and their persistence. Entries are
// lower-cased and capped at eight, and CHAP needs access control on. Access control can't go off
// while CHAP is on. A restart restores the list, the credentials and both the target and discovery
// modes.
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
        // Request 18 adds an entry; the mixed-case IQN is stored lower-cased, as a directory and
        // as a map_acl row with mode 1.
        bindreq::Reply r = Acl(d, 18, 0, "IQN.1993-08.org.debian:01:HostA");
        ASSERT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
        EXPECT_TRUE(fs::is_directory(acls + hostA));
        EXPECT_EQ(DbCount("SELECT COUNT(*) FROM map_acl WHERE mode=1 AND tgtid=0 AND iqn='" + hostA + "';"), 1);
        // The repeated hostA is a duplicate after lower-casing; the rest contain '/' or are '..'.
        const struct {
            std::string iqn, text;
        } refused[] = {
            {hostA, "Target ACL already contains IQN"},
            {"../../../etc", "Invalid initiator name. It cannot contain '/' or be '.' or '..'"},
            {"iqn.1993-08.org.debian:01:x/../../y", "Invalid initiator name. It cannot contain '/' or be '.' or '..'"},
            {"..", "Invalid initiator name. It cannot contain '/' or be '.' or '..'"},
        };
        for (const auto &c : refused) {
            r = Acl(d, 18, 0, c.iqn);
            EXPECT_EQ(r.iStatus, MAP_STATUS_REFUSED) << c.iqn;
            EXPECT_EQ(r.Text(), c.text) << c.iqn;
        }
        // Six more entries, hostb to hostg, make seven with hostA.
        for (char c = 'b'; c <= 'g'; ++c) {
            ASSERT_EQ(Acl(d, 18, 0, std::string("iqn.1993-08.org.debian:01:host") + c).iStatus, MAP_STATUS_OK);
        }
        // Any name the kernel takes as a directory is an entry, not only iqn., eui. and naa. names.
        ASSERT_EQ(Acl(d, 18, 0, "Host H $(id)").iStatus, MAP_STATUS_OK);
        // Lower-cased with spaces and other characters kept as they are; this is the eighth entry.
        EXPECT_TRUE(fs::is_directory(acls + "host h $(id)"));
        // A ninth entry is refused.
        r = Acl(d, 18, 0, "eui.0123456789abcdef");
        EXPECT_EQ(r.iStatus, MAP_STATUS_REFUSED);
        EXPECT_STREQ(r.Text(), "Target ACL is full with 8 entries");
        // Request 17 with an empty iqn returns the list in insertion order, with the slot after
        // the last entry empty and iAclEna still 0 because access control is off.
        r = Acl(d, 17, 0, "");
        ASSERT_EQ(r.iStatus, MAP_STATUS_OK);
        EXPECT_EQ(r.Payload().acl.acIqn[0], hostA);
        EXPECT_STREQ(r.Payload().acl.acIqn[7], "host h $(id)");
        EXPECT_STREQ(r.Payload().acl.acIqn[8], "");
        EXPECT_EQ(r.Payload().acl.iAclEna, 0);

        // CHAP is refused while access control is off; request 20 with ena 1 turns it on, which
        // writes 0 to generate_node_acls.
        r = ChapMode(d, 0, CHAP_ONEWAY);
        EXPECT_EQ(r.iStatus, MAP_STATUS_REFUSED);
        EXPECT_STREQ(r.Text(), "Access control must be enabled before setting CHAP");
        ASSERT_EQ(Acl(d, 20, 0, "", 1).iStatus, MAP_STATUS_OK);
        EXPECT_TRUE(ReadFile(TpgDir("lib") + "/attrib/generate_node_acls").starts_with("0"));
        ASSERT_EQ(ChapIn(d, 0, hostA, "alice", "secret-of-alice!").iStatus, MAP_STATUS_OK);
        ASSERT_EQ(ChapOut(d, 0, "tgtuser", "tgt-secret-12345").iStatus, MAP_STATUS_OK);
        // Credentials for an IQN not on the list are refused with this text.
        r = ChapIn(d, 0, "iqn.1993-08.org.debian:01:nobody", "x", "y");
        EXPECT_STREQ(r.Text(), "ACL entry not found on target");
        // Two-way CHAP switches authentication on and writes the initiator's user and the target's
        // user into the entry.
        ASSERT_EQ(ChapMode(d, 0, CHAP_TWOWAY).iStatus, MAP_STATUS_OK);
        EXPECT_TRUE(ReadFile(TpgDir("lib") + "/attrib/authentication").starts_with("1"));
        EXPECT_TRUE(ReadFile(acls + hostA + "/auth/userid").starts_with("alice"));
        EXPECT_TRUE(ReadFile(acls + hostA + "/auth/userid_mutual").starts_with("tgtuser"));
        // Turning access control off is refused while CHAP is on.
        r = Acl(d, 20, 0, "", 0);
        EXPECT_EQ(r.iStatus, MAP_STATUS_REFUSED);
        EXPECT_STREQ(r.Text(), "CHAP must be disabled before disabling access control");

        // Request 22 reports CHAP; tgtid -1 gives the discovery settings, still off and empty at
        // this point.
        r = d.Send(22, [](MAPPAYLOAD &pl) { pl.chapreport.iTgtid = -1; });
        ASSERT_EQ(r.iStatus, MAP_STATUS_OK);
        EXPECT_STREQ(r.Payload().chapreport.acTgtName, "discovery");
        EXPECT_EQ(r.Payload().chapreport.mode, CHAP_NONE);
        EXPECT_STREQ(r.Payload().chapreport.aclchap[0].acIUser, "");
        // Discovery credentials carry no IQN; one-way mode then sets enforce_discovery_auth.
        ASSERT_EQ(ChapIn(d, -1, "", "disc", "disc-secret").iStatus, MAP_STATUS_OK);
        ASSERT_EQ(ChapMode(d, -1, CHAP_ONEWAY).iStatus, MAP_STATUS_OK);
        EXPECT_TRUE(ReadFile("/sys/kernel/config/target/iscsi/discovery_auth/enforce_discovery_auth").starts_with("1"));
        EXPECT_TRUE(ReadFile("/sys/kernel/config/target/iscsi/discovery_auth/userid").starts_with("disc"));
        ASSERT_EQ(d.Stop(), 0);
    }
    // A restart brings the list, the credentials and both CHAP settings back.
    Daemon d;
    // With bCreate false, lib must come back from the database alone.
    StartWithLib(d, false);
    bindreq::Reply r = d.Send(22, [](MAPPAYLOAD &pl) { pl.chapreport.iTgtid = 0; });
    ASSERT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
    const CHAPREPORT &rep = r.Payload().chapreport;
    EXPECT_EQ(rep.mode, CHAP_TWOWAY);
    EXPECT_STREQ(rep.acTUser, "tgtuser");
    EXPECT_EQ(rep.aclchap[0].acIqn, hostA);
    EXPECT_STREQ(rep.aclchap[0].acIUser, "alice");
    EXPECT_STREQ(rep.aclchap[0].acIPasswd, "secret-of-alice!");
    // Slot 8, past the eight entries, is empty.
    EXPECT_STREQ(rep.aclchap[8].acIqn, "");
    EXPECT_TRUE(ReadFile(acls + hostA + "/auth/password_mutual").starts_with("tgt-secret-12345"));
    r = d.Send(22, [](MAPPAYLOAD &pl) { pl.chapreport.iTgtid = -1; });
    EXPECT_EQ(r.Payload().chapreport.mode, CHAP_ONEWAY);
    EXPECT_TRUE(ReadFile("/sys/kernel/config/target/iscsi/discovery_auth/enforce_discovery_auth").starts_with("1"));

    // Dropping to one-way clears the mutual user, which the emulator shows as NULL.
    ASSERT_EQ(ChapMode(d, 0, CHAP_ONEWAY).iStatus, MAP_STATUS_OK);
    EXPECT_TRUE(ReadFile(acls + hostA + "/auth/userid_mutual").starts_with("NULL"));
    // Request 19 with "ALL" removes every entry, both directories and rows, so removing hostA
    // afterwards is refused.
    r = Acl(d, 19, 0, "ALL");
    ASSERT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
    EXPECT_FALSE(fs::exists(acls + hostA));
    EXPECT_EQ(DbCount("SELECT COUNT(*) FROM map_acl;"), 0);
    r = Acl(d, 19, 0, hostA);
    EXPECT_STREQ(r.Text(), "IQN does not exist in target's ACL");
    EXPECT_EQ(d.Stop(), 0);
}

// The kernel keeps an access entry for each initiator that logged in while anyone could, after its session, and
// lets it in by that entry later whatever the access switch says: switching access control on leaves none.
TEST(Bindery, AnInitiatorThatLoggedInWhileAnyoneCouldIsKeptOutOnceTheListIsInForce)
{
    if (!EmulatedConfigfs()) {
        GTEST_SKIP() << "needs the kernel target's emulator (sessions and their access entries)";
    }
    Daemon d;
    ASSERT_TRUE(d.Start());
    ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
    // Automatic mode: target 1 exports the drive st1 at LUN 0 and the changer sg2 at LUN 1.
    const std::string tpg = TpgDir("1");
    // Both LUN symlinks must exist and the group must be enabled before any login is simulated.
    const std::string links[] = {tpg + "/lun/lun_0/st1", tpg + "/lun/lun_1/sg2"};
    ASSERT_TRUE(WaitFor(10s, [&] {
        return ReadFile(tpg + "/enable").starts_with("1") && fs::is_symlink(links[0]) && fs::is_symlink(links[1]);
    }));
    const std::string early = "iqn.1993-08.org.debian:01:early", listed = "iqn.1993-08.org.debian:01:listed";
    // early logs in while the group is open, and LoggedIn reports it; the next call empties the
    // login list.
    ASSERT_EQ(LoggedIn("1", {early}), early + "\n");
    ASSERT_EQ(LoggedIn("1", {}), ""); // logged out again

    ASSERT_EQ(Acl(d, 18, 1, listed).iStatus, MAP_STATUS_OK);
    // Request 20 with ena 1 turns access control on for target 1 once listed has been added.
    bindreq::Reply r = Acl(d, 20, 1, "", 1);
    ASSERT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
    // Both try again; only the listed initiator is shown as logged in.
    EXPECT_EQ(LoggedIn("1", {early, listed}), listed + "\n");
    // The portal group holds what it held, closed: the list, both LUNs, the portals, the session parameters.
    EXPECT_TRUE(ReadFile(tpg + "/attrib/generate_node_acls").starts_with("0"));
    EXPECT_TRUE(ReadFile(tpg + "/enable").starts_with("1"));
    EXPECT_TRUE(fs::is_directory(tpg + "/acls/" + listed));
    for (const auto &link : links) {
        EXPECT_TRUE(fs::is_symlink(link)) << link;
    }
    EXPECT_TRUE(fs::is_directory(tpg + "/np/10.0.0.1:3260"));
    // A session parameter keeps the value the group held before the switch.
    EXPECT_TRUE(ReadFile(tpg + "/param/MaxBurstLength").starts_with("1048576"));
    // Request 21 reports the switch as on, and the row for listed is still in map_acl.
    r = Acl(d, 21, 1, "");
    ASSERT_EQ(r.iStatus, MAP_STATUS_OK);
    EXPECT_EQ(r.Payload().acl.iAclEna, 1);
    EXPECT_EQ(DbCount("SELECT COUNT(*) FROM map_acl WHERE tgtid=1 AND iqn='" + listed + "';"), 1);
    // Taken off the list (once logged out), the listed initiator is kept out as well.
    ASSERT_EQ(LoggedIn("1", {}), "");
    // Removed while logged out, listed is refused like early.
    ASSERT_EQ(Acl(d, 19, 1, listed).iStatus, MAP_STATUS_OK);
    EXPECT_EQ(LoggedIn("1", {early, listed}), "");
    // Empties the login list so no session is left before Stop.
    LoggedIn("1", {});
    EXPECT_EQ(d.Stop(), 0);
}

// Deleting target 0 removes its ACL rows with its directory, so the next target, which gets id 0
// again, reports an empty list.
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
    EXPECT_EQ(DbCount("SELECT COUNT(*) FROM map_acl;"), 0);
    // The next target given id 0 starts with an empty list.
    ASSERT_EQ(Create(d, "next", 1).iStatus, MAP_STATUS_OK);
    // Waits for the new target to be enabled before asking for its list.
    ASSERT_TRUE(WaitFor(5s, [&] { return ReadFile(TpgDir("next") + "/enable").starts_with("1"); }));
    r = Acl(d, 17, 0, "");
    ASSERT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
    EXPECT_STREQ(r.Payload().acl.acIqn[0], "");
    EXPECT_EQ(d.Stop(), 0);
}

// The target report waits for the device pass a rename asks for: asked at once after each rename, it lists the
// target under its new name, open to logins, with its drive. The watch thread lingers a second after it takes each
// pass that was asked for, so a report that went on before the pass holds the target slots would always be answered
// without the drive.
TEST(Bindery, ARenamedTargetIsReportedAtOnceWithItsDevices)
{
    // The world file is edited before Start, so the linger applies from the first pass.
    SetWorld("w['bindery'] = {'pass_linger_seconds': 1}");
    Daemon d;
    ASSERT_TRUE(d.Start());
    ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
    // A report counts only if all 16 slots are filled and target 0 carries the expected name, is
    // active, and has its drive present at LUN 0 with the expected serial.
    auto reported = [&](const bindreq::Reply &r, const std::string &part) {
        auto tgts = Targets(r);
        return tgts.size() == 16u && tgts[0].acName == Prefix() + part && tgts[0].iActive == 1 &&
               tgts[0].aDrv[0].iId != -1 && tgts[0].aDrv[0].iLun == 0 && tgts[0].aDrv[0].iPresent == 1 &&
               std::string(tgts[0].aDrv[0].acSn) == "10WT004217";
    };
    // Target 0 starts out named "0"; this waits for the first full report.
    ASSERT_TRUE(WaitFor(15s, [&] { return reported(d.Send(8), "0"); }));
    // An empty name puts the target back to "0", as the expected name shows.
    for (const std::string part : {"tapes", "vault", ""}) {
        bindreq::Reply r = Rename(d, 0, part);
        ASSERT_EQ(r.iStatus, MAP_STATUS_OK) << r.Text();
        // Asked with no wait, so this reply itself must already reflect the rename.
        r = d.Send(8);
        EXPECT_TRUE(reported(r, part.empty() ? "0" : part)) << "after the rename to \"" << part << "\": "
                                                            << (Targets(r).empty() ? "" : Targets(r)[0].acName);
    }
    EXPECT_EQ(d.Stop(), 0);
}

} // namespace
