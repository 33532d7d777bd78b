// The listeners with small limits and short times, in this process, inside a simulated unit: plain HTTP on the
// unit's loopback, each client address of 127.0.0.0/8 a peer of its own. What a connection waits for holds no
// worker, a body included; past the limits of a peer and of all the oldest waiting connection makes way, and one at
// work never does; each wait ends at its deadline, a body's by what has come of it; a peer gets its share of the
// workers and no more; workers grow with the work and go back to the core.
#include "clients.h"
#include "listener.h"
#include "peak.h"
#include "servicehelpers.h"
#include "waitfor.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace restgate {
namespace {

using test::StatusLines;
using test::StepsDue;
using test::TlsClient;
using namespace std::chrono_literals;
using kg::test::WaitFor;

constexpr int kPort = 8080;
constexpr std::size_t kBigReply = 4u << 20;
constexpr std::size_t kMidReply = 1u << 20;
constexpr std::size_t kBodyLimit = 1u << 20;

// States are waited for at most this long (a wait returns as soon as its state holds: the limit is for a loaded
// machine).
constexpr auto kStateWait = 20s;

std::string Get(const std::string &path) { return "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

class ListenerUnit : public ::testing::Test {
protected:
    ListenerUnit()
    {
        // Requests under /auth carry valid credentials: their bodies are waited for.
        m_server.set_pre_routing_handler([](const httplib::Request &req, httplib::Response &) {
            if (req.path.starts_with("/auth")) {
                RequestAuthenticated();
                if (RequestBody(kBodyLimit) == Connection::Body::putBack) {
                    return httplib::Server::HandlerResponse::Handled;
                }
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        m_server.Post("/auth/body", [this](const httplib::Request &req, httplib::Response &res) {
            ++m_bodies;
            res.set_content("body " + std::to_string(req.body.size()), "text/plain");
        });
        m_server.Post("/auth/echo", [](const httplib::Request &req, httplib::Response &res) {
            res.set_content("echo " + req.body, "text/plain");
        });
        // A body read as JSON: whether it was, and what the body pool held meanwhile.
        m_server.Post("/auth/parse", [this](const httplib::Request &req, httplib::Response &res) {
            const bool parsed = ParseBody(req.body).has_value();
            res.set_content((parsed ? "parsed " : "refused ") + std::to_string(m_listeners->used(Pool::body)),
                            "text/plain");
        });
        m_server.Get("/open", [](const httplib::Request &, httplib::Response &res) { res.set_content("open", "text/plain"); });
        m_server.Get("/auth", [](const httplib::Request &, httplib::Response &res) { res.set_content("auth", "text/plain"); });
        m_server.Get("/big", [](const httplib::Request &, httplib::Response &res) {
            res.set_content(std::string(kBigReply, 'b'), "text/plain");
        });
        m_server.Get("/mid", [](const httplib::Request &, httplib::Response &res) {
            res.set_content(std::string(kMidReply, 'm'), "text/plain");
        });
        // A file's reply, sent from the file (every reader shares its descriptor).
        m_server.Get("/file", [this](const httplib::Request &, httplib::Response &res) {
            res.status = 200;
            res.set_header("Content-Length", std::to_string(kMidReply));
            ReplyFromFile(m_file, kMidReply);
        });
        // Room for what the request makes before its reply (a command's output), taken as restgate's commands take
        // it: up to `extra` bytes past the last half of the reply pool's spare part, given the pool as it is.
        m_server.Get("/room", [this](const httplib::Request &req, httplib::Response &res) {
            const std::size_t used = m_listeners->used(Pool::reply);
            const std::size_t keep = m_limits.replyBudget - m_limits.replyReserve / 2;
            const std::size_t want = keep - used + std::stoul(req.get_param_value("extra"));
            res.set_content(ReplyRoom(want, std::chrono::steady_clock::now() + 300ms) ? "room given" : "room refused",
                            "text/plain");
        });
        m_server.Get("/hold", [this](const httplib::Request &, httplib::Response &res) {
            std::unique_lock lock(m_holdMutex);
            ++m_held;
            m_holdCv.notify_all();
            m_holdCv.wait(lock, [this] { return m_release; });
            res.set_content("held", "text/plain");
        });
        m_conn.handshake = 1000ms;
        m_conn.guestIdle = 10s; // waiting connections stay as long as a case lasts, unless it sets shorter times
        m_conn.head = 10s;
        m_conn.write = 1000ms;
        m_conn.writeRate = 1u << 20; // a 4 MiB reply: 1 s and 4 s
        m_limits.connections = 6;
        m_limits.perPeer = 4;
        m_limits.coreWorkers = 1;
        m_limits.maxWorkers = 16;
        m_limits.spareWorkers = 2;
        m_limits.workerIdle = 300ms;
        m_limits.sweep = 20ms;
    }

    void Start()
    {
        m_listeners = std::make_unique<Listeners>(m_conn, m_limits);
        ASSERT_TRUE(m_listeners->listen("127.0.0.1", kPort, m_server));
        m_listeners->start();
    }

    void TearDown() override
    {
        Release();
        m_listeners.reset();
    }

    void Release()
    {
        std::lock_guard lock(m_holdMutex);
        m_release = true;
        m_holdCv.notify_all();
    }

    bool Held(int n)
    {
        std::unique_lock lock(m_holdMutex);
        return m_holdCv.wait_for(lock, 20s, [&] { return m_held >= n; });
    }

    // `receiveBuffer` bytes: a small one makes a client that reads nothing hold up its reply at once.
    static std::unique_ptr<TlsClient> Connect(const char *source, int receiveBuffer = 0)
    {
        auto c = test::LoopbackClient(kPort, source, receiveBuffer);
        EXPECT_TRUE(c->ok()) << source;
        return c;
    }

    // Connected and waiting in the listeners' set.
    std::unique_ptr<TlsClient> Parked(const char *source, std::size_t count)
    {
        auto c = Connect(source);
        EXPECT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->counts().parked == count; })) << source << " " << count;
        return c;
    }

    // The reply to a request whose reply body is `word`.
    static std::string Reply(TlsClient &c, const std::string &path, const std::string &word)
    {
        c.send(Get(path));
        return c.receive(20s, [&word](const std::string &r) { return r.find("\r\n\r\n" + word) != std::string::npos; });
    }

    RequestServer m_server;
    ConnectionLimits m_conn;
    ListenerLimits m_limits;
    std::unique_ptr<Listeners> m_listeners;
    std::mutex m_holdMutex;
    std::condition_variable m_holdCv;
    int m_held = 0;
    bool m_release = false;
    std::atomic<int> m_bodies{0}; // runs of the body handler
    std::shared_ptr<const kg::UniqueFd> m_file; // what /file sends: kMidReply bytes of 'f'
};

// A file of kMidReply bytes of 'f', already removed: only its descriptor names it.
std::shared_ptr<const kg::UniqueFd> RemovedFile()
{
    char name[] = "/tmp/listener-file.XXXXXX";
    kg::UniqueFd fd(mkstemp(name));
    unlink(name);
    const std::string text(kMidReply, 'f');
    EXPECT_EQ(write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    return std::make_shared<const kg::UniqueFd>(std::move(fd));
}

// Descriptors that fill every free number below the highest this process has open, and one more above it: with the
// open-file limit just past that one, closing it leaves the only number a new descriptor can have.
std::vector<kg::UniqueFd> FillDescriptors()
{
    int highest = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    std::vector<kg::UniqueFd> fill;
    do {
        fill.emplace_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
    } while (fill.back() && fill.back().get() <= highest);
    return fill;
}

// A request whose handling fails where the HTTP library does not guard it (here its reply logger throws) ends with
// its connection; the worker goes on, and the next request is answered.
TEST_F(ListenerUnit, ARequestThatFailsOutsideTheLibrarysGuardEndsOnlyItsConnection)
{
    m_server.set_logger([](const httplib::Request &req, const httplib::Response &) {
        if (req.path == "/open" && req.has_header("X-Fail")) {
            throw std::runtime_error("logger failed");
        }
    });
    Start();
    auto failing = Connect("127.0.0.2");
    failing->send("GET /open HTTP/1.1\r\nHost: x\r\nX-Fail: 1\r\n\r\n");
    EXPECT_TRUE(WaitFor(kStateWait, [&] { return failing->closedByServer(); }));
    auto next = Connect("127.0.0.2");
    EXPECT_NE(Reply(*next, "/open", "open").find("open"), std::string::npos);
}

// A peer's fourth connection is taken as it is; its fifth makes its own oldest waiting one go, never another peer's,
// even one that has waited longer.
TEST_F(ListenerUnit, APeerPastItsLimitLosesItsOldestWaitingConnection)
{
    Start();
    auto b = Parked("127.0.0.3", 1);
    std::vector<std::unique_ptr<TlsClient>> a;
    for (std::size_t i = 0; i < 4; ++i) {
        a.push_back(Parked("127.0.0.2", i + 2));
    }
    for (auto &c : a) {
        EXPECT_FALSE(c->closedByServer()) << "within the limit";
    }
    a.push_back(Connect("127.0.0.2"));
    EXPECT_TRUE(WaitFor(kStateWait, [&] { return a[0]->closedByServer(); })) << "the peer's oldest made way";
    EXPECT_EQ(m_listeners->counts().connections, 5u);
    for (std::size_t i = 1; i < a.size(); ++i) {
        EXPECT_FALSE(a[i]->closedByServer()) << i;
    }
    EXPECT_FALSE(b->closedByServer()) << "another peer's, older";
    EXPECT_NE(Reply(*a.back(), "/open", "open").find("open"), std::string::npos);
}

// Six connections of three peers fill the listeners; a seventh, of a fourth peer, makes the oldest of all go.
TEST_F(ListenerUnit, PastTheLimitOfAllTheOldestWaitingConnectionGoes)
{
    Start();
    std::vector<std::unique_ptr<TlsClient>> conns;
    for (const char *peer : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        conns.push_back(Parked(peer, conns.size() + 1));
    }
    for (auto &c : conns) {
        EXPECT_FALSE(c->closedByServer()) << "within the limit";
    }
    auto late = Connect("127.0.0.5");
    EXPECT_TRUE(WaitFor(kStateWait, [&] { return conns[0]->closedByServer(); }));
    for (std::size_t i = 1; i < conns.size(); ++i) {
        EXPECT_FALSE(conns[i]->closedByServer()) << i;
    }
    EXPECT_NE(Reply(*late, "/open", "open").find("open"), std::string::npos);
}

// A connection whose request is at work, or whose reply is under way, is never closed for another: with all of a
// peer's connections at work, its next connection is refused, and the others get their replies.
TEST_F(ListenerUnit, AConnectionAtWorkIsNeverClosedForAnother)
{
    Start();
    auto reader = Connect("127.0.0.2", 4096);
    reader->send(Get("/big"));
    // Its reply under way (its first bytes came), then left to the set.
    std::string big = reader->receive(20s, [](const std::string &r) { return !r.empty(); });
    ASSERT_FALSE(big.empty()) << "its reply began";
    ASSERT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->counts().parked == 1; })) << "its reply queued";
    std::vector<std::unique_ptr<TlsClient>> busy;
    for (int i = 0; i < 3; ++i) {
        busy.push_back(Connect("127.0.0.2"));
        busy.back()->send(Get("/hold"));
    }
    ASSERT_TRUE(Held(3));
    auto refused = Connect("127.0.0.2");
    EXPECT_TRUE(WaitFor(kStateWait, [&] { return refused->closedByServer(); }));
    EXPECT_EQ(m_listeners->counts().connections, 4u) << "the reader's among them";
    big += reader->receive(20s, [&big](const std::string &r) { return big.size() + r.size() > kBigReply; });
    EXPECT_GT(big.size(), kBigReply);
    Release();
    for (auto &c : busy) {
        EXPECT_NE(c->receive(20s, [](const std::string &r) { return r.find("held") != std::string::npos; }).find("held"),
                  std::string::npos);
    }
}

