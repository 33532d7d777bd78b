// The service behind the listeners at the product's own limits, in this process inside a simulated unit: plain HTTP
// on the unit's loopback, each client address of 127.0.0.0/8 a peer of its own, a stand-in cmdpost. What the pools
// hold is looked at from inside (Listeners::used) while clients crowd: replies that their escaping makes larger than
// the command's output, left unread by many addresses, and a request that asks for ranges.
#include "clients.h"
#include "fakecli.h"
#include "listener.h"
#include "peak.h"
#include "service.h"
#include "waitfor.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace restgate {
namespace {

using test::StatusLines;
using test::TlsClient;
using test::WholeReply;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kg::test::WaitFor;

constexpr int kPort = 8443;
constexpr const char *kAdmin = "127.0.0.100";
// admin:s3cret
constexpr const char *kCredentials = "Authorization: Basic YWRtaW46czNjcmV0\r\n";

// The stand-in's replies: "backslashes" prints 4 MiB of them, each written "\\" into a reply; "hold" ends once
// kHoldFlag is gone.
constexpr const char *kHoldFlag = "/tmp/restgate-served.hold";
constexpr const char *kReplies = R"(get\;ipaddress\;MP1) echo 'IPAddress = 127.0.0.1' ;;
backslashes) head -c 4194304 /dev/zero | tr '\0' '\\' ;;
hold) while [ -e /tmp/restgate-served.hold ]; do sleep 0.02; done; echo 'Held = yes' ;;
*) echo 'Reply = ok' ;;)";

std::string Get(const std::string &target, const std::string &fields = "")
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(kCredentials) + fields + "\r\n";
}

std::string Command(const std::string &command)
{
    const std::string body = R"({"Url":"c","Commands":["exec"],"Arguments":["-n",")" + command + R"("]})";
    return "POST /api/1.0/Systems/0/CliCommand HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(kCredentials) +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class RestgateServed : public ::testing::Test {
protected:
    RestgateServed() : m_cli(kReplies)
    {
        const test::Scratch &s = m_cli.scratch();
        m_config.password.interpreter = "/bin/sh";
        m_config.password.cwd = s.path("");
        m_config.password.script = s.write("passwd.sh", "[ \"$1\" = verifycurr ] && [ \"$3\" = s3cret ]\n");
        m_config.password.reads = {m_config.password.script};
        m_config.tokenKeyFile = s.write("token.key", "0123456789abcdef0123456789abcdef", 0600);
        m_config.shadowFile = s.write("shadow", "root:*:1::::::\nadmin:$6$salt$hash:19000:0:99999:7:::\n");
        m_config.webDir = s.path("web");
        Cli().limit = 5s; // a command that waits for room gives up within the case
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    void Start()
    {
        m_service = std::make_unique<RestService>(m_config);
        m_service->install(m_server);
        m_listeners = std::make_unique<Listeners>(m_conn, m_limits);
        ASSERT_TRUE(m_listeners->listen("127.0.0.1", kPort, m_server));
        m_listeners->start();
    }

    void TearDown() override { m_listeners.reset(); }

    static std::unique_ptr<TlsClient> Connect(const char *source, int receiveBuffer = 0)
    {
        auto c = test::LoopbackClient(kPort, source, receiveBuffer);
        EXPECT_TRUE(c->ok()) << source;
        return c;
    }

    // The administrator's GET of the root document on a connection of its own: its status line and its time.
    static std::pair<std::string, double> AdministratorsGet()
    {
        const auto start = Clock::now();
        auto c = Connect(kAdmin);
        c->send(Get("/api/1.0"));
        const auto lines = StatusLines(c->receive(20s, WholeReply));
        return {lines.empty() ? "" : lines.front(), std::chrono::duration<double>(Clock::now() - start).count()};
    }

    test::FakeCli m_cli;
    ServiceConfig m_config;
    RequestServer m_server;
    ConnectionLimits m_conn;
    ListenerLimits m_limits;
    std::unique_ptr<RestService> m_service;
    std::unique_ptr<Listeners> m_listeners;
};

// A command's output is counted as it will be written into its reply: 4 MiB of backslashes are 8 MiB of JSON. Sixteen
// addresses ask for such a reply each and never read it; meanwhile the queued replies and the room taken for them
// stay within the pool's 48 MiB at every moment (looked at every millisecond), and the administrator, from an address
// of its own, is answered within a second (and what its requests took before the crowd).
TEST_F(RestgateServed, RepliesLargerThanTheirOutputStayWithinThePoolAndTheAdministratorIsAnswered)
{
    Start();
    double machine = 0;
    for (int i = 0; i < 3; ++i) {
        const auto [status, seconds] = AdministratorsGet();
        ASSERT_EQ(status, "HTTP/1.1 200 OK");
        machine = std::max(machine, seconds);
    }
    std::vector<std::unique_ptr<TlsClient>> crowd;
    double slowest = 0;
    const std::size_t peak = test::PeakWhile([&] { return m_listeners->used(Pool::reply); }, [&] {
        for (int i = 0; i < 16; ++i) {
            crowd.push_back(Connect(("127.0.0." + std::to_string(i + 2)).c_str(), 4096));
            crowd.back()->send(Command("backslashes"));
        }
        for (const auto until = Clock::now() + 8s; Clock::now() < until;) {
            const auto [status, seconds] = AdministratorsGet();
            EXPECT_EQ(status, "HTTP/1.1 200 OK") << "the administrator's GET";
            slowest = std::max(slowest, seconds);
            std::this_thread::sleep_for(300ms);
        }
    });
    std::printf("the reply pool at most %zu bytes; the administrator's slowest answer %.3f s (%.3f s before)\n", peak,
                slowest, machine);
    EXPECT_LE(peak, 48u << 20) << "the reply pool";
    EXPECT_LT(slowest, 1.0 + machine) << "the administrator waited";
}

// Ranges are not served: a GET asking for some gets 200 and the whole document, its length the document's.
TEST_F(RestgateServed, AGetWithRangesGetsTheWholeDocument)
{
    Start();
    auto whole = Connect("127.0.0.2");
    whole->send(Get("/api/1.0"));
    const std::string document = whole->receive(20s, WholeReply);
    ASSERT_EQ(StatusLines(document), std::vector<std::string>{"HTTP/1.1 200 OK"});
    const std::string body = document.substr(document.find("\r\n\r\n") + 4);
    ASSERT_GT(body.size(), 100u);
    for (const char *ranges : {"Range: bytes=0-9\r\n", "Range: bytes=5-\r\n", "range: bytes=0-1,4-5\r\n"}) {
        auto c = Connect("127.0.0.2");
        c->send(Get("/api/1.0", ranges));
        const std::string reply = c->receive(20s, WholeReply);
        EXPECT_EQ(StatusLines(reply), std::vector<std::string>{"HTTP/1.1 200 OK"}) << ranges;
        EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), body) << ranges;
        EXPECT_NE(reply.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos) << ranges;
    }
}

