// The unit's targets as an initiator on the hosts' network sees them, through Debian's libiscsi tools: discovery on
// the data ports and never on the management port, inquiry data of every LUN, CHAP (one-way, mutual, discovery)
// and access lists set by the CLI, a real session in the login report, an unmapped LUN and a hot-plugged drive.
#include "iscsi_fixture.h"

#include "progutil.h"
#include "simunit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>

#include <map>
#include <sstream>

using namespace std::chrono_literals;
using namespace iscsi_test;

namespace {

const std::string kHost1 = "iqn.1993-08.org.debian:01:host1";
const std::string kHost2 = "iqn.1993-08.org.debian:01:host2";
constexpr const char *kDp1 = "10.0.0.1", *kDp2 = "172.16.0.1", *kMp1 = "192.168.0.1";

// Runs a program in the hosts' namespace; its standard output. The initiator tools wait for ever on a login that
// the target never answers (a target that goes away during the login, say): a run is ended after 15 s and counts as
// a failed one, which a waiting caller tries again.
kg::ProgResult FromHosts(std::vector<std::string> argv)
{
    argv.insert(argv.begin(), {"timeout", "-k", "2", "15", "ip", "netns", "exec", "hosts"});
    return kg::ProgRun(argv, {}, true);
}

// "user%secret@" for a URL, "" without credentials.
std::string Creds(const std::string &user, const std::string &secret)
{
    return user.empty() ? "" : user + "%" + secret + "@";
}

// Target name -> its LUN lines ("Lun:1 Type:SEQUENTIAL_ACCESS") as iscsi-ls -s lists them on one portal; empty
// when the listing fails.
using Listing = std::map<std::string, std::vector<std::string>>;
Listing Discover(const std::string &portal, const std::string &initiator = kHost1, const std::string &creds = "")
{
    const auto r = FromHosts({"iscsi-ls", "-s", "-i", initiator, "iscsi://" + creds + portal + "/"});
    Listing out;
    if (!r.Ok())
        return out;
    std::istringstream in(r.out);
    std::string line, current;
    while (std::getline(in, line)) {
        if (line.starts_with("Target:")) {
            current = line.substr(7, line.find(' ') - 7);
            out[current];
            EXPECT_NE(line.find(" Portal:" + portal + ":3260,1"), std::string::npos) << line;
        } else if (line.starts_with("Lun:") && !current.empty()) {
            std::string lun = line.substr(0, line.find(' ')), type = line.substr(line.rfind(' ') + 1);
            out[current].push_back(lun + " " + type);
        }
    }
    return out;
}

// Whether the hosts' initiator can discover targets (without listing LUNs) on a portal.
bool Discovers(const std::string &creds)
{
    const auto r = FromHosts({"iscsi-ls", "-i", kHost1, "iscsi://" + creds + kDp1 + "/"});
    return r.Ok() && r.out.find("Target:" + Prefix() + "0 ") != std::string::npos;
}

// iscsi-inq of one LUN (tgt's numbering); the target's own credentials for mutual CHAP go in the URL.
kg::ProgResult Inquiry(const std::string &target, int lun, const std::string &initiator = kHost1,
                       const std::string &creds = "", const std::string &targetCreds = "")
{
    std::string url = "iscsi://" + creds + kDp1 + "/" + target + "/" + std::to_string(lun);
    if (!targetCreds.empty())
        url += "?" + targetCreds;
    return FromHosts({"iscsi-inq", "-i", initiator, url});
}

const std::vector<std::string> kController = {"Lun:0 Type:STORAGE_ARRAY_CONTROLLER"};
std::vector<std::string> Luns(std::vector<std::string> more)
{
    more.insert(more.begin(), kController.begin(), kController.end());
    return more;
}

class IscsiInitiator : public IscsiUnit {
protected:
    void SetUp() override
    {
        IscsiUnit::SetUp();
        StartBindery("automatic");
    }
    // Waits until the listing on a portal is the expected one (a generous bound: a listing that hangs takes 15 s).
    bool WaitForListing(const std::string &portal, const Listing &want)
    {
        return bindreq::WaitFor(60s, [&] { return Discover(portal) == want; });
    }
    Listing Defaults() const
    {
        return {{Prefix() + "0", Luns({"Lun:1 Type:SEQUENTIAL_ACCESS"})},
                {Prefix() + "1", Luns({"Lun:1 Type:SEQUENTIAL_ACCESS", "Lun:2 Type:MEDIA_CHANGER"})}};
    }
    void Cli(const std::string &command) { ASSERT_EQ(Cmdpost(command), (iscsi_test::Cli{"", 0})) << command; }
};

TEST_F(IscsiInitiator, TheDataPortsListTheTargetsAndLunsAndTheManagementPortNothing)
{
    // The kernel's LUN n is LUN n + 1 for the initiator: LUN 0 is the target's own controller.
    EXPECT_TRUE(WaitForListing(kDp1, Defaults())) << "DP1";
    EXPECT_TRUE(WaitForListing(kDp2, Defaults())) << "DP2";
    const auto r = FromHosts({"iscsi-ls", "-s", "-i", kHost1, std::string("iscsi://") + kMp1 + "/"});
    EXPECT_NE(r.iStatus, 0);
    EXPECT_EQ(r.out, "");
}

TEST_F(IscsiInitiator, EachLunAnswersInquiryWithItsDevice)
{
    ASSERT_TRUE(WaitForListing(kDp1, Defaults()));
    const struct {
        std::string target;
        int lun;
        std::string type, vendor, product, revision;
    } cases[] = {
        {Prefix() + "0", 1, "SEQUENTIAL_ACCESS", "QTAPE", "LTO9-HH", "M3B1"},
        {Prefix() + "1", 1, "SEQUENTIAL_ACCESS", "QTAPE", "LTO8-HH", "N5D2"},
        {Prefix() + "1", 2, "MEDIA_CHANGER", "QTAPE", "AUTOLDR-8", "0120"},
    };
    for (const auto &c : cases) {
        const auto r = Inquiry(c.target, c.lun);
        ASSERT_TRUE(r.Ok()) << c.target << "/" << c.lun;
        EXPECT_NE(r.out.find("Peripheral Device Type:" + c.type + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Vendor:" + c.vendor), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Product:" + c.product), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Revision:" + c.revision + "\n"), std::string::npos) << r.out;
    }
    const auto serial = FromHosts({"iscsi-inq", "-i", kHost1, "-e", "1", "-c", "128",
                                   "iscsi://" + std::string(kDp1) + "/" + Prefix() + "0/1"});
    EXPECT_NE(serial.out.find("10WT004217"), std::string::npos) << serial.out;
}

TEST_F(IscsiInitiator, ChapAndTheAccessListSetByTheCliDecideWhoLogsIn)
{
    ASSERT_TRUE(WaitForListing(kDp1, Defaults()));
    const std::string tgt = Prefix() + "0";
    Cli("set AccessControl 0 enabled");
    Cli("set AccessEntry 0 " + kHost1);
    EXPECT_TRUE(Inquiry(tgt, 1).Ok()) << "in the list, no CHAP yet";
    EXPECT_FALSE(Inquiry(tgt, 1, kHost2).Ok()) << "left out of the list";

    Cli("set iSCSICHAPMode 0 one-way");
    Cli("set iSCSICHAP 0 in " + kHost1 + " user1 abcdefghijkl");
    const struct {
        const char *what;
        std::string initiator, creds, targetCreds;
        bool in;
    } oneWay[] = {
        {"no secret", kHost1, "", "", false},
        {"wrong secret", kHost1, Creds("user1", "abcdefghijkm"), "", false},
        {"the secret", kHost1, Creds("user1", "abcdefghijkl"), "", true},
        {"the secret, not in the list", kHost2, Creds("user1", "abcdefghijkl"), "", false},
    };
    for (const auto &c : oneWay)
        EXPECT_EQ(Inquiry(tgt, 1, c.initiator, c.creds).Ok(), c.in) << c.what;

    // Mutual: the initiator checks the target's answer with the target's secret.
    Cli("set iSCSICHAP 0 out tuser1 tsecret12345");
    Cli("set iSCSICHAPMode 0 two-way");
    const struct {
        const char *what;
        std::string creds, targetCreds;
        bool in;
    } twoWay[] = {
        {"no secret", "", "target_user=tuser1&target_password=tsecret12345", false},
        {"both secrets", Creds("user1", "abcdefghijkl"), "target_user=tuser1&target_password=tsecret12345", true},
        {"wrong target secret", Creds("user1", "abcdefghijkl"), "target_user=tuser1&target_password=tsecret12346",
         false},
    };
    for (const auto &c : twoWay)
        EXPECT_EQ(Inquiry(tgt, 1, kHost1, c.creds, c.targetCreds).Ok(), c.in) << c.what;

    // Discovery sessions: refused without the discovery secret once it is enforced.
    EXPECT_TRUE(Discovers(""));
    Cli("set iSCSICHAPMode discovery one-way");
    Cli("set iSCSICHAP discovery in duser dsecret123456");
    EXPECT_FALSE(Discovers(""));
    EXPECT_FALSE(Discovers(Creds("duser", "dsecret123457")));
    EXPECT_TRUE(Discovers(Creds("duser", "dsecret123456")));
    Cli("set iSCSICHAPMode discovery disabled");
    EXPECT_TRUE(Discovers(""));
}

// An access-list slot forgets the CHAP user and secret of the initiator removed from it: the next initiator put in
// that slot logs in only with credentials of its own, also after the daemon starts again.
TEST_F(IscsiInitiator, ARemovedInitiatorsSecretIsNotHandedToTheNext)
{
    ASSERT_TRUE(WaitForListing(kDp1, Defaults()));
    const std::string tgt = Prefix() + "0";
    const std::string old = Creds("user1", "abcdefghijkl");
    Cli("set AccessControl 0 enabled");
    Cli("set AccessEntry 0 " + kHost1);
    Cli("set iSCSICHAPMode 0 one-way");
    Cli("set iSCSICHAP 0 in " + kHost1 + " user1 abcdefghijkl");
    ASSERT_TRUE(Inquiry(tgt, 1, kHost1, old).Ok());

    Cli("set iSCSICHAPMode 0 disabled");
    Cli("set AccessEntry 0 " + kHost1 + " delete");
    Cli("set AccessEntry 0 " + kHost2);
    Cli("set iSCSICHAPMode 0 one-way");
    const std::string auth = TpgDir("0") + "/acls/" + kHost2 + "/auth/";
    EXPECT_EQ(kg::test::ReadFile(auth + "userid"), "NULL\n");
    EXPECT_EQ(kg::test::ReadFile(auth + "password"), "NULL\n");
    const iscsi_test::Cli report = Cmdpost("get iSCSICHAP 0");
    EXPECT_EQ(report.out.find("user1"), std::string::npos) << report.out;
    EXPECT_EQ(report.out.find("abcdefghijkl"), std::string::npos) << report.out;
    EXPECT_FALSE(Inquiry(tgt, 1, kHost2, old).Ok()) << "the removed initiator's secret";
    EXPECT_FALSE(Inquiry(tgt, 1, kHost1, old).Ok()) << "the removed initiator";

    // Its own credentials let it in; the stored list holds them, and nothing of the removed one.
    Cli("set iSCSICHAP 0 in " + kHost2 + " user2 mnopqrstuvwx");
    EXPECT_TRUE(Inquiry(tgt, 1, kHost2, Creds("user2", "mnopqrstuvwx")).Ok());
    RestartBindery();
    EXPECT_TRUE(bindreq::WaitFor(20s, [&] { return Inquiry(tgt, 1, kHost2, Creds("user2", "mnopqrstuvwx")).Ok(); }));
    EXPECT_FALSE(Inquiry(tgt, 1, kHost2, old).Ok());
    Cli("set iSCSICHAPMode 0 disabled");
    Cli("set AccessEntry 0 " + kHost2 + " delete");
    Cli("set AccessEntry 0 " + kHost1);
    Cli("set iSCSICHAPMode 0 one-way");
    EXPECT_FALSE(Inquiry(tgt, 1, kHost1, Creds("user2", "mnopqrstuvwx")).Ok()) << "after the restart too";
    EXPECT_FALSE(Inquiry(tgt, 1, kHost1, old).Ok());
}

// An initiator that stays logged in from the hosts' namespace; ends it with SIGTERM (a logout).
pid_t Hold(const std::string &initiator, const std::string &target)
{
    return kg::ProgStart({"ip", "netns", "exec", "hosts", KG_ISCSI_HOLD, initiator,
                          "iscsi://" + std::string(kDp1) + "/" + target + "/1"},
                         true);
}

bool LogOut(pid_t holder)
{
    kill(holder, SIGTERM);
    int status = -1;
    return waitpid(holder, &status, 0) == holder && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(IscsiInitiator, RealSessionsAreInTheLoginReport)
{
    ASSERT_TRUE(WaitForListing(kDp1, Defaults()));
    const std::string tgt = Prefix() + "0";
    const std::string pad(tgt.size() - 11, ' '); // "Target Name" padded to the longest name
    const std::string heading = "\n\nActive logins:\r\n\n     Login Time    Target ID  Target Name" + pad +
                                " Host Name\r\n";
    const auto row = [&](const std::string &host) { return "YYYY-MM-DD hh:mm:ss    0      " + tgt + " " + host + "\r\n"; };
    std::string out;
    const auto reportIs = [&](const std::string &want) {
        return bindreq::WaitFor(20s, [&] { return (out = MaskDates(Cmdpost("iSCSILogins").out)) == want; });
    };

    const pid_t first = Hold(kHost1, tgt);
    ASSERT_GT(first, 0);
    EXPECT_TRUE(reportIs(heading + row(kHost1))) << out;
    // iSCSI names compare without regard to case: one sent with capitals is the lower-case name's login.
    const pid_t second = Hold("iqn.1993-08.org.debian:01:HOST2", tgt);
    ASSERT_GT(second, 0);
    EXPECT_TRUE(reportIs(heading + row(kHost1) + row(kHost2))) << out;
    EXPECT_EQ(Cmdpost("set AccessEntry 0 all delete"),
              (iscsi_test::Cli{"2 active session(s). Log initiators out of this target and retry.\n\r\n", 255}));

    EXPECT_TRUE(LogOut(first)) << "the session ended badly";
    EXPECT_TRUE(LogOut(second)) << "the session ended badly";
    EXPECT_TRUE(bindreq::WaitFor(20s, [&] { return Cmdpost("iSCSILogins").out == "No active logins\r\n"; }));
    out = MaskDates(Cmdpost("iSCSILogins all").out);
    for (const auto &host : {kHost1, kHost2})
        EXPECT_NE(out.find("YYYY-MM-DD hh:mm:ss  YYYY-MM-DD hh:mm:ss  " + tgt + " " + host + "\r\n"),
                  std::string::npos)
            << out;
}

// With access control on, the listed host reaches every drive of the target, each at its own LUN, and its session
// is the entry's: in the login report, guarding the entry's removal, its logout recorded.
TEST_F(IscsiInitiator, UnderAccessControlTheListedHostReachesEachDriveAndItsSessionIsReported)
{
    ASSERT_TRUE(WaitForListing(kDp1, Defaults()));
    const std::string tgt = Prefix() + "1";
    Cli("set AccessEntry 1 " + kHost1);
    Cli("set AccessControl 1 enabled");
    const struct {
        int lun;
        std::string type, product;
    } luns[] = {{1, "SEQUENTIAL_ACCESS", "LTO8-HH"}, {2, "MEDIA_CHANGER", "AUTOLDR-8"}};
    for (const auto &c : luns) {
        const auto r = Inquiry(tgt, c.lun);
        ASSERT_TRUE(r.Ok()) << c.lun;
        EXPECT_NE(r.out.find("Peripheral Device Type:" + c.type + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Product:" + c.product), std::string::npos) << r.out;
    }
    EXPECT_FALSE(Inquiry(tgt, 1, kHost2).Ok()) << "left out of the list";

    const pid_t holder = Hold(kHost1, tgt);
    ASSERT_GT(holder, 0);
    std::string out;
    const std::string row = "YYYY-MM-DD hh:mm:ss    1      " + tgt + " " + kHost1 + "\r\n";
    EXPECT_TRUE(bindreq::WaitFor(20s, [&] { return (out = MaskDates(Cmdpost("iSCSILogins").out)).ends_with(row); }))
        << out;
    EXPECT_EQ(Cmdpost("set AccessEntry 1 " + kHost1 + " delete"),
              (iscsi_test::Cli{"1 active session(s). Log initiators out of this target and retry.\n\r\n", 255}));
    EXPECT_TRUE(LogOut(holder)) << "the session ended badly";
    EXPECT_TRUE(bindreq::WaitFor(20s, [&] { return Cmdpost("iSCSILogins").out == "No active logins\r\n"; }));
    out = MaskDates(Cmdpost("iSCSILogins all").out);
    EXPECT_NE(out.find("YYYY-MM-DD hh:mm:ss  YYYY-MM-DD hh:mm:ss  " + tgt + " " + kHost1 + "\r\n"), std::string::npos)
        << out;
    Cli("set AccessEntry 1 " + kHost1 + " delete");
}

TEST_F(IscsiInitiator, AnUnmappedLunLeavesWhatTheInitiatorSees)
{
    StartBindery("manual");
    Cli("iSCSITargetCreate lib all");
    Cli("iSCSIMap 0 0 0");
    const std::string lib = Prefix() + "lib";
    ASSERT_TRUE(WaitForListing(kDp1, {{lib, Luns({"Lun:1 Type:SEQUENTIAL_ACCESS"})}}));
    Cli("iSCSIUnMap 0");
    EXPECT_EQ(Discover(kDp1), (Listing{{lib, kController}}));
    EXPECT_FALSE(Inquiry(lib, 1).Ok());
}

// A device that goes and comes back within a moment (a drive or link reset): the backstore held the device that went,
// and answered NOT READY, until bindery made it anew. Each device alone and all three at once, each time every LUN
// reads its own serial number again.
TEST_F(IscsiInitiator, ADeviceGoneAndBackWithinAMomentIsReadAgainByItsSerialNumber)
{
    const struct {
        std::string label, target;
        int lun;
        std::string serial, backstore;
    } devices[] = {
        {"tape0", Prefix() + "0", 1, "10WT004217", "/core/pscsi_0/st0"},
        {"tape1", Prefix() + "1", 1, "10WT003988", "/core/pscsi_0/st1"},
        {"changer0", Prefix() + "1", 2, "AL8000417", "/core/pscsi_0/sg2"},
    };
    const auto readsItsOwn = [&](std::string *pOut) {
        pOut->clear();
        bool all = true;
        for (const auto &d : devices) {
            const auto r = FromHosts({"iscsi-inq", "-i", kHost1, "-e", "1", "-c", "128",
                                      "iscsi://" + std::string(kDp1) + "/" + d.target + "/" + std::to_string(d.lun)});
            *pOut += r.out;
            all = all && r.Ok() && r.out.ends_with(d.serial + "]\n");
        }
        return all;
    };
    std::string out;
    ASSERT_TRUE(bindreq::WaitFor(60s, [&] { return readsItsOwn(&out); })) << out;
    const auto plug = [](const char *verb, const std::string &label) {
        return kg::ProgRun({"/usr/lib/kgsim/behave/kgsim-plug", verb, label}).iStatus;
    };
    // The emulator says when it takes a LUN offline (configfs.log): the device went before it was read again.
    const auto offline = [](const std::string &backstore) {
        const std::string log = kg::test::ReadFile("/var/log/kgsim/configfs.log"),
                          line = "tgt: the SCSI device " + backstore + " holds is gone";
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++n;
        return n;
    };
    const std::vector<std::vector<size_t>> steps = {{0}, {1}, {2}, {0, 1, 2}};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.size() == 1 ? devices[step[0]].label : "all three");
        std::vector<size_t> before;
        for (const size_t i : step) {
            before.push_back(offline(devices[i].backstore));
            ASSERT_EQ(plug("unplug", devices[i].label), 0);
        }
        for (const size_t i : step)
            ASSERT_EQ(plug("plug", devices[i].label), 0);
        for (size_t k = 0; k < step.size(); ++k)
            EXPECT_TRUE(bindreq::WaitFor(5s, [&] { return offline(devices[step[k]].backstore) > before[k]; }))
                << devices[step[k]].label;
        EXPECT_TRUE(bindreq::WaitFor(20s, [&] { return readsItsOwn(&out); })) << out;
    }
}

TEST_F(IscsiInitiator, AHotPluggedDriveAppearsToTheInitiator)
{
    ASSERT_TRUE(WaitForListing(kDp1, Defaults()));
    auto world = nlohmann::json::parse(kg::test::ReadFile("/run/sim/world.json"));
    world["devices"]["tape2"] = {{"type", "tape"},   {"vendor", "QTAPE"},     {"model", "LTO7-HH"},
                                 {"rev", "A1B2"},    {"serial", "10WT009999"}, {"phy", 2},
                                 {"hctl", "0:0:2:0"}, {"st", 2},               {"sg", 3},
                                 {"ready", false},   {"cartridge", nullptr}};
    kg::test::WriteFile("/run/sim/world.json", world.dump());
    ASSERT_EQ(kg::ProgRun({"/usr/lib/kgsim/behave/kgsim-plug", "plug", "tape2"}).iStatus, 0);
    Listing want = Defaults();
    want[Prefix() + "2"] = Luns({"Lun:1 Type:SEQUENTIAL_ACCESS"});
    EXPECT_TRUE(WaitForListing(kDp1, want));
    const auto r = Inquiry(Prefix() + "2", 1);
    EXPECT_NE(r.out.find("Product:LTO7-HH"), std::string::npos) << r.out;

    // And one unplugged leaves: its target takes no more logins.
    ASSERT_EQ(kg::ProgRun({"/usr/lib/kgsim/behave/kgsim-plug", "unplug", "tape2"}).iStatus, 0);
    EXPECT_TRUE(WaitForListing(kDp1, Defaults()));
}

} // namespace
