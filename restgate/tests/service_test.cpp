// The service's handlers without a network: request checks, CORS, authentication and the resources, against a
// stand-in cmdpost.
#include "fakecli.h"
#include "listener.h"
#include "service.h"
#include "shadowfile.h"
#include "textutil.h"
#include "tokens.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace restgate {
namespace {

constexpr const char *kReplies =
    "get\\;ethhwaddr\\;*) echo 'EthHwAddr = 00:11:22:33:44:5x' ;;\n"
    "get\\;ipaddress\\;MP1) echo 'IPAddress = 192.168.0.1' ;;\n"
    "get\\;ipaddress\\;DP1) echo 'IPAddress = 10.0.0.7 (DHCP)' ;;\n"
    "get\\;ipaddress\\;*) echo 'IPAddress = ' ;;\n"
    "get\\;ipdhcp\\;*) echo 'IPDHCP = disabled' ;;\n"
    "get\\;ipsubnetmask\\;*) echo 'IPSubnetMask = 255.255.0.0' ;;\n"
    "get\\;ipgateway\\;*) echo 'IPGateway = none' ;;\n"
    "get\\;ethmtu\\;all) printf '  DP1  9000\\n  DP2  9000\\n  MP1  1500\\n' ;;\n"
    "set\\;ethmtu\\;*) printf 'ERROR  Invalid MTU.\\r\\n' ;;\n"
    "FirmwareRestart\\;check) exit 0 ;;\n"
    "Ping\\;*) sleep 600 & echo $$ $! > ping.pids; wait ;;\n"
    "*) echo 'OK' ;;";

class ServiceTest : public ::testing::Test {
protected:
    ServiceTest() : m_cli(kReplies)
    {
        const test::Scratch &s = m_cli.scratch();
        m_scriptLog = s.path("passwd.log");
        m_config.password.interpreter = "/bin/sh";
        m_config.password.cwd = s.path("");
        m_config.password.script = s.write("passwd.sh",
                                           "echo \"$@\" >> '" + m_scriptLog + "'\n"
                                           "[ \"$1\" = verifycurr ] && [ \"$3\" = \"$(cat '" + s.path("pw") + "')\" ]\n");
        m_config.password.reads = {s.write("pw", "s3cret"), m_config.password.script};
        m_config.tokenKeyFile = s.write("token.key", "0123456789abcdef0123456789abcdef", 0600);
        m_config.shadowFile = s.write("shadow", "root:*:1::::::\nadmin:$6$salt$hash:19000:0:99999:7:::\n");
        m_config.webDir = s.path("web");
        m_config.deferDelay = std::chrono::milliseconds(50);
    }

    static RequestView Req(std::string method, std::string path, std::string body = {})
    {
        return {std::move(method), std::move(path), "https://evil.example", "192.168.0.1", std::move(body)};
    }
    static std::string Header(const Reply &r, const std::string &name)
    {
        for (const auto &[n, v] : r.headers) {
            if (n == name) {
                return v;
            }
        }
        return "<none>";
    }

    test::FakeCli m_cli;
    ServiceConfig m_config;
    std::string m_scriptLog;
};

TEST_F(ServiceTest, VersionAndResourceChecksComeFirst)
{
    RestService svc(m_config);
    EXPECT_FALSE(svc._validateRequest(Req("GET", "/api/1/EthernetInterfaces/MP1")));
    EXPECT_FALSE(svc._validateRequest(Req("GET", "/api/1.0/")));
    struct Case {
        const char *path;
        const char *body;
    };
    const Case cases[] = {
        {"/api/2/AuthGrant",
         R"({"Status":[{"Message":"API version 2 is not supported.","Severity":"error","Id":"apiNotFound"}]})"},
        {"/api/1.0x", R"({"Status":[{"Message":"API version 1.0x is not supported.","Severity":"error","Id":"apiNotFound"}]})"},
        {"/api/1.0/Systems/9/Reboot",
         R"({"Status":[{"Message":"9 was not found.","Severity":"error","Id":"sysNotFound"}]})"},
        {"/api/1.0/EthernetInterfaces/eth0",
         R"({"Status":[{"Message":"eth0 was not found.","Severity":"error","Id":"devNotFound"}]})"},
    };
    for (const auto &c : cases) {
        auto r = svc._validateRequest(Req("GET", c.path));
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->status, 500);
        EXPECT_EQ(r->body, c.body);
        EXPECT_EQ(Header(*r, "access-control-allow-methods").substr(0, 7), "OPTIONS");
    }
}