// Waiting connections hold no worker: connections that sent nothing, or a part of a head, all wait in the set
// with the core's one worker; workers grow while requests are at work, and go back to the core afterwards.
TEST_F(ListenerUnit, WaitingConnectionsHoldNoWorkerAndWorkersGoBackToTheCore)
{
    m_limits.connections = 64;
    m_limits.perPeer = 64;
    Start();
    std::vector<std::unique_ptr<TlsClient>> waiting;
    for (int i = 0; i < 20; ++i) {
        waiting.push_back(Connect("127.0.0.2"));
        if (i % 2 == 1) {
            waiting.back()->send("GET /open HTTP/1.1\r\nHo");
        }
    }
    // One observation of both: all twenty in the set while the core's one worker is all there is.
    Listeners::Counts seen;
    EXPECT_TRUE(WaitFor(kStateWait, [&] {
        seen = m_listeners->counts();
        return seen.parked == 20 && seen.workers == 1;
    })) << seen.parked << " waiting, " << seen.workers << " workers: a worker beyond the core ends";
    std::vector<std::unique_ptr<TlsClient>> busy;
    for (int i = 0; i < 6; ++i) {
        busy.push_back(Connect("127.0.0.3"));
        busy.back()->send(Get("/hold"));
    }
    ASSERT_TRUE(Held(6));
    EXPECT_GE(m_listeners->counts().workers, 7u);
    auto other = Connect("127.0.0.4");
    EXPECT_NE(Reply(*other, "/open", "open").find("open"), std::string::npos) << "served while six are at work";
    Release();
    EXPECT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->counts().workers == 1; })) << m_listeners->counts().workers;
}

