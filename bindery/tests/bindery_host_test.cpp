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

// The cases expect the first character of the connector text to govern the upper four PHY bits and
// the second the lower four: "20" allows 0x30, "02" allows 0x0C, "44" all eight, and an unreadable
// "9x" none.
TEST(AllowedPhys, ConnectorConfigurations)
{
    const struct {
        const char *conn;
        int mask;
    } cases[] = {{"44", 0xFF}, {"20", 0x30}, {"02", 0x0C}, {"00", 0}, {"04", 0x0F}, {"40", 0xF0}, {"9x", 0}};
    for (const auto &c : cases) {
        // The connector text is streamed into the failure message so a broken case names itself.
        EXPECT_EQ(TgtMgrAllowedPhys(c.conn), c.mask) << c.conn;
    }
}

TEST(TargetNames, SyntaxRules)
{
    // Length is checked apart from characters, so "" and a 33-character name get the length text,
    // while 32 characters pass.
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
        // Whole names that are path steps, and a leading '-', are refused for new names only.
        {".", chars},
        {"..", chars},
        {"-x", chars},
        {"-", chars},
        {"...", ""},
        {".x", ""},
        {"x-", ""},
        {"a-b", ""},
    };
    // Each name is checked twice: once by the rule for new names and once by the looser rule for
    // names already stored.
    for (const auto &c : cases) {
        EXPECT_EQ(TgtMgrNameSyntaxError(c.name), c.error) << c.name;
        // Stored names also accept ".", ".." and a leading '-'; for "" the index reads
        // std::string's terminating null, so the empty name stays refused.
        const bool bStoredOk = c.error.empty() || c.name == "." || c.name == ".." || c.name[0] == '-';
        EXPECT_EQ(TgtMgrStoredNameSyntaxError(c.name).empty(), bStoredOk) << c.name;
    }
}

// The kernel target takes any initiator name as an access-list directory; only what is no single directory name is
// refused.
TEST(InitiatorNames, AnyNameThatIsOneDirectory)
{
    // Upper case, spaces and shell text all pass here; only a path separator, a whole path step,
    // an embedded NUL or an empty name fail.
    const struct {
        std::string name;
        bool ok;
    } cases[] = {
        {"iqn.1993-08.org.debian:01:abcdef", true},
        {"eui.0123456789abcdef", true},
        {"host1", true},
        {"IQN.1993-08.Org.Debian", true},
        {"a host $(id)", true},
        {"...", true},
        {"x", true},
        {std::string(224, 'a'), true},
        {"iqn.1993-08.org.debian/../../etc", false},
        {"../../etc", false},
        {"/", false},
        {".", false},
        {"..", false},
        {std::string("iqn.1993\0-08", 12), false},
        {"", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TgtMgrValidInitiatorName(c.name), c.ok) << c.name;
    }
}

// A manager that never touched the system: no initialisation, only the fields the request side reads.
struct Dispatch : ::testing::Test {
    // Default-constructed, so only the request side's fields hold meaning; each test sets what it
    // reads.
    std::unique_ptr<TGTMGR> pTm = std::make_unique<TGTMGR>();
    std::unique_ptr<MAPSHM> pShm = std::make_unique<MAPSHM>();
    void Send(DWORD op)
    {
        // The non-zero fill means every reply field a test checks must have been written by the
        // dispatch, and any request field it reads is junk.
        memset(pShm.get(), 0x5a, sizeof *pShm);
        pShm->dwOpcode = op;
        BinderyDispatch(pTm.get(), pShm.get());
    }
    // The payload is read up to its first NUL, so this relies on the dispatch ending the text,
    // which the span check below also proves.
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
        // An unknown opcode is still a well-formed answer: OK status, empty reply text, the
        // explanation in the payload.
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
        // The refusal text names the mode the command needs, not the current one.
        EXPECT_EQ(std::string(pShm->rsp.acRsp), std::string("Incorrect mapping mode.\r\nMapping must be set to ") +
                                                    c.required + " to execute this command.");
    }
    char ac[MAP_RSP_TEXT_SIZE] = "unchanged";
    pTm->mode = MAP_MANUAL;
    // A matching mode returns 1 and writes nothing to the buffer.
    EXPECT_EQ(BinderyModeCheck(pTm.get(), MAP_MANUAL, ac), 1);
    EXPECT_STREQ(ac, "unchanged");
    // A mismatch with a null buffer returns 0 without writing any text.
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
    // A mode number outside the named modes reads as "unknown" rather than failing.
    EXPECT_STREQ(TgtMgrModeText(7), "unknown");
}

