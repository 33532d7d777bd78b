// The request channel between processes: a toy bindery in a forked child, clients in the test process and in
// further children, and clients or servers killed or stopped at each step of a request.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "isolation.h"
#include "testsupport.h"

namespace bltest {
namespace {

constexpr const char *kShmPath = "/dev/shm/vexobindlink";
constexpr int kShortMs = 300; // the wait of a client that is meant to get no answer
// The wait of a client that is meant to give up on a request the server has taken: long enough for a server that
// waits idle to take it first, however busy the machine.
constexpr int kGiveUpMs = 2000;

int64_t NowMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

std::string Summary(const Reply &reply)
{
    return std::to_string(reply.iStatus) + "|" + reply.rsp + "|" + reply.payload;
}

class BindlinkChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Isolated()) {
            GTEST_SKIP() << "needs a private mount namespace (root) for its own /dev/shm";
        }
        shm_unlink("/vexobindlink");
    }
    void TearDown() override { shm_unlink("/vexobindlink"); }

    std::unique_ptr<Child> StartServer(bool bReportPosts = true)
    {
        auto server = std::make_unique<Child>(
            [this, bReportPosts] { return RunToyServer(m_events.WriteFd(), m_gate.ReadFd(), bReportPosts); });
        EXPECT_EQ(ReadLine(m_events.ReadFd()), "ready");
        return server;
    }

    // The server's next line about a reply, passing over reports of drained posts (how many there are depends on
    // whether the server woke before or after a client posted again).
    std::optional<std::string> NextPost()
    {
        for (;;) {
            auto line = ReadLine(m_events.ReadFd());
            if (!line || line->rfind("surplus ", 0) != 0) {
                return line;
            }
        }
    }

    // Runs one client request in a child and sends its summary back through m_results.
    std::unique_ptr<Child> AskInChild(DWORD dwOpcode, std::string text, int iExecMs = 20000, bool bLong = false)
    {
        return std::make_unique<Child>([=, this] {
            ClientHandle h = RegisterClient(iExecMs, 20000, 20000);
            if (!h) {
                return 2;
            }
            WriteLine(m_results.WriteFd(), Summary(Ask(h.get(), dwOpcode, text, bLong)));
            return 0;
        });
    }

    Pipe m_events;
    Pipe m_gate;
    Pipe m_results;
};

TEST_F(BindlinkChannel, ServerAnswersWithItsStatusReplyTextAndPayload)
{
    struct Case {
        DWORD dwOpcode;
        const char *pcText;
        bool bLong;
        int iStatus;
        const char *pcRsp;
        const char *pcPayload;
    };
    const Case cases[] = {
        {30, "", false, MAP_STATUS_OK, "", "Test Response, GOOD"},
        {29, "", false, MAP_STATUS_OK, "", "Unknown opcode 29"},
        {kOpEcho, "iqn.2004-05.com.vexo:3310k.tgt0", false, MAP_STATUS_OK, "re: iqn.2004-05.com.vexo:3310k.tgt0",
         "echo:iqn.2004-05.com.vexo:3310k.tgt0"},
        {kOpEcho, "refuse: Incorrect mapping mode.", false, MAP_STATUS_REFUSED, "re: refuse: Incorrect mapping mode.",
         "echo:refuse: Incorrect mapping mode."},
        {kOpEcho, "after a refusal", true, MAP_STATUS_OK, "re: after a refusal", "echo:after a refusal"},
    };
    auto server = StartServer();
    ClientHandle h = RegisterClient();
    ASSERT_TRUE(h);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pcText);
        Reply reply = Ask(h.get(), c.dwOpcode, c.pcText, c.bLong);
        EXPECT_TRUE(reply.bAcquired);
        EXPECT_EQ(reply.iStatus, c.iStatus);
        EXPECT_EQ(reply.rsp, c.pcRsp);
        EXPECT_EQ(reply.payload, c.pcPayload);
    }
}

