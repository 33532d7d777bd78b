// The request tool drives every CHAP request and prints the replies of the session, ACL and CHAP reports.
#include "bindery_unit_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "progutil.h"
#include "simunit.h"

using namespace std::chrono_literals;
using namespace bindery_test;
using kg::test::ReadFile;

namespace {

// Runs the tool once; the transcript line shows the call, then what it printed.
std::string Tool(const std::vector<std::string> &args)
{
    // argv[0] is the tool path from KG_BINDREQ, followed by the request number and key=value
    // arguments as given.
    std::vector<std::string> argv = {KG_BINDREQ};
    argv.insert(argv.end(), args.begin(), args.end());
    kg::ProgResult res = kg::ProgRun(argv, {}, true);
    // The header records the arguments and exit status, and the tool's output follows it, so a
    // changed status or output changes the transcript.
    std::string line = "$ bindreq";
    for (const auto &a : args) {
        line += " " + a;
    }
    return line + " (exit " + std::to_string(res.iStatus) + ")\n" + res.out;
}

// Sets up an enabled target with one simulated session and runs a fixed sequence of tool calls. It
// compares the whole transcript with a golden file, then checks the mutual user the CHAP calls
// wrote.
TEST(BinderyTool, SendsTheChapRequestsAndPrintsTheReports)
{
    if (!EmulatedConfigfs()) {
        GTEST_SKIP() << "needs the kernel target's emulator (sessions, ACL groups)";
    }
    SaveMode("manual");
    Daemon d;
    ASSERT_TRUE(d.Start());
    ASSERT_EQ(d.Send(1).iStatus, MAP_STATUS_OK);
    ASSERT_EQ(Create(d, "lib", 1).iStatus, MAP_STATUS_OK);
    ASSERT_TRUE(WaitFor(5s, [&] { return ReadFile(TpgDir("lib") + "/enable").starts_with("1"); }));
    const std::string host = "iqn.1993-08.org.debian:01:host1";
    // One line in the logins file starts a session for host on lib with these parameters; the wait
    // below sees it in dynamic_params.
    std::ofstream("/run/sim/logins")
        << Prefix() << "lib " << host
        << " MaxConnections=1 InitialR2T=0 ImmediateData=1 MaxBurstLength=262144 FirstBurstLength=65536"
           " DefaultTime2Wait=3 DefaultTime2Retain=25 MaxOutstandingR2T=2 DataPDUInOrder=1"
           " DataSequenceInOrder=0 ErrorRecoveryLevel=1\n";
    ASSERT_TRUE(WaitFor(5s, [&] { return ReadFile(TpgDir("lib") + "/dynamic_params").starts_with(host); }));

    std::string out;
    out += Tool({"16"});
    out += Tool({"18", "tgtid=0", "iqn=" + host});
    out += Tool({"20", "tgtid=0", "acl=1"});
    out += Tool({"23", "tgtid=0", "iqn=" + host, "user=alice", "secret=secret-of-alice!"});
    out += Tool({"24", "tgtid=0", "user=tgtuser", "secret=tgt-secret-12345"});
    out += Tool({"25", "tgtid=0", "mode=2"});
    out += Tool({"25", "tgtid=0", "mode=3"});
    out += Tool({"25", "tgtid=0", "mode=-1"});
    out += Tool({"22", "tgtid=0"});
    out += Tool({"17", "tgtid=0"});
    out += Tool({"21", "tgtid=0"});
    out += Tool({"23", "tgtid=-1", "user=disc", "secret=disc-secret-1"});
    out += Tool({"25", "tgtid=-1", "mode=1"});
    out += Tool({"22", "tgtid=-1"});
    // Any change in how a reply is printed or in a request's outcome shows as a difference from
    // the golden transcript.
    EXPECT_EQ(out, ReadFile(KG_TEST_GOLDEN "/bindreq_chap.txt"));
    EXPECT_TRUE(ReadFile(TpgDir("lib") + "/acls/" + host + "/auth/userid_mutual").starts_with("tgtuser"));
    EXPECT_EQ(d.Stop(), 0);
}

} // namespace
