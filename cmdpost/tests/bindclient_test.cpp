// The bindlink client against a stand-in bindery in the same unit: the request order (payload cleared, opcode,
// record), the reply text, the reply record, the channel given up once; and the session starts' boot-complete
// request, sent by configuration-file runs and never by direct commands.
#include "board/bindclient.h"
#include "commands/records.h"
#include "engine/cli.h"
#include "capture.h"
#include "progutil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
    // Answers with the reply record that fill writes over the request.
    FakeBindery(std::function<void(MAPPAYLOAD &)> fill)
        : m_fill(std::move(fill)), m_thread([this] { Serve(MAP_STATUS_OK, "", 3000); })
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
            if (m_fill)
                m_fill(pShm->payload);
            else
                std::memset(pShm->payload.abyPayload, 0x5a, 4); // the reply record
            BindlinkPostResponse(pBl);
        }
        BindlinkDelete(pBl);
    }

    std::function<void(MAPPAYLOAD &)> m_fill;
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

// Initiator names come from the hosts: whatever a reply holds, the reports show its control characters instead of
// sending them to the terminal.
TEST_F(BindClient, InitiatorNamesAreShownWithTheirControlCharacters)
{
    const char *pcHostile = "iqn.1993-08.org.debian:01:h\x1b]0;owned\x07\x1b[2J\r\xc2\x9b" "1m";
    const char *pcShown = "iqn.1993-08.org.debian:01:h^[]0;owned^G^[[2J^MM-^[1m";
    const auto line = [&](const char *pcLine) {
        std::string text = pcLine;
        char *argv[CLI_MAX_ARGS] = {};
        int argc = 0;
        ASSERT_EQ(CLIParseCmdLine(text.data(), &argc, argv, &s), 0);
        Captured().clear();
        CLIProcessCmdLine(argc, argv, &s);
    };
    CLIHwInit();
    {
        FakeBindery bindery([&](MAPPAYLOAD &pl) {
            std::snprintf(pl.acl.acTgtName, sizeof pl.acl.acTgtName, "%s", "iqn.tgt");
            std::snprintf(pl.acl.acIqn[0], sizeof pl.acl.acIqn[0], "%s", pcHostile);
            pl.acl.iAclEna = 1;
        });
        line("get AccessEntry 0");
    }
    EXPECT_EQ(Captured(), std::string("Target Name: iqn.tgt\r\nAccess Control: ENABLED\r\n"
                                      "Initiators on Access Control List:\r\n\t") + pcShown + "\r\n");
    {
        FakeBindery bindery([&](MAPPAYLOAD &pl) {
            LOGINENT &e = pl.logins.ent[0];
            e.iTgtid = 0;
            std::snprintf(e.acTgtName, sizeof e.acTgtName, "%s", "iqn.tgt");
            e.iTgtNameLen = 7;
            std::snprintf(e.acIqn, sizeof e.acIqn, "%s", pcHostile);
            std::snprintf(e.acDateIn, sizeof e.acDateIn, "%s", "2026-12-12 10:00:00");
            pl.logins.ent[1].iTgtid = -1;
        });
        line("iSCSILogins");
    }
    EXPECT_NE(Captured().find(std::string(" iqn.tgt ") + pcShown + "\r\n"), std::string::npos) << Captured();
    EXPECT_EQ(Captured().find('\x1b'), std::string::npos) << Captured();
}

// Bindery's reply text in JSON mode: the login report and the log page leave it out of their documents; every
// other command prints it as in text mode. Each handler meets a stand-in bindery that refuses or fails with a text.
struct JsonTextCase {
    const char *name;
    PCLI_CMD_TBL pCmd;
    std::vector<std::string> words; // as the handler gets them
    int iStatus;
    bool bShownInJson;
};
void PrintTo(const JsonTextCase &c, std::ostream *os) { *os << c.name; }

class JsonReplyText : public BindClient, public ::testing::WithParamInterface<JsonTextCase> {};