TEST_F(ServiceTest, CorsNeverGivesCredentialsToOtherOrigins)
{
    Headers foreign = httpHdrCors("OPTIONS, GET", "https://evil.example", "192.168.0.1");
    EXPECT_EQ(foreign, (Headers{{"access-control-allow-origin", "https://192.168.0.1"},
                                {"access-control-allow-methods", "OPTIONS, GET"},
                                {"access-control-allow-headers", "origin, content-type, authorization"},
                                {"access-control-allow-credentials", "false"}}));
    Headers own = httpHdrCors("OPTIONS", "https://192.168.0.1", "192.168.0.1");
    EXPECT_EQ(own[0].second, "https://192.168.0.1");
    EXPECT_EQ(own[3].second, "true");
    RestService svc(m_config);
    EXPECT_EQ(svc.methodsOf("/api/1.0/EthernetInterfaces/DP2"), "OPTIONS, GET, PATCH");
    EXPECT_EQ(svc.methodsOf("/nowhere"), "OPTIONS");
}

TEST_F(ServiceTest, BasicCredentialsGoToThePasswordScriptOnlyForAdmin)
{
    RestService svc(m_config);
    auto req = Req("GET", "/api/1.0/AuthGrant");
    auto missing = svc._validateAuthHdr(req, "10.0.0.9", "", "");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 401);
    EXPECT_EQ(Header(*missing, "www-authenticate"), "Basic realm=\"VEXO KestrelGATE 3310K\"");

    EXPECT_FALSE(svc._validateAuthHdr(req, "10.0.0.9", "Basic QWRtaW46czNjcmV0", "")); // Admin:s3cret
    auto wrong = svc._validateAuthHdr(req, "10.0.0.9", "Basic YWRtaW46bm9wZQ==", "");  // admin:nope
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    EXPECT_EQ(Header(*wrong, "www-authenticate"), "<none>");
    EXPECT_TRUE(svc._validateAuthHdr(req, "10.0.0.9", "Basic cm9vdDpzM2NyZXQ=", "")); // root:s3cret, never run
    EXPECT_EQ(m_cli.scratch().read("passwd.log"), "verifycurr Admin s3cret\nverifycurr admin nope\n");

    EXPECT_FALSE(svc._validateAuthHdr(Req("POST", "/api/1.0/AuthGrant"), "10.0.0.9", "", ""));
}

TEST_F(ServiceTest, GuessingOnePasswordIsSlowedWhileTheRightPasswordAndTokensGetIn)
{
    m_config.failureWait = std::chrono::milliseconds(10);
    RestService svc(m_config);
    auto req = Req("GET", "/api/1.0/AuthGrant");
    const char *wrong = "Basic YWRtaW46bm9wZQ=="; // admin:nope
    for (int i = 0; i < 10; ++i) {
        auto r = svc._validateAuthHdr(req, "10.0.0.66", wrong, "");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 401) << i;
    }
    // While a failure is held back (the eleventh waits 320 ms), another guess at the same user is refused unchecked.
    std::thread eleventh([&] { EXPECT_EQ(svc._validateAuthHdr(req, "10.0.0.66", wrong, "")->status, 401); });
    while (splitLines(m_cli.scratch().read("passwd.log")).size() < 11) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto held = svc._validateAuthHdr(req, "10.0.0.66", wrong, "");
    eleventh.join();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->status, 429);
    EXPECT_EQ(Header(*held, "retry-after"), "1");

    // The right password and a valid token from the same address are served.
    EXPECT_FALSE(svc._validateAuthHdr(req, "10.0.0.66", "Basic YWRtaW46czNjcmV0", "")); // admin:s3cret
    std::string token = test::MakeToken(JWT_ALG_HS256, "0123456789abcdef0123456789abcdef", "gui", std::time(nullptr) + 600);
    EXPECT_FALSE(svc._validateAuthHdr(req, "10.0.0.66", "Bearer " + token, "gui"));
    EXPECT_EQ(splitLines(m_cli.scratch().read("passwd.log")).size(), 12u);
}

