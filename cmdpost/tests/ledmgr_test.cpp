// The LED manager, the blink task and the visual LED test on a recording LED part (this unit's own is empty).
#include "board/ledmgr.h"
#include "board/post.h"
#include "capture.h"
#include "golden.h"
#include "kernel/ossem.h"
#include "kernel/ostask.h"
#include "kernel/timer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using cmdpost::testing::Captured;
using cmdpost::testing::MakeSession;

// Each LED call the code under test makes, as text, in call order.
std::vector<std::string> g_ops;
// Total microseconds that stalls requested.
DWORD g_stalled = 0;

// Register and mask print in hex without "0x"; for example ("S", 0x31, 0x1) gives "S 31 1".
std::string Op(const char *pcWhat, DWORD dwReg, DWORD dwMask)
{
    char ac[48];
    std::snprintf(ac, sizeof ac, "%s %x %x", pcWhat, dwReg, dwMask);
    return ac;
}

void RecSet(LED_CFG *, DWORD r, DWORD m) { g_ops.push_back(Op("S", r, m)); }
void RecClear(LED_CFG *, DWORD r, DWORD m) { g_ops.push_back(Op("C", r, m)); }
void RecSetScsi(LED_CFG *, DWORD r, DWORD m) { g_ops.push_back(Op("SS", r, m)); }
void RecClearScsi(LED_CFG *, DWORD r, DWORD m) { g_ops.push_back(Op("CS", r, m)); }
void RecClearAll(LED_CFG *) { g_ops.push_back("CA"); }
// Adds the delay instead of waiting, so the LED tests finish at once and their total stall can be
// checked.
void RecStall(PTIMER, DWORD us) { g_stalled += us; }

// Unit-wide LEDs on registers 0x10 and 0x20; port LEDs on 0x3n (Ethernet), 0x40 (SAS), 0x5n (data ports), 0x6n
// (SAS targets), the SCSI LED on 0x70.
LEDGENCFG g_gen;
LEDPORTCFG g_eth[3], g_sas[1], g_dp[2], g_tgt[2];
// The SCSI LED is bit 0x1 of register 0x70.
LEDBASE g_scsi{0x70, 0x1};

// All four LEDs of one port sit on a single register: activity 0x1, link 100 0x2, link 1000 0x4,
// link 0x8.
LEDPORTCFG Port(DWORD dwReg)
{
    LEDPORTCFG p{};
    p.lbActivity = {dwReg, 0x1};
    p.lbLink100 = {dwReg, 0x2};
    p.lbLink1000 = {dwReg, 0x4};
    p.lbLink = {dwReg, 0x8};
    return p;
}

class LedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved so that TearDown can restore the unit's own LED part for the tests that follow.
        m_saved = *GetHwcLedPtr();
        g_gen = LEDGENCFG{};
        g_gen.dwGenCtrlRegAddr = 0x10;
        g_gen.dwGenCtrlRegAddr2 = 0x20;
        g_gen.dwReadyBit = 0x1;
        // The second register's bits are the first register's shifted left by eight.
        g_gen.dwReadyBit2 = 0x100;
        g_gen.dwFaultBit = 0x2;
        g_gen.dwFaultBit2 = 0x200;
        g_gen.dwIdOnMask = 0x4;
        g_gen.dwIdOnMask2 = 0x400;
        g_gen.dwIdOffMask = 0x8;
        g_gen.dwIdOffMask2 = 0x800;
        for (DWORD i = 0; i < 3; ++i)
            g_eth[i] = Port(0x30 + i);
        g_sas[0] = Port(0x40);
        for (DWORD i = 0; i < 2; ++i) {
            g_dp[i] = Port(0x50 + i);
            g_tgt[i] = Port(0x60 + i);
        }
        LED_CFG lc{};
        lc.pGenLed = &g_gen;
        lc.pScsiLed = &g_scsi;
        lc.pEthLed = g_eth;
        lc.pSasLed = g_sas;
        lc.pEthDpLed = g_dp;
        lc.pSasTgtLed = g_tgt;
        // Three ticks per identify blink phase, copied into dwBlinkSpeed when identify starts.
        lc.dwIdentSpeed = 3;
        lc.Set = RecSet;
        lc.Clear = RecClear;
        lc.SetScsi = RecSetScsi;
        lc.ClearScsi = RecClearScsi;
        lc.ClearAll = RecClearAll;
        *GetHwcLedPtr() = lc;
        g_ops.clear();
        g_stalled = 0;
        // The error and identify flags are globals and would otherwise carry over from an earlier
        // test.
        bCriticalErr = bNonFatalErr = bIdentifyBrg = 0;
        // Fresh task tables, so no blink task left by an earlier test is still found by name.
        OsTaskInitializeTables();
    }
    void TearDown() override
    {
        *GetHwcLedPtr() = m_saved;
        if (pTimer != nullptr)
            TimerDelete(pTimer);
    }

    static void RunTasks()
    {
        // Bounded to 100 rounds so that a task that stays ready cannot hang the test.
        for (int i = 0; i < 100 && OsReadyQMap != 0; ++i)
            OsTaskSchedule();
    }
    static void Tick(int n)
    {
        // Advances the clock first, then runs whatever the ticks made ready, so each check sees
        // the result of all n ticks.
        for (int i = 0; i < n; ++i)
            OsTimerTick();
        RunTasks();
    }
    static std::vector<std::string> TakeOps()
    {
        std::vector<std::string> v;
        // Swapping leaves g_ops empty, so each step sees only its own calls.
        v.swap(g_ops);
        return v;
    }

