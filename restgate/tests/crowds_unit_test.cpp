// restgate under crowds from 1, 4 and 16 client addresses of the network the unit is plugged into (192.168.1.x, to
// the management address), each of one way a client can hold something of restgate's, at restgate's own limits
// (2,048 connections, 512 of one address): slow readers of a static file and of reports, request bodies and firmware
// images held back before their last bytes, pipelined requests whose replies are read slowly, diagnostics runs
// waiting for their turn, connections that only hold a slot (idle or half-open), uploads that trickle, and bodies
// whose parse would hold the most memory or take the most time (many tiny values; many distinct keys).
// Meanwhile the administrator, from an address of its own (10.0.0.254, to the data port), makes a Basic, a
// bearer and a port-80 request every two seconds: each is answered within 3 s (and what the same requests took
// before the crowd: what a busy machine adds) and none is refused; restgate's resident memory stays under 300 MB
// throughout (beside the one firmware image it receives, 128 MiB more), and its threads and memory come back within a
// fifth of where they were afterwards, and its processor idle. restgate runs under the open-file limits the unit's
// service manager gives it (unitfixture.h): slow readers of files hold a descriptor each beside their connections,
// and restgate neither runs out of them nor spins (a crowd of slow readers keeps restgate's processor time well under
// two cores), and slow readers of many reports keep few removed archives on /home. Apart: the slots shared among 64
// addresses, one address's share of the workers at the product's own limits, and crowds with credentials whose
// replies would be large (a document asked for in thousands of ranges, commands failing with 4 MiB of output) from 1
// and 16 addresses.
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
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace restgate::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kAnswerBound = 3.0;       // seconds, curl's own measure from the hosts namespace
constexpr long kMemoryBoundKb = 300 * 1000; // restgate's resident memory
constexpr long kImageKb = 128 * 1024;       // beside one firmware image being received
constexpr std::size_t kSlots = 2048;
constexpr std::size_t kAddressSlots = 512;
constexpr std::size_t kStaticBytes = 2 * 1000 * 1000;
constexpr std::size_t kReportBytes = 20 * 1000 * 1000;
constexpr std::size_t kImageBytes = 128u << 20;
constexpr auto kSpan = 14s;
constexpr double kIdleCores = 0.05;       // restgate's processor time once a crowd has gone, in cores
// ... while a crowd of slow readers holds its replies (some 1 MB/s in all): a few hundredths of a core; a thread that
// spins (a listening socket that fires again and again for want of a descriptor) has a core, or a third of one on a
// machine busy twice over.
constexpr double kQuietCrowdCores = 0.25;
constexpr std::size_t kRemovedArchives = 3; // removed report archives restgate holds open, at most
constexpr const char *kArchiveFolder = "/home/sftp/sftp/";
constexpr auto kLeaveLimit = 90s; // a crowd that leaves once something has happened: at the latest then

std::string Head(const std::string &requestLine, const std::string &fields, std::size_t length)
{
    return requestLine + "\r\nHost: 192.168.0.1\r\n" + fields + "Content-Length: " + std::to_string(length) +
           "\r\n\r\n";
}

// One way of holding something of restgate's: what each connection of the crowd does.
struct Way {
    const char *name;
    std::size_t connections;      // over all the crowd's addresses (at most 512 of one)
    std::string opening;          // sent as soon as the connection is made, as fast as restgate takes it
    std::size_t withheld = 0;     // of the opening's end, never sent
    std::size_t readEach = 0;     // bytes read at each step (0: nothing is read)
    int receiveBuffer = 0;
    int tcpOnly = 0;              // of every three connections, this many never start a TLS handshake
    int idle = 0;                 // ... this many only make their handshake
    std::string trickle;          // sent at each step after the opening
    std::chrono::milliseconds step{4000};
    bool remade = true;           // a connection restgate ended is made again
    std::chrono::milliseconds stagger{0}; // the connections' openings are spread over this much of the span
    bool imageBeside = false;     // restgate receives a firmware image meanwhile
    double cores = 0;             // restgate's processor time in the crowd's second half, in cores, below (0: any)
    double answerBound = kAnswerBound; // the administrator's answers, in seconds (and what the machine adds)
};