TEST_F(ServiceTest, AcceptedLoginIsRememberedUntilThePasswordChanges)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1100)); // the password file is older than a second
    RestService svc(m_config);
    auto req = Req("GET", "/api/1.0/AuthGrant");
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(svc._validateAuthHdr(req, "10.0.0.9", "Basic YWRtaW46czNjcmV0", "")) << i; // admin:s3cret
    }
    EXPECT_EQ(splitLines(m_cli.scratch().read("passwd.log")).size(), 1u);
    m_cli.scratch().write("pw", "n3wpwd");
    auto old = svc._validateAuthHdr(req, "10.0.0.9", "Basic YWRtaW46czNjcmV0", "");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->status, 401);
    EXPECT_FALSE(svc._validateAuthHdr(req, "10.0.0.9", "Basic YWRtaW46bjN3cHdk", "")); // admin:n3wpwd
    EXPECT_EQ(splitLines(m_cli.scratch().read("passwd.log")).size(), 3u);
}

TEST_F(ServiceTest, BearerNeedsTheKeyFile)
{
    auto req = Req("GET", "/api/1.0/AuthGrant");
    auto r = RestService(m_config)._validateAuthHdr(req, "10.0.0.9", "Bearer a.b.c", "gui");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, R"({"error":"invalid_token"})");
    ServiceConfig noKey = m_config;
    noKey.tokenKeyFile = m_cli.scratch().path("absent.key");
    r = RestService(noKey)._validateAuthHdr(req, "10.0.0.9", "Bearer a.b.c", "gui");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(r->body, "");
}

TEST_F(ServiceTest, RootDocument)
{
    RestService svc(m_config);
    Reply r = svc.getRoot(Req("GET", "/api/1.0"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body,
              R"({"Url":"/api/1.0","Name":"VEXO KestrelGATE 3310K",)"
              R"("Version":{"Major":0,"Minor":0,"Patch":0,"BldType":0,"Changeset":"","Version":"0.0.0"},)"
              R"("Systems":{"Url":"/api/1.0/Systems","Members":[{"Url":"/api/1.0/Systems/0","Id":"0"}]},)"
              R"("EthernetInterfaces":{"Url":"/api/1.0/EthernetInterfaces","Members":[)"
              R"({"Url":"/api/1.0/EthernetInterfaces/MP1","Id":"MP1"},{"Url":"/api/1.0/EthernetInterfaces/DP1","Id":"DP1"},)"
              R"({"Url":"/api/1.0/EthernetInterfaces/DP2","Id":"DP2"}]}})");
    EXPECT_EQ(svc.getRoot(Req("GET", "/api/1.0")).body, r.body); // made once, the same every time
    EXPECT_EQ(svc.getRoot(Req("GET", "/api/1/")).body.substr(0, 16), R"({"Url":"/api/1",)"); // each version its own
    EXPECT_TRUE(m_cli.calls().empty()); // the root needs no cmdpost run
}

TEST_F(ServiceTest, StartUpReadsAddressesIncludingDhcpLeases)
{
    RestService svc(m_config);
    svc.initNetInterface();
    EXPECT_EQ(svc.netIpAddresses(), (std::vector<std::string>{"192.168.0.1", "10.0.0.7"}));
    Json doc = Json::parse(svc.getNetIfcInfo(Req("GET", "/api/1.0/EthernetInterfaces/DP1"), "DP1").body);
    EXPECT_EQ(doc["MacAddress"], "00:11:22:33:44:5x");
    EXPECT_EQ(doc["Parameters"][1]["CurrVal"], "10.0.0.7");
    EXPECT_EQ(doc["Parameters"][2]["CurrVal"], "255.255.0.0");
    EXPECT_EQ(doc["Parameters"][4]["CurrVal"], 9000);
}

TEST_F(ServiceTest, PatchRunsRefusedSetAsFailureAndDefersTheAddress)
{
    RestService svc(m_config);
    svc.initNetInterface();
    std::string body = R"({"Url":"/u","Parameters":[)"
                       R"({"ParamType":"cmdpost","Key":"interface-ipaddress","FriendlyName":"IP Address","KeyType":0,"ValType":1,"NewDynVal":"10.0.0.9"},)"
                       R"({"ParamType":"cmdpost","Key":"interface-mtu","FriendlyName":"MTU","KeyType":0,"ValType":4,"NewDynVal":1500}]})";
    Reply r = svc.setNetIfcInfo(Req("PATCH", "/api/1.0/EthernetInterfaces/DP1", body), "DP1");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"Status":[{"Message":"Failed to set interface-mtu on DP1:\nERROR  Invalid MTU.","Severity":"error"}]})");
    // The address is shown at once; its command follows after the delay.
    EXPECT_EQ(svc.netIpAddresses()[1], "10.0.0.9");
    const std::vector<std::string> set = {"-n", "set;ipaddress;DP1;10.0.0.9"};
    auto ran = [&] {
        auto calls = m_cli.calls();
        return std::find(calls.begin(), calls.end(), set) != calls.end();
    };
    EXPECT_TRUE(kg::test::WaitFor(std::chrono::seconds(20), ran));

    Reply bad = svc.setNetIfcInfo(Req("PATCH", "/u", R"({"Url":"/u","Parameters":"x"})"), "DP1");
    EXPECT_EQ(bad.body, R"({"Status":[{"Message":"Invalid input data.","Severity":"error"}]})");
}