private:
    LED_CFG m_saved{};
};

using Ops = std::vector<std::string>;

TEST_F(LedTest, ActivityLedFollowsOutstandingIos)
{
    const PLEDMGR p = LMNew();
    EXPECT_EQ(std::string(p->acSignature, 4), "LEDM");
    const struct {
        DWORD (*op)(PLEDMGR, DWORD);
        DWORD dwPort;
        DWORD dwResult;
        Ops leds;
    } steps[] = {
        {LMIncOutstandingIOs, 1, 1, {"S 31 1"}},     // the first lights the port's LED
        {LMIncOutstandingIOs, 1, 2, {}},
        {LMDecOutstandingIOs, 1, 1, {}},
        {LMDecOutstandingIOs, 1, 0, {"C 31 1"}},     // the last puts it out
        {LMDecOutstandingIOs, 1, 0, {}},             // nothing below zero
        {LMIncOutstandingIOs, 2, 1, {"S 32 1"}},     // the last port
        {LMIncOutstandingIOs, 3, 0, {}},             // beyond the table
        {LMIncOutstandingIOsEthDp, 1, 1, {"S 51 1"}},
        {LMDecOutstandingIOsEthDp, 1, 0, {"C 51 1"}},
        {LMIncOutstandingIOsEthDp, 2, 0, {}},
        {LMIncOutstandingIOsSasTgt, 0, 1, {"S 60 1"}},
        {LMDecOutstandingIOsSasTgt, 0, 0, {"C 60 1"}},
        {LMIncOutstandingIOsSas, 0, 1, {"S 40 1", "S 40 8"}}, // activity and link; answers the command count
        {LMIncOutstandingIOsSas, 0, 2, {}},
        {LMDecOutstandingIOsSas, 0, 1, {}},
        {LMDecOutstandingIOsSas, 0, 0, {"C 40 1", "C 40 8"}},
        {LMIncOutstandingIOsSas6M, 0, 1, {}},        // counts without LEDs
        {LMDecOutstandingIOsSas6M, 0, 0, {}},
        {LMIncOutstandingIOsSas, 1, 0, {}},
    };
    // Step number, used only in failure messages.
    int i = 0;
    for (const auto &s : steps) {
        EXPECT_EQ(s.op(p, s.dwPort), s.dwResult) << "step " << i;
        EXPECT_EQ(TakeOps(), s.leds) << "step " << i;
        ++i;
    }
    EXPECT_EQ(p->dwOutstandingIOsSas[0], 1u); // the 6M decrement leaves it
    EXPECT_EQ(p->dwCurrSASCmdCount[0], 2u);
    LMDelete(p);
    // LMDelete wipes the signature's first byte.
    EXPECT_EQ(p->acSignature[0], '\0');
}

