// restgate under the crowds a client on the management network can make, from the hosts namespace. Without
// credentials: kept-alive TLS connections that send a pre-flight every ten seconds on all three addresses, bare TLS
// handshakes, request heads sent a byte at a time to port 80, and a client reading a report a byte a second. With
// the administrator's credentials, from one address: firmware uploads that announce 100 MB and send a byte every
// four seconds, command bodies of 1 MiB sent slowly, and reports whose clients leave before the diagnostics' turn
// comes. Meanwhile the administrator's Basic and bearer requests, and port 80's redirect, from addresses of its own,
// are answered within the bound (and what the same requests took without the crowd: what a busy machine adds);
// afterwards restgate's threads and memory are back where they were. A crowd's connection is made again as soon as
// restgate has ended it.
#include "clients.h"
#include "tokens.h"
#include "unitfixture.h"
#include "unitshell.h"
#include "usage.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <istream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace restgate::test;
using Clock = std::chrono::steady_clock;

// A valid request must be answered within this, whatever the crowd does (curl's own measure, from the hosts
// namespace; the handshake included).
constexpr double kAnswerBound = 3.0;
constexpr std::size_t kReportBytes = 512 * 1024;
constexpr std::chrono::seconds kLoadSpan{40};

// A crowd of connections from the hosts namespace. Every `every` each sends its next piece (none: a bare
// handshake that sends nothing); one that restgate has ended is made again at once.
struct Crowd {
    const char *address;
    int port;
    int count;
    std::function<std::string(std::size_t step)> piece;
    std::chrono::milliseconds every{1000};
};

struct CrowdCount {
    std::atomic<long> connections{0};
    std::atomic<long> refused{0}; // not made (connect or handshake failed)
};

