// bindery's pure helpers, the mode guard, the inline opcodes and the mapping database on a scratch folder.
#include "bindery.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <vector>

// The trace stays in the test: the daemon's log folder belongs to the unit, not to this machine.
extern "C" void mappingdebug(int, const char *, ...) {}

namespace {

TEST(AllowedPhys, ConnectorConfigurations)
{
    const struct {
        const char *conn;
        int mask;
    } cases[] = {{"44", 0xFF}, {"20", 0x30}, {"02", 0x0C}, {"00", 0}, {"04", 0x0F}, {"40", 0xF0}, {"9x", 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(TgtMgrAllowedPhys(c.conn), c.mask) << c.conn;
    }
}

TEST(TargetNames, SyntaxRules)
{
    const std::string len = "Invalid length. Must be 1 to 32 characters in length";
    const std::string chars = "Invalid. Must contain only a-z 0-9 .-: characters";
    const struct {
        std::string name, error;
    } cases[] = {
        {"tape-a", ""},
        {"a", ""},
        {"lib.1:x", ""},
        {"UPPER", ""}, // callers lower-case first
        {std::string(32, 'a'), ""},
        {"", len},
        {std::string(33, 'a'), len},
        {"../evil", chars},
        {"a/b", chars},
        {"a b", chars},
        {"it's", chars},
        {"a_b", chars},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TgtMgrNameSyntaxError(c.name), c.error) << c.name;
    }
}

TEST(InitiatorNames, OnlyIqnEuiNaa)
{
    const struct {
        const char *name;
        bool ok;
    } cases[] = {
        {"iqn.1993-08.org.debian:01:abcdef", true},
        {"iqn.2016-10.com.example.host1", true},
        {"eui.0123456789abcdef", true},
        {"naa.0123456789ABCDEF", true},
        {"naa.0123456789abcdef0123456789abcdef", true},
        {"iqn.1993-08.org.debian/../../etc", false},
        {"../../etc", false},
        {"iqn.1993-08.", false},
        {"iqn.93-08.org.debian", false},
        {"IQN.1993-08.org.debian", false},
        {"iqn.1993-08.Org.debian", false}, // stored lower-case: an upper-case name is not one we would write
        {"iqn.1993-08.org.deb'ian", false},
        {"eui.0123", false},
        {"naa.xyz", false},
        {"", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TgtMgrValidInitiatorName(c.name), c.ok) << c.name;
    }
    EXPECT_FALSE(TgtMgrValidInitiatorName("iqn.1993-08.org." + std::string(220, 'a')));
}

// A manager that never touched the system: no initialisation, only the fields the request side reads.
struct Dispatch : ::testing::Test {
    std::unique_ptr<TGTMGR> pTm = std::make_unique<TGTMGR>();
    std::unique_ptr<MAPSHM> pShm = std::make_unique<MAPSHM>();
    void Send(DWORD op)
    {
        memset(pShm.get(), 0x5a, sizeof *pShm);
        pShm->dwOpcode = op;
        BinderyDispatch(pTm.get(), pShm.get());
    }
    std::string PayloadText() const { return reinterpret_cast<const char *>(pShm->payload.abyPayload); }
};

TEST_F(Dispatch, TestAndUnknownOpcodesAnswerInThePayload)
{
    const struct {
        DWORD op;
        const char *text;
    } cases[] = {{30, "Test Response, GOOD"}, {0, "Unknown opcode 0"}, {29, "Unknown opcode 29"},
                 {31, "Unknown opcode 31"}, {4000000000u, "Unknown opcode 4000000000"}};
    for (const auto &c : cases) {
        Send(c.op);
        EXPECT_EQ(pShm->rsp.iStatus, MAP_STATUS_OK) << c.op;
        EXPECT_STREQ(pShm->rsp.acRsp, "") << c.op;
        EXPECT_EQ(PayloadText(), c.text);
        // The whole span is cleared behind the text.
        EXPECT_EQ(pShm->payload.abyPayload[MAP_PAYLOAD_SPAN - 1], 0) << c.op;
    }
}

TEST_F(Dispatch, ModeGuardRefusesWithTheRequiredModeNamed)
{
    const struct {
        MAPMODE mode;
        DWORD op;
        const char *required;
    } cases[] = {{MAP_MANUAL, 9, "automatic"}, {MAP_AUTO, 10, "manual"}, {MAP_AUTO, 11, "manual"},
                 {MAP_AUTO, 12, "manual"}, {MAP_AUTO, 13, "manual"}};
    for (const auto &c : cases) {
        pTm->mode = c.mode;
        Send(c.op);
        EXPECT_EQ(pShm->rsp.iStatus, MAP_STATUS_REFUSED) << c.op;
        EXPECT_EQ(std::string(pShm->rsp.acRsp), std::string("Incorrect mapping mode.\r\nMapping must be set to ") +
                                                    c.required + " to execute this command.");
    }
    char ac[MAP_RSP_TEXT_SIZE] = "unchanged";
    pTm->mode = MAP_MANUAL;
    EXPECT_EQ(BinderyModeCheck(pTm.get(), MAP_MANUAL, ac), 1);
    EXPECT_STREQ(ac, "unchanged");
    EXPECT_EQ(BinderyModeCheck(pTm.get(), MAP_AUTO, nullptr), 0);
}

TEST_F(Dispatch, ConfigurationReport)
{
    const struct {
        MAPMODE mode, next;
        RESMODE res;
        const char *cur, *nxt, *resText;
        int restart;
    } cases[] = {{MAP_AUTO, MAP_MANUAL, MAP_RES_MANAGED, "automatic", "manual", "managed", 1},
                 {MAP_MANUAL, MAP_MANUAL, MAP_RES_PASSTHROUGH, "manual", "manual", "passthrough", 0}};
    for (const auto &c : cases) {
        pTm->mode = c.mode;
        pTm->nextMode = c.next;
        pTm->reservationMode = c.res;
        Send(5);
        const MAPCFG &cfg = pShm->payload.cfg;
        EXPECT_EQ(pShm->rsp.iStatus, MAP_STATUS_OK);
        EXPECT_EQ(cfg.curMode, c.mode);
        EXPECT_EQ(cfg.nextMode, c.next);
        EXPECT_STREQ(cfg.acCurModeStr, c.cur);
        EXPECT_STREQ(cfg.acNextModeStr, c.nxt);
        EXPECT_EQ(cfg.iRestartNeeded, c.restart);
        EXPECT_STREQ(cfg.acCurResMode, c.resText);
    }
    EXPECT_STREQ(TgtMgrModeText(7), "unknown");
}

TEST_F(Dispatch, OutOfRangeModeIsRefusedWithoutText)
{
    for (DWORD op : {3u, 4u}) {
        memset(pShm.get(), 0, sizeof *pShm);
        pShm->dwOpcode = op;
        int iMode = 2; // the raw number a client may send
        memcpy(&pShm->payload.mode, &iMode, sizeof iMode);
        pShm->payload.mode.iRestartNeeded = 9;
        BinderyDispatch(pTm.get(), pShm.get());
        EXPECT_EQ(pShm->rsp.iStatus, MAP_STATUS_REFUSED);
        EXPECT_EQ(pShm->payload.mode.iRestartNeeded, 0);
        EXPECT_STREQ(pShm->rsp.acRsp, "");
    }
}

// A payload of junk: device ids far outside 0-15 are refused by every tape request.
TEST_F(Dispatch, TapeOpcodesRefuseADeviceIdOutOfRange)
{
    const struct {
        DWORD op;
        const char *text;
    } cases[] = {{26, "Invalid device"}, {27, "Invalid device ID"}, {28, "Invalid device"}};
    for (const auto &c : cases) {
        Send(c.op);
        EXPECT_EQ(pShm->rsp.iStatus, MAP_STATUS_REFUSED) << c.op;
        EXPECT_STREQ(pShm->rsp.acRsp, c.text) << c.op;
    }
}

TEST(Discovery, ByPathNames)
{
    const std::string stem = "platform-3400000.pcie-pci-0000:01:00.0-sas-";
    const struct {
        std::string name;
        bool bTaken;
        int phy, lun;
        bool bChanger;
    } cases[] = {
        {stem + "phy5-lun-0", true, 5, 0, false},
        {stem + "phy12-lun-3", true, 12, 3, false},
        {stem + "phy1-lun-1-changer", true, 1, 1, true},
        {stem + "phy123-lun-0", true, 0, 0, false}, // a PHY field of another length is PHY 0
        {stem + "p1-lun-7x", true, 0, 7, false},    // the LUN is the field's first digit
        {stem + "phy1-lun-1-nst", true, 1, 1, false},
        {stem + "phy1-lun", false, 0, 0, false},
        {"sas-phy1", false, 0, 0, false},
    };
    for (const auto &c : cases) {
        BYPATH bp;
        ASSERT_EQ(TgtMgrParseByPath(c.name, &bp), c.bTaken) << c.name;
        if (c.bTaken) {
            EXPECT_EQ(bp.iPhy, c.phy) << c.name;
            EXPECT_EQ(bp.iLun, c.lun) << c.name;
            EXPECT_EQ(bp.bChanger, c.bChanger) << c.name;
        }
    }
    for (const char *bad : {"", "../st0", "st0/x", "st 0", "st0;rm", "abcdefghijklmnopqrstuvwxyz0123456"}) {
        EXPECT_FALSE(TgtMgrValidDevName(bad)) << bad;
    }
    EXPECT_TRUE(TgtMgrValidDevName("nst12"));
}

TEST(Discovery, HostBusTargetLunFromTheDeviceLink)
{
    BYTE h = 9, b = 9, t = 9, l = 9;
    ASSERT_TRUE(TgtMgrParseHctl("../../../1:0:12:3", &h, &b, &t, &l));
    EXPECT_EQ(std::vector<int>({h, b, t, l}), std::vector<int>({1, 0, 12, 3}));
    ASSERT_TRUE(TgtMgrParseHctl("../../../0:123:1:0", &h, &b, &t, &l));
    EXPECT_EQ(b, 0); // three digits count as 0
    EXPECT_FALSE(TgtMgrParseHctl("../../../0:0:1", &h, &b, &t, &l));
    EXPECT_FALSE(TgtMgrParseHctl("../../", &h, &b, &t, &l));
}

TEST(Discovery, SavedReservationMetadata)
{
    const struct {
        std::string file, meta;
    } cases[] = {
        {"PR_REG_START: 0\ninitiator_fabric=iSCSI\nsa_res_key=7\nPR_REG_END: 0\n",
         "0,initiator_fabric=iSCSI,sa_res_key=7,0,"},
        {"PR_REG_START: 0\nkey=1\nPR_REG_END: 0\nPR_REG_START: 1\nkey=2\nPR_REG_END: 1\n",
         "0,key=1,0,1,key=2,1,"},
        {"garbage\nPR_REG_START: 0\n", ""},
        {"PR_REG_START: \n", ""}, // the first line must carry more than the marker
    };
    for (const auto &c : cases) {
        std::istringstream in(c.file);
        EXPECT_EQ(TgtMgrBuildPrMetadata(in), c.meta) << c.file;
    }
    std::string big = "PR_REG_START: 0\n";
    for (int i = 0; i < 400; ++i) {
        big += "initiator_node=iqn.1994-05.com.example:host" + std::to_string(i) + "\n";
    }
    std::istringstream in(big);
    EXPECT_EQ(TgtMgrBuildPrMetadata(in).size(), 4095u);
}

TEST_F(Dispatch, ReplyTextIsPendingOnceAndCut)
{
    TgtMgrSetRsp(pTm.get(), 4, "%s", std::string(2000, 'z').c_str());
    const char *pc = TgtMgrGetRspMsg(pTm.get());
    ASSERT_NE(pc, nullptr);
    EXPECT_EQ(strlen(pc), static_cast<size_t>(MAP_RSP_TEXT_SIZE - 1));
    EXPECT_EQ(TgtMgrGetRspMsg(pTm.get()), nullptr);
}

TEST_F(Dispatch, ValidateTargetIdTexts)
{
    EXPECT_EQ(TgtMgrValidateAndGetTgtFromId(pTm.get(), 16), nullptr);
    EXPECT_STREQ(TgtMgrGetRspMsg(pTm.get()), "Invalid target ID");
    EXPECT_EQ(TgtMgrValidateAndGetTgtFromId(pTm.get(), -1), nullptr);
    EXPECT_STREQ(TgtMgrGetRspMsg(pTm.get()), "Invalid target ID");
    EXPECT_EQ(TgtMgrValidateAndGetTgtFromId(pTm.get(), 3), nullptr);
    EXPECT_STREQ(TgtMgrGetRspMsg(pTm.get()), "Target is not in use");
    TGT &t = pTm->aTgt[3];
    t.bInUse = true;
    t.dwFlags = TGT_NEW_MANUAL;
    EXPECT_EQ(TgtMgrValidateAndGetTgtFromId(pTm.get(), 3), nullptr);
    EXPECT_STREQ(TgtMgrGetRspMsg(pTm.get()), "Target not ready. Try again.");
    t.dwFlags = 0; // an automatic target without devices: refused without a text
    EXPECT_EQ(TgtMgrValidateAndGetTgtFromId(pTm.get(), 3), nullptr);
    EXPECT_EQ(TgtMgrGetRspMsg(pTm.get()), nullptr);
    t.dwFlags = TGT_LOGINS_ON | TGT_NEW_MANUAL;
    EXPECT_EQ(TgtMgrValidateAndGetTgtFromId(pTm.get(), 3), &t);
}

// The mapping and login databases in a scratch folder.
struct Db : ::testing::Test {
    std::filesystem::path dir;
    MapDb db;
    MapDbSettings settings;
    void SetUp() override
    {
        char tmpl[] = "/tmp/bindery-db-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_TRUE(Open());
    }
    void TearDown() override
    {
        db.Close();
        std::filesystem::remove_all(dir);
    }
    bool Open() { return db.Initialize((dir / "map.sqlite").c_str(), (dir / "login.sqlite").c_str(), settings); }
    int Count(const std::string &sql)
    {
        int n = -1;
        sqlite3 *p = nullptr;
        sqlite3_open((dir / "map.sqlite").c_str(), &p);
        mapsql::Query(p, sql, {}, [&](sqlite3_stmt *s) { n = sqlite3_column_int(s, 0); });
        sqlite3_close(p);
        return n;
    }
};

TEST_F(Db, FirstStartWritesTheDefaults)
{
    EXPECT_EQ(settings.mode, MAP_AUTO);
    EXPECT_EQ(settings.resMode, MAP_RES_MANAGED);
    EXPECT_EQ(settings.port, 3260);
    EXPECT_EQ(settings.discMode, CHAP_NONE);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM map_cfg WHERE attr IN (1,3,4,5);"), 4);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM map_auto;"), 0);
}