// A zeroed LED part has no functions to call: the counters still move, but nothing reaches any
// LED.
TEST_F(LedTest, EmptyLedPartCountsWithoutLeds)
{
    *GetHwcLedPtr() = LED_CFG{};
    LEDMGR m;
    LMInitialize(&m);
    EXPECT_EQ(LMIncOutstandingIOs(&m, 0), 1u);
    EXPECT_EQ(LMIncOutstandingIOsSas(&m, 0), 1u);
    EXPECT_EQ(LMDecOutstandingIOs(&m, 0), 0u);
    RESetupNonFatalBlink();
    RunTasks();
    REClearNonFatalBlink();
    EXPECT_TRUE(g_ops.empty());
}

TEST_F(LedTest, IdentifyBlinkTask)
{
    RESetupIdentifyBridgeBlink();
    const OSTASKID id = OsTaskGetByName("ReptErr");
    ASSERT_GE(id, 0);
    // The blink task runs under the name "ReptErr" at priority 7.
    EXPECT_EQ(OsTcbTable[id].tcbPriority, 7u);
    EXPECT_EQ(dwBlinkSpeed, 3u); // the LED part's identify speed
    RunTasks();
    // The first run turns identify on: the on-mask is set and the off-mask cleared on register
    // 0x10.
    EXPECT_EQ(TakeOps(), (Ops{"S 10 4", "C 10 8"})); // on
    // Two ticks are one short of dwBlinkSpeed, so the LEDs keep their state until the third tick.
    Tick(2);
    EXPECT_TRUE(g_ops.empty());
    Tick(1);
    EXPECT_EQ(TakeOps(), (Ops{"S 10 8", "C 10 4"})); // off after dwBlinkSpeed ticks
    Tick(3);
    EXPECT_EQ(TakeOps(), (Ops{"S 10 4", "C 10 8"}));
    RESetupIdentifyBridgeBlink(); // a second request keeps the one task
    EXPECT_EQ(OsTaskGetByName("ReptErr"), id);
    REClearIdentifyBridgeBlink();
    // Ending identify writes the off pattern, lights the ready bit 0x1 and removes the task.
    EXPECT_EQ(TakeOps(), (Ops{"S 10 8", "C 10 4", "S 10 1"})); // off pattern, then ready
    EXPECT_EQ(OsTaskGetByName("ReptErr"), -1);
    REClearIdentifyBridgeBlink(); // not identifying: nothing
    EXPECT_TRUE(g_ops.empty());
}

TEST_F(LedTest, IdentifyOnTwoRegistersWithScsiAndFault)
{
    g_gen.bSupportsLED2 = 1;
    GetHwcLedPtr()->bSynchIdandBusy = 1;
    GetHwcLedPtr()->bFaultIdent = 1;
    RESetupIdentifyBridgeBlink();
    RunTasks();
    // With a second register, each step writes both registers in turn; bSynchIdandBusy adds the
    // SCSI LED and bFaultIdent adds the fault bits to the same blink.
    EXPECT_EQ(TakeOps(), (Ops{"S 10 4", "S 20 400", "C 10 8", "C 20 800", "SS 70 1", "S 10 2", "S 20 200"}));
    Tick(3);
    EXPECT_EQ(TakeOps(), (Ops{"S 10 8", "S 20 800", "C 10 4", "C 20 400", "CS 70 1", "C 10 2", "C 20 200"}));
}

TEST_F(LedTest, NonFatalBlinkAndItsEnd)
{
    RESetupNonFatalBlink();
    EXPECT_EQ(bNonFatalErr, 1);
    // A non-fatal error blinks at 100 ticks per phase and uses only the fault bit 0x2.
    EXPECT_EQ(dwBlinkSpeed, 100u);
    RunTasks();
    EXPECT_EQ(TakeOps(), (Ops{"S 10 2"}));
    Tick(100);
    EXPECT_EQ(TakeOps(), (Ops{"C 10 2"}));
    REClearNonFatalBlink();
    // Ending the non-fatal blink puts the fault LED out, lights ready and removes the task, as
    // nothing else needs it.
    EXPECT_EQ(TakeOps(), (Ops{"C 10 2", "S 10 1"}));
    EXPECT_EQ(OsTaskGetByName("ReptErr"), -1);
}

TEST_F(LedTest, NonFatalEndKeepsTheTaskWhileIdentifying)
{
    RESetupIdentifyBridgeBlink();
    RESetupNonFatalBlink();
    REClearNonFatalBlink();
    // The task still serves identify, so ending the non-fatal blink must leave it running.
    EXPECT_GE(OsTaskGetByName("ReptErr"), 0);
    REClearIdentifyBridgeBlink();
    EXPECT_EQ(OsTaskGetByName("ReptErr"), -1); // neither error flag left
}

