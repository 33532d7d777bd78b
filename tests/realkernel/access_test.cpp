// Targets, access lists and CHAP on the real kernel target, as the iSCSI commands set them: a real initiator's
// session in the login report, with access control off and on, the listed initiator reaching each of the target's
// drives and one left out of the list refused, CHAP (one-way, mutual, discovery) with the wrong secret refused and
// the right one let in.
#include "guest.h"

#include "progutil.h"

#include <signal.h>
#include <sys/wait.h>

#include <regex>

using namespace std::chrono_literals;

namespace realkernel {
namespace {

class Access : public GuestTest {
protected:
    static void SetUpTestSuite() { SetUpGroup("access"); }
    void Cli(const std::string &command) { ASSERT_EQ(guest->Cli(command).out, "") << command; }
    // Whether the initiator reaches the drive at target 0's LUN 0: its own serial number, which the kernel's
    // stand-in for a LUN the initiator may not see does not give.
    bool In(const std::string &initiator, const std::string &creds = "", const std::string &targetCreds = "")
    {
        std::string url = guest->Url(kPrefix + "0", 0, creds);
        if (!targetCreds.empty())
            url += "?" + targetCreds;
        return Inquiry(url, initiator, true).out == "Unit Serial Number:[2000]\n";
    }
    std::string Portal() const { return "127.0.0.1:" + std::to_string(guest->IscsiPort()); }
};

std::string Creds(const std::string &user, const std::string &secret)
{
    return user + "%" + secret + "@";
}

std::string MaskDates(const std::string &text)
{
    static const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
    return std::regex_replace(text, stamp, "YYYY-MM-DD hh:mm:ss");
}

// An initiator that stays logged in until SIGTERM (then logs out).
pid_t Hold(const std::string &initiator, const std::string &url)
{
    return kg::ProgStart({KG_ISCSI_HOLD, initiator, url}, true);
}

// Ends the holder's session with a logout; false when it did not end well within 20 s (a session the target ended
// first can leave the initiator waiting on its logout), and then it is killed.
bool LogOut(pid_t holder)
{
    kill(holder, SIGTERM);
    int status = -1;
    if (WaitFor(20s, [&] { return waitpid(holder, &status, WNOHANG) == holder; }))
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    kill(holder, SIGKILL);
    waitpid(holder, &status, 0);
    return false;
}

// Runs first: the targets as bindery starts them let anyone in, and a session shows in the login report.
TEST_F(Access, ARealSessionIsInTheLoginReport)
{
    ASSERT_TRUE(guest->WaitForPortal(kPrefix + "0"));
    const std::string tgt = kPrefix + "0";
    const std::string heading = "\n\nActive logins:\r\n\n     Login Time    Target ID  Target Name" +
                                std::string(tgt.size() - 11, ' ') + " Host Name\r\n";
    const pid_t holder = Hold(kHost1, guest->Url(tgt, 0));
    ASSERT_GT(holder, 0);
    std::string out;
    EXPECT_TRUE(WaitFor(30s, [&] {
        out = MaskDates(guest->Cli("iSCSILogins").out);
        return out == heading + "YYYY-MM-DD hh:mm:ss    0      " + tgt + " " + kHost1 + "\r\n";
    })) << out;
    EXPECT_TRUE(LogOut(holder)) << "the session ended badly";
    EXPECT_TRUE(WaitFor(30s, [&] { return guest->Cli("iSCSILogins").out == "No active logins\r\n"; }));
    out = MaskDates(guest->Cli("iSCSILogins all").out);
    EXPECT_NE(out.find("YYYY-MM-DD hh:mm:ss  YYYY-MM-DD hh:mm:ss  " + tgt + " " + kHost1 + "\r\n"), std::string::npos)
        << out;
}

TEST_F(Access, TheAccessListAndChapDecideWhoLogsIn)
{
    ASSERT_TRUE(guest->WaitForPortal(kPrefix + "0"));
    EXPECT_TRUE(In(kHost2)) << "anyone, before access control";
    // The kernel keeps an access entry for host2 after its session, and would let it in by that entry whatever
    // generate_node_acls says; host3 never logged in.
    const std::string host3 = "iqn.1993-08.org.debian:01:host3";
    Cli("set AccessEntry 0 " + kHost1);
    Cli("set AccessControl 0 enabled");
    const std::string tpg = std::string(kTarget) + "/iscsi/" + kPrefix + "0/tpgt_1";
    EXPECT_EQ(guest->Shell("cat " + tpg + "/attrib/generate_node_acls; ls " + tpg + "/acls").out, "0\n" + kHost1 + "\n");
    EXPECT_TRUE(In(kHost1)) << "in the list, no CHAP yet";
    EXPECT_FALSE(In(kHost2)) << "logged in while anyone could, left out of the list";
    EXPECT_FALSE(In(host3)) << "left out of the list";

    Cli("set iSCSICHAPMode 0 one-way");
    Cli("set iSCSICHAP 0 in " + kHost1 + " user1 abcdefghijkl");
    EXPECT_EQ(guest->Shell("cat " + tpg + "/attrib/authentication " + tpg + "/acls/" + kHost1 + "/auth/userid").out,
              "1\nuser1\n");
    const struct {
        const char *what;
        std::string initiator, creds;
        bool in;
    } oneWay[] = {
        {"no secret", kHost1, "", false},
        {"wrong secret", kHost1, Creds("user1", "abcdefghijkm"), false},
        {"wrong user", kHost1, Creds("user2", "abcdefghijkl"), false},
        {"the secret", kHost1, Creds("user1", "abcdefghijkl"), true},
        {"the secret, not in the list", host3, Creds("user1", "abcdefghijkl"), false},
    };
    for (const auto &c : oneWay)
        EXPECT_EQ(In(c.initiator, c.creds), c.in) << c.what;

    // Mutual: the initiator checks the target's answer with the target's secret.
    Cli("set iSCSICHAP 0 out tuser1 tsecret12345");
    Cli("set iSCSICHAPMode 0 two-way");
    const std::string target = "target_user=tuser1&target_password=";
    EXPECT_TRUE(In(kHost1, Creds("user1", "abcdefghijkl"), target + "tsecret12345")) << "both secrets";
    EXPECT_FALSE(In(kHost1, Creds("user1", "abcdefghijkl"), target + "tsecret12346")) << "wrong target secret";
    EXPECT_FALSE(In(kHost1, "", target + "tsecret12345")) << "no initiator secret";

    // A CHAP session stays logged in under its access entry (the kernel's dynamic_sessions lists only the
    // sessions of targets that let anyone in).
    Cli("set iSCSICHAPMode 0 one-way");
    const pid_t holder = Hold(kHost1, guest->Url(kPrefix + "0", 0, Creds("user1", "abcdefghijkl")));
    ASSERT_GT(holder, 0);
    std::string out;
    EXPECT_TRUE(WaitFor(30s, [&] {
        out = guest->Shell("cat " + tpg + "/acls/" + kHost1 + "/info").out;
        return out.find("Session State: TARG_SESS_STATE_LOGGED_IN\n") != std::string::npos;
    })) << out;
    EXPECT_TRUE(LogOut(holder));

    // Back to anyone.
    Cli("set iSCSICHAPMode 0 disabled");
    Cli("set AccessControl 0 disabled");
    EXPECT_TRUE(In(kHost2));
}

// With access control on, the kernel shows a listed initiator only the LUNs mapped under its entry, and keeps its
// session out of dynamic_sessions: the listed host reads each drive of target 1 at its own LUN, not the kernel's
// stand-in, and its session is in the login report, keeps its entry from being removed and is recorded at logout.
TEST_F(Access, UnderAccessControlTheListedHostReadsEachDriveAndItsSessionIsReported)
{
    const std::string tgt = kPrefix + "1";
    ASSERT_TRUE(guest->WaitForPortal(tgt));
    Cli("set AccessEntry 1 " + kHost1);
    Cli("set AccessControl 1 enabled");
    const struct {
        int lun;
        std::string serial;
    } drives[] = {{0, "3000"}, {1, "4001"}}; // each with the first drive's inquiry data (guest.h), its own serial
    for (const auto &d : drives) {
        const Result inq = Inquiry(guest->Url(tgt, d.lun));
        ASSERT_TRUE(inq.Ok()) << d.lun << ": " << inq.out;
        EXPECT_NE(inq.out.find("Peripheral Device Type:SEQUENTIAL_ACCESS\n"), std::string::npos) << inq.out;
        EXPECT_NE(inq.out.find("Product:LTO9-HH"), std::string::npos) << inq.out;
        EXPECT_EQ(Inquiry(guest->Url(tgt, d.lun), kHost1, true).out, "Unit Serial Number:[" + d.serial + "]\n");
    }
    EXPECT_EQ(ReportLuns(Portal(), tgt).luns, (std::set<int>{0, 1}));
    for (const std::string &other : {kHost2, std::string("iqn.1993-08.org.debian:01:host3")})
        EXPECT_FALSE(Inquiry(guest->Url(tgt, 0), other).Ok()) << other << " is left out of the list";

    const pid_t holder = Hold(kHost1, guest->Url(tgt, 0));
    ASSERT_GT(holder, 0);
    const std::string heading = "\n\nActive logins:\r\n\n     Login Time    Target ID  Target Name" +
                                std::string(tgt.size() - 11, ' ') + " Host Name\r\n";
    std::string out;
    EXPECT_TRUE(WaitFor(30s, [&] {
        out = MaskDates(guest->Cli("iSCSILogins").out);
        return out == heading + "YYYY-MM-DD hh:mm:ss    1      " + tgt + " " + kHost1 + "\r\n";
    })) << out;
    const std::string tpg = std::string(kTarget) + "/iscsi/" + tgt + "/tpgt_1";
    EXPECT_EQ(guest->Shell("cat " + tpg + "/dynamic_sessions").out, "") << "the kernel lists it under the entry";
    for (const std::string &which : {kHost1, std::string("all")}) {
        const Result r = guest->Cli("set AccessEntry 1 " + which + " delete");
        EXPECT_EQ(r.out, "1 active session(s). Log initiators out of this target and retry.\n\r\n") << which;
        EXPECT_EQ(r.status, 255) << which;
    }
    EXPECT_TRUE(LogOut(holder)) << "the session ended badly";
    EXPECT_TRUE(WaitFor(30s, [&] { return guest->Cli("iSCSILogins").out == "No active logins\r\n"; }));
    out = MaskDates(guest->Cli("iSCSILogins all").out);
    EXPECT_NE(out.find("YYYY-MM-DD hh:mm:ss  YYYY-MM-DD hh:mm:ss  " + tgt + " " + kHost1 + "\r\n"), std::string::npos)
        << out;
    Cli("set AccessEntry 1 " + kHost1 + " delete");
    EXPECT_EQ(guest->Shell("ls " + tpg + "/acls").out, "");
    Cli("set AccessControl 1 disabled");
}

TEST_F(Access, DiscoveryAsksForItsSecretOnceItIsEnforced)
{
    ASSERT_TRUE(guest->WaitForPortal(kPrefix + "0"));
    const std::string tgt = kPrefix + "0";
    EXPECT_TRUE(Discovers(Portal(), tgt));
    Cli("set iSCSICHAPMode discovery one-way");
    Cli("set iSCSICHAP discovery in duser dsecret123456");
    EXPECT_FALSE(Discovers(Portal(), tgt));
    EXPECT_FALSE(Discovers(Portal(), tgt, Creds("duser", "dsecret123457")));
    EXPECT_TRUE(Discovers(Portal(), tgt, Creds("duser", "dsecret123456")));
    Cli("set iSCSICHAPMode discovery disabled");
    EXPECT_TRUE(Discovers(Portal(), tgt));
}

} // namespace
} // namespace realkernel