// Each wait ends at its own deadline: a request head 2 s from its first byte (whatever comes after it), the next
// request 0.4 s after a reply without credentials and 1.5 s after one with them. Before its deadline a connection
// stays. Each connection is watched until it ends: the last time it was seen open and the first time it was seen
// ended bracket the moment the listeners ended it, whatever the load makes of the test's own timing.
TEST_F(ListenerUnit, EachWaitEndsAtItsDeadline)
{
    using Clock = std::chrono::steady_clock;
    m_conn.guestIdle = 400ms;
    m_conn.idle = 1500ms;
    m_conn.head = 2000ms;
    Start();
    struct Watched {
        std::unique_ptr<TlsClient> conn;
        Clock::time_point sent;     // before the listeners could start its wait
        Clock::time_point answered; // after they started it (the head's: unknown, the first byte's send stands in)
        Clock::time_point lastOpen; // seen open by a look that began then
        std::optional<Clock::time_point> seenEnded;
    };
    auto watched = [](std::unique_ptr<TlsClient> c) {
        Watched w{std::move(c), Clock::now(), {}, {}, std::nullopt};
        w.lastOpen = w.sent;
        return w;
    };
    Watched head = watched(Connect("127.0.0.2"));
    Watched guest = watched(Connect("127.0.0.3"));
    Watched known = watched(Connect("127.0.0.4"));
    head.sent = Clock::now();
    head.conn->send("GET /open HTTP/1.1\r\n");
    head.answered = Clock::now();
    for (auto [w, word] : {std::pair{&guest, "open"}, std::pair{&known, "auth"}}) {
        w->sent = Clock::now();
        EXPECT_NE(Reply(*w->conn, std::string("/") + word, word).find(word), std::string::npos) << word;
        w->answered = Clock::now();
    }
    // More of the head half-way to its deadline: the deadline stays where its first byte put it.
    std::optional<Clock::time_point> moreSent;
    for (const auto until = Clock::now() + 20s; Clock::now() < until;) {
        bool open = false;
        for (Watched *w : {&head, &guest, &known}) {
            if (w->seenEnded) {
                continue;
            }
            const auto look = Clock::now();
            if (w->conn->closedByServer()) {
                w->seenEnded = Clock::now();
            } else {
                w->lastOpen = look;
                open = true;
            }
        }
        if (!moreSent && !head.seenEnded && Clock::now() >= head.sent + 1000ms) {
            moreSent = Clock::now();
            head.conn->send("Ho");
        }
        if (!open) {
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(head.seenEnded && guest.seenEnded && known.seenEnded) << "every wait ends";
    auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    const struct {
        const char *what;
        const Watched &w;
        std::chrono::milliseconds deadline;
        std::chrono::milliseconds slack; // for the load; the short idle time's stays below the 1.5 s one's
    } waits[] = {
        {"the head's deadline", head, m_conn.head, 1000ms},
        {"the short idle time", guest, m_conn.guestIdle, 900ms},
        {"the idle time after valid credentials", known, m_conn.idle, 1000ms},
    };
    for (const auto &c : waits) {
        EXPECT_GE(ms(*c.w.seenEnded - c.w.sent), c.deadline.count()) << c.what << ": ended before it";
        EXPECT_LE(ms(c.w.lastOpen - c.w.answered), (c.deadline + c.slack).count()) << c.what << ": still open after it";
    }
    // (Unless the test was held up past the head's end before it could send more: the bounds above still hold.)
    if (moreSent) {
        EXPECT_LT(head.lastOpen, *moreSent + m_conn.head) << "more of the head put its deadline off";
    }
}

// A reply that its client does not read is left to the set: its worker goes on to other requests, and the
// connection ends once the reply's time (1 s and a second per MiB) is over, with the reply unfinished.
TEST_F(ListenerUnit, AnUnreadReplyHoldsNoWorkerAndEndsAtItsDeadline)
{
    using Clock = std::chrono::steady_clock;
    m_limits.maxWorkers = 1;
    m_limits.spareWorkers = 0;
    Start();
    auto slow = Connect("127.0.0.2", 4096);
    const auto sent = Clock::now();
    slow->send(Get("/big"));
    const auto answered = Clock::now();
    EXPECT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->counts().parked == 1; }));
    auto other = Connect("127.0.0.3");
    EXPECT_NE(Reply(*other, "/open", "open").find("open"), std::string::npos) << "the only worker is free";
    other.reset();
    // The slow connection alone, watched until it ends: the last look that saw it and the first that did not
    // bracket the moment its reply's time ran out.
    Clock::time_point lastSeen = answered;
    std::optional<Clock::time_point> seenGone;
    for (const auto until = Clock::now() + 20s; !seenGone && Clock::now() < until;) {
        const auto look = Clock::now();
        const std::size_t connections = m_listeners->counts().connections;
        if (connections == 0) {
            seenGone = Clock::now();
        } else if (connections == 1) {
            lastSeen = look;
        }
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(seenGone) << "the reply never ended";
    auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    EXPECT_GE(ms(*seenGone - sent), 5000) << "before its deadline the reply goes on";
    EXPECT_LE(ms(lastSeen - answered), 6500) << "ended at 5 s";
    std::string got = slow->receive(3s);
    EXPECT_TRUE(slow->closedByServer());
    EXPECT_LT(got.size(), kBigReply);
}

// A request with credentials whose body has not all come holds no worker: with one worker in all, another client is
// served while the body comes slowly; the request runs once, when the body is whole. A client that asked for leave
// to send it (Expect: 100-continue) gets the leave once, not again when the request runs.
TEST_F(ListenerUnit, ABodyIsWaitedForWithoutAWorker)
{
    m_limits.maxWorkers = 1;
    m_limits.spareWorkers = 0;
    Start();
    const std::string head = "POST /auth/body HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n";
    auto slow = Connect("127.0.0.2");
    slow->send(head + "\r\n" + std::string(10, 'b'));
    EXPECT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->counts().parked == 1; })) << "put back into the set";
    auto other = Connect("127.0.0.3");
    EXPECT_NE(Reply(*other, "/open", "open").find("open"), std::string::npos) << "the only worker is free";
    EXPECT_EQ(m_bodies, 0);
    slow->send(std::string(90, 'b'));
    std::string reply = slow->receive(20s, [](const std::string &r) { return r.find("body 100") != std::string::npos; });
    EXPECT_NE(reply.find("\r\n\r\nbody 100"), std::string::npos) << reply;
    EXPECT_EQ(m_bodies, 1);

    auto asking = Connect("127.0.0.4");
    asking->send(head + "Expect: 100-continue\r\n\r\n");
    std::string leave = asking->receive(20s, [](const std::string &r) { return r.find("\r\n\r\n") != std::string::npos; });
    EXPECT_EQ(leave, "HTTP/1.1 100 Continue\r\n\r\n");
    EXPECT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->counts().parked >= 1 && m_listeners->counts().workers == 1; }));
    asking->send(std::string(100, 'c'));
    reply = asking->receive(20s, [](const std::string &r) { return r.find("body 100") != std::string::npos; });
    EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK") << reply;
    EXPECT_NE(reply.find("body 100"), std::string::npos) << reply;
    EXPECT_EQ(m_bodies, 2);
}