TEST_F(Dispatch, OutOfRangeModeIsRefusedWithoutText)
{
    // Opcodes 3 and 4 both carry a mode in the payload.
    for (DWORD op : {3u, 4u}) {
        // Zeroed rather than filled, so the raw mode number is the only odd value in the request.
        memset(pShm.get(), 0, sizeof *pShm);
        pShm->dwOpcode = op;
        int iMode = 2; // the raw number a client may send
        // The int lands in the leading bytes of the mode payload, a mode number the database
        // setter also refuses.
        memcpy(&pShm->payload.mode, &iMode, sizeof iMode);
        // Preset to 9 so the test proves the refusal clears the flag to 0 instead of leaving it.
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
    // The fixed prefix of a SAS by-path link; only the part after "sas-" varies.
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
        // ASSERT, because the fields of bp are compared only for names the parser takes.
        ASSERT_EQ(TgtMgrParseByPath(c.name, &bp), c.bTaken) << c.name;
        if (c.bTaken) {
            EXPECT_EQ(bp.iPhy, c.phy) << c.name;
            EXPECT_EQ(bp.iLun, c.lun) << c.name;
            EXPECT_EQ(bp.bChanger, c.bChanger) << c.name;
        }
    }
    // Refused device names: empty, a path step, a slash, a space, a shell separator, and a
    // 33-character name.
    for (const char *bad : {"", "../st0", "st0/x", "st 0", "st0;rm", "abcdefghijklmnopqrstuvwxyz0123456"}) {
        EXPECT_FALSE(TgtMgrValidDevName(bad)) << bad;
    }
    EXPECT_TRUE(TgtMgrValidDevName("nst12"));
}

// A by-path link is believed only when the kernel's facts about its node agree with its name: the node's SCSI LUN is
// the LUN the name gives, and the PHY its SAS end device is attached to is the name's; where sysfs shows no SAS
// end device, the link must be no older than its node (udev makes it after the node).
TEST(Discovery, ALinkIsBelievedOnlyWhenItsNodeAgrees)
{
    const std::string stem = "platform-3400000.pcie-pci-0000:01:00.0-sas-";
    const struct {
        std::string name;
        // The facts are, in order: whether a SCSI device exists, its LUN, the PHY of its SAS end
        // device (-1 when sysfs shows none), and whether the link is no older than its node.
        LINKFACTS facts;
        std::string why;
    } cases[] = {
        {stem + "phy3-lun-0", {true, 0, 3, false}, ""},                    // the PHY decides, not the times
        {stem + "phy3-lun-0", {true, 0, 2, true}, "its node is at PHY 2"},  // a stale link, however new
        {stem + "phy3-lun-0", {true, 0, -1, true}, ""},                    // no SAS transport: the times decide
        {stem + "phy3-lun-0", {true, 0, -1, false}, "made before its node"},
        {stem + "phy3-lun-1", {true, 0, 3, true}, "its node is at LUN 0"},
        {stem + "phy3-lun-0", {false, -1, -1, true}, "no SCSI device"},
        {stem + "phy15-lun-99", {true, 99, 15, false}, ""},                // two digits of either are compared
        {stem + "phy15-lun-99", {true, 98, 15, false}, "its node is at LUN 98"},
        {stem + "phy15-lun-100", {true, 0, 15, false}, ""},                // a LUN of three digits is not compared
        {stem + "p3-lun-0", {true, 0, 2, true}, ""},                       // a name without a PHY: the times decide
        {stem + "p3-lun-0", {true, 0, 2, false}, "made before its node"},
        {stem + "phy123-lun-0", {true, 0, 0, false}, "made before its node"},
    };
    for (const auto &c : cases) {
        BYPATH bp;
        ASSERT_TRUE(TgtMgrParseByPath(c.name, &bp)) << c.name;
        // An empty reason means the link is believed; otherwise the text says which fact
        // disagreed.
        EXPECT_EQ(TgtMgrLinkDisagreement(bp, c.facts), c.why)
            << c.name << " LUN " << c.facts.iLun << " PHY " << c.facts.iSasPhy << " " << c.facts.bNotOlderThanNode;
    }
}

