// What the kernel target's tree asks the user-space target to serve, and the tgtadm runs that get it there: LUN
// numbers, portals, who may log in with which CHAP credentials, discovery authentication, and the sessions read
// back from tgt's target list. Nothing here starts tgt.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "served.h"
#include "tree.h"

namespace kgsim::configfs {
namespace {

using Runs = std::vector<std::vector<std::string>>;

const std::string kName = "iqn.2016-10.com.example:kgatexn.sn-qg3310k000111.0";
const std::string kTpg = "/iscsi/" + kName + "/tpgt_1";
const std::string kHost1 = "iqn.1993-08.org.debian:01:host1";
const std::string kHost2 = "iqn.1993-08.org.debian:01:host2";
const std::string kAuth = "/iscsi/discovery_auth";

class ServedTest : public ::testing::Test {
protected:
    ServedTest()
        : tree_("/sys/kernel/config/target", {}, "/nonexistent", [](const std::string &, bool) { return 0; }) {}

    void MkDir(const std::string &path) { ASSERT_EQ(tree_.MkDir(path), 0) << path; }
    void Set(const std::string &path, const std::string &value) { ASSERT_EQ(tree_.Write(path, value), 0) << path; }
    // A target with its portal group, a portal, and the tape drive st0 at the kernel's LUN 0.
    void Target(bool enabled) {
        MkDir("/iscsi/" + kName);
        MkDir(kTpg);
        MkDir(kTpg + "/np/10.0.0.1:3260");
        MkDir("/core/pscsi_0");
        MkDir("/core/pscsi_0/st0");
        Set("/core/pscsi_0/st0/udev_path", "/dev/st0");
        Set("/core/pscsi_0/st0/control", "scsi_channel_id=0,scsi_target_id=0,scsi_lun_id=0,vexo_id=0");
        Set("/core/pscsi_0/st0/enable", "1");
        MkDir(kTpg + "/lun/lun_0");
        ASSERT_EQ(tree_.Symlink("../../../../../../core/pscsi_0/st0", kTpg + "/lun/lun_0/st0"), 0);
        Set(kTpg + "/enable", enabled ? "1" : "0");
    }
    void Acl(const std::string &iqn, const std::string &user = "", const std::string &secret = "") {
        MkDir(kTpg + "/acls/" + iqn);
        if (!user.empty()) {
            Set(kTpg + "/acls/" + iqn + "/auth/userid", user);
            Set(kTpg + "/acls/" + iqn + "/auth/password", secret);
        }
    }
    ServedTarget Only() {
        const Served s = ServedFrom(tree_);
        EXPECT_EQ(s.targets.size(), 1u);
        return s.targets.empty() ? ServedTarget{} : s.targets.begin()->second;
    }

