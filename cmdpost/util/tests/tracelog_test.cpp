// The subsystem trace log: enabling, levels and the high flag, refused subsystems, reading and the print-out.
#include "util/tracelog.h"

#include "printcapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using utiltest::Capture;
using utiltest::Out;

class TraceLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZADSetMask(0);
        // Enabling each subsystem at level 0 resets its level but sets its bit, so the mask is
        // cleared again afterwards, and bTraceLogHigh is recomputed so no test inherits another's
        // high flag.
        for (DWORD s = 0; s < TL_NUM_SUBSYSTEMS; ++s)
            ZADEnable(s, 0);
        ZADSetMask(0);
        TraceLog::Instance()->UpdateTraceLogHigh();
    }
};

TEST_F(TraceLogTest, CreatedOnFirstUse)
{
    // Once ZADFinalizeInit has run the singleton exists, and Instance hands back that same
    // pointer.
    ZADFinalizeInit();
    ASSERT_NE(TraceLog::pTraceLogInstance, nullptr);
    EXPECT_EQ(TraceLog::Instance(), TraceLog::pTraceLogInstance);
}

TEST_F(TraceLogTest, EnableSetsTheSubsystemBitAndLevel)
{
    // Each subsystem owns one mask bit: TL_SAS 0x2, TL_LIO_HPS 0x10000, TL_ETH 0x80 below.
    EXPECT_EQ(ZADGetSubSystemMask(TL_SAS), 0x2u);
    EXPECT_EQ(ZADGetSubSystemMask(TL_LIO_HPS), 0x10000u);
    ZADEnable(TL_ETH, 3);
    EXPECT_EQ(ZADIsEnabled(TL_ETH), 1);
    EXPECT_EQ(ZADIsEnabled(TL_GEN), 0);
    EXPECT_EQ(ZADGetLevel(TL_ETH), 3u);
    EXPECT_EQ(ZADGetMask(), 0x80u);
    // Level 3 does not raise the high flag.
    EXPECT_EQ(bTraceLogHigh, 0);
    ZADDisable(TL_ETH);
    EXPECT_EQ(ZADIsEnabled(TL_ETH), 0);
    EXPECT_EQ(ZADGetLevel(TL_ETH), 3u); // the level stays
    // ZADSetMask replaces the whole mask: 0x5 enables TL_FC and TL_DISC_MGR and leaves TL_SAS, bit
    // 0x2, off.
    ZADSetMask(0x5);
    EXPECT_EQ(ZADIsEnabled(TL_FC), 1);
    EXPECT_EQ(ZADIsEnabled(TL_DISC_MGR), 1);
    EXPECT_EQ(ZADIsEnabled(TL_SAS), 0);
}

TEST_F(TraceLogTest, HighWhileAnEnabledSubsystemHasLevelOne)
{
    // The flag follows any enabled subsystem at level 1: TL_BAU at 2 keeps it only while TL_RAID
    // is on.
    ZADEnable(TL_RAID, 1);
    EXPECT_EQ(bTraceLogHigh, 1);
    ZADEnable(TL_BAU, 2);
    EXPECT_EQ(bTraceLogHigh, 1);
    ZADDisable(TL_RAID);
    EXPECT_EQ(bTraceLogHigh, 0);
    ZADEnable(TL_BAU, 1);
    EXPECT_EQ(bTraceLogHigh, 1);
    ZADEnable(TL_BAU, 0);
    EXPECT_EQ(bTraceLogHigh, 0);
}

TEST_F(TraceLogTest, SubsystemsBeyondTheLastAreRefused)
{
    // TL_NUM_SUBSYSTEMS and anything past it are ignored, setting no bit, level or flag, and
    // disabling one does not stop TL_LIO_HPS, the last real subsystem, from being enabled.
    ZADEnable(TL_NUM_SUBSYSTEMS, 1);
    ZADEnable(1000, 1);
    EXPECT_EQ(ZADGetMask(), 0u);
    EXPECT_EQ(bTraceLogHigh, 0);
    EXPECT_EQ(ZADIsEnabled(TL_NUM_SUBSYSTEMS), 0);
    EXPECT_EQ(ZADGetLevel(TL_NUM_SUBSYSTEMS), 0u);
    EXPECT_EQ(ZADGetSubSystemMask(TL_NUM_SUBSYSTEMS), 0u);
    ZADDisable(TL_NUM_SUBSYSTEMS);
    ZADEnable(TL_LIO_HPS, 2);
    EXPECT_EQ(ZADIsEnabled(TL_LIO_HPS), 1);
}