TEST_F(Db, ModesAreReadBackAndUnknownTextsFallBack)
{
    ASSERT_TRUE(db.SetMapMode(MAP_MANUAL));
    ASSERT_TRUE(db.SetReservationMode(MAP_RES_PASSTHROUGH));
    EXPECT_FALSE(db.SetMapMode(2));
    db.Close();
    ASSERT_TRUE(Open());
    EXPECT_EQ(settings.mode, MAP_MANUAL);
    EXPECT_EQ(settings.resMode, MAP_RES_PASSTHROUGH);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM sqlite_master WHERE name='map_man';"), 1);
    sqlite3 *p = nullptr;
    sqlite3_open((dir / "map.sqlite").c_str(), &p);
    mapsql::Exec(p, "UPDATE map_cfg SET s1='Manual' WHERE attr=1;");
    sqlite3_close(p);
    db.Close();
    ASSERT_TRUE(Open());
    EXPECT_EQ(settings.mode, MAP_AUTO);
}

TEST_F(Db, QuotesInValuesAreStoredAsGiven)
{
    MapDbTgtRow row;
    row.tgtid = 2;
    row.name = "two";
    row.alias = "al'ias";
    ASSERT_TRUE(db.AddTarget(MAP_AUTO, row));
    ASSERT_TRUE(db.SetTgtChap(MAP_AUTO, 2, CHAP_ONEWAY, "o'brien", "x'); DROP TABLE map_auto;--"));
    ASSERT_TRUE(db.AddAcl(MAP_AUTO, 2, {"iqn.1993-08.org.x'y", "u", "p"}));
    auto rows = db.GetTargets(MAP_AUTO);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].alias, "al'ias");
    EXPECT_EQ(rows[0].user, "o'brien");
    EXPECT_EQ(rows[0].pswd, "x'); DROP TABLE "); // a secret is at most 16 characters
    EXPECT_EQ(db.GetAcl(MAP_AUTO, 2).at(0).iqn, "iqn.1993-08.org.x'y");
    EXPECT_TRUE(db.RemAcl(MAP_AUTO, 2, "iqn.1993-08.org.x'y"));
    EXPECT_TRUE(db.GetAcl(MAP_AUTO, 2).empty());
}

