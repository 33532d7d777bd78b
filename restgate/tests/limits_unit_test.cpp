// restgate's own limits as its clients meet them, in a simulated unit with a stand-in cmdpost: how long a
// connection without credentials stays idle, how long an unread reply is written, that a body without credentials
// is not waited for, which connection makes way past an address's limit, how long a request head may be, heads that
// do not say where their body ends, leave to send a body (Expect: 100-continue), and how many reports wait for the
// diagnostics' turn, and the open-file limit restgate sets itself. Each bound is looked at from both sides where a
// client can reach both.
#include "clients.h"
#include "unitfixture.h"
#include "unitshell.h"
#include "waitfor.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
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
using kg::test::WaitFor;

constexpr std::size_t kReportBytes = 512 * 1024;
constexpr const char *kReportBody = R"({"Url":"r","Commands":[],"Format":"tgz","Enabled":true,"InProg":false})";
constexpr const char *kNoReport = "Diagnostic file does not exist.";

class RestgateLimits : public RestgateUnit {
protected:
    void BeforeStart() override
    {
        // The archive of a diagnostics run: a file that does not compress.
        Shell("mkdir -p /tmp/restgate-test/diag /home/sftp/sftp && head -c " + std::to_string(kReportBytes) +
              " /dev/urandom > /tmp/restgate-test/diag/dump && tar -czf /tmp/restgate-test/report -C "
              "/tmp/restgate-test/diag dump");
    }
};

std::string Request(const std::string &requestLine, const std::string &headers, const std::string &body = "")
{
    return requestLine + "\r\nHost: 192.168.0.1\r\n" + headers + "\r\n" + body;
}