struct Conn {
    std::unique_ptr<TlsClient> client;
    std::size_t sent = 0;
    Clock::time_point opens; // its opening is sent from then on
    Clock::time_point due;
    bool made = false;
};

struct CrowdCount {
    std::atomic<long> made{0};
    std::atomic<long> refused{0};
};

// One address's part of a crowd, driven from the hosts namespace until `stop` (or `leave`, when everything made
// is closed at once and nothing more is made).
void DriveAddress(const Way &way, const std::string &source, std::size_t count, const std::atomic<bool> &stop,
                  const std::atomic<bool> &leave, CrowdCount &counts)
{
    if (!EnterHostsNetwork()) {
        return;
    }
    std::vector<Conn> conns(count);
    const std::size_t opening = way.opening.size() - way.withheld; // what is sent of it
    const auto start = Clock::now();
    for (std::size_t i = 0; i < conns.size(); ++i) {
        conns[i].due = start + way.step * i / std::max<std::size_t>(conns.size(), 1); // spread over the step
        conns[i].opens = start + way.stagger * i / std::max<std::size_t>(conns.size(), 1);
    }
    while (!stop && !leave) {
        for (std::size_t i = 0; i < conns.size() && !stop && !leave; ++i) {
            Conn &c = conns[i];
            const int kind = static_cast<int>(i % 3);
            const bool tcpOnly = kind < way.tcpOnly;
            const bool idle = !tcpOnly && kind < way.tcpOnly + way.idle;
            // (A connection that reads slowly or not at all is not read here: its reader's pace is the crowd's.)
            const bool slow = way.receiveBuffer > 0;
            if (!c.client || !c.client->ok() || (slow ? c.client->hungUp() : c.client->closedByServer())) {
                if (c.made && !way.remade) {
                    continue;
                }
                TlsClient::Options options;
                options.source = source.c_str();
                options.receiveBuffer = way.receiveBuffer;
                options.tls = !tcpOnly;
                c.client = std::make_unique<TlsClient>("192.168.0.1", false, options);
                c.sent = 0;
                c.made = true;
                ++(c.client->ok() ? counts.made : counts.refused);
                continue;
            }
            if (tcpOnly || idle || Clock::now() < c.opens) {
                continue;
            }
            c.client->sendSome(way.opening, c.sent, opening);
            if (c.sent == opening && Clock::now() >= c.due) {
                c.due += way.step;
                if (way.readEach > 0) {
                    c.client->receive(0ms, {}, way.readEach);
                }
                if (!way.trickle.empty()) {
                    std::size_t at = 0;
                    c.client->sendSome(way.trickle, at);
                }
            }
        }
        std::this_thread::sleep_for(50ms);
    }
}

// The administrator's requests: Basic and bearer to the data port's address, and port 80's redirect.
std::vector<Answer> AdministratorsRequests(const std::string &token)
{
    const std::string tls = "--cacert /tmp/restgate-test/cert-10.0.0.1.pem https://10.0.0.1/api/1.0";
    return {FromHosts("Basic", "-u admin:password " + tls),
            FromHosts("bearer", "-H 'Authorization: Bearer " + token + "' -H 'vexo-client-id: gui' " + tls),
            FromHosts("port 80 redirect", "http://10.0.0.1/api/1.0")};
}

const char *Expected(const Answer &a) { return a.what == std::string("port 80 redirect") ? "301" : "200"; }

class RestgateCrowds : public RestgateUnit {
protected:
    void BeforeStart() override
    {
        Shell("mkdir -p /tmp/restgate-test/diag /home/sftp/sftp");
        Shell("head -c " + std::to_string(kStaticBytes) + " /dev/urandom > /home/admin/apps/webgui/web/bundle.js");
        // A diagnostics run's archive (restgate sends only a whole one): a file that does not compress.
        Shell("head -c " + std::to_string(kReportBytes) + " /dev/urandom > /tmp/restgate-test/diag/dump && tar -czf "
              "/tmp/restgate-test/report -C /tmp/restgate-test/diag dump");
    }

    void SetUp() override
    {
        RestgateUnit::SetUp();
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = files.rlim_max; // the crowd's connections are this process's files
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
        ASSERT_GE(files.rlim_cur, 8192u);
        m_token = MakeToken(JWT_ALG_HS256, kTokenKey, "gui", std::time(nullptr) + 3600);
    }

