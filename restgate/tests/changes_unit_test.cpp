// What a change request sets off in the unit, whatever its body and however many send them: one cmdpost command at
// most for each parameter its route knows (a parameter named again set once, to its last value; a body naming more
// parameters than the route knows refused before anything runs), no further command once its client has gone, and
// one address change at most waiting per interface, so that the administrator's change after a crowd of them is made
// 4 s after its request, with restgate's memory within its bound meanwhile.
#include "clients.h"
#include "unitfixture.h"
#include "unitshell.h"
#include "usage.h"
#include "waitfor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace restgate::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using kg::test::WaitFor;

constexpr long kMemoryBoundKb = 300 * 1000; // restgate's resident memory
constexpr const char *kSetDelay = "/tmp/restgate-test/set.delay";
constexpr const char *kAddressSets = "/tmp/restgate-test/address.sets";

// A parameter as the browser sends a changed one.
Json Parm(const std::string &key, Json value)
{
    return {{"ParamType", "cmdpost"}, {"Key", key},       {"FriendlyName", key},
            {"KeyType", 0},           {"ValType", 1},     {"NewDynVal", std::move(value)}};
}

// The same with as little as a parameter may hold (a label of one letter): 4,000 of them are read within the 2 MiB
// a body's document may take.
Json TinyParm(const std::string &key, Json value)
{
    return {{"ParamType", "cmdpost"}, {"Key", key}, {"FriendlyName", "m"}, {"KeyType", 0}, {"ValType", 1},
            {"NewDynVal", std::move(value)}};
}

Json NetIfcDocument(Json parameters) { return {{"Url", "/u"}, {"Parameters", std::move(parameters)}}; }

Json EmailDocument(Json parameters)
{
    return {{"Url", "/e"}, {"Commands", Json::array()}, {"Recipients", Json::array()}, {"Parameters", std::move(parameters)}};
}