// A slot's device was replaced only when both its own identity and the one found now are known and differ: a
// device whose identity cannot be read counts as the one it was.
TEST(Discovery, ADeviceIsReplacedOnlyWhenBothIdentitiesAreKnownAndDiffer)
{
    // Identities are pairs; otherFs shares b's second field but differs in the first, and still
    // counts as another device.
    const SCSIDEVID unknown{}, a{5, 100}, b{5, 101}, otherFs{6, 100};
    const struct {
        SCSIDEVID slot, found;
        bool bReplaced;
    } cases[] = {
        {a, a, false}, {a, b, true}, {a, otherFs, true}, {a, unknown, false}, {unknown, a, false}, {unknown, unknown, false},
    };
    for (const auto &c : cases) {
        ST slot, probe;
        slot.scsiDev = c.slot;
        probe.scsiDev = c.found;
        // Only scsiDev is set on both slots, so the verdict rests on the identities alone.
        EXPECT_EQ(TgtMgrDeviceReplaced(slot, probe), c.bReplaced)
            << c.slot.qwDev << ":" << c.slot.qwIno << " " << c.found.qwDev << ":" << c.found.qwIno;
    }
}

TEST(Discovery, HostBusTargetLunFromTheDeviceLink)
{
    // Preset to 9 so a field the parser did not write shows up in the comparison.
    BYTE h = 9, b = 9, t = 9, l = 9;
    ASSERT_TRUE(TgtMgrParseHctl("../../../1:0:12:3", &h, &b, &t, &l));
    // The address is the last path step, read as host:bus:target:LUN; "1:0:12:3" gives 1, 0, 12,
    // 3.
    EXPECT_EQ(std::vector<int>({h, b, t, l}), std::vector<int>({1, 0, 12, 3}));
    ASSERT_TRUE(TgtMgrParseHctl("../../../0:123:1:0", &h, &b, &t, &l));
    EXPECT_EQ(b, 0); // three digits count as 0
    // Three fields are refused, as is a path with no last step.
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
    // About 40 characters a line times 400 lines is far past the limit, so the result is cut to
    // 4095 characters.
    for (int i = 0; i < 400; ++i) {
        big += "initiator_node=iqn.1994-05.com.example:host" + std::to_string(i) + "\n";
    }
    std::istringstream in(big);
    EXPECT_EQ(TgtMgrBuildPrMetadata(in).size(), 4095u);
}

TEST_F(Dispatch, ReplyTextIsPendingOnceAndCut)
{
    // 2000 characters through the format are cut to MAP_RSP_TEXT_SIZE - 1 plus the terminator.
    TgtMgrSetRsp(pTm.get(), 4, "%s", std::string(2000, 'z').c_str());
    const char *pc = TgtMgrGetRspMsg(pTm.get());
    ASSERT_NE(pc, nullptr);
    EXPECT_EQ(strlen(pc), static_cast<size_t>(MAP_RSP_TEXT_SIZE - 1));
    // Reading the text consumes it; a second read finds nothing pending.
    EXPECT_EQ(TgtMgrGetRspMsg(pTm.get()), nullptr);
}