// A body has 1 s and earns a second for each 10 KiB that comes of it, whatever it announces: one sent at 20 KiB/s
// after 10 KiB at once keeps ahead and is read whole (40 KiB in 1.5 s), one sent at 5 KiB/s falls behind after about
// 2 s and is ended there, not at the 5 s its announced 40 KiB would buy. Each client sends what its pace has made
// due by its own clock (what a late turn held back goes at once), so a busy machine slows neither below its pace.
TEST_F(ListenerUnit, ABodyEarnsItsTimeByWhatComesOfIt)
{
    using Clock = std::chrono::steady_clock;
    m_conn.body = 1000ms;
    m_conn.bodyRate = 10 * 1024;
    Start();
    constexpr std::size_t kLength = 40960;
    const std::string head = "POST /auth/body HTTP/1.1\r\nHost: x\r\nContent-Length: 40960\r\n\r\n";
    auto fast = Connect("127.0.0.2");
    auto slow = Connect("127.0.0.3");
    const auto start = Clock::now();
    fast->send(head + std::string(10240, 'f'));
    slow->send(head);
    std::size_t fastSent = 10240;
    std::size_t slowSent = 0;
    // 20 KiB/s and 5 KiB/s: a step of each every 100 ms.
    auto due = [&start](std::size_t perStep) { return StepsDue(start + 100ms, 100ms) * perStep; };
    std::string fastReply;
    std::optional<Clock::time_point> slowEnded;
    Clock::time_point slowLastOpen = start;
    while (Clock::now() - start < 20s && (!slowEnded || fastReply.empty())) {
        if (fastSent < kLength) {
            const std::size_t to = std::min(kLength, 10240 + due(2048));
            fast->send(std::string(to - fastSent, 'f'));
            fastSent = to;
        } else if (fastReply.empty()) {
            fastReply = fast->receive(0ms);
        }
        if (!slowEnded) {
            const auto look = Clock::now();
            if (slow->closedByServer()) {
                slowEnded = Clock::now();
            } else {
                slowLastOpen = look;
                const std::size_t to = std::min(kLength, due(512));
                slow->send(std::string(to - slowSent, 's'));
                slowSent = to;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_NE(fastReply.find("body 40960"), std::string::npos) << fastReply;
    ASSERT_TRUE(slowEnded) << "the slow body was never ended";
    auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    EXPECT_GE(ms(*slowEnded - start), 1500) << "ended before it fell behind";
    EXPECT_LE(ms(slowLastOpen - start), 3500) << "still open long after it fell behind";
    EXPECT_EQ(m_bodies, 1) << "the fast body's request runs, the slow body's never";
}

// A peer alone has two of the six workers at once (the split of all but the two spare ones with room left for one
// more address): its third request waits, holding none, while another peer's is served; once the peer's own are
// done its waiting requests run: one whose client left meanwhile does not, one whose client only closed its sending
// side does, and gets its reply.
TEST_F(ListenerUnit, APeerGetsItsShareOfTheWorkersAndNoMore)
{
    m_limits.maxWorkers = 6;
    m_limits.spareWorkers = 2;
    m_limits.connections = 12;
    m_limits.perPeer = 8;
    Start();
    std::vector<std::unique_ptr<TlsClient>> a;
    for (int i = 0; i < 2; ++i) {
        a.push_back(Connect("127.0.0.2"));
        a.back()->send(Get("/hold"));
    }
    ASSERT_TRUE(Held(2)) << "the peer's two";
    a.push_back(Connect("127.0.0.2"));
    a.back()->send(Get("/hold"));
    auto leaving = Connect("127.0.0.2");
    leaving->send(Get("/hold"));
    auto halfClosed = Connect("127.0.0.2");
    halfClosed->send(Get("/hold"));
    EXPECT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->counts().queued == 3; })) << "its third to fifth wait";
    auto b = Connect("127.0.0.3");
    b->send(Get("/hold"));
    ASSERT_TRUE(Held(3)) << "another peer's is served meanwhile";
    {
        std::lock_guard lock(m_holdMutex);
        EXPECT_EQ(m_held, 3) << "the peer's third ran past its share";
    }
    leaving->reset();
    halfClosed->shutdownWrite();
    Release();
    for (auto *c : {a[0].get(), a[1].get(), a[2].get(), b.get(), halfClosed.get()}) {
        EXPECT_NE(c->receive(20s, [](const std::string &r) { return r.find("held") != std::string::npos; }).find("held"),
                  std::string::npos);
    }
    EXPECT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->counts().queued == 0; }));
    std::lock_guard lock(m_holdMutex);
    EXPECT_EQ(m_held, 5) << "the request whose client left ran, or the half-closed one did not";
}

// A head of 1 KiB is read, its last empty line included, whatever comes after it; one byte more is not, whether it
// comes whole or in pieces.
TEST_F(ListenerUnit, AHeadIsReadUpToItsLimitExactly)
{
    m_conn.maxHead = 1024;
    Start();
    auto head = [](std::size_t size) {
        std::string text = "GET /open HTTP/1.1\r\nHost: x\r\nX-Pad: ";
        return text + std::string(size - text.size() - 4, 'p') + "\r\n\r\n";
    };
    ASSERT_EQ(head(1024).size(), 1024u);
    auto last = Connect("127.0.0.2");
    last->send(head(1024) + Get("/open"));
    auto replies = [](const std::string &r) {
        std::size_t n = 0;
        for (auto at = r.find("\r\n\r\nopen"); at != std::string::npos; at = r.find("\r\n\r\nopen", at + 1)) {
            ++n;
        }
        return n;
    };
    const std::string both = last->receive(20s, [&](const std::string &r) { return replies(r) == 2; });
    EXPECT_EQ(replies(both), 2u) << "the head of 1024 bytes, and the request after it:\n" << both;
    for (bool pieces : {false, true}) {
        auto over = Connect("127.0.0.3");
        const std::string text = head(1025);
        if (pieces) {
            over->send(text.substr(0, 1024)); // no end within the limit
            std::this_thread::sleep_for(50ms);
            over->send(text.substr(1024));
        } else {
            over->send(text);
        }
        EXPECT_EQ(over->receive(20s), "") << pieces;
        EXPECT_TRUE(over->closedByServer()) << pieces;
    }
}

