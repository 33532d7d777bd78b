// The bindlink client against a stand-in bindery in the same unit: the request order (payload cleared, opcode,
// record), the reply text, the reply record, the channel given up once; and the session starts' boot-complete
// request, sent by configuration-file runs and never by direct commands.
#include "board/bindclient.h"
#include "engine/cli.h"
#include "capture.h"
#include "progutil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using cmdpost::testing::Captured;
using cmdpost::testing::MakeSession;

constexpr const char *kProgram = "/home/admin/apps/cmdpost.elf";
constexpr const char *kRedBar = "\r\n\033[41m";

// Serves at most one request within the wait and answers it with the given status and text.
class FakeBindery {
public:
    FakeBindery(int iStatus, std::string text, int iWaitMs = 3000)
        : m_thread([this, iStatus, text = std::move(text), iWaitMs] { Serve(iStatus, text, iWaitMs); })
    {
    }
    ~FakeBindery() { Join(); }
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    int iRequests = 0;
    DWORD dwOpcode = 0;
    bool bRestZero = false; // the payload after the request record is all zero
    BYTE abyRecord[8] = {};

private:
    void Serve(int iStatus, const std::string &text, int iWaitMs)
    {
        PBINDLINK pBl = BindlinkNew(1);
        if (pBl == nullptr)
            return;
        if (BindlinkReceiveRequest(pBl, iWaitMs, nullptr) == 1) {
            PMAPSHM pShm = pBl->pHandle->pShm;
            ++iRequests;
            dwOpcode = pShm->dwOpcode;
            std::memcpy(abyRecord, pShm->payload.abyPayload, sizeof abyRecord);
            const BYTE *p = pShm->payload.abyPayload;
            bRestZero = std::all_of(p + sizeof abyRecord, p + MAP_PAYLOAD_SPAN, [](BYTE b) { return b == 0; });
            pShm->rsp.iStatus = iStatus;
            std::snprintf(pShm->rsp.acRsp, sizeof pShm->rsp.acRsp, "%s", text.c_str());
            std::memset(pShm->payload.abyPayload, 0x5a, 4); // the reply record
            BindlinkPostResponse(pBl);
        }
        BindlinkDelete(pBl);
    }

    std::thread m_thread;
};

std::string Read(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

class BindClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(chdir("/home/admin/apps"), 0);
        ASSERT_TRUE(kg::ProgRun({"/usr/libexec/kgsim/nvrdbcheck"}).Ok());
        s = MakeSession();
    }
    void TearDown() override { BindlinkRelease(static_cast<PBINDLINK_HANDLE>(s.pBLHandle)); }

    // Fills the whole payload with garbage first, so that a request that does not clear it shows.
    void Dirty()
    {
        PBINDLINK_HANDLE h = CLIiSCSIHandle(&s);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(BindlinkAcquireRequest(h), 0);
        std::memset(h->pShm->payload.abyPayload, 0xee, MAP_PAYLOAD_SPAN);
        ASSERT_EQ(BindlinkCompleteRequest(h), 0);
    }

    CLIDATA s{};
};

struct RequestCase {
    const char *name;
    int iStatus;
    const char *text;
    std::string printed;
    bool bReplyCopied;
};

class BindRequest : public BindClient, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(BindRequest, OrderTextAndReply)
{
    const RequestCase &c = GetParam();
    Dirty();
    FakeBindery bindery(c.iStatus, c.text);
    const BYTE record[4] = {1, 2, 3, 4};
    BYTE reply[4] = {};
    const BindlinkResult r = CLIiSCSIRequest(&s, 6, record, reply, false, "Unable to set port mask\r\n");
    bindery.Join();
    EXPECT_TRUE(r.bAcquired);
    EXPECT_EQ(r.iResult, c.iStatus);
    EXPECT_EQ(Captured(), c.printed);
    EXPECT_EQ(bindery.dwOpcode, 6u);
    EXPECT_EQ(std::memcmp(bindery.abyRecord, record, sizeof record), 0);
    EXPECT_TRUE(bindery.bRestZero);
    EXPECT_EQ(reply[0], c.bReplyCopied ? 0x5a : 0);
    // Given up exactly once: the channel is free, and a second complete is refused.
    PBINDLINK_HANDLE h = CLIiSCSIHandle(&s);
    EXPECT_EQ(BindlinkCompleteRequest(h), -1);
    EXPECT_EQ(BindlinkAcquireRequest(h), 0);
    EXPECT_EQ(BindlinkCompleteRequest(h), 0);
}