TEST_F(Dispatch, ValidateTargetIdTexts)
{
    // Both sides of the range fail with the same text: 16 past the top and -1 below.
    EXPECT_EQ(TgtMgrValidateAndGetTgtFromId(pTm.get(), 16), nullptr);
    EXPECT_STREQ(TgtMgrGetRspMsg(pTm.get()), "Invalid target ID");
    EXPECT_EQ(TgtMgrValidateAndGetTgtFromId(pTm.get(), -1), nullptr);
    EXPECT_STREQ(TgtMgrGetRspMsg(pTm.get()), "Invalid target ID");
    EXPECT_EQ(TgtMgrValidateAndGetTgtFromId(pTm.get(), 3), nullptr);
    EXPECT_STREQ(TgtMgrGetRspMsg(pTm.get()), "Target is not in use");
    TGT &t = pTm->aTgt[3];
    t.bInUse = true;
    t.dwFlags = TGT_NEW_MANUAL;
    // A new manual target is refused as not ready, with its own text.
    EXPECT_EQ(TgtMgrValidateAndGetTgtFromId(pTm.get(), 3), nullptr);
    EXPECT_STREQ(TgtMgrGetRspMsg(pTm.get()), "Target not ready. Try again.");
    t.dwFlags = 0; // an automatic target without devices: refused without a text
    EXPECT_EQ(TgtMgrValidateAndGetTgtFromId(pTm.get(), 3), nullptr);
    // Null, because the previous text was consumed by the read after the earlier call and this
    // refusal set none.
    EXPECT_EQ(TgtMgrGetRspMsg(pTm.get()), nullptr);
    t.dwFlags = TGT_LOGINS_ON | TGT_NEW_MANUAL;
    // With logins on, the slot is returned even though the new-manual flag is also set.
    EXPECT_EQ(TgtMgrValidateAndGetTgtFromId(pTm.get(), 3), &t);
}

// The mapping and login databases in a scratch folder.
struct Db : ::testing::Test {
    std::filesystem::path dir;
    std::unique_ptr<TGTMGR> pTm = std::make_unique<TGTMGR>();
    void SetUp() override
    {
        // mkdtemp rewrites the template in place, so the array itself becomes the folder's name.
        char tmpl[] = "/tmp/bindery-db-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // Each slot gets its manager and own index before any database call is handed one through
        // Tgt().
        for (int i = 0; i < kMaxTargets; ++i) {
            pTm->aTgt[i].pTgtMgr = pTm.get();
            pTm->aTgt[i].iId = i;
        }
        // Open creates both database files, so each test starts from a first start.
        ASSERT_TRUE(Open());
    }
    void TearDown() override
    {
        MapDbClose(pTm.get());
        std::filesystem::remove_all(dir);
    }
    // Both databases are opened together; each test closes and reopens through here to check what
    // was persisted.
    bool Open() { return MapDbInitialize(pTm.get(), (dir / "map.sqlite").c_str(), (dir / "login.sqlite").c_str()); }
    int Count(const std::string &sql)
    {
        // -1 stays when the query gives no row, telling a failed count from zero.
        int n = -1;
        sqlite3 *p = nullptr;
        // A separate connection to the same file, so the count sees what the manager committed.
        sqlite3_open((dir / "map.sqlite").c_str(), &p);
        if (MapDbStmt s = MapDbQuery(p, sql)) {
            n = sqlite3_column_int(s.get(), 0);
        }
        sqlite3_close(p);
        return n;
    }
    // A target slot as a request leaves it before its row is written.
    PTGT Tgt(int iId, const std::string &name, const std::string &alias = "")
    {
        PTGT pTgt = &pTm->aTgt[iId];
        pTgt->acName = name;
        pTgt->acAlias = alias;
        // The alias flag is set exactly when an alias is given.
        pTgt->dwFlags = alias.empty() ? 0 : TGT_ALIAS;
        return pTgt;
    }
    int Rows(MapDbStmt s)
    {
        int n = 0;
        // A statement tests true while it stands on a row; MapDbGetNext moves on and leaves it
        // false past the last one.
        for (; s; MapDbGetNext(s)) {
            ++n;
        }
        return n;
    }
    int LoginCount(const std::string &sql, std::initializer_list<MapDbValue> values)
    {
        MapDbStmt s = MapDbQuery(pTm->pLiHandle.get(), sql, values);
        // Uses the manager's own login handle; callers that write to it hold dbLiMutex.
        return s ? sqlite3_column_int(s.get(), 0) : -1;
    }
};