TEST_F(LedTest, CriticalErrorWinsOverNonFatal)
{
    bCriticalErr = 1;
    RESetupNonFatalBlink();
    // With a critical error already set, the non-fatal request sets no flag and starts no task.
    EXPECT_EQ(bNonFatalErr, 0);
    EXPECT_EQ(OsTaskGetByName("ReptErr"), -1);
    RESetupIdentifyBridgeBlink();
    REClearIdentifyBridgeBlink();
    EXPECT_GE(OsTaskGetByName("ReptErr"), 0); // the critical error keeps it blinking
    // Ending identify writes only its off pattern; the ready LED is not lit while the critical
    // error stands.
    EXPECT_EQ(TakeOps(), (Ops{"S 10 8", "C 10 4"})); // no ready LED either
}

TEST_F(LedTest, DefaultLedTestBlinksEveryLed)
{
    pTimer = TimerNew();
    pTimer->StallExecution = RecStall;
    Captured().clear();
    CLIDATA s = MakeSession();
    EXPECT_EQ(TCEPLedTestDflt(GetHwcTestPtr(), &s), 1);
    KG_EXPECT_GOLDEN(Captured(), "led_test_default.txt");
    // Two seconds after clearing, then 5 s of 250 ms blinks for each of 11 LEDs.
    EXPECT_EQ(g_stalled, 2000000u + 11u * 5000000u);
    const Ops ops = TakeOps();
    // One clear-all, then 40 operations for each of the 11 LEDs: ready, fault, and link 1000, link
    // 100 and activity for each of the three Ethernet ports.
    ASSERT_EQ(ops.size(), 1u + 11u * 40u);
    EXPECT_EQ(ops[0], "CA");
    EXPECT_EQ((Ops{ops[1], ops[2], ops[39], ops[40]}), (Ops{"S 10 1", "C 10 1", "S 10 1", "C 10 1"}));
    EXPECT_EQ((Ops{ops[41], ops[42]}), (Ops{"S 10 2", "C 10 2"}));
    EXPECT_EQ((Ops{ops[81], ops[82]}), (Ops{"S 30 4", "C 30 4"}));   // port 0 link 1000
    EXPECT_EQ((Ops{ops[121], ops[122]}), (Ops{"S 30 2", "C 30 2"})); // port 0 link 100
    EXPECT_EQ((Ops{ops[161], ops[162]}), (Ops{"S 30 1", "C 30 1"})); // port 0 activity
    // LED k fills operations 1 + 40k to 40 + 40k, so the eleventh LED (k = 10) ends at operation
    // 440.
    EXPECT_EQ((Ops{ops[439], ops[440]}), (Ops{"S 32 1", "C 32 1"})); // port 2 activity, the last blink
}

TEST_F(LedTest, LedTestWithoutLedsOnlyPrints)
{
    *GetHwcLedPtr() = LED_CFG{};
    pTimer = TimerNew();
    pTimer->StallExecution = RecStall;
    Captured().clear();
    CLIDATA s = MakeSession();
    EXPECT_EQ(EPLedTestDflt(&s), 1);
    // Without LEDs the same text is printed, but nothing stalls and no LED is called.
    KG_EXPECT_GOLDEN(Captured(), "led_test_default.txt");
    EXPECT_EQ(g_stalled, 0u);
    EXPECT_TRUE(g_ops.empty());
}

TEST_F(LedTest, ReadyAndFaultOnlyTest)
{
    Captured().clear();
    CLIDATA s = MakeSession();
    pTimer = TimerNew();
    pTimer->StallExecution = RecStall;
    EXPECT_EQ(EPLedTestVn9173N(&s), 1);
    const std::string dots(20, '.');
    EXPECT_EQ(Captured(), "LED tests. Visual confirmation required. \r\n\r\nClearing all LEDS \r\n\r\n"
                          "Flashing Ready LED now \r\n" + dots + "\r\nFlashing Fault LED now\r\n" + dots);
    // Only ready and fault blink: the 2 s pause after clearing plus 5 s for each, with a line of
    // twenty dots after each LED's line.
    EXPECT_EQ(g_stalled, 2000000u + 2u * 5000000u);
}

} // namespace