// A deferred task that fails (its command or what follows it throws) leaves the thread to the tasks after it: a
// restart asked for later still runs.
TEST_F(ServiceTest, ADeferredTaskThatFailsLeavesTheThreadToTheNext)
{
    Deferred deferred;
    std::atomic<bool> bRan{false};
    deferred.after("a", std::chrono::milliseconds(0), "get;sn", [] { throw std::runtime_error("the follow-up failed"); });
    deferred.after("b", std::chrono::milliseconds(20), "FirmwareRestart", [&] { bRan = true; });
    EXPECT_TRUE(kg::test::WaitFor(std::chrono::seconds(20), [&] { return bRan.load(); }));
    const std::vector<std::string> restart = {"-n", "FirmwareRestart"};
    auto calls = m_cli.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), restart), calls.end());
}

// After the deferred address change has run, the interface shows the address the unit holds: the new one when
// cmdpost took it, the old one when cmdpost refused it.
TEST_F(ServiceTest, DeferredAddressChangeShowsTheUnitsAddressOnceItRan)
{
    test::FakeCli cli("get\\;ethhwaddr\\;*) echo 'EthHwAddr = 00:11:22:33:44:5x' ;;\n"
                      "set\\;ipaddress\\;DP1\\;10.0.0.66) echo 'ERROR  Address in use.'; exit 1 ;;\n"
                      "set\\;ipaddress\\;DP1\\;*) echo \"${cmd##*;}\" > dp1.addr ;;\n"
                      "get\\;ipaddress\\;DP1) echo \"IPAddress = $(cat dp1.addr 2>/dev/null || echo 10.0.0.7)\" ;;\n"
                      "get\\;ipaddress\\;*) echo 'IPAddress = ' ;;\n"
                      "*) echo 'OK' ;;");
    RestService svc(m_config);
    svc.initNetInterface();
    auto shown = [&] {
        Json doc = Json::parse(svc.getNetIfcInfo(Req("GET", "/api/1.0/EthernetInterfaces/DP1"), "DP1").body);
        return doc["Parameters"][1]["CurrVal"].get<std::string>();
    };
    auto patch = [&](const std::string &address) {
        std::string body = R"({"Url":"/u","Parameters":[{"ParamType":"cmdpost","Key":"interface-ipaddress",)"
                           R"("FriendlyName":"IP Address","KeyType":0,"ValType":1,"NewDynVal":")" + address + R"("}]})";
        return svc.setNetIfcInfo(Req("PATCH", "/api/1.0/EthernetInterfaces/DP1", body), "DP1");
    };
    // The change and the reading of the addresses after it have run.
    auto made = [&] { return kg::test::WaitFor(std::chrono::seconds(20), [&] { return svc.deferredPending() == 0; }); };
    ASSERT_EQ(shown(), "10.0.0.7");
    EXPECT_EQ(patch("10.0.0.66").status, 200); // answered before the change runs
    EXPECT_EQ(shown(), "10.0.0.66");           // shown at once, as asked for
    ASSERT_TRUE(made());
    EXPECT_EQ(shown(), "10.0.0.7");
    const std::vector<std::string> refused = {"-n", "set;ipaddress;DP1;10.0.0.66"};
    auto calls = cli.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), refused), calls.end());
    EXPECT_EQ(svc.netIpAddresses(), std::vector<std::string>{"10.0.0.7"});

    EXPECT_EQ(patch("10.0.0.9").status, 200);
    ASSERT_TRUE(made());
    EXPECT_EQ(shown(), "10.0.0.9");
}