TEST_F(Db, FirstStartWritesTheDefaults)
{
    EXPECT_EQ(pTm->mode, MAP_AUTO);
    EXPECT_EQ(pTm->reservationMode, MAP_RES_MANAGED);
    EXPECT_EQ(pTm->dwIscsiTgtPort, 3260u);
    EXPECT_EQ(pTm->dc.mode, CHAP_NONE);
    // The first start writes four configuration attribute rows and no automatic mapping rows.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM map_cfg WHERE attr IN (1,3,4,5);"), 4);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM map_auto;"), 0);
}

TEST_F(Db, ModesAreReadBackAndUnknownTextsFallBack)
{
    ASSERT_TRUE(MapDbCfgSetMapMode(pTm.get(), MAP_MANUAL));
    ASSERT_TRUE(MapDbCfgSetReservationMode(pTm.get(), MAP_RES_PASSTHROUGH));
    // The raw mode 2 is refused by the setter as it is by the dispatch.
    EXPECT_FALSE(MapDbCfgSetMapMode(pTm.get(), 2));
    MapDbClose(pTm.get());
    ASSERT_TRUE(Open());
    EXPECT_EQ(pTm->mode, MAP_MANUAL);
    // After reopening, the next mode equals the stored mode, so no restart is pending.
    EXPECT_EQ(pTm->nextMode, MAP_MANUAL);
    EXPECT_EQ(pTm->reservationMode, MAP_RES_PASSTHROUGH);
    // Choosing manual mode leaves a manual mapping table in the file.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM sqlite_master WHERE name='map_man';"), 1);
    sqlite3 *p = nullptr;
    sqlite3_open((dir / "map.sqlite").c_str(), &p);
    // A stored mode text the reader does not take, here differing only in case, falls back to
    // automatic on the next open.
    MapDbExecuteSql(p, "UPDATE map_cfg SET s1='Manual' WHERE attr=1;");
    sqlite3_close(p);
    MapDbClose(pTm.get());
    ASSERT_TRUE(Open());
    EXPECT_EQ(pTm->mode, MAP_AUTO);
}

TEST_F(Db, QuotesInValuesAreStoredAsGiven)
{
    PTGT pTgt = Tgt(2, "two", "al'ias");
    ASSERT_TRUE(MapDbAddTarget(pTm.get(), pTgt));
    pTgt->chapMode = CHAP_ONEWAY;
    pTgt->acTUser = "o'brien";
    // A value shaped like SQL must come back as given, proving a quote ends no statement.
    pTgt->acTPasswd = "x'); DROP TABLE map_auto;--";
    ASSERT_TRUE(MapDbSetTgtChap(pTm.get(), pTgt));
    TGTACL entry{true, "iqn.1993-08.org.x'y", "u", "p"};
    ASSERT_TRUE(MapDbAddAcl(pTm.get(), pTgt, &entry));
    MapDbStmt s = MapDbGetFirstTgt(pTm.get());
    ASSERT_TRUE(s);
    EXPECT_EQ(MapDbGetAlias(pTm.get(), s.get()), "al'ias");
    EXPECT_EQ(MapDbGetChapMode(pTm.get(), s.get()), CHAP_ONEWAY);
    EXPECT_EQ(MapDbGetTUser(pTm.get(), s.get()), "o'brien");
    // Cut to 16 characters: "x'); DROP TABLE " with its trailing space.
    EXPECT_EQ(MapDbGetTPasswd(pTm.get(), s.get()), "x'); DROP TABLE "); // a secret is at most 16 characters
    EXPECT_EQ(MapDbGetNext(s), nullptr);
    // Once the last row is passed, the statement tests false.
    EXPECT_FALSE(s);
    MapDbStmt acl = MapDbGetFirstAcl(pTm.get(), 2);
    ASSERT_TRUE(acl);
    EXPECT_EQ(MapDbGetAclIqn(acl.get()), "iqn.1993-08.org.x'y");
    std::string user, pswd;
    MapDbGetAclChap(acl.get(), user, pswd);
    EXPECT_EQ(user, "u");
    EXPECT_EQ(pswd, "p");
    // The ACL read statement is released before the removal and the check that no entry is left.
    acl.reset();
    EXPECT_TRUE(MapDbRemAcl(pTm.get(), pTgt, "iqn.1993-08.org.x'y"));
    EXPECT_FALSE(MapDbGetFirstAcl(pTm.get(), 2));
}