// Replies queued for clients that do not read them are restgate's memory, shared among the addresses: one address
// alone may hold half of what is not kept spare (4 MiB, 1 MiB of it spare: 1.5 MiB). Every request takes room for its
// reply (64 KiB) before it is let in, and a reply larger than that asks for the rest before it is queued. With an
// unread reply of 1 MiB queued, the address's next one of 1 MiB is not made while another address is served; once
// its client reads, it is. With 24 of its requests at work (their rooms, 1.5 MiB), its 25th is not let in: it waits,
// holding no worker, while another address is served, and runs once one of the 24 has ended.
TEST_F(ListenerUnit, AnAddressHoldingItsShareOfQueuedRepliesWaitsForItsClientsToReadThem)
{
    m_limits.replyBudget = 4u << 20;
    m_limits.replyReserve = 1u << 20;
    m_limits.maxWorkers = 64;
    m_limits.connections = 64;
    m_limits.perPeer = 32;
    m_conn.write = 10s; // (a reply's room is waited for as long as the reply would be written)
    Start();
    auto unread = Connect("127.0.0.2", 4096);
    unread->send(Get("/mid"));
    // The reply's first bytes: it ran, and the rest is queued.
    EXPECT_EQ(unread->receive(20s, [](const std::string &r) { return r.size() >= 15; }, 15), "HTTP/1.1 200 OK");
    auto second = Connect("127.0.0.2", 4096);
    second->send(Get("/mid"));
    auto other = Connect("127.0.0.3");
    EXPECT_NE(Reply(*other, "/mid", "m").find("\r\n\r\nm"), std::string::npos) << "another address is served";
    EXPECT_EQ(second->receive(1s, {}, 15), "") << "the second reply was made past the address's share";
    std::string got = unread->receive(20s, [](const std::string &r) { return r.size() >= kMidReply; });
    EXPECT_GE(got.size(), kMidReply) << "the unread reply, read";
    got = second->receive(20s, [](const std::string &r) { return r.size() >= kMidReply; });
    EXPECT_GE(got.size(), kMidReply) << "the second was made once the first was read";
    unread.reset();
    second.reset();
    other.reset();
    ASSERT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->used(Pool::reply) == 0; }));

    std::vector<std::unique_ptr<TlsClient>> held;
    for (int i = 0; i < 24; ++i) {
        held.push_back(Connect("127.0.0.2"));
        held.back()->send(Get("/hold"));
    }
    ASSERT_TRUE(Held(24));
    EXPECT_EQ(m_listeners->used(Pool::reply), 24u * 64 * 1024);
    auto next = Connect("127.0.0.2");
    next->send(Get("/hold"));
    EXPECT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->counts().queued == 1; })) << "the 25th waits";
    EXPECT_EQ(m_listeners->counts().working, 24u) << "holding no worker";
    auto another = Connect("127.0.0.4");
    EXPECT_NE(Reply(*another, "/open", "open").find("open"), std::string::npos) << "another address is served";
    {
        std::lock_guard lock(m_holdMutex);
        EXPECT_EQ(m_held, 24);
    }
    Release();
    EXPECT_NE(next->receive(20s, [](const std::string &r) { return r.find("held") != std::string::npos; }).find("held"),
              std::string::npos) << "the 25th ran once the others had ended";
}

// Bodies are reserved whole before they are read, from restgate's memory shared among the addresses: of 2 MiB, half
// a megabyte kept spare, one address alone may hold 768 KiB: its second body of 600 KB waits for the first, while
// another address, holding none, takes its body from the spare part at once. A body that never gets its memory is
// ended at the body's own time (here 1 s), however long it waited.
TEST_F(ListenerUnit, BodiesAreReservedWholeAndAnAddressPastItsShareWaits)
{
    m_limits.bodyBudget = 2u << 20;
    m_limits.bodyReserve = 512u << 10;
    m_conn.body = 3000ms;
    Start();
    const std::size_t length = 600 * 1000;
    const std::string head = "POST /auth/body HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    auto first = Connect("127.0.0.2");
    first->send(head + std::string(1000, 'a'));
    EXPECT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->used(Pool::body) == length - 1000; })) << "reserved whole";
    auto second = Connect("127.0.0.2");
    second->send(head + std::string(1000, 'b'));
    EXPECT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->counts().budget == 1; })) << "the second waits";
    auto other = Connect("127.0.0.3");
    other->send(head + std::string(length, 'c'));
    std::string reply = other->receive(20s, [&](const std::string &r) { return r.find("body 600000") != std::string::npos; });
    EXPECT_NE(reply.find("body 600000"), std::string::npos) << "another address's body, from the spare part";
    first->send(std::string(length - 1000, 'a'));
    reply = first->receive(20s, [&](const std::string &r) { return r.find("body 600000") != std::string::npos; });
    EXPECT_NE(reply.find("body 600000"), std::string::npos);
    EXPECT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->counts().budget == 0; })) << "the second has its memory";
    second->send(std::string(length - 1000, 'b'));
    reply = second->receive(20s, [&](const std::string &r) { return r.find("body 600000") != std::string::npos; });
    EXPECT_NE(reply.find("body 600000"), std::string::npos);
    EXPECT_EQ(m_bodies, 3);
    EXPECT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->used(Pool::body) == 0; })) << "all given back";
    first.reset();
    second.reset();
    other.reset();
    ASSERT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->counts().connections == 0; }));

    // Three bodies of one address that never come: the first has its memory, the others wait for it; each ends at
    // the body's time.
    std::vector<std::unique_ptr<TlsClient>> many;
    for (int i = 0; i < 3; ++i) {
        many.push_back(Connect("127.0.0.4"));
        many.back()->send(head + "x");
    }
    EXPECT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->counts().budget >= 1; }));
    EXPECT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->counts().connections == 0; })) << "all ended at their time";
    EXPECT_EQ(m_bodies, 3);
}

// Memory given back goes first to the waiting address that holds the least. Of 1 MiB (a quarter spare), F holds
// 550 KiB and A 110 KiB; while G holds 200 KiB, A's next 100 KiB is past its share and B's 340 KiB past the pool.
// When G gives its body back, either could take what it waits for, but not both: B, holding none, gets it (A then
// holds past its share again); had A been served first, B would have found no room.
TEST_F(ListenerUnit, MemoryGivenBackGoesFirstToTheWaitingAddressHoldingTheLeast)
{
    m_limits.bodyBudget = 1u << 20;
    m_limits.bodyReserve = 256u << 10;
    Start();
    auto head = [](std::size_t kib) {
        return "POST /auth/body HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kib << 10) + "\r\n\r\n";
    };
    auto reserved = [&](std::size_t kib) {
        return WaitFor(kStateWait, [&] { return m_listeners->used(Pool::body) == kib << 10; });
    };
    auto f = Connect("127.0.0.2");
    f->send(head(550));
    ASSERT_TRUE(reserved(550));
    auto a = Connect("127.0.0.3");
    a->send(head(110));
    ASSERT_TRUE(reserved(660));
    auto g = Connect("127.0.0.4");
    g->send(head(200));
    ASSERT_TRUE(reserved(860));
    auto a2 = Connect("127.0.0.3");
    a2->send(head(100));
    ASSERT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->counts().budget == 1; })) << "A's second waits";
    auto b = Connect("127.0.0.5");
    b->send(head(340));
    ASSERT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->counts().budget == 2; })) << "B waits";
    g->send(std::string(200u << 10, 'g'));
    EXPECT_NE(g->receive(20s, [](const std::string &r) { return r.find("body 204800") != std::string::npos; })
                  .find("body 204800"),
              std::string::npos);
    ASSERT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->counts().budget == 1; })) << "one of them served";
    EXPECT_EQ(m_listeners->used(Pool::body), 1000u << 10) << "B's body, not A's, took what G gave back";
}

