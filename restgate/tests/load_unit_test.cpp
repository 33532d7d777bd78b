// restgate under the crowd a client on the management network can make, from the hosts namespace: kept-alive TLS
// connections that send a pre-flight every ten seconds on all three addresses, bare TLS handshakes, request heads
// sent a byte at a time to port 80, and a client reading a report a byte a second. Meanwhile every address answers a
// Basic and a bearer request, and port 80 its redirect, within the bound; afterwards restgate's threads and memory
// are back where they were. Every crowd's connection is made again as soon as restgate has ended it.
#include "clients.h"
#include "tokens.h"
#include "unitfixture.h"
#include "unitshell.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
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
};

struct Usage {
    long threads = 0;
    long rssKb = 0;
};

Usage UsageOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    Usage u;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name;
        words >> name;
        if (name == "Threads:") {
            words >> u.threads;
        } else if (name == "VmRSS:") {
            words >> u.rssKb;
        }
    }
    return u;
}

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

struct Answer {
    std::string what;
    std::string status;
    double seconds = -1;
};

Answer FromHosts(const std::string &what, const std::string &args)
{
    std::string out = Shell("ip netns exec hosts curl -s --max-time 20 -o /dev/null -w '%{http_code} %{time_total}' " + args);
    Answer a{what, "", -1};
    std::istringstream(out) >> a.status >> a.seconds;
    return a;
}

std::vector<Answer> ValidRequests(const std::string &token)
{
    std::vector<Answer> answers;
    for (const char *address : {"192.168.0.1", "10.0.0.1", "172.16.0.1"}) {
        const std::string a = address;
        const std::string tls = "--cacert /tmp/restgate-test/cert-" + a + ".pem https://" + a + "/api/1.0";
        answers.push_back(FromHosts("Basic on " + a, "-u admin:password " + tls));
        answers.push_back(FromHosts("bearer on " + a, "-H 'Authorization: Bearer " + token +
                                                          "' -H 'vexo-client-id: gui' " + tls));
    }
    answers.push_back(FromHosts("port 80 redirect", "http://192.168.0.1/api/1.0"));
    return answers;
}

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
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max; // the crowd's connections are this process's files
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    ASSERT_GE(files.rlim_cur, 4096u);
    const std::string token =
        restgate::test::MakeToken(JWT_ALG_HS256, kTokenKey, "gui", std::time(nullptr) + 3600);
    // Warmed up: every address and kind of request once, then restgate as it stays between requests.
    for (const auto &a : ValidRequests(token)) {
        ASSERT_EQ(a.status, a.what == "port 80 redirect" ? "301" : "200") << a.what;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the short-lived threads of the first requests end
    const Usage before = UsageOf(m_pid);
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
        for (auto &a : ValidRequests(token)) {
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
        EXPECT_EQ(a.status, a.what == "port 80 redirect" ? "301" : "200") << a.what;
        EXPECT_LT(a.seconds, kAnswerBound) << a.what << " waited";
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
    // AddressSanitizer's allocator keeps what is freed (its quarantine): there only the threads are looked at.
#if defined(__SANITIZE_ADDRESS__)
    constexpr bool kMemoryComesBack = false;
#else
    constexpr bool kMemoryComesBack = true;
#endif
    auto back = [&before](const Usage &u) {
        return u.threads * 5 <= before.threads * 6 && (!kMemoryComesBack || u.rssKb * 5 <= before.rssKb * 6);
    };
    Usage after = UsageOf(m_pid);
    for (int i = 0; i < 600 && !back(after); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        after = UsageOf(m_pid);
    }
    std::printf("%zu valid requests, the slowest %.3f s; crowd connections made %ld, not made %ld; report reader got "
                "%zu bytes\nrestgate threads %ld -> peak %ld -> %ld, resident memory %ld -> peak %ld -> %ld kB\n",
                answers.size(), worst, made, refused, reader.received, before.threads, peak.threads, after.threads,
                before.rssKb, peak.rssKb, after.rssKb);
    EXPECT_LE(after.threads * 5, before.threads * 6);
    if (kMemoryComesBack) {
        EXPECT_LE(after.rssKb * 5, before.rssKb * 6);
    }
    for (const auto &a : ValidRequests(token)) {
        EXPECT_EQ(a.status, a.what == "port 80 redirect" ? "301" : "200") << a.what << " after the crowd";
    }
}

} // namespace