// One task at most waits per key: a later one takes its place, with its own command and time, and the one it
// replaced never runs; tasks of other keys wait beside it.
TEST_F(ServiceTest, ADeferredTaskTakesThePlaceOfTheOneWaitingUnderItsKey)
{
    const auto later = std::chrono::hours(1);
    const auto ran = [&](const std::string &command) {
        auto calls = m_cli.calls();
        return std::count(calls.begin(), calls.end(), std::vector<std::string>{"-n", command});
    };
    {
        Deferred deferred;
        for (int i = 0; i < 1000; ++i) {
            deferred.after(i % 2 == 0 ? "DP1" : "DP2", later, "set;ipaddress;x;" + std::to_string(i));
        }
        EXPECT_EQ(deferred.pending(), 2u);
        std::atomic<int> done{0};
        deferred.after("DP1", std::chrono::milliseconds(0), "set;ipaddress;DP1;last", [&] { ++done; });
        ASSERT_TRUE(kg::test::WaitFor(std::chrono::seconds(20), [&] { return done == 1 && deferred.pending() == 1; }));
        EXPECT_EQ(ran("set;ipaddress;DP1;last"), 1);
        // DP2's latest still waits for its time; nothing it replaced ran.
        EXPECT_EQ(m_cli.calls().size(), 1u);
    }
    // A task's time counts from the latest request of its key: one waiting an hour, replaced by one due now, runs
    // now; one due now, replaced by one due in an hour, does not.
    Deferred deferred;
    std::atomic<int> done{0};
    deferred.after("DP2", later, "set;ipaddress;DP2;first");
    deferred.after("DP2", std::chrono::milliseconds(0), "set;ipaddress;DP2;now", [&] { ++done; });
    ASSERT_TRUE(kg::test::WaitFor(std::chrono::seconds(20), [&] { return done == 1 && deferred.pending() == 0; }));
    EXPECT_EQ(ran("set;ipaddress;DP2;first"), 0);
    EXPECT_EQ(ran("set;ipaddress;DP2;now"), 1);
}