TEST_F(BindlinkChannel, ClientKilledAtAnyStepLocksNobodyOutAndItsReplyNeverReachesTheNext)
{
    enum class Step { kOwnsChannel, kPostedNotTaken, kTakenAnsweredAfterNextAcquire, kTakenAnsweredBeforeNextAcquire };
    const struct {
        Step step;
        const char *pcName;
    } steps[] = {
        {Step::kOwnsChannel, "killed owning the channel, before executing"},
        {Step::kPostedNotTaken, "killed after posting, before the server took the request"},
        {Step::kTakenAnsweredAfterNextAcquire, "killed while waiting; the server answers after the next acquire"},
        {Step::kTakenAnsweredBeforeNextAcquire, "killed while waiting; the server answers before the next acquire"},
    };
    for (const auto &row : steps) {
        SCOPED_TRACE(row.pcName);
        shm_unlink("/vexobindlink");
        auto server = StartServer();
        // A lost owner must be overcome at once, not by outwaiting it.
        ClientHandle h = RegisterClient(20000, 2000);
        ASSERT_TRUE(h);
        if (row.step == Step::kPostedNotTaken) {
            server->Signal(SIGSTOP);
            ASSERT_TRUE(server->WaitStopped());
        }
        const bool bTaken = row.step != Step::kOwnsChannel && row.step != Step::kPostedNotTaken;
        const DWORD dwVictimOp = bTaken ? kOpHold : kOpEcho;
        Child victim([&] {
            ClientHandle hv = RegisterClient();
            if (!hv || BindlinkAcquireRequest(hv.get()) != 0) {
                return 2;
            }
            WriteRequest(hv.get(), dwVictimOp, "victim");
            if (row.step == Step::kOwnsChannel) {
                WriteLine(m_results.WriteFd(), "owns");
                for (;;) {
                    pause();
                }
            }
            BindlinkExecRequest(hv.get());
            return 3;
        });
        switch (row.step) {
        case Step::kOwnsChannel:
            ASSERT_EQ(ReadLine(m_results.ReadFd()), "owns");
            break;
        case Step::kPostedNotTaken:
            ASSERT_TRUE(WaitForPosts(h->pReqSem, 1));
            break;
        default:
            ASSERT_EQ(ReadLine(m_events.ReadFd()), "taken victim");
        }
        victim.Signal(SIGKILL);
        EXPECT_EQ(victim.Wait(), -1000 - SIGKILL);

        if (row.step == Step::kTakenAnsweredBeforeNextAcquire) {
            WriteLine(m_gate.WriteFd(), "go");
            EXPECT_EQ(NextPost(), "post 1 victim");
        }
        ASSERT_EQ(BindlinkAcquireRequest(h.get()), 0);
        WriteRequest(h.get(), kOpEcho, "next");
        if (row.step == Step::kPostedNotTaken) {
            server->Signal(SIGCONT);
        }
        if (row.step == Step::kTakenAnsweredAfterNextAcquire) {
            WriteLine(m_gate.WriteFd(), "go");
            EXPECT_EQ(NextPost(), "post 0 victim");
            EXPECT_EQ(h->pShm->dwOpcode, kOpEcho);
            EXPECT_STREQ(reinterpret_cast<const char *>(h->pShm->payload.abyPayload), "next");
        }
        const int iStatus = BindlinkExecRequest(h.get());
        EXPECT_EQ(Summary(ReadReply(h.get(), iStatus)), "0|re: next|echo:next");
        EXPECT_EQ(BindlinkCompleteRequest(h.get()), 0);
        EXPECT_EQ(NextPost(), "post 1 next");
    }
}