TEST_P(JsonReplyText, HiddenOnlyInTheLoginReportAndTheLogPage)
{
    const JsonTextCase &c = GetParam();
    for (const bool bJson : {false, true}) {
        SCOPED_TRACE(bJson ? "json" : "text");
        s.dwFlags = bJson ? CLI_FLAG_JSON : 0;
        std::vector<std::string> words = c.words;
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(w.data());
        FakeBindery bindery(c.iStatus, "bindery says no");
        Captured().clear();
        c.pCmd->DoCmd(static_cast<int>(argv.size()), argv.data(), nullptr, &s);
        bindery.Join();
        EXPECT_EQ(bindery.iRequests, 1);
        const bool bShown = Captured().find("bindery says no\r\n") != std::string::npos;
        EXPECT_EQ(bShown, !bJson || c.bShownInJson) << Captured();
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, JsonReplyText, ::testing::Values(
    JsonTextCase{"logins", &CliCmdiSCSILogins, {"iSCSILogins"}, 5, false},
    JsonTextCase{"logpage", &CliCmdTapeLogPage, {"TapeLogPage", "0", "DevStats"}, MAP_STATUS_REFUSED, false},
    JsonTextCase{"cartridge", &CliCmdShowCartridge, {"ShowCartridge", "0"}, 5, true},
    JsonTextCase{"tapecommand", &CliCmdTapeCommand, {"TapeCommand", "0", "rewind"}, MAP_STATUS_REFUSED, true},
    JsonTextCase{"unmap", &CliCmdiSCSIUnMap, {"iSCSIUnMap", "3"}, MAP_STATUS_REFUSED, true},
    JsonTextCase{"showdevices", &CliCmdShowDevices, {"ShowDevices"}, 5, true}),
    [](const ::testing::TestParamInfo<JsonTextCase> &info) { return std::string(info.param.name); });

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

// With the channel held by another client every mapping, access-control and tape command prints its own line and
// sends nothing: sets and the commands that act fail, gets only print. "all" gets try every target (the CHAP
// ones discovery first), and a busy channel is no answer of "No targets".
TEST_F(BindClient, BusyChannelGivesEachCommandItsOwnLine)
{
    PBINDLINK_HANDLE other = BindlinkRegister();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(BindlinkAcquireRequest(other), 0);
    other->pShm->dwOpcode = 77;
    const std::string notice = "\r\nThis operation may take several minutes to several hours\r\nto complete depending on "
                               "the operation. Use command ShowDevices\r\nto see status.\r\n\r\n";
    const auto times = [](int n, const std::string &line) {
        std::string all;
        for (int i = 0; i < n; ++i)
            all += line;
        return all;
    };
    const struct {
        const char *command;
        std::string out;
        int status;
    } cases[] = {
        {"ShowDevices", "Unable to fetch drive report\r\n", 255},
        {"iSCSIShowMaps", "Unable to fetch target report\r\n", 255},
        {"iSCSISetPorts;0;all", "Unable to set port mask\r\n", 255},
        {"iSCSIChangeTargetSuffix;15;tapes", "Unable to set target name\r\n", 255},
        {"set;iSCSIMappingMode;Manual", "Unable set mapping mode to Manual\r\n", 255},
        {"set;iSCSIReservationMode;passthrough", "Unable set reservation mode to passthrough\r\n", 255},
        {"get;iSCSIMappingMode", "Unable to get mapping mode\r\n", 0},
        {"iSCSITargetCreate;lib;all", "Unable to create target\r\n", 255},
        {"iSCSITargetDelete;0", "Unable to delete target\r\n", 255},
        {"iSCSIMap;0;15;16", "Unable to map\r\n", 255},
        {"iSCSIUnMap;15", "Unable to map\r\n", 255},
        {"iSCSILogins", "Unable to fetch active login information\r\n", 255},
        {"iSCSILogins;all", "Unable to fetch inactive login information\r\n", 255},
        {"set;AccessControl;0;enabled", "Unable to set access control status\r\n", 255},
        {"set;AccessEntry;0;iqn.1993-08.org.debian:01:host1", "Unable to add IQN to ACL\r\n", 255},
        {"set;AccessEntry;0;all;delete", "Unable to remove IQN(s) from ACL\r\n", 255},
        {"set;iSCSICHAPMode;discovery;one-way", "Unable to set CHAP mode\r\n", 255},
        {"set;iSCSICHAP;0;out;tuser1;tsecret12345", "Unable to set CHAP credentials\r\n", 255},
        {"set;iSCSICHAP;discovery;in;duser;dsecret123456", "Unable to set CHAP credentials\r\n", 255},
        {"get;AccessControl;15", "Unable to get access control status\r\n", 0},
        {"get;AccessEntry;0", "Unable to get access control entry\r\n", 0},
        {"get;iSCSICHAPMode;discovery", "Unable to get CHAP mode\r\n", 0},
        {"get;iSCSICHAP;0", "Unable to get CHAP mode\r\n", 0},
        {"get;AccessControl;all", times(16, "Unable to get access control status\r\n"), 0},
        {"get;AccessEntry;all", times(16, "Unable to get access control entry\r\n"), 0},
        {"get;iSCSICHAPMode;all", times(17, "Unable to get CHAP mode\r\n"), 0},
        {"get;iSCSICHAP;all", times(17, "Unable to get CHAP mode\r\n"), 0},
        {"ShowCartridge;15", "Unable to fetch cartridge details\r\n", 255},
        {"set;TapeCommand;0;longerase", notice + "Unable to issue command\r\n", 255},
        {"set;TapeCommand;emulate", "Unable to issue command\r\n", 255},
        {"TapeLogPage;0;DevStats", "Unable to retrieve log page\r\n", 255},
    };
    // Each attempt of the commands gives up after 20 ms instead of the usual wait.
    ASSERT_EQ(setenv("BINDLINK_ACQUIRE_TIMEOUT_MS", "20", 1), 0);
    for (const auto &c : cases) {
        kg::ProgResult r = kg::ProgRun({kProgram, "-n", c.command}, {}, true);
        EXPECT_EQ(r.out, c.out) << c.command;
        EXPECT_EQ(r.iStatus, c.status) << c.command;
    }
    unsetenv("BINDLINK_ACQUIRE_TIMEOUT_MS");
    EXPECT_EQ(other->pShm->dwOpcode, 77u);
    BindlinkCompleteRequest(other);
    BindlinkRelease(other);
}

// The tape requests as bindery answers them: a refused log page still ends the command well (the page has no
// entries); a refused or unanswered tape command and a cartridge that cannot be read fail it.
TEST_F(BindClient, TapeRequestsAndBinderysAnswers)
{
    const std::string notice = "\r\nThis operation may take several minutes to several hours\r\nto complete depending on "
                               "the operation. Use command ShowDevices\r\nto see status.\r\n\r\n";
    const std::string busy = "A command is already in progress. Try again later.";
    const struct {
        const char *command;
        int iStatus;
        std::string text;
        DWORD dwOpcode;
        int aiRecord[2]; // the record's first two numbers
        std::string out;
        int status;
    } cases[] = {
        {"set;TapeCommand;3;EJECT", MAP_STATUS_REFUSED, busy, 27, {3, 3}, notice + busy + "\r\n", 255},
        {"set;TapeCommand;3;rewind", 5, "", 27, {3, 4}, notice, 255},
        {"set;TapeCommand;15;LongErase", MAP_STATUS_OK, "", 27, {15, 6}, notice, 0},
        {"set;TapeCommand;Emulate", MAP_STATUS_OK, "Tape command emulation enabled", 27, {0, 1},
         "Tape command emulation enabled\r\n", 0},
        {"TapeLogPage;2;devstats", MAP_STATUS_REFUSED, "Invalid device", 28, {2, 2}, "Invalid device\r\n\r\n", 0},
        {"TapeLogPage;0;WRErrors", 5, "", 28, {0, 0}, "\r\n", 0},
        {"ShowCartridge;4", MAP_STATUS_REFUSED, "Invalid device", 26, {4, 0},
         "Invalid device\r\nError reading cartridge\r\n", 255},
        {"ShowCartridge;0", 5, "", 26, {0, 0}, "Error reading cartridge\r\n", 255},
    };
    for (const auto &c : cases) {
        FakeBindery bindery(c.iStatus, c.text);
        kg::ProgResult r = kg::ProgRun({kProgram, "-n", c.command}, {}, true);
        bindery.Join();
        EXPECT_EQ(r.out, c.out) << c.command;
        EXPECT_EQ(r.iStatus, c.status) << c.command;
        EXPECT_EQ(bindery.dwOpcode, c.dwOpcode) << c.command;
        int aiRecord[2] = {};
        std::memcpy(aiRecord, bindery.abyRecord, sizeof aiRecord);
        EXPECT_EQ(aiRecord[0], c.aiRecord[0]) << c.command;
        EXPECT_EQ(aiRecord[1], c.aiRecord[1]) << c.command;
    }
}

// A request that bindery answers with a failure code: each command's own "Code" line (the status printed), the
// sets and reports failing, the gets of one target only printing.
TEST_F(BindClient, FailureCodesOfEachRequest)
{
    const struct {
        const char *command;
        std::string out;
        int status;
    } cases[] = {
        {"ShowDevices", "Drive report fetch failed. Code 5\r\n", 255},
        {"iSCSIShowMaps", "Unable to execute target fetch. Code 5\r\n", 255},
        {"iSCSISetPorts;15;none", "Unable to set port mask. Code 5\r\n", 255},
        {"iSCSILogins", "Failed to get logins\r\n", 255},
        {"set;AccessControl;15;disabled", "Unable to set access control status. Code 5\r\n", 255},
        {"set;AccessEntry;0;iqn.1993-08.org.debian:01:host1", "Unable to add IQN to ACL. Code 5\r\n", 255},
        {"set;iSCSICHAPMode;0;two-way", "Unable to set CHAP mode. Code 5\r\n", 255},
        {"set;iSCSICHAP;0;in;iqn.1993-08.org.debian:01:host1;user1;abcdefghijkl",
         "Unable to set CHAP credentials. Code 5\r\n", 255},
        {"get;AccessControl;0", "Unable to get access control status. Code 5\r\n", 0},
        {"get;AccessEntry;15", "Unable to get access control entry. Code 5\r\n", 0},
        {"get;iSCSICHAPMode;0", "Unable to get CHAP mode. Code 5\r\n", 0},
        {"get;iSCSICHAP;discovery", "Unable to retrieve CHAP credentials. Code 5\r\n", 0},
    };
    for (const auto &c : cases) {
        FakeBindery bindery(5, "");
        kg::ProgResult r = kg::ProgRun({kProgram, "-n", c.command}, {}, true);
        bindery.Join();
        EXPECT_EQ(bindery.iRequests, 1) << c.command;
        EXPECT_EQ(r.out, c.out) << c.command;
        EXPECT_EQ(r.iStatus, c.status) << c.command;
    }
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