    // `count` addresses of the crowd, 192.168.1.1 on, on the hosts' side of the management port.
    static std::vector<std::string> CrowdAddresses(std::size_t count)
    {
        std::vector<std::string> addresses;
        for (std::size_t i = 1; i <= count; ++i) {
            addresses.push_back("192.168.1." + std::to_string(i));
            Shell("ip netns exec hosts ip addr add " + addresses.back() + "/16 dev mp1 2>/dev/null");
        }
        return addresses;
    }

    // The administrator's requests once (its login is remembered from here on), then restgate as it stays; and what
    // the machine itself adds to the requests' time in this run, before the crowd (the bound on an answer's time is
    // kAnswerBound and this).
    Usage WarmedUp()
    {
        for (const auto &a : AdministratorsRequests(m_token)) {
            EXPECT_EQ(a.status, Expected(a)) << a.what;
        }
        m_machine = MachineSeconds([this] { return AdministratorsRequests(m_token); });
        std::this_thread::sleep_for(1s);
        return UsageOf(m_pid);
    }

    // Runs the crowd over `addresses` for the span while the administrator makes its requests; checks the answers,
    // the memory throughout and what is left afterwards. `meanwhile` runs once the crowd is on its way.
    void ExpectAdministratorServed(const Way &way, std::size_t addresses,
                                   const std::function<void()> &meanwhile = {})
    {
        const Usage before = WarmedUp();
        ASSERT_GT(before.threads, 0);
        const auto sources = CrowdAddresses(addresses);
        std::atomic<bool> stop{false};
        std::atomic<bool> leave{false};
        std::vector<CrowdCount> counts(sources.size());
        std::vector<std::thread> drivers;
        const std::size_t total = std::min(way.connections, kAddressSlots * sources.size());
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const std::size_t share = total / sources.size() + (i < total % sources.size() ? 1 : 0);
            drivers.emplace_back([&, i, share] { DriveAddress(way, sources[i], share, stop, leave, counts[i]); });
        }
        std::atomic<long> peakKb{0};
        std::atomic<long> peakThreads{0};
        std::atomic<std::size_t> peakRemoved{0};
        std::atomic<std::size_t> peakRemovedBytes{0};
        std::thread sampler([&] {
            while (!stop) {
                const Usage u = UsageOf(m_pid);
                peakKb = std::max<long>(peakKb, u.rssKb);
                peakThreads = std::max<long>(peakThreads, u.threads);
                const Removed removed = RemovedFilesHeld(m_pid, kArchiveFolder);
                peakRemoved = std::max(peakRemoved.load(), removed.files);
                peakRemovedBytes = std::max(peakRemovedBytes.load(), removed.bytes);
                std::this_thread::sleep_for(100ms);
            }
        });
        if (meanwhile) {
            meanwhile();
        }
        std::vector<Answer> answers;
        const auto start = Clock::now();
        std::optional<std::pair<Clock::time_point, double>> half; // restgate's processor time half-way
        // (A crowd that leaves goes on until it has, within a limit: how soon it has reason to is the machine's.)
        for (int round = 1;
             Clock::now() - start < kSpan || (m_leaveWhen && !leave && Clock::now() - start < kLeaveLimit); ++round) {
            std::this_thread::sleep_until(start + std::chrono::seconds(2 * round));
            for (auto &a : AdministratorsRequests(m_token)) {
                answers.push_back(std::move(a));
            }
            if (!half && Clock::now() - start >= kSpan / 2) {
                half.emplace(Clock::now(), CpuSeconds(m_pid));
            }
            if (m_leaveWhen && !leave && Clock::now() - start >= kSpan / 2 && m_leaveWhen()) {
                leave = true; // the crowd's clients all leave
                m_left = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
            }
        }
        const double cores = half ? (CpuSeconds(m_pid) - half->second) /
                                        std::chrono::duration<double>(Clock::now() - half->first).count()
                                  : 0;
        stop = true;
        for (auto &d : drivers) {
            d.join();
        }
        sampler.join();
        double worst = 0;
        for (const auto &a : answers) {
            EXPECT_EQ(a.status, Expected(a)) << way.name << ": the administrator's " << a.what;
            EXPECT_LT(a.seconds, way.answerBound + m_machine)
                << way.name << ": the administrator's " << a.what << " waited";
            worst = std::max(worst, a.seconds);
        }
        const long bound = kMemoryBoundKb + (way.imageBeside ? kImageKb : 0);
        if (kMemoryComesBack) {
            EXPECT_LT(peakKb, bound) << way.name << ": restgate's resident memory";
        }
        const Usage after = Settled(m_pid, before, [this] { AdministratorsRequests(m_token); });
        // Once the crowd has gone, restgate has nothing to do.
        const double idleFrom = CpuSeconds(m_pid);
        std::this_thread::sleep_for(2s);
        const double idle = (CpuSeconds(m_pid) - idleFrom) / 2;
        long made = 0;
        long refused = 0;
        for (const auto &c : counts) {
            made += c.made;
            refused += c.refused;
        }
        std::printf("%s from %zu addresses: %zu connections at once, %ld made, %ld not made; %zu requests of the "
                    "administrator, the slowest %.3f s (%.3f s the machine's own)\nrestgate threads %ld -> peak %ld -> "
                    "%ld, resident memory %ld -> peak %ld -> %ld kB\nrestgate's processor: %.3f cores in the crowd's "
                    "second half, %.3f once it had gone; removed archives held open: %zu at most, %zu bytes\n",
                    way.name, sources.size(), total, made, refused, answers.size(), worst, m_machine, before.threads,
                    peakThreads.load(), after.threads, before.rssKb, peakKb.load(), after.rssKb, cores, idle,
                    peakRemoved.load(), peakRemovedBytes.load());
        if (way.cores > 0) {
            EXPECT_LT(cores, way.cores * kProcessorScale)
                << way.name << ": restgate's processor time in the crowd's second half";
        }
        EXPECT_LT(idle, kIdleCores * kProcessorScale)
            << way.name << ": restgate's processor time once the crowd had gone";
        EXPECT_LE(peakRemoved, kRemovedArchives) << way.name << ": removed report archives held open";
        EXPECT_LE(after.threads * 5, before.threads * 6) << way.name << ": threads afterwards";
        if (kMemoryComesBack) {
            EXPECT_LE(after.rssKb * 5, before.rssKb * 6) << way.name << ": memory afterwards";
        }
    }

    std::string m_token;
    double m_machine = 0;
    std::function<bool()> m_leaveWhen; // the crowd's clients all leave once this holds, half-way at the earliest
    double m_left = 0;
};