// The commands under way are a pool shared by the addresses, here of 4 with 2 kept for addresses that have none under
// way: one address alone has 1 at once (its next request waits to be let in, holding nothing), three other addresses
// one each (the last two from the spare part), and a fifth address's command, the pool full, waits for one to end,
// its request let in and on its worker. Nothing is ever under way past the pool; every request is answered once
// the commands end.
TEST_F(RestgateServed, TheCommandsUnderWayAreAPoolSharedByTheAddresses)
{
    m_limits.maxCommands = 4;
    m_limits.spareCommands = 2;
    std::ofstream(kHoldFlag) << "1";
    Start();
    // (Once the password is remembered, the requests below run no password script: only their own commands.)
    std::this_thread::sleep_for(1100ms);
    ASSERT_EQ(AdministratorsGet().first, "HTTP/1.1 200 OK");
    std::vector<std::unique_ptr<TlsClient>> clients;
    auto ask = [&](const char *source) {
        clients.push_back(Connect(source));
        clients.back()->send(Command("hold"));
    };
    const std::size_t peak = test::PeakWhile([&] { return m_listeners->used(Pool::commands); }, [&] {
        ask("127.0.0.2");
        ASSERT_TRUE(WaitFor(20s, [&] { return m_listeners->used(Pool::commands) == 1; }));
        ask("127.0.0.2");
        EXPECT_TRUE(WaitFor(20s, [&] { return m_listeners->counts().queued == 1; })) << "the address's second waits";
        EXPECT_EQ(m_listeners->counts().working, 1u) << "holding no worker";
        for (const char *source : {"127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
            ask(source);
        }
        EXPECT_TRUE(WaitFor(20s, [&] { return m_listeners->used(Pool::commands) == 4; })) << "one for each address";
        ask("127.0.0.6");
        EXPECT_TRUE(WaitFor(20s, [&] { return m_listeners->counts().working == 5; })) << "the fifth address's is let in";
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(m_listeners->used(Pool::commands), 4u) << "its command waits";
        std::remove(kHoldFlag);
        for (auto &c : clients) {
            const std::string reply = c->receive(20s, WholeReply);
            EXPECT_EQ(StatusLines(reply), std::vector<std::string>{"HTTP/1.1 200 OK"});
            EXPECT_NE(reply.find("Held = yes"), std::string::npos);
        }
    });
    std::remove(kHoldFlag); // (whatever stopped the case short)
    EXPECT_EQ(peak, 4u) << "the commands under way at most";
    EXPECT_TRUE(WaitFor(20s, [&] { return m_listeners->used(Pool::commands) == 0; })) << "all given back";
}

} // namespace
} // namespace restgate