// However many address changes are asked for, one waits per interface, the last asked for; the interface shows it
// at once, and nothing else of the requests runs.
TEST_F(ServiceTest, AddressChangesWaitOnePerInterfaceTheLastAskedFor)
{
    m_config.deferDelay = std::chrono::hours(1);
    RestService svc(m_config);
    svc.initNetInterface();
    const auto before = m_cli.calls().size();
    for (int i = 1; i <= 90; ++i) {
        const std::string ifc = kInterfaceIds[i % 3];
        std::string body = R"({"Url":"/u","Parameters":[{"ParamType":"cmdpost","Key":"interface-ipaddress",)"
                           R"("FriendlyName":"IP Address","KeyType":0,"ValType":1,"NewDynVal":"10.0.)" +
                           std::to_string(i % 3) + "." + std::to_string(i) + R"("}]})";
        ASSERT_EQ(svc.setNetIfcInfo(Req("PATCH", "/api/1.0/EthernetInterfaces/" + ifc, body), ifc).status, 200) << i;
        EXPECT_LE(svc.deferredPending(), 3u) << i;
    }
    EXPECT_EQ(svc.deferredPending(), 3u);
    EXPECT_EQ(svc.netIpAddresses(), (std::vector<std::string>{"10.0.0.90", "10.0.1.88", "10.0.2.89"}));
    for (std::size_t i = before; i < m_cli.calls().size(); ++i) {
        EXPECT_NE(m_cli.calls()[i].back().substr(0, 13), "set;ipaddress") << "an address change ran before its time";
    }
}

// Whether a program that cannot be run is refused by posix_spawn itself, as on the unit. Under qemu-user (the arm64
// build's tests) a spawn's vfork runs as a fork: the spawn succeeds and its child ends with 127, like a program that
// ran and failed.
bool SpawnRefusesWhatCannotRun()
{
    pid_t pid = -1;
    char path[] = "/nonexistent/program";
    char *argv[] = {path, nullptr};
    if (posix_spawn(&pid, path, nullptr, nullptr, argv, environ) != 0) {
        return true;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return false;
}

// A password check that cannot run (the script cannot be started, or runs out of time) says nothing of the password:
// 503 with the route's error, no failure counted, and the right password gets in once the script runs again.
TEST_F(ServiceTest, APasswordCheckThatCannotRunIsAnswered503AndNotCountedAsAFailure)
{
    const bool spawnRefuses = SpawnRefusesWhatCannotRun();
    // Failures past the free ones are answered only after a wait, the first this long.
    const auto held = std::chrono::seconds(20);
    m_config.failureWait = held;
    const std::string sh = m_cli.scratch().path("sh"); // the interpreter, not there at first
    struct Case {
        const char *what;
        bool cannotStart;
        std::function<void(PasswordCheck &)> breakIt;
    };
    const Case cases[] = {
        {"an interpreter that is not there", true, [&](PasswordCheck &c) { c.interpreter = sh; }},
        {"an interpreter that may not be run", true, [this](PasswordCheck &c) { c.interpreter = m_cli.scratch().write("noexec", "", 0600); }},
        {"a script past its time", false, [this](PasswordCheck &c) {
             c.script = m_cli.scratch().write("slow.sh", "sleep 20\n");
             c.limit = std::chrono::milliseconds(200);
         }},
    };
    for (const auto &c : cases) {
        if (c.cannotStart && !spawnRefuses) {
            std::printf("(%s: not tried, this machine's posix_spawn does not refuse it)\n", c.what);
            continue;
        }
        ServiceConfig broken = m_config;
        c.breakIt(broken.password);
        RestService svc(broken);
        for (int i = 0; i < 2; ++i) {
            auto r = svc._validateAuthHdr(Req("GET", "/api/1.0/Systems/0"), "10.0.0.66", "Basic YWRtaW46czNjcmV0", "");
            ASSERT_TRUE(r) << c.what; // admin:s3cret
            EXPECT_EQ(r->status, 503) << c.what;
            EXPECT_EQ(r->body, R"({"Status":[{"Message":"Password check unavailable.","Severity":"error"}]})") << c.what;
            EXPECT_EQ(Header(*r, "access-control-allow-methods"), "OPTIONS, GET") << c.what;
            EXPECT_EQ(r->contentType, "application/json") << c.what;
        }
    }
    if (!spawnRefuses) {
        return;
    }
    // One service whose interpreter is missing, and then there: the checks that could not run counted for nothing,
    // so the free wrong passwords are answered without a wait, and the right one gets in.
    ServiceConfig config = m_config;
    config.password.interpreter = sh;
    RestService svc(config);
    auto req = Req("GET", "/api/1.0/AuthGrant");
    for (int i = 0; i <= FailureGate::kFreeFailures; ++i) {
        EXPECT_EQ(svc._validateAuthHdr(req, "10.0.0.66", "Basic YWRtaW46czNjcmV0", "")->status, 503) << i;
    }
    ASSERT_EQ(symlink("/bin/sh", sh.c_str()), 0);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < FailureGate::kFreeFailures; ++i) {
        auto wrong = svc._validateAuthHdr(req, "10.0.0.66", "Basic YWRtaW46bm9wZQ==", ""); // admin:nope
        ASSERT_TRUE(wrong);
        EXPECT_EQ(wrong->status, 401) << i;
        ASSERT_LT(std::chrono::steady_clock::now() - start, held) << "wrong password " << i + 1 << " was held back";
    }
    EXPECT_FALSE(svc._validateAuthHdr(req, "10.0.0.66", "Basic YWRtaW46czNjcmV0", ""));
    EXPECT_EQ(splitLines(m_cli.scratch().read("passwd.log")).size(), 6u); // only the checks that ran
}