TEST_F(BindlinkChannel, StoppedServerGivesNoAnswerAndItsLateReplyNeverReachesTheNextRequest)
{
    auto server = StartServer();
    ClientHandle hShort = RegisterClient(kShortMs, 20000);
    ClientHandle h = RegisterClient();
    ASSERT_TRUE(hShort && h);

    // Stopped while idle: the request is never taken.
    server->Signal(SIGSTOP);
    ASSERT_TRUE(server->WaitStopped());
    const int64_t t0 = NowMs();
    EXPECT_EQ(Ask(hShort.get(), kOpEcho, "while stopped").iStatus, MAP_STATUS_NO_ANSWER);
    EXPECT_GE(NowMs() - t0, kShortMs);
    server->Signal(SIGCONT);
    EXPECT_EQ(Summary(Ask(h.get(), kOpEcho, "after")), "0|re: after|echo:after");
    EXPECT_EQ(NextPost(), "post 1 after");

    // Stopped while working on a request: its client gives up, the next request is already waiting when the server
    // goes on, and the late answer is dropped instead of landing in the next request. The server holds the request
    // until it is stopped, so the client gives up on a request the server has taken however busy the machine is.
    auto giveUp = AskInChild(kOpHold, "late", kGiveUpMs);
    ASSERT_EQ(ReadLine(m_events.ReadFd()), "taken late");
    EXPECT_EQ(ReadLine(m_results.ReadFd()), "-1||");
    EXPECT_EQ(giveUp->Wait(), 0);
    server->Signal(SIGSTOP);
    ASSERT_TRUE(server->WaitStopped());
    WriteLine(m_gate.WriteFd(), "go");
    auto next = AskInChild(kOpEcho, "fresh");
    ASSERT_TRUE(WaitForPosts(h->pReqSem, 1));
    server->Signal(SIGCONT);
    EXPECT_EQ(NextPost(), "post 0 late");
    EXPECT_EQ(NextPost(), "post 1 fresh");
    EXPECT_EQ(ReadLine(m_results.ReadFd()), "0|re: fresh|echo:fresh");
    EXPECT_EQ(next->Wait(), 0);
}

TEST_F(BindlinkChannel, ClientThatGivesUpLeavesNoReplyBehindAndTheLongWaitOutlastsIt)
{
    auto server = StartServer();

    auto impatient = AskInChild(kOpHold, "short wait", kGiveUpMs);
    ASSERT_EQ(ReadLine(m_events.ReadFd()), "taken short wait");
    EXPECT_EQ(ReadLine(m_results.ReadFd()), "-1||");
    WriteLine(m_gate.WriteFd(), "go");
    EXPECT_EQ(NextPost(), "post 0 short wait");
    EXPECT_EQ(impatient->Wait(), 0);

    // The same ordinary wait, with the long variant: still waiting well past the ordinary wait.
    auto patient = AskInChild(kOpHold, "long wait", kShortMs, true);
    ASSERT_EQ(ReadLine(m_events.ReadFd()), "taken long wait");
    EXPECT_EQ(ReadLine(m_results.ReadFd(), 5 * kShortMs), std::nullopt);
    WriteLine(m_gate.WriteFd(), "go");
    EXPECT_EQ(NextPost(), "post 1 long wait");
    EXPECT_EQ(ReadLine(m_results.ReadFd()), "0|re: long wait|echo:long wait");
    EXPECT_EQ(patient->Wait(), 0);
}

TEST_F(BindlinkChannel, ConcurrentClientsEachGetTheirOwnReply)
{
    constexpr int kClients = 6;
    constexpr int kRequests = 300;
    auto server = StartServer(false);
    std::vector<std::unique_ptr<Child>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<Child>([this, i] {
            ClientHandle h = RegisterClient();
            if (!h) {
                return 2;
            }
            for (int j = 0; j < kRequests; ++j) {
                const bool bRefuse = (i + j) % 3 == 0;
                const std::string text = std::string(bRefuse ? "refuse " : "") + "client " + std::to_string(i) +
                                         " request " + std::to_string(j);
                const std::string want =
                    std::to_string(bRefuse ? MAP_STATUS_REFUSED : MAP_STATUS_OK) + "|re: " + text + "|echo:" + text;
                const std::string got = Summary(Ask(h.get(), kOpEcho, text));
                if (got != want) {
                    WriteLine(m_results.WriteFd(), "wanted [" + want + "] got [" + got + "]");
                    return 1;
                }
            }
            return 0;
        }));
    }
    for (auto &client : clients) {
        EXPECT_EQ(client->Wait(), 0);
    }
    m_results.CloseWrite();
    EXPECT_EQ(ReadLine(m_results.ReadFd(), 0), std::nullopt);

    // One post per request: nothing was drained on the way.
    ClientHandle h = RegisterClient();
    EXPECT_EQ(Ask(h.get(), kOpShutdown, "").iStatus, MAP_STATUS_OK);
    EXPECT_EQ(ReadLine(m_events.ReadFd()), "stopped");
    EXPECT_EQ(server->Wait(), 0);
}