std::string ReportRequest()
{
    return Request("POST /api/1.0/Systems/0/Report HTTP/1.1",
                   std::string(kBasicHeader) + "Content-Type: application/json\r\nContent-Length: " +
                       std::to_string(std::string(kReportBody).size()) + "\r\n",
                   kReportBody);
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Connections watched until restgate ends each: the last look that saw one open and the first that saw it ended
// bracket the moment it was ended, whatever the load makes of the test's own timing.
struct Watched {
    std::unique_ptr<TlsClient> conn;
    Clock::time_point before; // before restgate could start the wait that ends it
    Clock::time_point after;  // after it started that wait
    Clock::time_point lastOpen;
    std::optional<Clock::time_point> ended;
};

void WatchUntilEnded(std::vector<Watched> &watched, const std::function<bool(Watched &)> &open)
{
    for (const auto until = Clock::now() + 90s; Clock::now() < until;) {
        bool any = false;
        for (auto &w : watched) {
            if (w.ended) {
                continue;
            }
            const auto look = Clock::now();
            if (open(w)) {
                w.lastOpen = look;
                any = true;
            } else {
                w.ended = Clock::now();
            }
        }
        if (!any) {
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
}

// A connection that never showed valid credentials is ended 5 s after it was last answered: after its handshake,
// a pre-flight or a static file.
TEST_F(RestgateLimits, AConnectionWithoutCredentialsEndsFiveSecondsAfterItsLastAnswer)
{
    const char *requests[] = {"", "OPTIONS /api/1.0 HTTP/1.1", "GET /index.html HTTP/1.1"};
    std::vector<Watched> watched;
    for (const char *request : requests) {
        Watched w;
        w.before = Clock::now();
        w.conn = std::make_unique<TlsClient>("192.168.0.1");
        ASSERT_TRUE(w.conn->ok());
        if (*request != '\0') {
            w.before = Clock::now();
            w.conn->send(Request(request, ""));
            EXPECT_EQ(StatusLines(w.conn->receive(20s, WholeReply)), std::vector<std::string>{"HTTP/1.1 200 OK"})
                << request;
        }
        w.after = w.lastOpen = Clock::now();
        watched.push_back(std::move(w));
    }
    WatchUntilEnded(watched, [](Watched &w) { return !w.conn->closedByServer(); });
    for (std::size_t i = 0; i < watched.size(); ++i) {
        const Watched &w = watched[i];
        const char *what = *requests[i] == '\0' ? "the handshake" : requests[i];
        ASSERT_TRUE(w.ended) << what << ": never ended";
        EXPECT_GE(Seconds(*w.ended - w.before), 5.0) << what << ": ended before 5 s";
        EXPECT_LE(Seconds(w.lastOpen - w.after), 7.5) << what << ": still open well after 5 s";
    }
}

// A reply its client does not read is written for 10 s and a second for each 32 KiB of it, then its connection
// ends: a report of 512 KiB has 26 s. (The client, on the network the unit is plugged into, reads the status line
// and nothing more; restgate's end of the connection is looked at in the unit's socket table, since what is still
// on its way keeps reaching the client.)
TEST_F(RestgateLimits, AnUnreadReplyIsWrittenForTenSecondsAndASecondFor32KiB)
{
    const double allowance = 10.0 + static_cast<double>(std::filesystem::file_size("/tmp/restgate-test/report")) / 32768;
    TlsClient::Options options;
    options.receiveBuffer = 4096;
    std::vector<Watched> watched(1);
    Watched &w = watched[0];
    w.conn = std::make_unique<TlsClient>("192.168.0.1", true, options);
    ASSERT_TRUE(w.conn->ok());
    auto established = [] { return Shell("ss -Htn state established '( sport = :443 )' | wc -l"); };
    ASSERT_EQ(established(), "1\n");
    w.before = Clock::now();
    ASSERT_TRUE(w.conn->send(ReportRequest()));
    EXPECT_EQ(w.conn->receive(20s, {}, 15), "HTTP/1.1 200 OK");
    w.after = w.lastOpen = Clock::now();
    WatchUntilEnded(watched, [&](Watched &) { return established() == "1\n"; });
    ASSERT_TRUE(w.ended) << "the reply was never ended";
    EXPECT_GE(Seconds(*w.ended - w.before), allowance) << "ended before its time";
    EXPECT_LE(Seconds(w.lastOpen - w.after), allowance + 2.5) << "still written after its time";
}

// Nothing waits for the body of a request without valid credentials: each of these announces 100 bytes, sends 10,
// and is answered at once (well within the 5 s a pause in a body may last), and its connection ends.
TEST_F(RestgateLimits, ABodyWithoutCredentialsIsNotWaitedFor)
{
    const struct {
        const char *what;
        int port;
        const char *requestLine;
        const char *status;
    } cases[] = {
        {"static file", 443, "GET /index.html HTTP/1.1", "200"},
        {"pre-flight", 443, "OPTIONS /api/1.0 HTTP/1.1", "200"},
        {"unsupported version", 443, "POST /api/2/Systems/0/CliCommand HTTP/1.1", "500"},
        {"no credentials", 443, "POST /api/1.0/Systems/0/CliCommand HTTP/1.1", "401"},
        {"token grant, passed without credentials", 443, "POST /api/1.0/AuthGrant HTTP/1.1", "400"},
        {"port 80", 80, "POST /api/1.0/Systems/0/CliCommand HTTP/1.1", "400"},
    };
    for (const auto &c : cases) {
        TlsClient::Options options;
        options.port = c.port;
        options.tls = c.port == 443;
        TlsClient conn("192.168.0.1", false, options);
        ASSERT_TRUE(conn.ok()) << c.what;
        const auto sent = Clock::now();
        conn.send(Request(c.requestLine, "Content-Type: application/json\r\nContent-Length: 100\r\n", "0123456789"));
        const std::string reply = conn.receive(20s, WholeReply);
        const double took = Seconds(Clock::now() - sent);
        auto statuses = StatusLines(reply);
        ASSERT_EQ(statuses.size(), 1u) << c.what << ":\n" << reply;
        EXPECT_EQ(statuses[0].substr(9, 3), c.status) << c.what;
        EXPECT_LT(took, 3.0) << c.what << ": its body was waited for";
        EXPECT_TRUE(WaitFor(20s, [&] { return conn.closedByServer(); })) << c.what;
    }
    EXPECT_TRUE(Calls().empty());
}

// 512 connections of one client address are taken; the 513th makes that address's oldest idle connection go, not
// another address's that has been idle longer. (Each has shown valid credentials, so that it stays idle for 30 s
// while the others are made.)
TEST_F(RestgateLimits, AnAddressPastItsLimitLosesItsOwnOldestConnection)
{
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    const std::string get = Request("GET /api/1.0 HTTP/1.1", kBasicHeader);
    auto answered = [&get](TlsClient &c) {
        return c.send(get) && StatusLines(c.receive(20s, WholeReply)) == std::vector<std::string>{"HTTP/1.1 200 OK"};
    };
    TlsClient other("192.168.0.1"); // from the unit's own address
    ASSERT_TRUE(other.ok() && answered(other));
    std::vector<std::unique_ptr<TlsClient>> hosts;
    std::thread([&] {
        if (!EnterHostsNetwork()) {
            return;
        }
        for (int i = 0; i < 513; ++i) {
            hosts.push_back(std::make_unique<TlsClient>("192.168.0.1"));
            if (!hosts.back()->ok() || !answered(*hosts.back())) {
                return;
            }
            if (i == 511) {
                // The 512th: nothing made way for it.
                for (int j = 0; j < 512; ++j) {
                    if (hosts[static_cast<std::size_t>(j)]->closedByServer()) {
                        ADD_FAILURE() << "connection " << j << " ended within the limit";
                    }
                }
            }
        }
    }).join();
    ASSERT_EQ(hosts.size(), 513u);
    EXPECT_TRUE(WaitFor(20s, [&] { return hosts[0]->closedByServer(); })) << "the address's oldest made way";
    for (std::size_t i = 1; i < hosts.size(); ++i) {
        EXPECT_FALSE(hosts[i]->closedByServer()) << i;
    }
    EXPECT_FALSE(other.closedByServer()) << "another address's, older";
    EXPECT_TRUE(answered(other));
}

// A request head of 64 KiB, its last empty line included, is read; one of a byte more is not, and its connection
// ends without a reply. (A header line of the library is 8 KiB at most: the head is made of several.)
TEST_F(RestgateLimits, AHeadOf64KiBIsReadAndOneByteMoreIsNot)
{
    auto head = [](std::size_t size) {
        std::string text = std::string("GET /api/1.0 HTTP/1.1\r\nHost: 192.168.0.1\r\n") + kBasicHeader;
        for (int n = 0; text.size() + 8000 + 2 < size; ++n) {
            const std::string name = "X-Pad-" + std::to_string(n) + ": ";
            text += name + std::string(8000 - name.size() - 2, 'p') + "\r\n";
        }
        const std::string name = "X-Pad: ";
        return text + name + std::string(size - text.size() - name.size() - 4, 'p') + "\r\n\r\n";
    };
    ASSERT_EQ(head(65536).size(), 65536u);
    TlsClient last("192.168.0.1");
    ASSERT_TRUE(last.ok() && last.send(head(65536)));
    EXPECT_EQ(StatusLines(last.receive(20s, WholeReply)), std::vector<std::string>{"HTTP/1.1 200 OK"});
    // Once 64 KiB have come without the head's end, the server may end the connection before the last byte is
    // sent: the send may fail.
    TlsClient over("192.168.0.1");
    ASSERT_TRUE(over.ok());
    over.send(head(65537));
    EXPECT_EQ(over.receive(20s), "");
    EXPECT_TRUE(over.closedByServer());
}

// The end of a body must be plain from the head: lengths that differ, a length that is not a number, or a transfer
// coding other than chunked alone get 400 and the connection ends; the same length twice, or chunks, are read.
TEST_F(RestgateLimits, AHeadThatDoesNotSayWhereItsBodyEndsGets400)
{
    const std::string body = R"({"Url":"x","Commands":["exec"],"Arguments":["-n","get;sn"]})";
    const std::string length = std::to_string(body.size());
    const std::string chunks = "10\r\n" + body.substr(0, 16) + "\r\n" + [&] {
        char size[16];
        std::snprintf(size, sizeof size, "%zx", body.size() - 16);
        return std::string(size);
    }() + ";x=y\r\n" + body.substr(16) + "\r\n0\r\n\r\n";
    const struct {
        const char *what;
        std::string headers;
        std::string body;
        const char *status;
    } cases[] = {
        {"one length", "Content-Length: " + length + "\r\n", body, "200"},
        {"the same length twice", "Content-Length: " + length + "\r\nContent-Length: " + length + "\r\n", body, "200"},
        {"two lengths", "Content-Length: " + length + "\r\nContent-Length: 5\r\n", body, "400"},
        {"a length that is no number", "Content-Length: " + length + "x\r\n", body, "400"},
        {"a negative length", "Content-Length: -" + length + "\r\n", body, "400"},
        {"chunks", "Transfer-Encoding: chunked\r\n", chunks, "200"},
        {"chunks and a length", "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n", chunks, "200"},
        {"another coding", "Transfer-Encoding: gzip, chunked\r\n", chunks, "400"},
        {"two codings", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", chunks, "400"},
    };
    for (const auto &c : cases) {
        std::remove(kCalls);
        TlsClient conn("192.168.0.1");
        ASSERT_TRUE(conn.ok()) << c.what;
        conn.send(Request("POST /api/1.0/Systems/0/CliCommand HTTP/1.1",
                          std::string(kBasicHeader) + "Content-Type: application/json\r\n" + c.headers, c.body));
        const std::string reply = conn.receive(20s, WholeReply);
        auto statuses = StatusLines(reply);
        ASSERT_EQ(statuses.size(), 1u) << c.what << ":\n" << reply;
        EXPECT_EQ(statuses[0].substr(9, 3), c.status) << c.what << ":\n" << reply;
        if (std::string_view(c.status) == "400") {
            EXPECT_TRUE(WaitFor(20s, [&] { return conn.closedByServer(); })) << c.what;
            EXPECT_TRUE(Calls().empty()) << c.what;
        } else {
            EXPECT_EQ(Calls(), (std::vector<std::vector<std::string>>{{"-n", "get;sn"}})) << c.what;
        }
    }
}

// A client that asks for leave to send its body gets it only for a request that would be admitted: without
// credentials it gets its 401 with no 100 before it, and its connection ends; with them it gets the leave, sends
// the body, and gets its reply.
TEST_F(RestgateLimits, LeaveToSendABodyComesOnlyForAnAdmittedRequest)
{
    const std::string body = R"({"Url":"x","Commands":["exec"],"Arguments":["-n","get;sn"]})";
    const std::string headers = "Content-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n";
    const std::string line = "POST /api/1.0/Systems/0/CliCommand HTTP/1.1";
    TlsClient refused("192.168.0.1");
    ASSERT_TRUE(refused.ok());
    refused.send(Request(line, headers));
    std::string reply = refused.receive(20s, WholeReply);
    EXPECT_EQ(StatusLines(reply), std::vector<std::string>{"HTTP/1.1 401 Unauthorized"}) << reply;
    EXPECT_TRUE(WaitFor(20s, [&] { return refused.closedByServer(); }));

    TlsClient admitted("192.168.0.1");
    ASSERT_TRUE(admitted.ok());
    admitted.send(Request(line, std::string(kBasicHeader) + headers));
    reply = admitted.receive(20s, [](const std::string &r) { return r.find("\r\n\r\n") != std::string::npos; });
    EXPECT_EQ(reply, "HTTP/1.1 100 Continue\r\n\r\n");
    admitted.send(body);
    reply = admitted.receive(20s, WholeReply);
    EXPECT_EQ(StatusLines(reply), std::vector<std::string>{"HTTP/1.1 200 OK"}) << reply;
    EXPECT_EQ(Calls(), (std::vector<std::vector<std::string>>{{"-n", "get;sn"}}));

    // A body past the limit gets its 413 in place of the leave, with its length, as it would without asking.
    TlsClient tooLarge("192.168.0.1");
    ASSERT_TRUE(tooLarge.ok());
    tooLarge.send(Request(line, std::string(kBasicHeader) +
                                    "Content-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: 1048577\r\n"));
    reply = tooLarge.receive(20s, [](const std::string &r) { return r.find("\r\n\r\n") != std::string::npos; });
    EXPECT_EQ(StatusLines(reply), std::vector<std::string>{"HTTP/1.1 413 Payload Too Large"}) << reply;
    const std::string head = reply.substr(0, reply.find("\r\n\r\n"));
    const auto at = head.find("Content-Length: ");
    ASSERT_NE(at, std::string::npos) << head;
    reply += tooLarge.receive(20s);
    EXPECT_EQ(std::to_string(reply.size() - head.size() - 4), head.substr(at + 16, head.find("\r\n", at) - at - 16))
        << reply;
}

// Heads as HTTP/1.1 writes them, and no others: a field with white space before its colon, a folded field, an
// HTTP/1.1 request without Host, and line ends of a line feed alone each get 400 at once (not at the head's
// deadline), and nothing of what follows runs, however it would read as a request of its own.
TEST_F(RestgateLimits, AHeadHttpDoesNotAllowGets400AtOnceAndNothingOfItRuns)
{
    const std::string body = R"({"Url":"x","Commands":["exec"],"Arguments":["-n","get;sn"]})";
    const std::string smuggled = Request("POST /api/1.0/Systems/0/CliCommand HTTP/1.1",
                                         std::string(kBasicHeader) + "Content-Type: application/json\r\nContent-Length: " +
                                             std::to_string(body.size()) + "\r\n",
                                         body);
    auto chunksOf = [](const std::string &data) {
        char size[16];
        std::snprintf(size, sizeof size, "%zx", data.size());
        return std::string(size) + "\r\n" + data + "\r\n0\r\n\r\n";
    };
    const std::string line = "POST /api/1.0/Systems/0/CliCommand HTTP/1.1\r\n";
    const std::string fields = std::string(kBasicHeader) + "Content-Type: application/json\r\n";
    const struct {
        const char *what;
        std::string request;
    } cases[] = {
        {"white space before a colon", line + "Host: 192.168.0.1\r\n" + fields + "Transfer-Encoding : chunked\r\n\r\n" +
                                           chunksOf(smuggled)},
        {"a folded field", line + "Host: 192.168.0.1\r\n" + fields + "X-Folded: a\r\n b\r\n\r\n" + smuggled},
        {"no Host", line + fields + "Content-Length: 0\r\n\r\n" + smuggled},
        {"line feeds alone", "GET /api/1.0 HTTP/1.1\nHost: 192.168.0.1\n"},
    };
    for (const auto &c : cases) {
        std::remove(kCalls);
        TlsClient conn("192.168.0.1");
        ASSERT_TRUE(conn.ok()) << c.what;
        const auto sent = Clock::now();
        conn.send(c.request);
        const std::string reply = conn.receive(20s, WholeReply);
        EXPECT_LT(Seconds(Clock::now() - sent), 5.0) << c.what << ": answered at the head's deadline";
        EXPECT_EQ(StatusLines(reply), std::vector<std::string>{"HTTP/1.1 400 Bad Request"}) << c.what << ":\n" << reply;
        EXPECT_TRUE(WaitFor(20s, [&] { return conn.closedByServer(); })) << c.what;
        EXPECT_TRUE(Calls().empty()) << c.what << ": something of it ran";
    }
}

// A body of chunks is read as its data: the limit counts the data, as it does a length (1 MiB of data in chunks of
// 64 KiB is taken, one byte more is not), and trailer fields after the last chunk are read and dropped.
TEST_F(RestgateLimits, AChunkedBodyCountsItsDataAndDropsItsTrailers)
{
    const std::string command = R"({"Url":"x","Commands":["exec"],"Arguments":["-n","get;sn"]})";
    auto padded = [&command](std::size_t size) { return command + std::string(size - command.size(), ' '); };
    auto chunks = [](const std::string &data, const std::string &trailers) {
        std::string out;
        for (std::size_t at = 0; at < data.size(); at += 64 * 1024) {
            const std::string piece = data.substr(at, 64 * 1024);
            char size[16];
            std::snprintf(size, sizeof size, "%zx", piece.size());
            out += std::string(size) + "\r\n" + piece + "\r\n";
        }
        return out + "0\r\n" + trailers + "\r\n";
    };
    const std::string fields = std::string(kBasicHeader) + "Content-Type: application/json\r\n";
    const struct {
        const char *what;
        std::string headers;
        std::string body;
        const char *status;
    } cases[] = {
        {"1 MiB of data in chunks", "Transfer-Encoding: chunked\r\n", chunks(padded(1u << 20), ""), "200"},
        {"1 MiB and a byte in chunks", "Transfer-Encoding: chunked\r\n", chunks(padded((1u << 20) + 1), ""), "413"},
        {"1 MiB with a length", "Content-Length: 1048576\r\n", padded(1u << 20), "200"},
        {"1 MiB and a byte with a length", "Content-Length: 1048577\r\n", padded((1u << 20) + 1), "413"},
        {"chunks with trailer fields", "Transfer-Encoding: chunked\r\n", chunks(command, "X-Trailer: 1\r\nX-Other: 2\r\n"),
         "200"},
    };
    for (const auto &c : cases) {
        std::remove(kCalls);
        TlsClient conn("192.168.0.1");
        ASSERT_TRUE(conn.ok()) << c.what;
        std::string request = Request("POST /api/1.0/Systems/0/CliCommand HTTP/1.1", fields + c.headers, c.body);
        std::size_t pos = 0;
        std::string reply;
        for (const auto until = Clock::now() + 20s; !WholeReply(reply) && Clock::now() < until;) {
            conn.sendSome(request, pos);
            reply += conn.receive(10ms);
        }
        auto statuses = StatusLines(reply);
        ASSERT_EQ(statuses.size(), 1u) << c.what << ":\n" << reply.substr(0, 300);
        EXPECT_EQ(statuses[0].substr(9, 3), c.status) << c.what << ":\n" << reply.substr(0, 300);
        const bool ran = std::string_view(c.status) == "200";
        EXPECT_EQ(Calls().size(), ran ? 1u : 0u) << c.what;
    }
}

// The first of `clients` after the first one whole answered within `wait` (what each received so far in `replies`).
std::optional<std::size_t> FirstAnswered(std::vector<std::unique_ptr<TlsClient>> &clients,
                                         std::vector<std::string> &replies, std::chrono::milliseconds wait)
{
    std::optional<std::size_t> answered;
    WaitFor(wait, [&] {
        for (std::size_t i = 1; i < clients.size() && !answered; ++i) {
            replies[i] += clients[i]->receive(0ms);
            if (WholeReply(replies[i])) {
                answered = i;
            }
        }
        return answered.has_value();
    });
    return answered;
}

std::size_t DiagnosticsRuns()
{
    std::size_t n = 0;
    for (const auto &call : Calls()) {
        n += static_cast<std::size_t>(std::count(call.begin(), call.end(), "Diag"));
    }
    return n;
}

// One report runs (its diagnostics run takes 8 s here, the later ones none) and four more are asked for meanwhile:
// three wait for the turn, the fourth is refused at once. One of the three leaves: its place is free at once, for
// a report asked for while the first still runs, and no diagnostics run for it. The others get their archives.
TEST_F(RestgateLimits, ThreeReportsWaitForTheDiagnosticsTurnAndOneThatLeavesGivesUp)
{
    Write("/tmp/restgate-test/diag.delay", "8\n", "0644");
    std::vector<std::unique_ptr<TlsClient>> reports;
    auto ask = [&reports] {
        reports.push_back(std::make_unique<TlsClient>("192.168.0.1"));
        return reports.back()->ok() && reports.back()->send(ReportRequest());
    };
    ASSERT_TRUE(ask());
    // The first report runs: its diagnostics have read their time and sleep it.
    ASSERT_TRUE(WaitFor(20s, [&] { return DiagnosticsRuns() == 1 && !Shell("pgrep -x sleep").empty(); }));
    Write("/tmp/restgate-test/diag.delay", "0\n", "0644");
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(ask());
    }
    std::vector<std::string> replies(reports.size());
    const std::optional<std::size_t> refused = FirstAnswered(reports, replies, 20s);
    ASSERT_TRUE(refused) << "none was refused";
    EXPECT_EQ(StatusLines(replies[*refused]), std::vector<std::string>{"HTTP/1.1 500 Internal Server Error"});
    EXPECT_NE(replies[*refused].find(kNoReport), std::string::npos) << replies[*refused];
    EXPECT_EQ(DiagnosticsRuns(), 1u) << "refused after the first ran";
    const std::size_t leaver = *refused == 1 ? 2 : 1;
    reports[leaver].reset();
    // A report asked for now waits (no reply within a second) instead of being refused, once the one that left
    // has given up its place; all while the first still runs.
    bool waits = false;
    for (const auto until = Clock::now() + 5s; !waits && Clock::now() < until;) {
        ASSERT_TRUE(ask());
        waits = reports.back()->receive(1s, WholeReply).empty();
        if (!waits) {
            reports.pop_back(); // refused: its place not free yet
        }
    }
    replies.resize(reports.size());
    EXPECT_TRUE(waits) << "the place of the report that left stayed taken";
    EXPECT_EQ(DiagnosticsRuns(), 1u) << "the first ran out before the place was seen free";
    std::size_t archives = 0;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        if (i == *refused || !reports[i]) {
            continue;
        }
        replies[i] += reports[i]->receive(60s, [&](const std::string &r) { return WholeReply(replies[i] + r); });
        EXPECT_EQ(StatusLines(replies[i]), std::vector<std::string>{"HTTP/1.1 200 OK"}) << i << ": "
                                                                                        << replies[i].substr(0, 200);
        ++archives;
    }
    EXPECT_EQ(archives, 4u);
    EXPECT_EQ(DiagnosticsRuns(), 4u) << "a run for the report that left";
}

// A reply whose body is a file is sent from the file a piece (16 KiB) at a time: every byte arrives as the file holds
// it, a static file's (one piece, one byte past it, many pieces) as a report's.
TEST_F(RestgateLimits, AFileReplyArrivesByteForByte)
{
    for (std::size_t size : {16384u, 16385u, 100000u, 1000003u}) {
        const std::string name = "f" + std::to_string(size);
        Shell("head -c " + std::to_string(size) + " /dev/urandom > /home/admin/apps/webgui/web/" + name);
        EXPECT_EQ(Curl("-o /tmp/got -w '%{http_code}' https://192.168.0.1/" + name), "200") << size;
        EXPECT_EQ(Shell("cmp /tmp/got /home/admin/apps/webgui/web/" + name + " && echo same"), "same\n") << size;
    }
    EXPECT_EQ(Curl(std::string(kAdmin) + "-o /tmp/got -w '%{http_code}' -H 'Content-Type: application/json' -d '" +
                   kReportBody + "' https://192.168.0.1/api/1.0/Systems/0/Report"),
              "200");
    EXPECT_EQ(Shell("cmp /tmp/got /tmp/restgate-test/report && echo same"), "same\n") << "the report";
}

// A report whose client has left by the time it has the turn runs no diagnostics, even when the turn is free: the
// client here leaves as soon as it has asked (its first Basic check, by the password script, gives it ample time).
TEST_F(RestgateLimits, AReportWhoseClientHasLeftRunsNoDiagnostics)
{
    {
        TlsClient leaving("192.168.0.1");
        ASSERT_TRUE(leaving.ok() && leaving.send(ReportRequest()));
    }
    EXPECT_TRUE(WaitFor(20s, [] { return Shell("ss -Htn '( sport = :443 )' | wc -l") == "0\n"; }))
        << "restgate is done with it";
    const std::string mine = Curl(std::string(kAdmin) + "-o /dev/null -w '%{http_code}' -H 'Content-Type: "
                                  "application/json' -d '" + kReportBody + "' https://192.168.0.1/api/1.0/Systems/0/Report");
    EXPECT_EQ(mine, "200");
    EXPECT_EQ(DiagnosticsRuns(), 1u) << "a run for the client that left";
}

// Three reports wait for the diagnostics' turn while a first one runs (6 s). Their clients then leave in three ways:
// one says goodbye the TLS way (a close_notify) and keeps its TCP connection open, one is reset, one only closes its
// sending side and still reads. The first two run no diagnostics; the third gets its archive.
TEST_F(RestgateLimits, ReportsOfClientsThatSayGoodbyeOrAreResetRunNothingAndAHalfClosedOneIsAnswered)
{
    Write("/tmp/restgate-test/diag.delay", "6\n", "0644");
    auto first = std::make_unique<TlsClient>("192.168.0.1");
    ASSERT_TRUE(first->ok() && first->send(ReportRequest()));
    ASSERT_TRUE(WaitFor(20s, [&] { return DiagnosticsRuns() == 1 && !Shell("pgrep -x sleep").empty(); }));
    Write("/tmp/restgate-test/diag.delay", "0\n", "0644");
    std::vector<std::unique_ptr<TlsClient>> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(std::make_unique<TlsClient>("192.168.0.1"));
        ASSERT_TRUE(waiting.back()->ok() && waiting.back()->send(ReportRequest()));
    }
    std::this_thread::sleep_for(1s); // all three wait for the turn
    waiting[0]->closeNotify();
    waiting[1]->reset();
    waiting[2]->shutdownWrite();
    std::string archive = waiting[2]->receive(60s, WholeReply);
    EXPECT_EQ(StatusLines(archive), std::vector<std::string>{"HTTP/1.1 200 OK"}) << archive.substr(0, 200);
    std::string firstReply = first->receive(60s, WholeReply);
    EXPECT_EQ(StatusLines(firstReply), std::vector<std::string>{"HTTP/1.1 200 OK"});
    EXPECT_TRUE(WaitFor(20s, [] { return Shell("ss -Htn '( sport = :443 )' | grep -c ESTAB || true") == "2\n"; }))
        << "restgate is done with the two that left";
    EXPECT_EQ(DiagnosticsRuns(), 2u) << "runs for the first and the half-closed one only";
}

// A Diag of the command resource waits for the diagnostics' turn as a report does: while one runs, three wait, a
// fourth is answered at once as a run out of time and runs nothing, and one whose client leaves while it waits runs
// nothing either. Each run it makes is handed the turn.
TEST_F(RestgateLimits, DiagsOfTheCommandResourceWaitForTheTurnAsReportsDo)
{
    Write("/tmp/restgate-test/diag.delay", "6\n", "0644");
    const std::string body = R"({"Url":"c","Commands":["exec"],"Arguments":["-n","Diag"]})";
    const std::string request = Request("POST /api/1.0/Systems/0/CliCommand HTTP/1.1",
                                        std::string(kBasicHeader) + "Content-Type: application/json\r\nContent-Length: " +
                                            std::to_string(body.size()) + "\r\n",
                                        body);
    std::vector<std::unique_ptr<TlsClient>> diags;
    diags.push_back(std::make_unique<TlsClient>("192.168.0.1"));
    ASSERT_TRUE(diags.back()->ok() && diags.back()->send(request));
    ASSERT_TRUE(WaitFor(20s, [&] { return DiagnosticsRuns() == 1 && !Shell("pgrep -x sleep").empty(); }));
    Write("/tmp/restgate-test/diag.delay", "0\n", "0644");
    for (int i = 0; i < 4; ++i) {
        diags.push_back(std::make_unique<TlsClient>("192.168.0.1"));
        ASSERT_TRUE(diags.back()->ok() && diags.back()->send(request));
    }
    std::vector<std::string> replies(diags.size());
    const std::optional<std::size_t> refused = FirstAnswered(diags, replies, 5s);
    ASSERT_TRUE(refused) << "none was refused at once";
    EXPECT_EQ(StatusLines(replies[*refused]), std::vector<std::string>{"HTTP/1.1 500 Internal Server Error"});
    EXPECT_NE(replies[*refused].find("\"ExitCode\":-3"), std::string::npos) << replies[*refused];
    const std::size_t leaver = *refused == 1 ? 2 : 1;
    diags[leaver]->reset();
    for (std::size_t i = 0; i < diags.size(); ++i) {
        if (i == *refused || i == leaver) {
            continue;
        }
        replies[i] += diags[i]->receive(60s, [&](const std::string &r) { return WholeReply(replies[i] + r); });
        EXPECT_EQ(StatusLines(replies[i]), std::vector<std::string>{"HTTP/1.1 200 OK"}) << i << ": " << replies[i];
    }
    EXPECT_EQ(DiagnosticsRuns(), 3u) << "runs for the first and the two that waited to the end";
    EXPECT_EQ(Read("/tmp/restgate-test/diag.turns"), "3\n3\n3\n") << "each run handed the turn";
}

// A Diag of the command resource is known however cmdpost reads it: in quotes, or in the get form after another
// command. Such a run is made with the diagnostics' turn, handed down to it.
TEST_F(RestgateLimits, EverySpellingOfDiagOfTheCommandResourceTakesTheTurn)
{
    for (const char *arguments : {R"(["-n","\"Diag\""])", R"(["-n","get;sn","-n","g,DIAG"])"}) {
        std::remove("/tmp/restgate-test/diag.turns");
        const std::string body = std::string(R"({"Url":"c","Commands":["exec"],"Arguments":)") + arguments + "}";
        const std::string code = Curl(std::string(kAdmin) + "-o /dev/null -w '%{http_code}' -H 'Content-Type: "
                                      "application/json' -d '" + body + "' https://192.168.0.1/api/1.0/Systems/0/CliCommand");
        EXPECT_EQ(code, "200") << arguments;
        EXPECT_EQ(Read("/tmp/restgate-test/diag.turns"), "3\n") << arguments << ": run without the turn";
    }
}