TEST_F(Db, UpdatesOfAMissingTargetFail)
{
    PTGT pTgt = Tgt(5, "5");
    pTgt->dwPortMask = 1;
    pTgt->iAclEna = 1;
    // Both updates report failure while no row exists for the target, rather than creating one.
    EXPECT_FALSE(MapDbSetPortMask(pTm.get(), pTgt));
    EXPECT_FALSE(MapDbSetAclEna(pTm.get(), pTgt));
    pTgt->dwPortMask = 0;
    ASSERT_TRUE(MapDbAddTarget(pTm.get(), pTgt));
    pTgt->dwPortMask = 1;
    EXPECT_TRUE(MapDbSetPortMask(pTm.get(), pTgt));
    // A second add for the same id replaces its row, so the count stays at one.
    ASSERT_TRUE(MapDbAddTarget(pTm.get(), pTgt)); // replaces the row of the id
    EXPECT_EQ(MapDbGetRowCount(pTm.get()), 1);
}

TEST_F(Db, ManualRowsAndReset)
{
    ASSERT_TRUE(MapDbCfgSetMapMode(pTm.get(), MAP_MANUAL));
    MapDbClose(pTm.get());
    ASSERT_TRUE(Open());
    PTGT pTgt = Tgt(1, "lib");
    pTgt->dwPortMask = 2;
    ASSERT_TRUE(MapDbAddTarget(pTm.get(), pTgt));
    sqlite3 *p = nullptr;
    sqlite3_open((dir / "map.sqlite").c_str(), &p);
    // A manual drive row is written directly, for target 1, since the test adds none through the
    // manager.
    MapDbExecuteSql(p, "INSERT INTO map_man (tgtid,stid,stvendor,stmodel,stsn,sttype,stphy,lun) VALUES (1,4,'V','M','S',1,3,2);");
    sqlite3_close(p);
    TGTACL a{true, "iqn.1993-08.org.a"};
    ASSERT_TRUE(MapDbAddAcl(pTm.get(), pTgt, &a));
    // ACL entries are written under the manager's current mode, so this one belongs to automatic
    // mapping.
    pTm->mode = MAP_AUTO; // an entry of the other mode
    TGTACL b{true, "iqn.1993-08.org.b"};
    ASSERT_TRUE(MapDbAddAcl(pTm.get(), pTgt, &b));
    pTm->mode = MAP_MANUAL;
    MapDbStmt tgts = MapDbGetFirstTgt(pTm.get());
    ASSERT_TRUE(tgts);
    EXPECT_EQ(MapDbGetTgtUName(pTm.get(), tgts.get()), "lib");
    EXPECT_EQ(MapDbGetPortMask(pTm.get(), tgts.get()), 2);
    EXPECT_EQ(MapDbGetNext(tgts), nullptr);
    MapDbStmt drvs = MapDbGetFirstDrv(pTm.get());
    ASSERT_TRUE(drvs);
    EXPECT_EQ(MapDbGetTgtId(pTm.get(), drvs.get()), 1);
    EXPECT_EQ(MapDbGetDrvId(drvs.get()), 4);
    EXPECT_EQ(MapDbGetDrvLun(drvs.get()), 2);
    EXPECT_EQ(MapDbGetDrvType(drvs.get()), 1);
    EXPECT_EQ(MapDbGetNext(drvs), nullptr);
    // Resetting the manual table removes manual targets and their ACLs but leaves the automatic
    // entry, as the last line shows.
    EXPECT_TRUE(MapDbResetMapTable(pTm.get(), MAP_MANUAL));
    EXPECT_EQ(Rows(MapDbGetFirstTgt(pTm.get())), 0);
    EXPECT_EQ(Rows(MapDbGetFirstAcl(pTm.get(), 1)), 0);
    pTm->mode = MAP_AUTO;
    EXPECT_EQ(Rows(MapDbGetFirstAcl(pTm.get(), 1)), 1); // the other mode's rows stay
}

