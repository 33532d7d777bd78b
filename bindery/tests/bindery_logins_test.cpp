// bindery end to end: logins and logouts read from the portal groups' sessions.
#include "bindery_unit_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "simunit.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace bindery_test;
using kg::test::ReadFile;

namespace {

// Collects a reply's login entries in order, stopping at the first with a target id of -1 or after
// MAP_LOGIN_ENTRIES; an empty vector means the reply listed none.
std::vector<LOGINENT> Logins(const bindreq::Reply &r)
{
    std::vector<LOGINENT> out;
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
    StartWithLib(d, true);
    const std::string host = "iqn.1993-08.org.debian:01:host1";
    // A name that is no initiator name never reaches the login database.
    std::ofstream("/run/sim/logins") << Prefix() << "lib " << host << "\n" << Prefix() << "lib ../../etc\n";
    std::vector<LOGINENT> active;
    // Polls opcode 14 until it lists an entry; the assignment inside the lambda keeps the last
    // non-empty list for the checks below.
    ASSERT_TRUE(WaitFor(30s, [&] { return !(active = Logins(d.Send(14))).empty(); }));
    // Exactly one entry, because the "../../etc" session is dropped rather than recorded, as the
    // log check at the end confirms.
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].iTgtid, 0);
    EXPECT_EQ(active[0].acTgtName, Prefix() + "lib");
    // The length field has to match the NUL-terminated name, not the buffer size.
    EXPECT_EQ(active[0].iTgtNameLen, static_cast<int>(strlen(active[0].acTgtName)));
    EXPECT_EQ(active[0].acIqn, host);
    EXPECT_STRNE(active[0].acDateIn, "");
    // Opcode 16 reports the sessions' negotiated iSCSI parameters: slot 0 holds the one session,
    // and slot 1 stays unused.
    bindreq::Reply params = d.Send(16);
    ASSERT_EQ(params.iStatus, MAP_STATUS_OK);
    const ISCSIPARAMENT &p0 = params.Payload().iscsiParams.ent[0];
    EXPECT_EQ(p0.iInUse, 1);
    EXPECT_EQ(p0.acIqn, host);
    EXPECT_EQ(p0.acTgtName, Prefix() + "lib");
    EXPECT_GE(p0.aiParams[0], 1); // MaxConnections
    EXPECT_EQ(params.Payload().iscsiParams.ent[1].iInUse, 0);

    // Emptying the simulated login file ends every session, so the daemon moves the entry from the
    // active list to the logout list.
    std::ofstream("/run/sim/logins", std::ios::trunc).close();
    std::vector<LOGINENT> gone;
    // Opcode 15 lists the logouts; the wait ends at the first non-empty list.
    ASSERT_TRUE(WaitFor(30s, [&] { return !(gone = Logins(d.Send(15))).empty(); }));
    // A session that logged out no longer shows as active.
    EXPECT_TRUE(Logins(d.Send(14)).empty());
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].acIqn, host);
    EXPECT_EQ(gone[0].acTgtName, Prefix() + "lib");
    EXPECT_STRNE(gone[0].acDateOut, "");
    std::string events = ReadFile(kEvents);
    EXPECT_NE(events.find("Target ID 0 new login " + host), std::string::npos);
    EXPECT_NE(events.find("Target ID 0 logout " + host), std::string::npos);
    // The refused name reaches neither the events nor the login database, only the trace.
    EXPECT_EQ(events.find("../../etc"), std::string::npos);
    EXPECT_NE(ReadFile(kLog).find("Ignoring session name |../../etc|"), std::string::npos);
    EXPECT_EQ(d.Stop(), 0);
}

// With access control on, the kernel shows a session under the initiator's access entry (its info), not in the
// portal group's dynamic_sessions: it is recorded all the same, and it keeps the entries from being removed.
TEST(Bindery, SessionsUnderAnAccessEntryAreRecordedAndGuardItsRemoval)
{
    if (!EmulatedConfigfs()) {
        GTEST_SKIP() << "needs the kernel target's emulator (sessions under access entries)";
    }
    SaveMode("manual");
    Daemon d;
    StartWithLib(d, true);
    const std::string host = "iqn.1993-08.org.debian:01:host1", other = "iqn.1993-08.org.debian:01:host2";
    // Adds host to target 0's access list; the second call, with an empty name and 1, puts the
    // list in force, which is why host2 gets no session below.
    ASSERT_EQ(Acl(d, 18, 0, host).iStatus, MAP_STATUS_OK);
    ASSERT_EQ(Acl(d, 20, 0, "", 1).iStatus, MAP_STATUS_OK);
    // Sent with capitals, as an initiator may: the kernel finds the entry by the name in lower case.
    std::ofstream("/run/sim/logins") << Prefix() << "lib IQN.1993-08.org.debian:01:HOST1\n"
                                     << Prefix() << "lib " << other << "\n";
    std::vector<LOGINENT> active;
    // The entry carries the lower-case name of the access entry, not the capitals the initiator
    // sent.
    ASSERT_TRUE(WaitFor(30s, [&] { return !(active = Logins(d.Send(14))).empty(); }));
    ASSERT_EQ(active.size(), 1u) << "the initiator left out of the list is not let in";
    EXPECT_EQ(active[0].acIqn, host);
    EXPECT_EQ(active[0].acTgtName, Prefix() + "lib");
    // While a session is active, opcode 19 refuses to remove either the single entry or "all", and
    // it names the session count.
    for (const std::string &iqn : {host, std::string("all")}) {
        bindreq::Reply r = Acl(d, 19, 0, iqn);
        EXPECT_EQ(r.iStatus, MAP_STATUS_REFUSED) << iqn;
        EXPECT_STREQ(r.Text(), "1 active session(s). Log initiators out of this target and retry.\n") << iqn;
    }
    // The refused removals leave the entry's directory in configfs.
    EXPECT_TRUE(fs::is_directory(TpgDir("lib") + "/acls/" + host));

    std::ofstream("/run/sim/logins", std::ios::trunc).close();
    std::vector<LOGINENT> gone;
    ASSERT_TRUE(WaitFor(30s, [&] { return !(gone = Logins(d.Send(15))).empty(); }));
    EXPECT_TRUE(Logins(d.Send(14)).empty());
    EXPECT_EQ(gone[0].acIqn, host);
    const std::string notes = ReadFile(kNotify);
    // The login notification names the target and then the initiator; the logout names them in the
    // opposite order.
    EXPECT_NE(notes.find(" 17 NID_HOST_LOGIN - " + Prefix() + "lib " + host + "\n"), std::string::npos) << notes;
    EXPECT_NE(notes.find(" 18 NID_HOST_LOGOUT - " + host + " " + Prefix() + "lib\n"), std::string::npos) << notes;
    // Once the session has logged out, the same removal succeeds.
    EXPECT_EQ(Acl(d, 19, 0, host).iStatus, MAP_STATUS_OK);
    EXPECT_EQ(d.Stop(), 0);
}
} // namespace