TEST_F(ServiceTest, CliCommandAcceptsOnlyDirectCommands)
{
    RestService svc(m_config);
    Reply r = svc.postCliCommand(Req("POST", "/p", R"({"Url":"/p","Commands":["exec"],"Arguments":["-n","get;sn"]})"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"Url":"/p","Commands":["exec"],"Tool":"cmdpost","Arguments":["-n","get;sn"],"ExitCode":0,"Stdout":"OK"})");
    Reply files = svc.postCliCommand(
        Req("POST", "/p", R"({"Url":"/p","Commands":["exec"],"Arguments":["-i","/etc/shadow","-o","/tmp/x"]})"));
    EXPECT_EQ(files.status, 500);
    Reply none = svc.postCliCommand(Req("POST", "/p", R"({"Url":"/p","Commands":["exec"],"Arguments":[]})"));
    EXPECT_EQ(none.body, R"({"Status":[{"Message":"No arguments specified.","Severity":"error"}]})");
    EXPECT_EQ(m_cli.calls().size(), 1u);
}

// The state letter of a process ('Z' for a zombie) and its process group; nothing when it is gone.
std::optional<std::pair<char, long>> StateOf(const std::filesystem::path &procDir)
{
    // A process may end between the open and the read, which then fails (ESRCH): read by descriptor, an error
    // being an empty text.
    const std::string stat = kg::ReadWholeFile(procDir / "stat").value_or("");
    auto close = stat.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    long ppid = 0;
    long pgrp = 0;
    if (!(fields >> state >> ppid >> pgrp)) {
        return std::nullopt;
    }
    return std::pair{state, pgrp};
}

bool Running(pid_t pid)
{
    auto state = StateOf("/proc/" + std::to_string(pid));
    return state && state->first != 'Z';
}