// One address's share of the replies queued for its clients is half of what is not kept spare: (48 MiB - 8 MiB) / 2,
// 20 MiB, and a command's output is counted before it is read (past its first 64 KiB, room for the 4 MiB a command may
// print). Replies of 3.7 MB that nobody reads: five run (they hold about 18 MB), the sixth's output finds no room for
// itself until a client of the address reads its reply, and then it runs to its end.
TEST_F(RestgateLimits, AnAddressSharesTheQueuedRepliesTwentyMiBAtMost)
{
    const std::string body = R"({"Url":"c","Commands":["exec"],"Arguments":["-n","big"]})";
    const std::string request = Request("POST /api/1.0/Systems/0/CliCommand HTTP/1.1",
                                        std::string(kBasicHeader) + "Content-Type: application/json\r\nContent-Length: " +
                                            std::to_string(body.size()) + "\r\n",
                                        body);
    TlsClient::Options options;
    options.receiveBuffer = 4096;
    std::vector<std::unique_ptr<TlsClient>> unread;
    std::vector<std::string> heads;
    for (int i = 0; i < 6; ++i) {
        unread.push_back(std::make_unique<TlsClient>("192.168.0.1", false, options));
        ASSERT_TRUE(unread.back()->ok() && unread.back()->send(request));
        // The reply's first bytes: it ran and is queued (a few seconds: the address's others hold up nothing).
        heads.push_back(unread.back()->receive(i < 5 ? 20s : 3s, [](const std::string &r) { return r.size() >= 15; }, 64));
        if (i < 5) {
            ASSERT_EQ(heads.back().substr(0, 15), "HTTP/1.1 200 OK") << "reply " << i + 1 << " ran";
        }
    }
    EXPECT_EQ(heads.back(), "") << "the sixth was made while its address held its share of the queued replies";
    std::string rest = unread[0]->receive(60s, [](const std::string &r) { return r.size() >= 3700000; });
    EXPECT_GE(rest.size(), 3700000u) << "the first reply, read";
    heads.back() += unread.back()->receive(20s, [](const std::string &r) { return r.size() >= 15; }, 64);
    EXPECT_EQ(heads.back().substr(0, 15), "HTTP/1.1 200 OK") << "the sixth was made once a reply was read";
}