void Drive(const Crowd &crowd, const std::atomic<bool> &stop, CrowdCount &count)
{
    if (!EnterHostsNetwork()) {
        return;
    }
    TlsClient::Options options;
    options.port = crowd.port;
    options.tls = crowd.port == 443;
    std::vector<std::unique_ptr<TlsClient>> conns(static_cast<std::size_t>(crowd.count));
    std::vector<std::size_t> steps(conns.size());
    std::vector<Clock::time_point> due(conns.size());
    const auto start = Clock::now();
    for (std::size_t i = 0; i < conns.size(); ++i) {
        due[i] = start + crowd.every * i / conns.size(); // spread over the period
    }
    while (!stop) {
        for (std::size_t i = 0; i < conns.size() && !stop; ++i) {
            if (!conns[i] || !conns[i]->ok() || conns[i]->closedByServer()) {
                conns[i] = std::make_unique<TlsClient>(crowd.address, false, options);
                steps[i] = 0;
                ++(conns[i]->ok() ? count.connections : count.refused);
            }
            if (crowd.piece && Clock::now() >= due[i]) {
                conns[i]->send(crowd.piece(steps[i]++));
                due[i] += crowd.every;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The administrator's own address on the hosts' side of the port that `address` is on: the crowds come from the
// hosts' own addresses, and an address holds 512 connections at most (the administrator, from an address of its
// own, is never refused).
std::string AdministratorsSource(const std::string &address)
{
    return address == "192.168.0.1" ? "192.168.2.1" : address == "10.0.0.1" ? "10.0.2.1" : "172.16.2.1";
}

// A Basic and a bearer request on each of `addresses`, and port 80's redirect on the first, from the administrator's
// own addresses.
std::vector<Answer> ValidRequests(const std::string &token, const std::vector<std::string> &addresses)
{
    std::vector<Answer> answers;
    for (const std::string &a : addresses) {
        const std::string from = "--interface " + AdministratorsSource(a) + " ";
        const std::string tls = from + "--cacert /tmp/restgate-test/cert-" + a + ".pem https://" + a + "/api/1.0";
        answers.push_back(FromHosts("Basic on " + a, "-u admin:password " + tls));
        answers.push_back(FromHosts("bearer on " + a, "-H 'Authorization: Bearer " + token +
                                                          "' -H 'vexo-client-id: gui' " + tls));
    }
    answers.push_back(FromHosts("port 80 redirect", "--interface " + AdministratorsSource(addresses.front()) +
                                                        " http://" + addresses.front() + "/api/1.0"));
    return answers;
}

const char *StatusOf(const Answer &a) { return a.what == "port 80 redirect" ? "301" : "200"; }

class RestgateLoad : public RestgateUnit {
protected:
    std::vector<std::string> Addresses() const override { return {"192.168.0.1", "10.0.0.1", "172.16.0.1"}; }
    void BeforeStart() override
    {
        Shell("mkdir -p /tmp/restgate-test /home/sftp/sftp");
        Write("/tmp/restgate-test/dp2.reply", "IPAddress = 172.16.0.1\n", "0644");
        // The archive of a diagnostics run (restgate sends only a whole one): a file that does not compress.
        Shell("mkdir -p /tmp/restgate-test/diag && head -c " + std::to_string(kReportBytes) +
              " /dev/urandom > /tmp/restgate-test/diag/dump && tar -czf /tmp/restgate-test/report -C "
              "/tmp/restgate-test/diag dump");
    }

    void SetUp() override
    {
        RestgateUnit::SetUp();
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = files.rlim_max; // the crowd's connections are this process's files
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
        ASSERT_GE(files.rlim_cur, 4096u);
        m_token = restgate::test::MakeToken(JWT_ALG_HS256, kTokenKey, "gui", std::time(nullptr) + 3600);
        for (const char *own : {"192.168.2.1/16 dev mp1", "10.0.2.1/8 dev dp1", "172.16.2.1/12 dev dp2"}) {
            Shell(std::string("ip netns exec hosts ip addr add ") + own);
        }
    }

    // Every address and kind of request once (the administrator's login is remembered from here on), then
    // restgate as it stays between requests; and what the machine itself adds to the requests' time in this run,
    // before the load under test (MachineSeconds: the bound on an answer's time is kAnswerBound and this).
    Usage WarmedUp()
    {
        for (const auto &a : ValidRequests(m_token, Addresses())) {
            EXPECT_EQ(a.status, StatusOf(a)) << a.what;
        }
        m_machine = MachineSeconds([this] { return ValidRequests(m_token, Addresses()); });
        std::this_thread::sleep_for(std::chrono::seconds(1)); // the short-lived threads of the first requests end
        return UsageOf(m_pid);
    }

    // A greedy client with the administrator's credentials at one address (192.168.0.254, from the hosts namespace
    // to 192.168.0.1) runs `attack` until it is told to stop, `span` from now; meanwhile the administrator, from
    // another address (10.0.0.254 to 10.0.0.1), makes a Basic, a bearer and a port 80 request every two seconds,
    // each answered within the bound. Afterwards threads and memory come back.
    void ExpectAdministratorServed(const char *what, std::chrono::seconds span,
                                   const std::function<void(const std::atomic<bool> &)> &attack)
    {
        const Usage before = WarmedUp();
        ASSERT_GT(before.threads, 0);
        std::atomic<bool> stop{false};
        std::thread greedy([&] { attack(stop); });
        std::vector<Answer> answers;
        Usage peak;
        const auto start = Clock::now();
        for (int round = 0; Clock::now() - start < span; ++round) {
            std::this_thread::sleep_until(start + std::chrono::seconds(2 * (round + 1)));
            for (auto &a : ValidRequests(m_token, {"10.0.0.1"})) {
                answers.push_back(std::move(a));
            }
            Usage now = UsageOf(m_pid);
            peak.threads = std::max(peak.threads, now.threads);
            peak.rssKb = std::max(peak.rssKb, now.rssKb);
        }
        stop = true;
        greedy.join();
        double worst = 0;
        for (const auto &a : answers) {
            EXPECT_EQ(a.status, StatusOf(a)) << what << ": " << a.what;
            EXPECT_LT(a.seconds, kAnswerBound + m_machine) << what << ": " << a.what << " waited";
            worst = std::max(worst, a.seconds);
        }
        const Usage after = Settled(m_pid, before, [this] { ValidRequests(m_token, {"10.0.0.1"}); });
        std::printf("%s: %zu requests of the administrator, the slowest %.3f s (%.3f s the machine's own)\nrestgate "
                    "threads %ld -> peak %ld -> %ld, resident memory %ld -> peak %ld -> %ld kB\n",
                    what, answers.size(), worst, m_machine, before.threads, peak.threads, after.threads, before.rssKb,
                    peak.rssKb,
                    after.rssKb);
        EXPECT_LE(after.threads * 5, before.threads * 6) << what;
        if (kMemoryComesBack) {
            EXPECT_LE(after.rssKb * 5, before.rssKb * 6) << what;
        }
    }

    std::string m_token;
    double m_machine = 0;
};

// A client that asks for the report and reads its reply a byte a second.
struct SlowReader {
    std::string head;         // what came within the first seconds
    std::size_t received = 0; // all it got before restgate ended the connection
    bool ended = false;
};

void ReadSlowly(const std::atomic<bool> &stop, SlowReader &out)
{
    if (!EnterHostsNetwork()) {
        return;
    }
    TlsClient::Options options;
    options.receiveBuffer = 4096;
    TlsClient conn("192.168.0.1", false, options);
    const std::string body = R"({"Url":"r","Commands":[],"Format":"tgz","Enabled":true,"InProg":false})";
    if (!conn.send("POST /api/1.0/Systems/0/Report HTTP/1.1\r\nHost: 192.168.0.1\r\nAuthorization: Basic "
                   "YWRtaW46cGFzc3dvcmQ=\r\nContent-Type: application/json\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body)) {
        return;
    }
    while (!stop) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::string byte = conn.receive(std::chrono::milliseconds(0), {}, 1);
        out.received += byte.size();
        if (out.head.size() < 64) {
            out.head += byte;
        }
    }
    // Then all that is left, at once: the rest of the report, unless restgate ended the connection before.
    out.received += conn.receive(std::chrono::seconds(5)).size();
    out.ended = conn.closedByServer();
}

TEST_F(RestgateLoad, ACrowdWithoutCredentialsHoldsUpNoValidRequestAndLeavesNothingBehind)
{
    const Usage before = WarmedUp();
    ASSERT_GT(before.threads, 0);

    auto options = [](const char *address) {
        return [address](std::size_t) { return std::string("OPTIONS /api/1.0 HTTP/1.1\r\nHost: ") + address + "\r\n\r\n"; };
    };
    const std::string slowHead = "GET /api/1.0 HTTP/1.1\r\nHost: 192.168.0.1\r\nX-Slow: 1\r\n";
    const std::vector<Crowd> crowds = {
        {"192.168.0.1", 443, 534, options("192.168.0.1"), std::chrono::seconds(10)},
        {"10.0.0.1", 443, 533, options("10.0.0.1"), std::chrono::seconds(10)},
        {"172.16.0.1", 443, 533, options("172.16.0.1"), std::chrono::seconds(10)},
        {"192.168.0.1", 443, 200, nullptr},
        {"10.0.0.1", 443, 200, nullptr},
        {"172.16.0.1", 443, 200, nullptr},
        {"192.168.0.1", 80, 300, [&slowHead](std::size_t step) { return slowHead.substr(step % slowHead.size(), 1); },
         std::chrono::seconds(4)},
    };
    std::atomic<bool> stop{false};
    std::vector<CrowdCount> counts(crowds.size());
    std::vector<std::thread> drivers;
    for (std::size_t i = 0; i < crowds.size(); ++i) {
        drivers.emplace_back([&, i] { Drive(crowds[i], stop, counts[i]); });
    }
    SlowReader reader;
    std::thread slow([&] { ReadSlowly(stop, reader); });

    std::vector<Answer> answers;
    Usage peak;
    const auto start = Clock::now();
    for (int round = 0; Clock::now() - start < kLoadSpan; ++round) {
        std::this_thread::sleep_until(start + std::chrono::seconds(4 * (round + 1)));
        for (auto &a : ValidRequests(m_token, Addresses())) {
            answers.push_back(std::move(a));
        }
        Usage now = UsageOf(m_pid);
        peak.threads = std::max(peak.threads, now.threads);
        peak.rssKb = std::max(peak.rssKb, now.rssKb);
    }
    stop = true;
    for (auto &d : drivers) {
        d.join();
    }
    slow.join();

    double worst = 0;
    for (const auto &a : answers) {
        EXPECT_EQ(a.status, StatusOf(a)) << a.what;
        EXPECT_LT(a.seconds, kAnswerBound + m_machine) << a.what << " waited";
        worst = std::max(worst, a.seconds);
    }
    long made = 0;
    long refused = 0;
    for (const auto &c : counts) {
        made += c.connections;
        refused += c.refused;
    }
    // The report's reader got its reply's head, and restgate ended the connection once the reply's time was over
    // instead of holding the rest for it.
    EXPECT_EQ(reader.head.substr(0, 15), "HTTP/1.1 200 OK") << reader.head;
    EXPECT_TRUE(reader.ended) << reader.received << " bytes";
    EXPECT_LT(reader.received, kReportBytes);

    // Threads and memory go back down: bounded wait for restgate to get back within a fifth of where it started.
    const Usage after = Settled(m_pid, before, [this] { ValidRequests(m_token, {"10.0.0.1"}); });
    std::printf("%zu valid requests, the slowest %.3f s (%.3f s the machine's own); crowd connections made %ld, not "
                "made %ld; report reader got %zu bytes\nrestgate threads %ld -> peak %ld -> %ld, resident memory %ld -> "
                "peak %ld -> %ld kB\n",
                answers.size(), worst, m_machine, made, refused, reader.received, before.threads, peak.threads,
                after.threads, before.rssKb, peak.rssKb, after.rssKb);
    EXPECT_LE(after.threads * 5, before.threads * 6);
    if (kMemoryComesBack) {
        EXPECT_LE(after.rssKb * 5, before.rssKb * 6);
    }
    for (const auto &a : ValidRequests(m_token, Addresses())) {
        EXPECT_EQ(a.status, StatusOf(a)) << a.what << " after the crowd";
    }
}

// 512 firmware uploads with valid credentials that announce 100 MB and then send a byte every four seconds. Each
// is ended once it falls behind the pace a body must keep (10 s, and a second for each 64 KiB that has come) and is
// made again; none holds a worker meanwhile.
TEST_F(RestgateLoad, TricklingUploadsWithCredentialsHoldUpNobody)
{
    const std::string head = std::string("POST /api/1.0/Systems/0/FlashManagement HTTP/1.1\r\nHost: 192.168.0.1\r\n") +
                             kBasicHeader +
                             "Content-Type: multipart/form-data; boundary=BND\r\nContent-Length: 100000000\r\n\r\n";
    const Crowd uploads{"192.168.0.1", 443, 512,
                        [&head](std::size_t step) { return step == 0 ? head : std::string("-"); },
                        std::chrono::seconds(4)};
    CrowdCount count;
    ExpectAdministratorServed("trickling uploads", std::chrono::seconds(30),
                              [&](const std::atomic<bool> &stop) { Drive(uploads, stop, count); });
    std::printf("upload connections made %ld, not made %ld\n", count.connections.load(), count.refused.load());
    EXPECT_GT(count.connections, 512) << "no trickle was ended";
}

// 512 command bodies of 1 MiB with valid credentials, sent at 16 KiB a second, each made again once restgate ends it.
TEST_F(RestgateLoad, SlowCommandBodiesWithCredentialsHoldUpNobody)
{
    const std::string head = std::string("POST /api/1.0/Systems/0/CliCommand HTTP/1.1\r\nHost: 192.168.0.1\r\n") +
                             kBasicHeader + "Content-Type: application/json\r\nContent-Length: 1048576\r\n\r\n";
    const std::string piece(16 * 1024, ' ');
    const Crowd bodies{"192.168.0.1", 443, 512,
                       [&](std::size_t step) { return step == 0 ? head + piece : piece; }, std::chrono::seconds(1)};
    CrowdCount count;
    ExpectAdministratorServed("slow command bodies", std::chrono::seconds(30),
                              [&](const std::atomic<bool> &stop) { Drive(bodies, stop, count); });
    std::printf("body connections made %ld, not made %ld\n", count.connections.load(), count.refused.load());
    EXPECT_GT(count.connections, 512) << "no slow body was ended";
}

// 512 report requests with valid credentials whose clients all leave three seconds after the last has asked, while
// each diagnostics run takes two seconds. A few wait for the diagnostics' turn and give up when their clients leave,
// the others are refused at once: no diagnostics run starts once the clients have gone. The administrator's own
// report still comes.
TEST_F(RestgateLoad, ReportsWhoseClientsLeaveRunNoDiagnostics)
{
    Write("/tmp/restgate-test/diag.delay", "2\n", "0644");
    const std::string body = R"({"Url":"r","Commands":[],"Format":"tgz","Enabled":true,"InProg":false})";
    const std::string request = std::string("POST /api/1.0/Systems/0/Report HTTP/1.1\r\nHost: 192.168.0.1\r\n") +
                                kBasicHeader + "Content-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    std::atomic<long> asked{0};
    std::atomic<double> left{0}; // when the clients left, in seconds of the clock the diagnostics' starts are in
    ExpectAdministratorServed("reports whose clients leave", std::chrono::seconds(16), [&](const std::atomic<bool> &stop) {
        if (!EnterHostsNetwork()) {
            return;
        }
        std::vector<std::unique_ptr<TlsClient>> clients;
        for (int i = 0; i < 512 && !stop; ++i) {
            auto conn = std::make_unique<TlsClient>("192.168.0.1");
            if (conn->ok() && conn->send(request)) {
                ++asked;
                clients.push_back(std::move(conn));
            }
        }
        const auto leave = Clock::now() + std::chrono::seconds(3);
        while (!stop && Clock::now() < leave) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        clients.clear();
        left = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    // Each diagnostics run's start, as the stand-in wrote it.
    std::vector<double> starts;
    std::istringstream lines(Read("/tmp/restgate-test/diag.starts"));
    for (double at = 0; lines >> at;) {
        starts.push_back(at);
    }
    std::printf("%ld reports asked for, %zu diagnostics runs, the last %.3f s after the clients left\n", asked.load(),
                starts.size(), starts.empty() ? 0.0 : starts.back() - left.load());
    EXPECT_EQ(asked, 512);
    ASSERT_FALSE(starts.empty()) << "the first report ran";
    for (double at : starts) {
        // (A run that took the turn as its client left may begin a moment later: the client's end takes that long
        // to be seen.)
        EXPECT_LT(at - left.load(), 0.5) << "a run began after its client had gone";
    }
    const std::string mine = Curl(std::string(kAdmin) + "-o /tmp/restgate-test/mine.tgz -w '%{http_code}' -d '" + body +
                                  "' -H 'Content-Type: application/json' https://192.168.0.1/api/1.0/Systems/0/Report");
    EXPECT_EQ(mine, "200");
    EXPECT_TRUE(Read("/tmp/restgate-test/mine.tgz") == Read("/tmp/restgate-test/report")) << "the report's archive";
}

} // namespace