// The processes of a process group that still run.
std::vector<pid_t> RunningMembersOf(pid_t group)
{
    std::vector<pid_t> members;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        auto state = StateOf(entry.path());
        if (state && state->second == group && state->first != 'Z') {
            members.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return members;
}

TEST_F(ServiceTest, CommandPastItsLimitEndsWithEverythingItStarted)
{
    Cli().limit = std::chrono::milliseconds(500);
    RestService svc(m_config);
    Reply r = svc.postCliCommand(
        Req("POST", "/p", R"({"Url":"/p","Commands":["exec"],"Arguments":["-n","Ping;DP2;10.0.0.2;999999999"]})"));
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.body.find(R"("ExitCode":-3)"), std::string::npos) << r.body;
    pid_t leader = 0;
    pid_t child = 0;
    std::istringstream(m_cli.scratch().read("ping.pids")) >> leader >> child;
    ASSERT_GT(leader, 0);
    ASSERT_GT(child, 0);
    for (int i = 0; i < 100 && (Running(child) || !RunningMembersOf(leader).empty()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(Running(child)) << "the command's child " << child << " still runs";
    EXPECT_TRUE(RunningMembersOf(leader).empty()) << "processes of the command's group still run";
    if (Running(child)) {
        kill(child, SIGKILL);
    }
}

// One request through the HTTP library's own handling of it (the checks before routing, the router, the library's
// hooks), as the listeners hand it a connection: the request's bytes in, the reply's bytes out.
class TextStream : public httplib::Stream {
public:
    explicit TextStream(std::string request) : m_in(std::move(request)) {}
    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char *ptr, size_t size) override
    {
        const std::size_t n = std::min(size, m_in.size() - m_pos);
        m_in.copy(ptr, n, m_pos);
        m_pos += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char *ptr, size_t size) override
    {
        m_out.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string &ip, int &port) const override { ip = "10.0.0.9", port = 40000; }
    void get_local_ip_and_port(std::string &ip, int &port) const override { ip = "192.168.0.1", port = 443; }
    socket_t socket() const override { return -1; }
    const std::string &out() const { return m_out; }

private:
    std::string m_in;
    std::size_t m_pos = 0;
    std::string m_out;
};

// A handler that throws, whatever it throws and whatever it had put into its reply, gets the error envelope with
// the CORS headers of its route; the exception's text is in no reply.
TEST_F(ServiceTest, AnExceptionFromAHandlerIsAnsweredWithTheErrorEnvelope)
{
    RestService svc(m_config);
    RequestServer server;
    svc.install(server);
    server.Put("/api/1.0/Systems/0/CliCommand", [](const httplib::Request &, httplib::Response &res) {
        res.set_header("x-half", "done");
        res.set_content("half a reply", "text/plain");
        throw std::runtime_error("secret detail");
    });
    server.Get("/api/1.0/Systems/0/Fails", [](const httplib::Request &, httplib::Response &) { throw 42; });
    const struct {
        const char *request;
        const char *methods;
    } cases[] = {
        {"PUT /api/1.0/Systems/0/CliCommand HTTP/1.1", "OPTIONS, POST"},
        {"GET /api/1.0/Systems/0/Fails HTTP/1.1", "OPTIONS"},
    };
    for (const auto &c : cases) {
        TextStream stream(std::string(c.request) + "\r\nHost: 192.168.0.1\r\nOrigin: https://192.168.0.1\r\n"
                                                   "Authorization: Basic YWRtaW46czNjcmV0\r\nContent-Length: 0\r\n\r\n");
        bool closed = false;
        server.serve(stream, true, closed, [](httplib::Request &) {});
        const std::string &reply = stream.out();
        const std::size_t end = reply.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << c.request << ": " << reply;
        const std::string head = Lower(reply.substr(0, end + 2));
        EXPECT_EQ(head.substr(0, 13), "http/1.1 500 ") << c.request;
        const std::string headers[] = {"access-control-allow-origin: https://192.168.0.1\r\n",
                                       "access-control-allow-methods: " + Lower(c.methods) + "\r\n",
                                       "access-control-allow-headers: origin, content-type, authorization\r\n",
                                       "access-control-allow-credentials: true\r\n",
                                       "content-type: application/json\r\n"};
        for (const auto &header : headers) {
            EXPECT_NE(head.find(header), std::string::npos) << c.request << ": " << header << head;
        }
        EXPECT_EQ(head.find("exception"), std::string::npos) << head;
        EXPECT_EQ(head.find("x-half"), std::string::npos) << head;
        EXPECT_EQ(reply.substr(end + 4), R"({"Status":[{"Message":"Internal Error","Severity":"error"}]})") << c.request;
    }
}

TEST_F(ServiceTest, RebootAnswersFirstAndRestartsLater)
{
    RestService svc(m_config);
    Reply r = svc.postReboot(Req("POST", "/r", R"({"Url":"/r","Commands":["restart"]})"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{}");
    EXPECT_TRUE(kg::test::WaitFor(std::chrono::seconds(20), [&] { return m_cli.calls().size() >= 2; }));
    auto calls = m_cli.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"-n", "FirmwareRestart;check"}));
    EXPECT_EQ(calls[1], (std::vector<std::string>{"-n", "FirmwareRestart"}));
}

} // namespace
} // namespace restgate