TEST_F(Db, UpdatesOfAMissingTargetFail)
{
    EXPECT_FALSE(db.SetPortMask(MAP_AUTO, 5, 1));
    EXPECT_FALSE(db.SetAclEna(MAP_AUTO, 5, 1));
    MapDbTgtRow row;
    row.tgtid = 5;
    row.name = "5";
    ASSERT_TRUE(db.AddTarget(MAP_AUTO, row));
    EXPECT_TRUE(db.SetPortMask(MAP_AUTO, 5, 1));
    ASSERT_TRUE(db.AddTarget(MAP_AUTO, row)); // replaces the row of the id
    EXPECT_EQ(db.GetRowCount(), 1);
}

TEST_F(Db, ManualRowsAndReset)
{
    ASSERT_TRUE(db.SetMapMode(MAP_MANUAL));
    db.Close();
    ASSERT_TRUE(Open());
    MapDbTgtRow row;
    row.tgtid = 1;
    row.name = "lib";
    row.portmask = 2;
    ASSERT_TRUE(db.AddTarget(MAP_MANUAL, row));
    sqlite3 *p = nullptr;
    sqlite3_open((dir / "map.sqlite").c_str(), &p);
    mapsql::Exec(p, "INSERT INTO map_man (tgtid,stid,stvendor,stmodel,stsn,sttype,stphy,lun) VALUES (1,4,'V','M','S',1,3,2);");
    sqlite3_close(p);
    ASSERT_TRUE(db.AddAcl(MAP_MANUAL, 1, {"iqn.1993-08.org.a", "NULL", "NULL"}));
    ASSERT_TRUE(db.AddAcl(MAP_AUTO, 1, {"iqn.1993-08.org.b", "NULL", "NULL"}));
    auto tgts = db.GetTargets(MAP_MANUAL);
    ASSERT_EQ(tgts.size(), 1u);
    EXPECT_EQ(tgts[0].portmask, 2);
    auto drvs = db.GetDrives();
    ASSERT_EQ(drvs.size(), 1u);
    EXPECT_EQ(drvs[0].stid, 4);
    EXPECT_EQ(drvs[0].lun, 2);
    EXPECT_EQ(drvs[0].type, 1);
    EXPECT_TRUE(db.ResetMapTable(MAP_MANUAL));
    EXPECT_TRUE(db.GetTargets(MAP_MANUAL).empty());
    EXPECT_TRUE(db.GetAcl(MAP_MANUAL, 1).empty());
    EXPECT_EQ(db.GetAcl(MAP_AUTO, 1).size(), 1u); // the other mode's rows stay
}