TEST_F(BindlinkChannel, SurplusRequestPostsAreDrainedAndReportedAndTheRequestServedOnce)
{
    auto server = StartServer();
    ClientHandle h = RegisterClient();
    ASSERT_TRUE(h);
    server->Signal(SIGSTOP);
    ASSERT_TRUE(server->WaitStopped());
    for (int i = 0; i < 3; ++i) {
        sem_post(h->pReqSem);
    }
    auto client = AskInChild(kOpEcho, "once");
    ASSERT_TRUE(WaitForPosts(h->pReqSem, 4));
    server->Signal(SIGCONT);
    EXPECT_EQ(ReadLine(m_events.ReadFd()), "surplus 3");
    EXPECT_EQ(ReadLine(m_events.ReadFd()), "post 1 once");
    EXPECT_EQ(ReadLine(m_results.ReadFd()), "0|re: once|echo:once");
    EXPECT_EQ(client->Wait(), 0);
    EXPECT_EQ(Summary(Ask(h.get(), kOpEcho, "again")), "0|re: again|echo:again");
    EXPECT_EQ(ReadLine(m_events.ReadFd()), "post 1 again");
}

TEST_F(BindlinkChannel, RestartedServerKeepsWhatRegisteredClientsHold)
{
    ClientHandle hShort = RegisterClient(kShortMs, 20000);
    ClientHandle h = RegisterClient();
    ASSERT_TRUE(hShort && h);

    // Registered before any server: no answer, and nothing in the way of the first server.
    EXPECT_EQ(Ask(hShort.get(), kOpEcho, "nobody there").iStatus, MAP_STATUS_NO_ANSWER);
    auto first = StartServer();
    EXPECT_EQ(Summary(Ask(h.get(), kOpEcho, "one")), "0|re: one|echo:one");
    EXPECT_EQ(NextPost(), "post 1 one");

    // An orderly stop leaves the channel in place.
    EXPECT_EQ(Ask(h.get(), kOpShutdown, "").iStatus, MAP_STATUS_OK);
    EXPECT_EQ(NextPost(), "post 1 ");
    EXPECT_EQ(ReadLine(m_events.ReadFd()), "stopped");
    EXPECT_EQ(first->Wait(), 0);
    struct stat st;
    EXPECT_EQ(stat(kShmPath, &st), 0);

    // A server starting while a client owns the channel leaves it owned.
    ASSERT_EQ(BindlinkAcquireRequest(h.get()), 0);
    auto second = StartServer();
    Child other([] {
        ClientHandle ho = RegisterClient(20000, kShortMs);
        return ho && BindlinkAcquireRequest(ho.get()) != 0 ? 0 : 1;
    });
    EXPECT_EQ(other.Wait(), 0);
    WriteRequest(h.get(), kOpEcho, "two");
    const int iStatus = BindlinkExecRequest(h.get());
    EXPECT_EQ(Summary(ReadReply(h.get(), iStatus)), "0|re: two|echo:two");
    EXPECT_EQ(BindlinkCompleteRequest(h.get()), 0);
    EXPECT_EQ(NextPost(), "post 1 two");

    // A server that crashed is replaced the same way.
    second->Signal(SIGKILL);
    EXPECT_EQ(second->Wait(), -1000 - SIGKILL);
    auto third = StartServer();
    EXPECT_EQ(Summary(Ask(h.get(), kOpEcho, "three")), "0|re: three|echo:three");
    auto late = AskInChild(kOpEcho, "four");
    EXPECT_EQ(ReadLine(m_results.ReadFd()), "0|re: four|echo:four");
    EXPECT_EQ(late->Wait(), 0);
}

volatile sig_atomic_t g_bWoken = 0;