const std::string kCliHead = "POST /api/1.0/Systems/0/CliCommand HTTP/1.1";
const std::string kJson = "Content-Type: application/json\r\n";
const std::string kReportBody = R"({"Url":"r","Commands":[],"Format":"tgz","Enabled":true,"InProg":false})";

std::string Pipelined(std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += "OPTIONS /api/1.0 HTTP/1.1\r\nHost: 192.168.0.1\r\n\r\n";
    }
    return out;
}

// A firmware upload: its head and form, the form `bodyBytes` long with the image, or a head announcing `announced`
// bytes and the start of the form.
std::string Upload(std::size_t bodyBytes, std::size_t announced)
{
    const std::string top = "--BND\r\nContent-Disposition: form-data; name=\"JsonData\"\r\n\r\n"
                            R"({"Url":"f","Commands":["upload"]})"
                            "\r\n--BND\r\nContent-Disposition: form-data; name=\"FileData\"; filename=\"fw.zbd\"\r\n"
                            "Content-Type: application/octet-stream\r\n\r\n";
    const std::string end = "\r\n--BND--\r\n";
    const std::size_t imageBytes = bodyBytes > top.size() + end.size() ? bodyBytes - top.size() - end.size() : 0;
    const std::size_t length = announced != 0 ? announced : top.size() + imageBytes + end.size();
    std::string out = Head("POST /api/1.0/Systems/0/FlashManagement HTTP/1.1",
                           std::string(kBasicHeader) + "Content-Type: multipart/form-data; boundary=BND\r\n", length);
    out += top;
    out.append(imageBytes, 'i');
    return out + end;
}