TEST_F(Db, LoginGenerations)
{
    std::lock_guard lock(db.LoginMutex());
    EXPECT_EQ(db.TouchLogin(0, 3, "iqn.1993-08.org.a"), 0);
    ASSERT_TRUE(db.InsertLogin(0, 3, "tgt3", "iqn.1993-08.org.a"));
    EXPECT_EQ(db.TouchLogin(1, 3, "iqn.1993-08.org.a"), 1);
    EXPECT_EQ(db.LoginsOfGen(1, 3), std::vector<std::string>{"iqn.1993-08.org.a"});
    EXPECT_EQ(db.ActiveLogins(3).size(), 1u);
    ASSERT_TRUE(db.MarkLoggedOut(1, 3));
    EXPECT_TRUE(db.ActiveLogins(3).empty());
    auto gone = db.InactiveLogins();
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].tgtname, "tgt3");
    EXPECT_FALSE(gone[0].dout.empty());
    EXPECT_EQ(db.InactiveLoginCount(), 1);
    EXPECT_TRUE(db.DeleteInactiveLogins());
    EXPECT_EQ(db.InactiveLoginCount(), 0);
}

TEST_F(Db, LoginHistoryCoversOneRun)
{
    {
        std::lock_guard lock(db.LoginMutex());
        ASSERT_TRUE(db.InsertLogin(0, 1, "t", "iqn.1993-08.org.a"));
    }
    db.Close();
    ASSERT_TRUE(Open());
    std::lock_guard lock(db.LoginMutex());
    EXPECT_TRUE(db.ActiveLogins(1).empty());
}

} // namespace