TEST_F(Db, LoginGenerations)
{
    sqlite3 *pLi = pTm->pLiHandle.get();
    // The login handle is used under dbLiMutex for the rest of the test.
    std::lock_guard lock(pTm->dbLiMutex);
    ASSERT_TRUE(MapDbExecuteSql(pLi, "INSERT INTO logindb (gen,tgtid,tgtname,iqn,din) VALUES (1,3,'tgt3',?,'d1');",
                                {"iqn.1993-08.org.a"}));
    // A second row with generation 4096 and target id 16; it is the one the inactive queries
    // return.
    ASSERT_TRUE(MapDbExecuteSql(pLi, "INSERT INTO logindb (gen,tgtid,tgtname,iqn,din,dout) VALUES (4096,16,'tgt1',?,'d0','e0');",
                                {"iqn.1993-08.org.b"}));
    MapDbStmt s = MapDbGetFirstLogin(pTm.get(), 1, 3);
    ASSERT_TRUE(s);
    std::string text;
    // The return value is the text's length: "iqn.1993-08.org.a" is 17 characters.
    EXPECT_EQ(MapDbGetString(s.get(), text, MAP_IQN_SIZE, 0), 17);
    EXPECT_EQ(text, "iqn.1993-08.org.a");
    EXPECT_EQ(MapDbGetNext(s), nullptr);
    // Generation 0 has no login for target 3, so no statement is returned.
    EXPECT_FALSE(MapDbGetFirstLogin(pTm.get(), 0, 3));
    EXPECT_EQ(Rows(MapDbGetFirstActiveTgtLogin(pTm.get(), 3)), 1);
    MapDbStmt gone = MapDbGetFirstInactiveTgtLogin(pTm.get());
    ASSERT_TRUE(gone);
    // In the inactive query, column 0 is the target name and column 3 the time of leaving.
    MapDbGetString(gone.get(), text, MAP_NAME_SIZE, 0);
    EXPECT_EQ(text, "tgt1");
    MapDbGetString(gone.get(), text, MAP_DATE_SIZE, 3);
    EXPECT_EQ(text, "e0");
    gone.reset();
    EXPECT_EQ(MapDbGetInactiveTgtLoginCount(pTm.get()), 1);
    // Deleting inactive logins leaves the generation-1 row, counted below.
    EXPECT_TRUE(MapDbDeleteInactiveTgtLogins(pTm.get()));
    EXPECT_EQ(MapDbGetInactiveTgtLoginCount(pTm.get()), 0);
    EXPECT_EQ(LoginCount("SELECT COUNT(*) FROM logindb WHERE gen=?;", {1}), 1);
}

TEST_F(Db, GenerationsWrapAt4096)
{
    EXPECT_EQ(MapDbIncrementGen(0), 1);
    EXPECT_EQ(MapDbIncrementGen(4094), 4095);
    // Generations run from 0 to 4095; the step after 4095 wraps to 0.
    EXPECT_EQ(MapDbIncrementGen(4095), 0);
}

TEST_F(Db, LoginHistoryCoversOneRun)
{
    {
        std::lock_guard lock(pTm->dbLiMutex);
        ASSERT_TRUE(MapDbExecuteSql(pTm->pLiHandle.get(),
                                    "INSERT INTO logindb (gen,tgtid,tgtname,iqn,din) VALUES (0,1,'t','iqn.1993-08.org.a','d');"));
    }
    MapDbClose(pTm.get());
    ASSERT_TRUE(Open());
    std::lock_guard lock(pTm->dbLiMutex);
    // After reopening, the login written in the earlier run no longer counts as active for its
    // target.
    EXPECT_FALSE(MapDbGetFirstActiveTgtLogin(pTm.get(), 1));
}

} // namespace