// A body's time is the client's: a wait for restgate's memory does not count toward it. Of 2 MiB, half a megabyte
// kept spare, one address alone may hold 768 KiB: its second body of 600 KB waits while the first holds the memory
// for 2.2 s of the body's 3 s. Once the first has gone and the second has its memory, it still has its 3 s: the rest
// of it, sent 1.5 s after it was admitted (3.7 s after its head), is read and the request runs.
TEST_F(ListenerUnit, ABodyEarnsItsTimeOnceItHasItsMemory)
{
    using Clock = std::chrono::steady_clock;
    m_limits.bodyBudget = 2u << 20;
    m_limits.bodyReserve = 512u << 10;
    m_conn.body = 3000ms;
    m_conn.pause = 10s; // (the pause is not what is measured)
    Start();
    const std::size_t length = 600 * 1000;
    const std::string head = "POST /auth/body HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    auto holder = Connect("127.0.0.2");
    holder->send(head + "a");
    ASSERT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->used(Pool::body) == length - 1; })) << "the first holds it";
    auto waiting = Connect("127.0.0.2");
    const auto sent = Clock::now();
    waiting->send(head + "b");
    ASSERT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->counts().budget == 1; })) << "the second waits";
    std::this_thread::sleep_until(sent + 2200ms);
    holder.reset();
    ASSERT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->counts().budget == 0; })) << "the second has its memory";
    const auto admitted = Clock::now();
    std::this_thread::sleep_until(std::max(admitted + 1500ms, sent + 3700ms));
    waiting->send(std::string(length - 1, 'b'));
    const std::string reply =
        waiting->receive(20s, [](const std::string &r) { return r.find("body 600000") != std::string::npos; });
    EXPECT_NE(reply.find("\r\n\r\nbody 600000"), std::string::npos) << "ended for the time it waited for memory";
    EXPECT_EQ(m_bodies, 1);
}

// What a request makes of its body (its parsed document) is held from the body pool, as its address's, until the
// request ends: 208 bytes for each value and 128 more for a list or an object, beside its texts. Before the parse the
// most its body could make is taken (48 bytes for each byte of the longest stretch the parser reads at once, 1,024
// and 5,648 for its stack, 336 for every two bytes, 4 for each byte; blanks around the body's value are not read), and
// what the document does not hold given back: a body whose most is past what its address may take is refused.
TEST_F(ListenerUnit, AParsedBodyIsHeldFromTheBodyPoolUntilItsRequestEnds)
{
    m_limits.bodyBudget = 64u << 10;
    m_limits.bodyReserve = 16u << 10;
    Start();
    auto c = Connect("127.0.0.5");
    auto parse = [&c](const std::string &body) {
        c->send("POST /auth/parse HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                body);
        std::string reply = c->receive(20s, [](const std::string &r) {
            const auto at = r.find("\r\n\r\n");
            return at != std::string::npos && r.find_first_of("0123456789", at) != std::string::npos;
        });
        return reply.substr(reply.find("\r\n\r\n") + 4);
    };
    std::string list = "[0";
    for (int i = 1; i < 169; ++i) {
        list += ",0";
    }
    list += "]";
    const struct {
        std::string body;
        std::string reply;
    } cases[] = {
        {"[0" + std::string(264, ' ') + "]", "parsed 544"},    // 267 bytes: at most 65,532 of the pool's 65,536
        {"[0" + std::string(265, ' ') + "]", "refused 0"},     // 268 bytes: at most 65,584
        {list, "parsed " + std::to_string(336 + 208 * 169)},   // 169 numbers in a list: at most 65,244
        {R"([[0,"text"],{"key":{}}])", "parsed " + std::to_string(336 * 4 + 208 * 2)},
        {"[" + list, "refused 0"},                             // not JSON
    };
    for (const auto &k : cases) {
        EXPECT_EQ(parse(k.body), k.reply) << k.body.size() << " bytes";
        EXPECT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->used(Pool::body) == 0; })) << "given back";
    }
}

// A firmware image's body (past the small-body size) takes the one image's memory: a second waits for it while the
// first is received, and then is received in its turn.
TEST_F(ListenerUnit, OneFirmwareImageIsReceivedAtATime)
{
    m_conn.smallBody = 64u << 10;
    m_limits.imageBudget = 1u << 20;
    Start();
    const std::size_t length = 1u << 20;
    const std::string head = "POST /auth/body HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    auto first = Connect("127.0.0.2");
    first->send(head + "a");
    EXPECT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->used(Pool::image) > 0; }));
    auto second = Connect("127.0.0.3");
    second->send(head + "b");
    EXPECT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->counts().budget == 1; })) << "one image at a time";
    first->send(std::string(length - 1, 'a'));
    std::string reply = first->receive(20s, [&](const std::string &r) { return r.find("body 1048576") != std::string::npos; });
    EXPECT_NE(reply.find("body 1048576"), std::string::npos);
    EXPECT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->counts().budget == 0; })) << "the second's turn";
    second->send(std::string(length - 1, 'b'));
    reply = second->receive(20s, [&](const std::string &r) { return r.find("body 1048576") != std::string::npos; });
    EXPECT_NE(reply.find("body 1048576"), std::string::npos);
}