TEST_F(TraceLogTest, KeepsNothing)
{
    TraceLog *p = TraceLog::Instance();
    ZADEnable(TL_FC, 2);
    ZADLogTraceStr(TL_FC, 2, "%s", "a text far longer than thirty-two characters");
    ZADLogTraceESG(TL_FC, 1, 2);
    LogTraceSSGFc(1, 2, 3);
    LogTraceSSGSas(1, 2, 3);
    TraceRec rec{};
    // The calls are accepted but nothing is kept: Read finds no record at any index, and PushFront
    // and PopBackMulti only report success and the count asked.
    EXPECT_EQ(p->Read(0, &rec), 0);
    EXPECT_EQ(p->Read(-1, &rec), 0);
    EXPECT_EQ(p->Read(5, &rec), 0);
    EXPECT_EQ(p->PushFront(&rec), 1);
    EXPECT_EQ(p->PushFront(nullptr), 0);
    EXPECT_EQ(p->PopBackMulti(7), 7);
}

TEST_F(TraceLogTest, PrintOut)
{
    ZADEnable(TL_SAS, 1);
    ZADEnable(TL_LIO_HPS, 0x1f);
    Out().clear();
    ZADTraceLogPrint(Capture);
    char acPtr[64];
    // The instance's address is formatted with %p, as is a null pointer for the unset storage
    // fields, so the expected text matches the print-out on any platform.
    std::snprintf(acPtr, sizeof acPtr, "%p", static_cast<void *>(TraceLog::pTraceLogInstance));
    const std::string ptr = acPtr;
    char acNull[32];
    std::snprintf(acNull, sizeof acNull, "%p", static_cast<void *>(nullptr));
    const std::string null = acNull;
    // dwSubsystemMask prints in hex without a prefix: TL_SAS's 0x2 plus TL_LIO_HPS's 0x10000 is
    // 10002.
    std::string expect = "Trace Log:         " + ptr + "\r\n" + "pTraceLogInstance: " + ptr + "\r\n" +
                         "iHead:             0\r\n"
                         "iTail:             0\r\n"
                         "iNumRecords:       0\r\n"
                         "iCapacity:         0\r\n"
                         "iNumDiscarded:     0\r\n"
                         "iHiWater:          0\r\n"
                         "iLoWater:          0\r\n"
                         "dwSubsystemMask:   10002\r\n"
                         "pStorage:          " +
                         null + "\r\n" + "dwSigSubsys:       0\r\n" + "pRamTrace:         " + null + "\r\n" + "\r\n";
    for (int i = 0; i < 17; ++i) {
        char ac[64];
        // Level masks in hex by two-digit index: 1 for TL_SAS, 1f for TL_LIO_HPS.
        std::snprintf(ac, sizeof ac, "dwLevelMask[%02d]:  %s\r\n", i, i == 1 ? "1" : i == 16 ? "1f" : "0");
        expect += ac;
    }
    const char *apcBits[17] = {"1",   "2",   "4",    "8",    "10",   "20",   "40",   "80",   "100",
                               "200", "400", "800", "1000", "2000", "4000", "8000", "10000"};
    // Each subsystem's bit, 1 << i, in hex.
    for (int i = 0; i < 17; ++i)
        expect += std::string("dwSubSystems[") + (i < 10 ? "0" : "") + std::to_string(i) + "]: " + apcBits[i] + "\r\n";
    // Every prefix prints as a single NUL character, so the expected text embeds one.
    for (int i = 0; i < 17; ++i)
        expect += std::string("acSubSysPref[") + (i < 10 ? "0" : "") + std::to_string(i) + "]: " + '\0' + "\r\n";
    EXPECT_EQ(Out(), expect);
}

} // namespace