    Tree tree_;
};

// A LUN made as "make <tid> <lun> <device>", so that the plan's order shows.
Runs MakeLun(int tid, int lun, const ServedLun &spec) {
    return {{"make", std::to_string(tid), std::to_string(lun), spec.backstore}};
}

TEST(TgtLunTest, TheKernelsLunsFollowTgtsController) {
    const struct {
        int kernel, tgt;
    } cases[] = {{0, 1}, {1, 2}, {15, 16}, {16, 17}};
    for (const auto &c : cases)
        EXPECT_EQ(TgtLun(c.kernel), c.tgt) << c.kernel;
}

TEST_F(ServedTest, OnlyEnabledPortalGroupsAreServedButEveryPortalListens) {
    Target(false);
    Served s = ServedFrom(tree_);
    EXPECT_TRUE(s.targets.empty());
    EXPECT_EQ(s.portals, (std::set<std::string>{"10.0.0.1:3260"}));

    Set(kTpg + "/enable", "1");
    MkDir(kTpg + "/np/[fd00::2]:3260");
    s = ServedFrom(tree_);
    EXPECT_EQ(s.portals, (std::set<std::string>{"10.0.0.1:3260", "[fd00::2]:3260"}));
    ASSERT_EQ(s.targets.count(kName), 1u);
    const ServedTarget &t = s.targets[kName];
    ASSERT_EQ(t.luns.size(), 1u);
    EXPECT_EQ(t.luns.at(0), (ServedLun{"/core/pscsi_0/st0", "/dev/st0",
                                       "scsi_channel_id=0,scsi_target_id=0,scsi_lun_id=0,vexo_id=0"}));
    // The kernel's default: neither any initiator nor an ACL, so nobody.
    EXPECT_FALSE(t.anyInitiator);
    EXPECT_TRUE(t.initiators.empty());
}

TEST_F(ServedTest, WhoMayLogInFollowsTheAclsAndChap) {
    Target(true);
    Set(kTpg + "/attrib/authentication", "0");
    Set(kTpg + "/attrib/generate_node_acls", "1");
    ServedTarget t = Only();
    EXPECT_TRUE(t.anyInitiator);
    EXPECT_TRUE(t.incoming.empty());

    // Access control on: the ACLs' initiators only, with or without credentials while CHAP is off.
    Set(kTpg + "/attrib/generate_node_acls", "0");
    Acl(kHost1, "user1", "abcdefghijkl");
    Acl(kHost2);
    t = Only();
    EXPECT_FALSE(t.anyInitiator);
    EXPECT_EQ(t.initiators, (std::set<std::string>{kHost1, kHost2}));
    EXPECT_TRUE(t.incoming.empty());

    // CHAP on: an initiator without credentials is kept out, the other's are the target's.
    Set(kTpg + "/attrib/authentication", "1");
    t = Only();
    EXPECT_EQ(t.initiators, (std::set<std::string>{kHost1}));
    EXPECT_EQ(t.incoming, (std::set<Account>{{"user1", "abcdefghijkl"}}));
    EXPECT_FALSE(t.outgoing);

    // Mutual CHAP: the target's own credentials, as written into the ACL.
    Set(kTpg + "/acls/" + kHost1 + "/auth/userid_mutual", "tuser1");
    Set(kTpg + "/acls/" + kHost1 + "/auth/password_mutual", "tsecret12345");
    t = Only();
    EXPECT_EQ(t.outgoing, (Account{"tuser1", "tsecret12345"}));

    // Credentials tgt cannot hold let nobody in rather than anybody.
    Set(kTpg + "/acls/" + kHost1 + "/auth/password", "abc,defghijkl");
    t = Only();
    EXPECT_TRUE(t.initiators.empty());
    EXPECT_TRUE(t.incoming.empty());
}

TEST_F(ServedTest, DemoModeWithChapTakesThePortalGroupsCredentialsOrNobody) {
    Target(true);
    Set(kTpg + "/attrib/generate_node_acls", "1");
    Set(kTpg + "/attrib/authentication", "1");
    ServedTarget t = Only();
    EXPECT_TRUE(t.anyInitiator);
    EXPECT_EQ(t.incoming, (std::set<Account>{kNobody}));
    Set(kTpg + "/auth/userid", "tpguser");
    Set(kTpg + "/auth/password", "tpgsecret123");
    EXPECT_EQ(Only().incoming, (std::set<Account>{{"tpguser", "tpgsecret123"}}));
}

// The kernel keeps a dynamic access entry for an initiator that logged in while anyone could: tgt goes on letting
// it in after the access list comes in force, with the portal group's credentials under CHAP.
TEST_F(ServedTest, AnInitiatorThatLoggedInWhileAnyoneCouldStaysServed) {
    Target(true);
    Set(kTpg + "/attrib/authentication", "0");
    Set(kTpg + "/attrib/generate_node_acls", "1");
    std::vector<std::string> live = {kHost2};
    tree_.SetLiveSessions([&](const std::string &target) {
        return target == kName ? live : std::vector<std::string>();
    });
    std::string shown;
    ASSERT_EQ(tree_.Read(kTpg + "/dynamic_sessions", shown), 0);
    EXPECT_EQ(shown, kHost2 + "\n" + std::string(1, '\0'));
    live.clear(); // logged out
    Set(kTpg + "/attrib/generate_node_acls", "0");
    Acl(kHost1, "user1", "abcdefghijkl");
    ServedTarget t = Only();
    EXPECT_FALSE(t.anyInitiator);
    EXPECT_EQ(t.initiators, (std::set<std::string>{kHost1, kHost2}));
    Set(kTpg + "/attrib/authentication", "1");
    EXPECT_EQ(Only().initiators, (std::set<std::string>{kHost1})); // no credentials for it
    Set(kTpg + "/auth/userid", "tpguser");
    Set(kTpg + "/auth/password", "tpgsecret123");
    t = Only();
    EXPECT_EQ(t.initiators, (std::set<std::string>{kHost1, kHost2}));
    EXPECT_EQ(t.incoming, (std::set<Account>{{"user1", "abcdefghijkl"}, {"tpguser", "tpgsecret123"}}));
}

// With access control on, an initiator reaches the LUNs mapped under its ACL, each under the number of its
// mapping; one let in without an ACL the portal group's. tgt takes the LUNs that all of them reach alike.
TEST_F(ServedTest, TheLunsAreThoseEveryAdmittedInitiatorReaches) {
    Target(true);
    Set(kTpg + "/attrib/authentication", "0");
    const ServedLun st0{"/core/pscsi_0/st0", "/dev/st0", "scsi_channel_id=0,scsi_target_id=0,scsi_lun_id=0,vexo_id=0"};
    const auto map = [&](const std::string &iqn, const std::string &number, const std::string &lun) {
        MkDir(kTpg + "/acls/" + iqn + "/lun_" + number);
        ASSERT_EQ(tree_.Symlink("/sys/kernel/config/target" + kTpg + "/lun/" + lun,
                                kTpg + "/acls/" + iqn + "/lun_" + number + "/m"),
                  0);
    };
    Acl(kHost1);
    ServedTarget t = Only();
    EXPECT_TRUE(t.luns.empty()) << "an ACL without mapped LUNs reaches none";
    EXPECT_FALSE(t.viewsDiffer);

    map(kHost1, "0", "lun_0");
    t = Only();
    EXPECT_EQ(t.luns, (std::map<int, ServedLun>{{0, st0}}));
    EXPECT_FALSE(t.viewsDiffer);

    // A second ACL that maps the same LUN under another number: nothing is the same for both.
    Acl(kHost2);
    map(kHost2, "3", "lun_0");
    t = Only();
    EXPECT_TRUE(t.luns.empty());
    EXPECT_TRUE(t.viewsDiffer);
    ASSERT_EQ(tree_.Unlink(kTpg + "/acls/" + kHost2 + "/lun_3/m"), 0);
    ASSERT_EQ(tree_.RmDir(kTpg + "/acls/" + kHost2 + "/lun_3"), 0);
    map(kHost2, "0", "lun_0");
    EXPECT_EQ(Only().luns, (std::map<int, ServedLun>{{0, st0}}));

    // While anyone may log in, the portal group's LUNs; an ACL still holds its own initiator to its mapping.
    Set(kTpg + "/attrib/generate_node_acls", "1");
    EXPECT_EQ(Only().luns, (std::map<int, ServedLun>{{0, st0}}));
    ASSERT_EQ(tree_.Unlink(kTpg + "/acls/" + kHost2 + "/lun_0/m"), 0);
    t = Only();
    EXPECT_TRUE(t.luns.empty());
    EXPECT_TRUE(t.viewsDiffer);
    Set(kTpg + "/attrib/generate_node_acls", "0");
    ASSERT_EQ(tree_.RmDir(kTpg + "/acls/" + kHost2 + "/lun_0"), 0);
    ASSERT_EQ(tree_.RmDir(kTpg + "/acls/" + kHost2), 0);

    // A LUN that loses its device loses its mappings for good: only a new mapping reaches the device again.
    ASSERT_EQ(tree_.Unlink(kTpg + "/lun/lun_0/st0"), 0);
    EXPECT_TRUE(Only().luns.empty());
    ASSERT_EQ(tree_.Symlink("/sys/kernel/config/target/core/pscsi_0/st0", kTpg + "/lun/lun_0/st0"), 0);
    EXPECT_TRUE(Only().luns.empty()) << "the kernel does not map it again";
    ASSERT_EQ(tree_.Unlink(kTpg + "/acls/" + kHost1 + "/lun_0/m"), 0);
    ASSERT_EQ(tree_.Symlink("/sys/kernel/config/target" + kTpg + "/lun/lun_0", kTpg + "/acls/" + kHost1 + "/lun_0/m"),
              0);
    EXPECT_EQ(Only().luns, (std::map<int, ServedLun>{{0, st0}}));
}

// A LUN whose pass-through device holds a SCSI device that was removed is served as gone (made again offline), and
// stays so when a device is added again at the address; the backstore made anew serves the new device.
TEST_F(ServedTest, ALunWhoseScsiDeviceWasRemovedIsServedAsGoneUntilItsBackstoreIsMadeAgain) {
    std::uint64_t drive = 5; // the id of the device at 0:0:0:0 (0: none)
    tree_.SetScsi({[](std::uint64_t) { return true; },
                   [&drive](std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) { return drive; }});
    Target(true);
    std::map<std::string, int> tids = {{kName, 1}};
    const auto lunRuns = [](int tid, int lun, const ServedLun &spec) {
        return Runs{{"make", std::to_string(tid), std::to_string(lun), spec.backstore,
                     spec.deviceGone ? "gone" : "there"}};
    };
    const Runs remake = {{"--op", "delete", "--mode", "logicalunit", "--tid", "1", "--lun", "1"}};
    const auto made = [&](const char *state) {
        Runs runs = remake;
        runs.push_back({"make", "1", "1", "/core/pscsi_0/st0", state});
        return runs;
    };
    Served have = ServedFrom(tree_);
    ASSERT_FALSE(have.targets[kName].luns.at(0).deviceGone);

    drive = 0;
    Served want = ServedFrom(tree_);
    EXPECT_EQ(Plan(have, want, tids, lunRuns), made("gone"));
    have = want;
    drive = 6;
    want = ServedFrom(tree_);
    EXPECT_TRUE(want.targets[kName].luns.at(0).deviceGone) << "another device at the address is not the one held";
    EXPECT_TRUE(Plan(have, want, tids, lunRuns).empty());

    // As the mapping daemon takes the device back: the LUN's link and the backstore go, and are made again.
    ASSERT_EQ(tree_.Unlink(kTpg + "/lun/lun_0/st0"), 0);
    ASSERT_EQ(tree_.RmDir("/core/pscsi_0/st0"), 0);
    MkDir("/core/pscsi_0/st0");
    Set("/core/pscsi_0/st0/udev_path", "/dev/st0");
    Set("/core/pscsi_0/st0/control", "scsi_channel_id=0,scsi_target_id=0,scsi_lun_id=0,vexo_id=0");
    Set("/core/pscsi_0/st0/enable", "1");
    ASSERT_EQ(tree_.Symlink("../../../../../../core/pscsi_0/st0", kTpg + "/lun/lun_0/st0"), 0);
    want = ServedFrom(tree_);
    EXPECT_EQ(Plan(have, want, tids, lunRuns), made("there"));
}

TEST_F(ServedTest, DiscoveryAuthentication) {
    EXPECT_FALSE(ServedFrom(tree_).discoveryIn);
    Set(kAuth + "/enforce_discovery_auth", "1");
    EXPECT_EQ(ServedFrom(tree_).discoveryIn, kNobody); // enforced without credentials: nobody discovers
    Set(kAuth + "/userid", "duser");
    Set(kAuth + "/password", "dsecret123456");
    Set(kAuth + "/userid_mutual", "dtuser");
    Set(kAuth + "/password_mutual", "dtsecret1234");
    const Served s = ServedFrom(tree_);
    EXPECT_EQ(s.discoveryIn, (Account{"duser", "dsecret123456"}));
    EXPECT_EQ(s.discoveryOut, (Account{"dtuser", "dtsecret1234"}));
    Set(kAuth + "/enforce_discovery_auth", "0");
    EXPECT_FALSE(ServedFrom(tree_).discoveryIn);
    EXPECT_FALSE(ServedFrom(tree_).discoveryOut);
}

TEST(PlanTest, ANewTargetGetsItsLunsBindingsAndAccountsInOrder) {
    Served want;
    want.portals = {"10.0.0.1:3260"};
    ServedTarget &t = want.targets[kName];
    t.luns[0] = {"/core/pscsi_0/st0", "/dev/st0", ""};
    t.luns[1] = {"/core/pscsi_0/sg2", "/dev/sg2", ""};
    t.initiators = {kHost1};
    t.incoming = {{"user1", "abcdefghijkl"}};
    t.outgoing = Account{"tuser1", "tsecret12345"};
    std::map<std::string, int> tids;
    const Runs expected = {
        {"--op", "new", "--mode", "account", "--user", "tuser1", "--password", "tsecret12345"},
        {"--op", "new", "--mode", "account", "--user", "user1", "--password", "abcdefghijkl"},
        {"--op", "new", "--mode", "portal", "--param", "portal=10.0.0.1:3260"},
        {"--op", "new", "--mode", "target", "--tid", "1", "--targetname", kName},
        {"make", "1", "1", "/core/pscsi_0/st0"},
        {"make", "1", "2", "/core/pscsi_0/sg2"},
        {"--op", "bind", "--mode", "target", "--tid", "1", "--initiator-name", kHost1},
        {"--op", "bind", "--mode", "account", "--tid", "1", "--user", "user1"},
        {"--op", "bind", "--mode", "account", "--tid", "1", "--user", "tuser1", "--outgoing"},
    };
    EXPECT_EQ(Plan({}, want, tids, MakeLun), expected);
    EXPECT_EQ(tids, (std::map<std::string, int>{{kName, 1}}));
    EXPECT_TRUE(Plan(want, want, tids, MakeLun).empty());
}

TEST(PlanTest, ChangesTouchOnlyWhatChanged) {
    Served have;
    have.portals = {"10.0.0.1:3260", "172.16.0.1:3260"};
    ServedTarget &h = have.targets[kName];
    h.luns[0] = {"/core/pscsi_0/st0", "/dev/st0", ""};
    h.luns[1] = {"/core/pscsi_0/sg2", "/dev/sg2", ""};
    h.anyInitiator = true;
    h.incoming = {{"user1", "abcdefghijkl"}};
    have.discoveryIn = Account{"duser", "dsecret123456"};
    std::map<std::string, int> tids = {{kName, 3}};

    Served want = have;
    want.portals = {"10.0.0.1:3260", "[fd00::2]:3260"};
    ServedTarget &w = want.targets[kName];
    w.luns.erase(1);                          // unmapped
    w.luns[16] = {"/core/pscsi_0/st1", "/dev/st1", ""}; // the kernel's last LUN
    w.anyInitiator = false;
    w.initiators = {kHost2};
    w.incoming = {{"user1", "newsecret1234"}}; // a new secret: the account is made again
    want.discoveryIn.reset();
    const Runs expected = {
        {"--op", "delete", "--mode", "account", "--user", "duser"},
        {"--op", "delete", "--mode", "account", "--user", "user1"},
        {"--op", "new", "--mode", "account", "--user", "user1", "--password", "newsecret1234"},
        {"--op", "delete", "--mode", "portal", "--param", "portal=172.16.0.1:3260"},
        {"--op", "new", "--mode", "portal", "--param", "portal=[fd00::2]:3260"},
        {"--op", "delete", "--mode", "logicalunit", "--tid", "3", "--lun", "2"},
        {"make", "3", "17", "/core/pscsi_0/st1"},
        {"--op", "unbind", "--mode", "target", "--tid", "3", "--initiator-address", "ALL"},
        {"--op", "bind", "--mode", "target", "--tid", "3", "--initiator-name", kHost2},
        {"--op", "bind", "--mode", "account", "--tid", "3", "--user", "user1"},
    };
    EXPECT_EQ(Plan(have, want, tids, MakeLun), expected);
}

TEST(PlanTest, RemovedTargetsFreeTheirIdsAndDiscoveryBindsWithoutOne) {
    Served have;
    have.targets["iqn.2016-10.com.example:a"];
    have.targets["iqn.2016-10.com.example:b"];
    std::map<std::string, int> tids = {{"iqn.2016-10.com.example:a", 1}, {"iqn.2016-10.com.example:b", 2}};
    Served want;
    want.targets["iqn.2016-10.com.example:b"];
    want.targets["iqn.2016-10.com.example:c"];
    want.discoveryIn = Account{"duser", "dsecret123456"};
    want.discoveryOut = Account{"dtuser", "dtsecret1234"};
    const Runs expected = {
        {"--op", "delete", "--mode", "target", "--tid", "1", "--force"},
        {"--op", "new", "--mode", "account", "--user", "dtuser", "--password", "dtsecret1234"},
        {"--op", "new", "--mode", "account", "--user", "duser", "--password", "dsecret123456"},
        {"--op", "new", "--mode", "target", "--tid", "1", "--targetname", "iqn.2016-10.com.example:c"},
        {"--op", "bind", "--mode", "account", "--user", "duser"},
        {"--op", "bind", "--mode", "account", "--user", "dtuser", "--outgoing"},
    };
    EXPECT_EQ(Plan(have, want, tids, MakeLun), expected);
    EXPECT_EQ(tids, (std::map<std::string, int>{{"iqn.2016-10.com.example:b", 2}, {"iqn.2016-10.com.example:c", 1}}));
}

// One line a session: an initiator with two sessions is there twice.
TEST(ParseNexusesTest, InitiatorsPerTarget) {
    const std::string text = "Target 1: iqn.2016-10.com.example:a\n"
                             "    System information:\n"
                             "        Driver: iscsi\n"
                             "        State: ready\n"
                             "    I_T nexus information:\n"
                             "        I_T nexus: 4\n"
                             "            Initiator: " + kHost1 + " alias: none\n"
                             "            Connection: 0\n"
                             "                IP Address: 10.0.0.254\n"
                             "        I_T nexus: 5\n"
                             "            Initiator: " + kHost2 + " alias: host2\n"
                             "            Connection: 0\n"
                             "                IP Address: 172.16.0.254\n"
                             "        I_T nexus: 6\n"
                             "            Initiator: " + kHost1 + " alias: none\n"
                             "    LUN information:\n"
                             "        LUN: 0\n"
                             "            Type: controller\n"
                             "Target 2: iqn.2016-10.com.example:b\n"
                             "    I_T nexus information:\n"
                             "    LUN information:\n";
    EXPECT_EQ(ParseNexuses(text), (std::map<std::string, std::vector<std::string>>{
                                      {"iqn.2016-10.com.example:a", {kHost1, kHost2, kHost1}},
                                      {"iqn.2016-10.com.example:b", {}}}));
}

} // namespace
} // namespace kgsim::configfs