enum class Crowd {
    staticReaders,
    reportReaders,
    withheldBodies,
    withheldUploads,
    pipelinedReadSlowly,
    diagnostics,
    idleAndHalfOpen,
    tricklingUploads,
    tinyValues,
    distinctKeys,
    manyRanges,
    failingCommands,
    systemDocuments,
};

// A command body of 1 MiB at most: `open`, then `item(i)` for i = 0, 1, ... while they fit, then `close`.
std::string BodyOf(const std::string &open, const std::function<std::string(std::size_t)> &item, const std::string &close)
{
    std::string body = open;
    for (std::size_t i = 0;; ++i) {
        std::string next = (i == 0 ? "" : ",") + item(i);
        if (body.size() + next.size() + close.size() > (1u << 20)) {
            break;
        }
        body += next;
    }
    return body + close;
}

// Bodies of a command with credentials, each on a connection of its own that restgate ends after its reply: the
// crowd makes the next at once.
Way BodiesWay(const char *name, const std::string &body)
{
    Way w{name, 256};
    w.opening = Head(kCliHead, std::string(kBasicHeader) + kJson + "Connection: close\r\n", body.size()) + body;
    return w;
}

Way WayOf(Crowd crowd)
{
    switch (crowd) {
    case Crowd::staticReaders: {
        Way w{"slow readers of a 2 MB static file, without credentials", kSlots};
        w.opening = "GET /bundle.js HTTP/1.1\r\nHost: 192.168.0.1\r\n\r\n";
        w.readEach = 2048;
        w.receiveBuffer = 4096;
        w.cores = kQuietCrowdCores;
        return w;
    }
    case Crowd::reportReaders: {
        Way w{"slow readers of 20 MB reports asked for over 10 s", 256};
        w.stagger = 10s;
        w.opening = Head("POST /api/1.0/Systems/0/Report HTTP/1.1", std::string(kBasicHeader) + kJson,
                         kReportBody.size()) + kReportBody;
        w.readEach = 2048;
        w.receiveBuffer = 4096;
        w.cores = kQuietCrowdCores;
        return w;
    }
    case Crowd::withheldBodies: {
        Way w{"command bodies of 1 MiB held back before their last byte, with credentials", kSlots};
        w.opening = Head(kCliHead, std::string(kBasicHeader) + kJson, 1u << 20) + std::string(1u << 20, ' ');
        w.withheld = 1;
        w.step = 1000ms;
        return w;
    }
    case Crowd::withheldUploads: {
        Way w{"firmware uploads of 128 MiB (the most taken) held back before their last bytes, with credentials", 12};
        w.opening = Upload(kImageBytes, 0);
        w.withheld = 64;
        w.step = 1000ms;
        w.imageBeside = true;
        return w;
    }
    case Crowd::pipelinedReadSlowly: {
        Way w{"pipelined pre-flights whose replies are read slowly, without credentials", kSlots};
        w.opening = Pipelined(3000);
        w.readEach = 512;
        w.receiveBuffer = 4096;
        return w;
    }
    case Crowd::diagnostics: {
        Way w{"diagnostics runs of the command resource, with credentials", 1024};
        const std::string body = R"({"Url":"c","Commands":["exec"],"Arguments":["-n","Diag"]})";
        w.opening = Head(kCliHead, std::string(kBasicHeader) + kJson, body.size()) + body;
        w.remade = false;
        return w;
    }
    case Crowd::idleAndHalfOpen: {
        Way w{"idle connections and half-open ones, without credentials", kSlots};
        w.tcpOnly = 1; // of every three: one without its handshake, two idle after it
        w.idle = 2;
        return w;
    }
    case Crowd::tinyValues:
        return BodiesWay("1 MiB bodies of empty objects, with credentials",
                         BodyOf("[", [](std::size_t) { return std::string("{}"); }, "]"));
    case Crowd::distinctKeys:
        return BodiesWay("1 MiB bodies of an object of distinct keys, with credentials",
                         BodyOf("{", [](std::size_t i) {
                             std::string key;
                             for (int d = 0; d < 4; ++d, i /= 36) {
                                 key += "0123456789abcdefghijklmnopqrstuvwxyz"[i % 36];
                             }
                             return "\"" + key + "\":0";
                         }, "}"));
    case Crowd::tricklingUploads: {
        Way w{"firmware uploads announcing 100 MB and trickling a byte every 4 s, with credentials", kSlots};
        w.opening = Upload(0, 100000000).substr(0, 400);
        w.trickle = "-";
        return w;
    }
    case Crowd::manyRanges: {
        // (2,600 ranges of the whole system document: a reply of some 29 MB were they served.)
        Way w{"unread replies to requests of the system document with 2,600 ranges, with credentials", 256};
        std::string ranges = "Range: bytes=0-";
        for (int i = 1; i < 2600; ++i) {
            ranges += ",0-";
        }
        w.opening = "GET /api/1.0/Systems/0 HTTP/1.1\r\nHost: 192.168.0.1\r\n" + std::string(kBasicHeader) + ranges +
                    "\r\n\r\n";
        w.receiveBuffer = 4096;
        w.remade = false;
        return w;
    }
    case Crowd::systemDocuments: {
        // (Each document runs some 14 commands one after another; each connection ends after its reply.)
        Way w{"system documents asked for again and again, with credentials", 512};
        w.opening = "GET /api/1.0/Systems/0 HTTP/1.1\r\nHost: 192.168.0.1\r\n" + std::string(kBasicHeader) +
                    "Connection: close\r\n\r\n";
        w.answerBound = 1.0;
        return w;
    }
    case Crowd::failingCommands: {
        Way w{"unread replies to commands that fail with 4 MiB of output, with credentials", 256};
        const std::string body = R"({"Url":"c","Commands":["exec"],"Arguments":["-n","bigerror"]})";
        w.opening = Head(kCliHead, std::string(kBasicHeader) + kJson, body.size()) + body;
        w.receiveBuffer = 4096;
        w.remade = false;
        return w;
    }
    }
    return {"", 0};
}