// One address's share of the memory for bodies is half of what is not kept spare: (32 MiB - 4 MiB) / 2, 14 MiB,
// each body reserved whole before it is read. Fifteen bodies of 1 MiB, each kept alive by a byte every two seconds:
// fourteen are read, the fifteenth waits for memory and is ended at the body's base time (10 s), while the others go
// on.
TEST_F(RestgateLimits, AnAddressSharesTheMemoryForBodiesFourteenMiBAtMost)
{
    const std::size_t length = 1u << 20;
    const std::string head = Request("POST /api/1.0/Systems/0/CliCommand HTTP/1.1",
                                     std::string(kBasicHeader) + "Content-Type: application/json\r\nContent-Length: " +
                                         std::to_string(length) + "\r\n");
    const std::string body(length - 1000, ' ');
    std::vector<std::unique_ptr<TlsClient>> bodies;
    for (int i = 0; i < 15; ++i) {
        bodies.push_back(std::make_unique<TlsClient>("192.168.0.1"));
        ASSERT_TRUE(bodies.back()->ok() && bodies.back()->send(head));
        std::this_thread::sleep_for(100ms); // in turn
    }
    std::vector<std::size_t> sent(bodies.size(), 0);
    std::vector<std::size_t> bytes(bodies.size(), 0); // of those sent one at a time once the rest had gone
    const auto start = Clock::now();
    while (Clock::now() - start < 13s) {
        // A byte every two seconds by the test's own clock, however late its turn: no pause of a body reaches 5 s.
        const std::size_t due = StepsDue(start, 2s);
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            bodies[i]->sendSome(body, sent[i]);
            if (sent[i] == body.size() && bytes[i] < due) {
                bodies[i]->send(std::string(due - bytes[i], ' '));
                bytes[i] = due;
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    std::size_t open = 0;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        open += bodies[i]->closedByServer() ? 0 : 1;
    }
    EXPECT_EQ(open, 14u) << "bodies whose memory was given";
    EXPECT_TRUE(bodies.back()->closedByServer()) << "the fifteenth, which waited for memory past the body's time";
}

// The open-file limit of the service file is what restgate sets itself at start, whatever it was started with: run
// as its service (unitfixture.h), and started with systemd's defaults (soft 1,024) on ports of its own.
TEST_F(RestgateLimits, ItsOpenFileLimitIsTheServiceFilesWhateverItWasStartedWith)
{
    const std::string service = Read(RESTGATE_SERVICE_FILE);
    const std::size_t at = service.find("\nLimitNOFILE=");
    ASSERT_NE(at, std::string::npos) << "the service file sets no open-file limit";
    const std::string limit = service.substr(at + 13, service.find('\n', at + 1) - at - 13);
    auto softLimit = [](pid_t pid) {
        std::istringstream limits(Read("/proc/" + std::to_string(pid) + "/limits"));
        std::string line;
        std::string soft;
        while (std::getline(limits, line)) {
            if (line.starts_with("Max open files")) {
                std::istringstream(line.substr(14)) >> soft;
            }
        }
        return soft;
    };
    EXPECT_EQ(softLimit(m_pid), limit) << "run as its service";

    std::vector<std::string> words = kg::test::AsItsService("--defaults");
    for (const char *w : {"/home/admin/apps/webgui/restgate/restgate.elf", "--https-port", "8443", "--http-port", "8080"}) {
        words.emplace_back(w);
    }
    std::vector<char *> argv;
    for (auto &w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    EXPECT_TRUE(WaitFor(20s, [&] { return softLimit(pid) == limit; })) << "started with systemd's defaults: "
                                                                       << softLimit(pid);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

} // namespace