// All six slots taken, five by one address (one at work, four idle) and one by another: a connection of a third
// address, holding fewer than its fair share (two), takes the place of the oldest idle one of the address holding
// the most. When that address's connections are all busy (bodies under way), its newest goes.
TEST_F(ListenerUnit, PastAllTheSlotsAnAddressUnderItsShareTakesThePlaceOfOneOfTheLargest)
{
    m_limits.perPeer = 6;
    Start();
    auto other = Parked("127.0.0.3", 1);
    std::vector<std::unique_ptr<TlsClient>> large;
    large.push_back(Connect("127.0.0.2"));
    large.back()->send(Get("/hold"));
    ASSERT_TRUE(Held(1));
    for (std::size_t i = 0; i < 4; ++i) {
        large.push_back(Parked("127.0.0.2", i + 2));
    }
    auto newcomer = Connect("127.0.0.4");
    EXPECT_TRUE(WaitFor(kStateWait, [&] { return large[1]->closedByServer(); })) << "the largest's oldest idle";
    for (std::size_t i = 2; i < large.size(); ++i) {
        EXPECT_FALSE(large[i]->closedByServer()) << i;
    }
    EXPECT_FALSE(other->closedByServer()) << "an address holding fewer";
    EXPECT_NE(Reply(*newcomer, "/open", "open").find("open"), std::string::npos);
    Release();
    large.clear();
    newcomer.reset();
    EXPECT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->counts().connections == 1; }));

    // Five bodies under way of one address, and the other's idle connection.
    std::vector<std::unique_ptr<TlsClient>> bodies;
    for (int i = 0; i < 5; ++i) {
        bodies.push_back(Connect("127.0.0.2"));
        bodies.back()->send("POST /auth/body HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nb");
        EXPECT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->counts().parked == bodies.size() + 1; }));
    }
    auto late = Connect("127.0.0.5");
    EXPECT_TRUE(WaitFor(kStateWait, [&] { return bodies.back()->closedByServer(); })) << "the largest's newest";
    for (std::size_t i = 0; i + 1 < bodies.size(); ++i) {
        EXPECT_FALSE(bodies[i]->closedByServer()) << i;
    }
    EXPECT_FALSE(other->closedByServer());
    EXPECT_NE(Reply(*late, "/open", "open").find("open"), std::string::npos);
}

// A body of chunks with valid credentials is received as its data, whole or a piece at a time, the trailer fields
// after its last chunk read and dropped: the request sees the data alone, not the chunks' framing and not what is sent
// behind them. The connection ends after it.
TEST_F(ListenerUnit, AChunkedBodyIsReceivedAsItsData)
{
    Start();
    const std::string request = "POST /auth/echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                                "5\r\nhello\r\n3;ext=1\r\n wo\r\n0\r\nX-Trailer: 1\r\n\r\n";
    const std::string behind = "GET /open HTTP/1.1\r\nHost: x\r\n\r\n";
    for (bool pieces : {false, true}) {
        auto c = Connect(pieces ? "127.0.0.3" : "127.0.0.2");
        if (pieces) {
            for (std::size_t at = 0; at < request.size(); at += 7) {
                c->send(request.substr(at, 7));
                std::this_thread::sleep_for(10ms);
            }
            c->send(behind);
        } else {
            c->send(request + behind);
        }
        std::string reply = c->receive(20s, [](const std::string &r) { return r.find("echo ") != std::string::npos; });
        reply += c->receive(1s);
        EXPECT_NE(reply.find("\r\n\r\necho hello wo"), std::string::npos) << pieces << ":\n" << reply;
        EXPECT_EQ(StatusLines(reply).size(), 1u) << pieces << ": what was sent behind the chunks ran:\n" << reply;
        EXPECT_TRUE(WaitFor(kStateWait, [&] { return c->closedByServer(); })) << pieces;
    }
}

// File replies hold a descriptor each, counted like memory (of 4, 1 spare: one address alone holds 1, as a request
// at work takes one too): an address whose client does not read its file waits to run its next request, holding no
// worker, while another address is served; once the file has been read, it runs.
TEST_F(ListenerUnit, AnAddressHoldingItsShareOfFileDescriptorsWaitsForItsClientsToReadThem)
{
    m_limits.fileReplies = 4;
    m_limits.fileReserve = 1;
    m_file = RemovedFile();
    Start();
    auto unread = Connect("127.0.0.2", 4096);
    unread->send(Get("/file"));
    EXPECT_EQ(unread->receive(20s, [](const std::string &r) { return r.size() >= 15; }, 15), "HTTP/1.1 200 OK");
    EXPECT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->used(Pool::files) == 1; })) << "the file reply's";
    auto next = Connect("127.0.0.2");
    next->send(Get("/open"));
    EXPECT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->counts().queued == 1; })) << "the next waits";
    EXPECT_EQ(m_listeners->counts().working, 0u) << "holding no worker";
    auto other = Connect("127.0.0.3");
    EXPECT_NE(Reply(*other, "/file", "f").find("\r\n\r\nf"), std::string::npos) << "another address is served";
    EXPECT_EQ(m_listeners->counts().queued, 1u);
    std::string got = unread->receive(20s, [](const std::string &r) { return r.size() >= kMidReply; });
    EXPECT_GE(got.size(), kMidReply) << "the file, read";
    got = next->receive(20s, [](const std::string &r) { return r.find("\r\n\r\nopen") != std::string::npos; });
    EXPECT_NE(got.find("\r\n\r\nopen"), std::string::npos) << "the next ran once the file was read";
    EXPECT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->used(Pool::files) == 0; })) << "all given back";
}