TEST_F(BindlinkChannel, ServerWaitEndsOnItsTimeoutAndOnASignal)
{
    Child server([this] {
        PBINDLINK pBl = BindlinkNew(1);
        if (pBl == nullptr) {
            return 2;
        }
        int iSurplus = -1;
        const int iBounded = BindlinkReceiveRequest(pBl, 50, &iSurplus);
        struct sigaction sa = {};
        sa.sa_handler = [](int) { g_bWoken = 1; };
        sa.sa_flags = SA_RESTART; // as signal() installs it: the wait must end all the same
        sigaction(SIGUSR1, &sa, nullptr);
        WriteLine(m_events.WriteFd(), "waiting");
        int iUnbounded;
        do {
            iUnbounded = BindlinkReceiveRequest(pBl, -1, &iSurplus);
        } while (!g_bWoken);
        WriteLine(m_events.WriteFd(), "returned " + std::to_string(iBounded) + " " + std::to_string(iUnbounded) + " " +
                                          std::to_string(iSurplus));
        BindlinkDelete(pBl);
        return 0;
    });
    ASSERT_EQ(ReadLine(m_events.ReadFd()), "waiting");
    std::optional<std::string> line;
    // The signal may come just before the wait begins; sending it again until the server answers covers that.
    for (int i = 0; i < 1000 && !line; ++i) {
        server.Signal(SIGUSR1);
        line = ReadLine(m_events.ReadFd(), 20);
    }
    EXPECT_EQ(line, "returned 0 0 0");
    EXPECT_EQ(server.Wait(), 0);
}

TEST_F(BindlinkChannel, MisuseIsRefusedWithoutHarm)
{
    int iSurplus = -1;
    EXPECT_NE(BindlinkAcquireRequest(nullptr), 0);
    EXPECT_EQ(BindlinkExecRequest(nullptr), MAP_STATUS_NO_ANSWER);
    EXPECT_EQ(BindlinkExecLongRequest(nullptr), MAP_STATUS_NO_ANSWER);
    EXPECT_EQ(BindlinkCompleteRequest(nullptr), -1);
    BindlinkRelease(nullptr);
    EXPECT_EQ(BindlinkNew(0), nullptr);
    BindlinkDelete(nullptr);
    EXPECT_EQ(BindlinkReceiveRequest(nullptr, 0, &iSurplus), -1);
    EXPECT_EQ(iSurplus, 0);
    EXPECT_EQ(BindlinkPostResponse(nullptr), -1);

    std::unique_ptr<BINDLINK, decltype(&BindlinkDelete)> server(BindlinkNew(1), &BindlinkDelete);
    ASSERT_TRUE(server);
    EXPECT_EQ(BindlinkPostResponse(server.get()), -1) << "no request was received";
    EXPECT_EQ(BindlinkReceiveRequest(server.get(), 0, &iSurplus), 0);

    ClientHandle h = RegisterClient();
    ClientHandle hOther = RegisterClient(kShortMs, kShortMs);
    ASSERT_TRUE(h && hOther);
    EXPECT_EQ(BindlinkExecRequest(h.get()), MAP_STATUS_NO_ANSWER) << "executing without owning the channel";
    EXPECT_EQ(BindlinkCompleteRequest(h.get()), -1);
    EXPECT_EQ(BindlinkAcquireRequest(h.get()), 0);
    EXPECT_EQ(BindlinkAcquireRequest(h.get()), 0) << "owning it already";
    EXPECT_NE(BindlinkAcquireRequest(hOther.get()), 0);
    EXPECT_EQ(BindlinkCompleteRequest(h.get()), 0);
    EXPECT_EQ(BindlinkCompleteRequest(h.get()), -1);
    EXPECT_EQ(BindlinkAcquireRequest(hOther.get()), 0);
    // Released while owning: the channel is given up with it.
    hOther.reset();
    EXPECT_EQ(BindlinkAcquireRequest(h.get()), 0);
    EXPECT_EQ(BindlinkCompleteRequest(h.get()), 0);
}

} // namespace
} // namespace bltest