INSTANTIATE_TEST_SUITE_P(Replies, BindRequest, ::testing::Values(
    RequestCase{"success_without_text", MAP_STATUS_OK, "", "", true},
    RequestCase{"success_with_text", MAP_STATUS_OK, "Port mask set", "Port mask set\r\n", true},
    RequestCase{"refused_with_reason", MAP_STATUS_REFUSED, "No such target", "No such target\r\n", false},
    RequestCase{"failure_code", 5, "", "", false}),
    [](const ::testing::TestParamInfo<RequestCase> &info) { return std::string(info.param.name); });

TEST_F(BindClient, NoAnswerPrintsNoText)
{
    const BindlinkResult r = CLIiSCSIRequest(&s, 6, {}, {}, false, "Unable to set port mask\r\n");
    EXPECT_TRUE(r.bAcquired);
    EXPECT_EQ(r.iResult, MAP_STATUS_NO_ANSWER);
    EXPECT_EQ(Captured(), "");
    CLIiSCSIBootComplete(&s);
    EXPECT_EQ(Captured(), "Unable to communicate with the mapping subsystem\r\n");
}

TEST_F(BindClient, BusyChannelSendsNothing)
{
    // Another client holds the channel for the whole wait: five attempts, then the handler's own line.
    PBINDLINK_HANDLE other = BindlinkRegister();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(BindlinkAcquireRequest(other), 0);
    other->pShm->dwOpcode = 77;
    CLIiSCSIBootComplete(&s);
    EXPECT_EQ(Captured(), "Unable to communicate with the mapping subsystem\r\n");
    EXPECT_EQ(other->pShm->dwOpcode, 77u);
    BindlinkCompleteRequest(other);
    BindlinkRelease(other);
}

TEST_F(BindClient, ConfigurationFileRunTellsBinderyTheBootIsComplete)
{
    std::ofstream("/tmp/boot.in") << "[Config]\n";
    FakeBindery bindery(MAP_STATUS_OK, "Boot complete");
    kg::ProgResult r = kg::ProgRun({kProgram, "-i", "/tmp/boot.in", "-o", "/tmp/boot.out"}, {}, true);
    bindery.Join();
    EXPECT_EQ(bindery.iRequests, 1);
    EXPECT_EQ(bindery.dwOpcode, static_cast<DWORD>(BL_OP_BOOT_COMPLETE));
    EXPECT_TRUE(bindery.bRestZero);
    EXPECT_EQ(Read("/tmp/boot.out").rfind(std::string("Boot complete\r\n") + kRedBar, 0), 0u);
}

TEST_F(BindClient, WithoutBinderyTheStartSaysSoAndGoesOn)
{
    std::ofstream("/tmp/boot.in") << "[Config]\n";
    kg::ProgResult r = kg::ProgRun({kProgram, "-i", "/tmp/boot.in", "-o", "/tmp/boot.out"}, {}, true);
    EXPECT_EQ(r.iStatus, 1); // a file of only its header runs to its end
    const std::string out = Read("/tmp/boot.out");
    EXPECT_EQ(out.rfind(std::string("Unable to communicate with the mapping subsystem\r\n") + kRedBar, 0), 0u) << out;
    EXPECT_NE(out.find("For help, type HELP.\r\n"), std::string::npos);
}

TEST_F(BindClient, DirectCommandsNeverSendIt)
{
    FakeBindery bindery(MAP_STATUS_OK, "Boot complete", 1000);
    kg::ProgResult r = kg::ProgRun({kProgram, "-n", "get;sn"}, {}, true);
    bindery.Join();
    EXPECT_EQ(r.out, "SN = QG3310K004217\n");
    EXPECT_EQ(bindery.iRequests, 0);
}

} // namespace