// With no descriptor left for a new connection, the listening socket is looked at again only at the next sweep (no
// spin), and the connection waiting to be accepted comes in with the spare descriptor, in the place of an idle one of
// the address holding the most: another address's connection is answered.
TEST_F(ListenerUnit, WithoutADescriptorLeftAnotherAddressStillComesIn)
{
#if defined(__SANITIZE_ADDRESS__)
    // The case takes every descriptor of this process, restgate's listeners' and the sanitizers' alike: their runtime
    // opens a pipe to see whether memory can be read when it checks an object's type, and without one it reports
    // every such object as invalid. The normal build runs the case.
    GTEST_SKIP() << "no descriptor is left for the sanitizers' own checks";
#endif
    m_limits.connections = 64;
    m_limits.perPeer = 64;
    m_conn.guestIdle = 600s; // the crowd's connections stay as long as the case lasts
    Start();
    std::vector<std::unique_ptr<TlsClient>> crowd;
    for (int i = 0; i < 12; ++i) {
        crowd.push_back(Parked("127.0.0.2", crowd.size() + 1));
    }
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    struct Restore {
        rlimit limit;
        ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{files};
    // The administrator's client takes the last descriptor this process may have: none is left for restgate's side.
    std::vector<kg::UniqueFd> fill = FillDescriptors();
    ASSERT_TRUE(fill.back());
    rlimit full{static_cast<rlim_t>(fill.back().get()) + 1, files.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &full), 0);
    fill.pop_back();
    auto admin = Connect("127.0.0.3");
    EXPECT_NE(Reply(*admin, "/open", "open").find("\r\n\r\nopen"), std::string::npos) << "the administrator's";
    EXPECT_TRUE(WaitFor(kStateWait, [&] { return crowd.front()->closedByServer(); })) << "the crowd's oldest idle";
    EXPECT_EQ(m_listeners->counts().connections, 12u) << "in the place of another";
    // Another connection of the crowd's (its client in the place of the one that ended) waits with no descriptor for
    // it: it too comes in in the place of one of its own, while the socket is looked at no more than once a sweep.
    crowd.front().reset();
    auto another = Connect("127.0.0.2");
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(500ms);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    auto seconds = [](const rusage &u) {
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    EXPECT_LT(seconds(after) - seconds(before), 0.25) << "processor time over half a second without descriptors";
    EXPECT_NE(Reply(*another, "/open", "open").find("\r\n\r\nopen"), std::string::npos);
    EXPECT_TRUE(WaitFor(kStateWait, [&] { return crowd[1]->closedByServer(); })) << "the crowd's next oldest idle";
}

// The listeners at the product's own limits (ListenerLimits{}), replies ended 2 s and a second for each MiB after they
// began (so that room comes back while a case lasts), with the descriptors a crowd of connections needs.
class ListenerAtItsLimits : public ListenerUnit {
protected:
    void SetUp() override
    {
        m_limits = ListenerLimits{};
        m_conn.write = 2000ms;
        m_conn.writeRate = 1u << 20;
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = files.rlim_max;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
        ASSERT_GE(files.rlim_cur, 8192u);
    }

    // The most of `pool` held while `run` runs, looked at every millisecond.
    std::size_t PeakOf(Pool pool, const std::function<void()> &run)
    {
        return test::PeakWhile([&] { return m_listeners->used(pool); }, run);
    }
};

// One address's share of the replies queued for its clients is 20 MiB ((48 MiB - 8 MiB spare) / 2). 400 connections
// of one address ask for a reply of 1 MiB each and never read it: the requests let in side by side, and those let in
// together once room comes back (each reply ended at its deadline), are charged one at a time, each before the next,
// and stop at the share: the queued replies and the room taken for them stay within 20 MiB at every moment.
TEST_F(ListenerAtItsLimits, RequestsOfOneAddressLetInTogetherStayWithinItsShareOfTheReplies)
{
    Start();
    std::vector<std::unique_ptr<TlsClient>> unread;
    const std::size_t peak = PeakOf(Pool::reply, [&] {
        for (int i = 0; i < 400; ++i) {
            unread.push_back(Connect("127.0.0.2", 4096));
            unread.back()->send(Get("/mid"));
        }
        std::this_thread::sleep_for(8s); // (the first replies end after 3 s: others are let in then)
    });
    std::printf("the reply pool at most %zu bytes\n", peak);
    EXPECT_LE(peak, 20u << 20) << "the address's share of the reply pool";
    std::size_t began = 0;
    for (auto &c : unread) {
        began += c->receive(0ms, {}, 15).starts_with("HTTP/1.1 200 OK") ? 1 : 0;
    }
    EXPECT_GE(began, 1u) << "replies were made";
}

// Descriptors of file replies at the product's own limits: 1,024, 64 of them kept for addresses holding none. Three
// addresses each hold more than their share of the queued replies (21 replies of 1 MiB, unread), and 480 requests of
// each for a file's reply wait for room; as the unread replies end at their deadlines the waiting requests are let
// in, each taking its descriptor before the next: the descriptors stay within 1,024 at every moment.
TEST_F(ListenerAtItsLimits, RequestsLetInOnceRoomComesBackTakeDescriptorsWithinThePool)
{
    m_file = RemovedFile();
    Start();
    std::vector<std::unique_ptr<TlsClient>> unread;
    const std::size_t peak = PeakOf(Pool::files, [&] {
        for (const char *peer : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
            for (int i = 0; i < 21; ++i) {
                unread.push_back(Connect(peer, 4096));
                unread.back()->send(Get("/mid"));
            }
        }
        for (const char *peer : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
            for (int i = 0; i < 480; ++i) {
                unread.push_back(Connect(peer, 4096));
                unread.back()->send(Get("/file"));
            }
        }
        std::this_thread::sleep_for(10s);
    });
    std::printf("the files pool at most %zu descriptors\n", peak);
    EXPECT_LE(peak, 1024u) << "the files pool";
    EXPECT_GT(peak, 0u) << "file replies were made";
}

// At the product's own limits (512 workers, 16 kept for addresses with none at work) one address alone has 248 of
// them at once: the split of all but the 16, with room left for one more address. Of its 400 requests that hold
// their workers (until released), 248 run and the others wait, holding none, while another address is served.
TEST_F(ListenerAtItsLimits, AnAddressAloneHas248Workers)
{
    Start();
    std::vector<std::unique_ptr<TlsClient>> held;
    for (int i = 0; i < 400; ++i) {
        held.push_back(Connect("127.0.0.2"));
        held.back()->send(Get("/hold"));
    }
    ASSERT_TRUE(Held(248));
    EXPECT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->counts().queued == 152; })) << "the others wait";
    auto other = Connect("127.0.0.3");
    EXPECT_NE(Reply(*other, "/open", "open").find("open"), std::string::npos) << "another address is served";
    {
        std::lock_guard lock(m_holdMutex);
        EXPECT_EQ(m_held, 248) << "the address's share of the workers";
    }
    EXPECT_EQ(m_listeners->counts().working, 248u);
    Release();
    std::size_t answered = 0;
    for (auto &c : held) {
        answered += c->receive(20s, [](const std::string &r) { return r.find("held") != std::string::npos; })
                            .find("held") != std::string::npos;
    }
    EXPECT_EQ(answered, 400u);
}

// The room a command's output takes before it is read never takes the last half of the reply pool's spare part,
// which stays for the small replies of addresses holding none: of 8 MiB, 4 MiB spare, with another address's unread
// reply holding some, an address holding nothing beyond its request's room may take output room up to 2 MiB short
// of the pool, and not a byte more.
TEST_F(ListenerUnit, OutputRoomLeavesTheLastHalfOfTheSparePart)
{
    m_limits.replyBudget = 8u << 20;
    m_limits.replyReserve = 4u << 20;
    Start();
    auto unread = Connect("127.0.0.2", 4096);
    unread->send(Get("/mid"));
    EXPECT_EQ(unread->receive(20s, [](const std::string &r) { return r.size() >= 15; }, 15), "HTTP/1.1 200 OK");
    ASSERT_TRUE(WaitFor(kStateWait, [&] { return m_listeners->counts().parked == 1; })) << "its reply queued";
    std::this_thread::sleep_for(200ms); // (the socket has taken what it takes)
    ASSERT_GT(m_listeners->used(Pool::reply), 512u << 10);
    auto c = Connect("127.0.0.3");
    EXPECT_NE(Reply(*c, "/room?extra=0", "room").find("room given"), std::string::npos) << "up to the last half";
    EXPECT_NE(Reply(*c, "/room?extra=1", "room").find("room refused"), std::string::npos) << "a byte into it";
}

} // namespace
} // namespace restgate