struct Case {
    Crowd crowd;
    std::size_t addresses;
};

void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.addresses << " addresses";
}

std::string NameOf(const ::testing::TestParamInfo<Case> &info)
{
    static const char *names[] = {"StaticReaders", "ReportReaders", "WithheldBodies", "WithheldUploads",
                                  "PipelinedReadSlowly", "Diagnostics", "IdleAndHalfOpen", "TricklingUploads",
                                  "TinyValues", "DistinctKeys", "ManyRanges", "FailingCommands", "SystemDocuments"};
    return std::string(names[static_cast<int>(info.param.crowd)]) + "From" + std::to_string(info.param.addresses);
}

class Crowds : public RestgateCrowds, public ::testing::WithParamInterface<Case> {};

TEST_P(Crowds, TheAdministratorIsAnsweredAndRestgateHoldsNoMoreThanItsOwnLimits)
{
    const Way way = WayOf(GetParam().crowd);
    if (GetParam().crowd == Crowd::diagnostics) {
        // Each run takes two seconds; the crowd's clients all leave half-way, once the first run has begun (the
        // others wait for the turn then).
        Write("/tmp/restgate-test/diag.delay", "2\n", "0644");
        m_leaveWhen = [] { return !Read("/tmp/restgate-test/diag.starts").empty(); };
    }
    ExpectAdministratorServed(way, GetParam().addresses);
    if (GetParam().crowd == Crowd::diagnostics) {
        std::vector<double> starts;
        std::istringstream lines(Read("/tmp/restgate-test/diag.starts"));
        for (double at = 0; lines >> at;) {
            starts.push_back(at);
        }
        ASSERT_FALSE(starts.empty()) << "the first diagnostics run did not begin within "
                                      << std::chrono::duration_cast<std::chrono::seconds>(kLeaveLimit).count() << " s";
        for (double at : starts) {
            // (A run that took the turn as its clients left may begin a moment later.)
            EXPECT_LT(at - m_left, 0.5) << "a diagnostics run began after its client had gone";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RestgateCrowds, Crowds,
                         ::testing::ValuesIn([] {
                             std::vector<Case> cases;
                             for (Crowd c : {Crowd::staticReaders, Crowd::reportReaders, Crowd::withheldBodies,
                                             Crowd::withheldUploads, Crowd::pipelinedReadSlowly, Crowd::diagnostics,
                                             Crowd::idleAndHalfOpen, Crowd::tricklingUploads}) {
                                 for (std::size_t n : {1, 4, 16}) {
                                     cases.push_back({c, n});
                                 }
                             }
                             return cases;
                         }()),
                         NameOf);

// Bodies whose parse would hold the most, or cost the most time: from 1 and 16 addresses.
INSTANTIATE_TEST_SUITE_P(RestgateCrowdsOfBodies, Crowds,
                         ::testing::Values(Case{Crowd::tinyValues, 1}, Case{Crowd::tinyValues, 16},
                                           Case{Crowd::distinctKeys, 1}, Case{Crowd::distinctKeys, 16}),
                         NameOf);

// Requests with credentials whose replies would be large (a document asked for in thousands of ranges, commands
// failing with the most output a command may give), left unread from 1 and 16 addresses.
INSTANTIATE_TEST_SUITE_P(RestgateLargeReplies, Crowds,
                         ::testing::Values(Case{Crowd::manyRanges, 1}, Case{Crowd::manyRanges, 16},
                                           Case{Crowd::failingCommands, 1}, Case{Crowd::failingCommands, 16}),
                         NameOf);

// 64 addresses, each making twice its part of the slots with connections that are not idle (uploads that trickle):
// the administrator's new connections still come in, each in the place of one of an address holding the most.
TEST_F(RestgateCrowds, SlotsWanted2FoldBy64AddressesLeaveRoomForTheAdministrator)
{
    Way way = WayOf(Crowd::tricklingUploads);
    way.connections = 2 * kSlots;
    ExpectAdministratorServed(way, 64);
}

// The most runs of the stand-in under way at once, and how many began, as it noted them (unitfixture.h).
std::pair<long, long> RunsNoted(const std::string &file)
{
    std::istringstream lines(Read(file));
    long most = 0;
    long runs = 0;
    for (long n = 0; lines >> n; ++runs) {
        most = std::max(most, n);
    }
    return {most, runs};
}

// One address alone gets its share of the commands under way at once and no more: of 32, all but the 8 kept for
// addresses with none under way, split with room for one more address: 12. Its 48 slow commands (a second each) run
// 12 at a time while the administrator is answered; the others wait within their time, holding no command. (The
// share of the workers at the product's own limits, 248, is ListenerAtItsLimits.AnAddressAloneHas248Workers.)
TEST_F(RestgateCrowds, OneAddressGetsItsShareOfTheCommandsAndNoMore)
{
    Write("/tmp/restgate-test/slow.delay", "1\n", "0644");
    const std::string body = R"({"Url":"c","Commands":["exec"],"Arguments":["-n","slow"]})";
    Way way{"slow commands", 48};
    way.opening = Head(kCliHead, std::string(kBasicHeader) + kJson, body.size()) + body;
    way.remade = false;
    ExpectAdministratorServed(way, 1);
    const auto [most, runs] = RunsNoted("/tmp/restgate-test/slow.running");
    std::printf("%ld slow commands ran, at most %ld at once\n", runs, most);
    EXPECT_EQ(most, 12) << "the address's share of the commands";
    EXPECT_GE(runs, 48) << "every slow command ran";
}

// A crowd of system documents from 64 addresses, 512 connections in all, each document some 14 commands one after
// another, each run of the stand-in a tenth of a second: the commands under way at once never pass the pool's 32,
// and the administrator is answered within a second (and what the machine adds).
TEST_F(RestgateCrowds, SystemDocumentsFrom64AddressesRunNoMoreCommandsAtOnceThanThePool)
{
    Write("/tmp/restgate-test/runs.delay", "0.1\n", "0644");
    ExpectAdministratorServed(WayOf(Crowd::systemDocuments), 64);
    std::remove("/tmp/restgate-test/runs.delay");
    const auto [most, runs] = RunsNoted("/tmp/restgate-test/runs.count");
    std::printf("%ld runs of cmdpost, at most %ld at once\n", runs, most);
    EXPECT_LE(most, 32) << "commands under way at once";
    EXPECT_GE(runs, 140) << "documents were made";
}

} // namespace