std::string Request(const std::string &requestLine, const std::string &body)
{
    return requestLine + "\r\nHost: 192.168.0.1\r\n" + kBasicHeader + "Content-Type: application/json\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The set commands the stand-in has run since the calls were last cleared.
std::vector<std::string> SetRuns()
{
    std::vector<std::string> sets;
    for (const auto &run : Calls()) {
        if (!run.empty() && run.back().rfind("set;", 0) == 0) {
            sets.push_back(run.back());
        }
    }
    return sets;
}

// One change route, and the bodies it is sent.
struct Route {
    const char *name;
    std::string requestLine;
    std::string url;
    std::string error;                     // the route's error reply
    Json (*document)(Json parameters);     // a change document holding these parameters
    std::vector<Json> each;                // each of the route's parameters once
    std::function<Json(std::size_t)> same; // the i-th of a body naming one parameter again and again
    std::string last;                      // the command of a body of `each.size()` of those
};

void PrintTo(const Route &route, std::ostream *out) { *out << route.name; }

std::vector<Route> Routes()
{
    Route netIfc{"PATCH of DP2", "PATCH /api/1.0/EthernetInterfaces/DP2 HTTP/1.1",
                 "https://192.168.0.1/api/1.0/EthernetInterfaces/DP2 -X PATCH",
                 R"({"Status":[{"Message":"Invalid input data.","Severity":"error"}]})", NetIfcDocument};
    // (The address last: it is not set at once but 4 s after the reply.)
    netIfc.each = {Parm("interface-dhcp", false), Parm("interface-subnetmask", "255.255.255.0"),
                   Parm("interface-gateway", "172.16.0.254"), Parm("interface-mtu", 9000),
                   Parm("interface-ipaddress", "172.16.0.9")};
    netIfc.same = [](std::size_t i) { return TinyParm("interface-mtu", i % 2 == 0 ? 9000 : 1500); };
    netIfc.last = "set;ethmtu;DP2;9000";
    Route email{"POST of the e-mail settings", "POST /api/1.0/Systems/0/EmailManagement HTTP/1.1",
                "https://192.168.0.1/api/1.0/Systems/0/EmailManagement",
                R"({"Status":[{"Message":"Invalid Input Type","Severity":"error"}]})", EmailDocument};
    email.each = {Parm("email-notify", true),           Parm("email-servertls", false),
                  Parm("email-serverstarttls", false),  Parm("email-smtpserver", "smtp.example.com"),
                  Parm("email-serverport", "25"),       Parm("email-username", "bob"),
                  Parm("email-password", "pw"),         Parm("email-senderaddress", "ops@example.com"),
                  Parm("email-informativedelay", "4"),  Parm("email-warningdelay", "8")};
    email.same = [](std::size_t i) { return TinyParm("email-smtpserver", "m" + std::to_string(i % 10) + ".c"); };
    email.last = "set;emailserveraddress;m9.c";
    return {netIfc, email};
}

std::string BodyOf(const Route &route, std::size_t count)
{
    Json list = Json::array();
    for (std::size_t i = 0; i < count; ++i) {
        list.push_back(route.same(i));
    }
    return route.document(std::move(list)).dump();
}

// The body sent by a client that leaves (its connection reset) 1 s after it began to send it: the set commands run
// by then.
std::size_t SentByAClientGoneAt1s(const Route &route, const std::string &body)
{
    TlsClient client("192.168.0.1");
    EXPECT_TRUE(client.ok()) << route.name;
    const auto start = Clock::now();
    EXPECT_TRUE(client.send(Request(route.requestLine, body))) << route.name;
    std::this_thread::sleep_until(start + 1s);
    client.reset();
    return SetRuns().size();
}

// curl's status and reply to a body (from a file: no shell sees it).
std::pair<std::string, std::string> Curled(const Route &route, const std::string &body)
{
    Write("/tmp/restgate-test/change.json", body, "0644");
    std::string out = Shell(std::string("curl -s --max-time 60 --cacert ") + kCa + " " + kAdmin +
                            "-H 'Content-Type: application/json' --data-binary @/tmp/restgate-test/change.json -w "
                            "' %{http_code}' " + route.url);
    const auto blank = out.rfind(' ');
    return {out.substr(blank + 1), out.substr(0, blank)};
}

class RestgateChanges : public RestgateUnit {};

class ChangeRoutes : public RestgateUnit, public ::testing::WithParamInterface<Route> {};

// 4,000 parameters (4,000 runs on a route that ran each) make no command at all, for a client that has gone 1 s
// after it began to send them and for one that waits for the reply: they are more than the route knows. A body of
// repeats as long as the route knows makes one command. A body of each of the route's parameters once, from a client
// that has gone 1 s after sending it while each set takes a second, starts nothing after the client has gone (the
// set under way then runs to its end).
TEST_P(ChangeRoutes, ABodyMakesOneCommandAtMostPerParameterItsRouteKnowsAndNoneOnceItsClientHasGone)
{
    const Route &route = GetParam();
    const std::string many = BodyOf(route, 4000);
    EXPECT_EQ(SentByAClientGoneAt1s(route, many), 0u);
    EXPECT_FALSE(WaitFor(3s, [] { return !Calls().empty(); })) << "cmdpost ran for 4,000 parameters";
    auto [status, reply] = Curled(route, many);
    EXPECT_EQ(status, "500");
    EXPECT_EQ(reply, route.error);
    // One more than the route knows (the limit's far side), then as many as it knows, which set one parameter once.
    std::tie(status, reply) = Curled(route, BodyOf(route, route.each.size() + 1));
    EXPECT_EQ(reply, route.error);
    EXPECT_TRUE(Calls().empty()) << "cmdpost ran for a body it refused";
    std::tie(status, reply) = Curled(route, BodyOf(route, route.each.size()));
    EXPECT_EQ(status, "200") << reply;
    EXPECT_EQ(SetRuns(), std::vector<std::string>{route.last});

    std::remove(kCalls);
    Write(kSetDelay, "1\n", "0644");
    const std::size_t before = SentByAClientGoneAt1s(route, route.document(Json(route.each)).dump());
    // (At most the one whose client had not been seen gone as it started.)
    EXPECT_FALSE(WaitFor(6s, [&] { return SetRuns().size() > before + 1; }))
        << SetRuns().size() << " sets ran, " << before << " of them before the client left";
    std::printf("%s: %zu sets ran before its client left at 1 s, %zu in all\n", route.name, before, SetRuns().size());
}

INSTANTIATE_TEST_SUITE_P(RestgateChanges, ChangeRoutes, ::testing::ValuesIn(Routes()),
                         [](const ::testing::TestParamInfo<Route> &info) {
                             return info.index == 0 ? std::string("PatchOfAnInterface") : std::string("PostOfTheEmailSettings");
                         });

// The addresses of the crowd, on the hosts' side of the management port.
std::vector<std::string> CrowdAddresses(std::size_t count)
{
    std::vector<std::string> addresses;
    for (std::size_t i = 1; i <= count; ++i) {
        addresses.push_back("192.168.1." + std::to_string(i));
        Shell("ip netns exec hosts ip addr add " + addresses.back() + "/16 dev mp1 2>/dev/null");
    }
    return addresses;
}

// When the stand-in began to set this address command ("set;ipaddress;DP2;..."), seconds of the clock; 0 before.
double SetAt(const std::string &command)
{
    std::istringstream lines(Read(kAddressSets));
    double at = 0;
    for (std::string text; lines >> at >> text;) {
        if (text == command) {
            return at;
        }
    }
    return 0;
}

double Now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// 4 addresses, two connections each, change the addresses of the three interfaces for 14 s, one PATCH after
// another: half of them name 5 addresses (as many parameters as an interface has: one change, the last), half 3,000
// (refused). Then the administrator, from an address of its own, changes DP2's address: its change is made 4 s after
// its request at the earliest, and within 30 s of its reply (a queue of the crowd's changes would hold it back for
// hours), and restgate's memory stays within its bound throughout.
TEST_F(RestgateChanges, AddressChangesFromACrowdLeaveTheAdministratorsChangeMadeAfterItsTime)
{
    const auto sources = CrowdAddresses(4);
    const char *ifcs[] = {"MP1", "DP1", "DP2"};
    auto patch = [](const std::string &ifc, std::size_t count, std::size_t net) {
        Json list = Json::array();
        for (std::size_t i = 0; i < count; ++i) {
            list.push_back(Parm("interface-ipaddress", "10." + std::to_string(net) + "." + std::to_string(i / 250) +
                                                           "." + std::to_string(i % 250 + 1)));
        }
        return Request("PATCH /api/1.0/EthernetInterfaces/" + ifc + " HTTP/1.1", NetIfcDocument(std::move(list)).dump());
    };
    std::atomic<bool> stop{false};
    std::atomic<long> changed{0};
    std::atomic<long> refused{0};
    std::atomic<long> otherwise{0};
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < 2 * sources.size(); ++i) {
        clients.emplace_back([&, i] {
            if (!EnterHostsNetwork()) {
                return;
            }
            TlsClient::Options options;
            options.source = sources[i % sources.size()].c_str();
            const std::string request = patch(ifcs[i % 3], i % 2 == 0 ? 5 : 3000, 20 + i);
            std::unique_ptr<TlsClient> client;
            while (!stop) {
                if (!client || !client->ok() || client->closedByServer()) {
                    client = std::make_unique<TlsClient>("192.168.0.1", false, options);
                    if (!client->ok()) {
                        std::this_thread::sleep_for(100ms);
                        continue;
                    }
                }
                if (!client->send(request)) {
                    client.reset();
                    continue;
                }
                const auto lines = StatusLines(client->receive(30s, WholeReply));
                ++(lines.empty() ? otherwise : lines.front().starts_with("HTTP/1.1 200") ? changed
                                           : lines.front().starts_with("HTTP/1.1 500") ? refused
                                                                                        : otherwise);
            }
        });
    }
    std::atomic<long> peakKb{0};
    std::thread sampler([&] {
        while (!stop) {
            peakKb = std::max<long>(peakKb, UsageOf(m_pid).rssKb);
            std::this_thread::sleep_for(100ms);
        }
    });
    std::this_thread::sleep_for(14s);
    stop = true;
    for (auto &c : clients) {
        c.join();
    }
    sampler.join();
    EXPECT_GT(changed, 0);
    EXPECT_GT(refused, 0);
    if (kMemoryComesBack) {
        EXPECT_LT(peakKb, kMemoryBoundKb) << "restgate's resident memory";
    }

    const std::string command = "set;ipaddress;DP2;172.16.9.9";
    Write("/tmp/restgate-test/admin.json", NetIfcDocument(Json::array({Parm("interface-ipaddress", "172.16.9.9")})).dump(),
          "0644");
    const double sent = Now();
    EXPECT_EQ(Shell("ip netns exec hosts curl -s --max-time 60 --cacert /tmp/restgate-test/cert-10.0.0.1.pem "
                    "-u admin:password -X PATCH -H 'Content-Type: application/json' --data-binary "
                    "@/tmp/restgate-test/admin.json -o /dev/null -w '%{http_code}' "
                    "https://10.0.0.1/api/1.0/EthernetInterfaces/DP2"),
              "200");
    const double answered = Now();
    const bool made = WaitFor(30s, [&] { return SetAt(command) > 0; }, 100ms);
    std::printf("the crowd: %ld changes answered, %ld refused, %ld otherwise; restgate's resident memory at most %ld kB; "
                "the administrator's change made %.2f s after its request (answered in %.2f s)\n",
                changed.load(), refused.load(), otherwise.load(), peakKb.load(), made ? SetAt(command) - sent : -1.0,
                answered - sent);
    ASSERT_TRUE(made) << "the administrator's change was not made within 30 s of its reply";
    EXPECT_GE(SetAt(command) - sent, 4.0) << "the administrator's change was made before its time";
}

} // namespace
