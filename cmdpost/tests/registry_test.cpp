// The session registry and the configuration reservation: the registry's own operations, and reservation sequences
// of two sessions through the dispatcher (inside a unit: the dispatcher and the registry write the debug logs).
#include "capture.h"
#include "commands/records.h"
#include "engine/cli.h"
#include "engine/registry.h"
#include "util/cliregistration.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using cmdpost::testing::Captured;
using cmdpost::testing::MakeSession;

// Session records stand in for the engine's by address only.
CLIDATA g_a{}, g_b{}, g_c{};
std::vector<PCLIDATA> g_resets;

void Reset(PCLIDATA pThis)
{
    g_resets.push_back(pThis);
}

class Registry : public ::testing::Test {
protected:
    void SetUp() override { g_resets.clear(); }
    CliRegistration reg;
};

TEST_F(Registry, RegisterAnswersWhetherTheIdWasNew)
{
    EXPECT_EQ(reg.Register(0xFFFFFFFF, &g_a, Reset), 0);
    EXPECT_EQ(reg.IsRegistered(0xFFFFFFFF), 0);
    EXPECT_EQ(reg.Register(0xFFFFFFFE, &g_a, Reset), 1); // the last id accepted
    EXPECT_EQ(reg.Register(0, &g_b, nullptr), 1);
    EXPECT_EQ(reg.Register(0, &g_c, nullptr), 0); // replaced
    EXPECT_EQ(reg.GetCliData(0), &g_c);
    EXPECT_EQ(reg.GetCliData(5), nullptr);
    EXPECT_EQ(reg.UnRegister(0), 1);
    EXPECT_EQ(reg.UnRegister(0), 0);
    EXPECT_EQ(reg.IsRegistered(0), 0);
    EXPECT_EQ(reg.IsRegistered(0xFFFFFFFE), 1);
}

TEST_F(Registry, OneSessionAtATimeHoldsTheReservation)
{
    EXPECT_EQ(reg.IsReserved(), 0);
    EXPECT_EQ(reg.GetReserveId(), 0xC01Au);
    EXPECT_EQ(reg.Reserve(1), 0); // not registered
    reg.Register(1, &g_a, Reset);
    reg.Register(2, &g_b, Reset);
    EXPECT_EQ(reg.Reserve(1), 1);
    EXPECT_EQ(reg.Reserve(1), 1); // its own
    EXPECT_EQ(reg.Reserve(2), 0);
    EXPECT_EQ(reg.GetReserveId(), 1u);
    EXPECT_EQ(reg.UnReserve(2), 0); // only the holder releases
    EXPECT_EQ(reg.UnReserve(3), 0);
    EXPECT_EQ(reg.IsReserved(), 1);
    EXPECT_EQ(reg.UnReserve(1), 1);
    EXPECT_EQ(reg.UnReserve(1), 0);
    EXPECT_EQ(reg.GetReserveId(), 0xC01Au);
    EXPECT_EQ(reg.Reserve(2), 1);
    EXPECT_TRUE(g_resets.empty());
}

TEST_F(Registry, UnRegisteringTheHolderReleasesItsReservation)
{
    reg.Register(1, &g_a, Reset);
    reg.Register(2, &g_b, Reset);
    ASSERT_EQ(reg.Reserve(1), 1);
    EXPECT_EQ(reg.UnRegister(2), 1); // not the holder: the reservation stays
    EXPECT_EQ(reg.GetReserveId(), 1u);
    reg.Register(2, &g_b, Reset);
    EXPECT_EQ(reg.UnRegister(1), 1);
    EXPECT_EQ(reg.IsReserved(), 0);
    EXPECT_EQ(reg.GetReserveId(), 0xC01Au);
    EXPECT_EQ(reg.Reserve(2), 1);
    EXPECT_TRUE(g_resets.empty());
}

TEST_F(Registry, ClearResetsTheHolderWhenItHasACallback)
{
    reg.Register(1, &g_a, Reset);
    reg.Register(2, &g_b, nullptr);
    EXPECT_EQ(reg.ClearReservation(), 0xC01Au); // nothing reserved: nobody reset
    EXPECT_TRUE(g_resets.empty());
    reg.Reserve(1);
    EXPECT_EQ(reg.ClearReservation(), 0xC01Au);
    EXPECT_EQ(g_resets, std::vector<PCLIDATA>{&g_a});
    EXPECT_EQ(reg.IsReserved(), 0);
    reg.Reserve(2); // a holder without a callback is cleared all the same
    EXPECT_EQ(reg.ClearReservation(), 0xC01Au);
    EXPECT_EQ(reg.IsReserved(), 0);
    EXPECT_EQ(g_resets.size(), 1u);
}

TEST_F(Registry, PreemptResetsAnotherHolder)
{
    reg.Register(1, &g_a, Reset);
    reg.Register(2, &g_b, Reset);
    reg.Register(3, &g_c, nullptr);
    EXPECT_EQ(reg.PreemptReservation(2), 1); // free: taken, nobody reset
    EXPECT_TRUE(g_resets.empty());
    EXPECT_EQ(reg.PreemptReservation(2), 1); // its own: nobody reset
    EXPECT_TRUE(g_resets.empty());
    EXPECT_EQ(reg.PreemptReservation(1), 1);
    EXPECT_EQ(g_resets, std::vector<PCLIDATA>{&g_b});
    EXPECT_EQ(reg.GetReserveId(), 1u);
    reg.UnReserve(1);
    reg.Reserve(3);
    EXPECT_EQ(reg.PreemptReservation(2), 1); // the holder has no callback: skipped
    EXPECT_EQ(reg.GetReserveId(), 2u);
    EXPECT_EQ(g_resets.size(), 1u);
}

TEST_F(Registry, PreemptByAnUnregisteredSessionIsRefusedAndLogged)
{
    reg.Register(1, &g_a, Reset);
    reg.Reserve(1);
    EXPECT_EQ(reg.PreemptReservation(7), 0);
    EXPECT_EQ(reg.GetReserveId(), 1u);
    EXPECT_TRUE(g_resets.empty());
    std::ifstream in("/var/log/sysrec/cmdpost.log");
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_NE(log.str().find("cmdpost[0]["), std::string::npos);
    EXPECT_NE(log.str().find("]: ERROR: Attempt to PreEmpt by an unregistered CLI Session 7\r\n"), std::string::npos);
}

TEST_F(Registry, SessionsAreWalkedInIdOrder)
{
    EXPECT_EQ(reg.Get1stCliSession(), nullptr);
    reg.Register(9, &g_c, nullptr);
    reg.Register(2, &g_a, Reset);
    reg.Register(5, &g_b, nullptr);
    EXPECT_EQ(reg.Get1stCliSession(), &g_a);
    EXPECT_EQ(reg.GetNextCliSession(&g_a), &g_b);
    EXPECT_EQ(reg.GetNextCliSession(&g_b), &g_c);
    EXPECT_EQ(reg.GetNextCliSession(&g_c), nullptr);
    CLIDATA stranger{};
    EXPECT_EQ(reg.GetNextCliSession(&stranger), nullptr);
    reg.ResetCliSession(&g_b); // no callback
    reg.ResetCliSession(&stranger);
    EXPECT_TRUE(g_resets.empty());
    reg.ResetCliSession(&g_a);
    EXPECT_EQ(g_resets, std::vector<PCLIDATA>{&g_a});
}

TEST(RegistryC, WrappersTakeTheRegistryFirst)
{
    CliRegistration *pReg = ZADCliRegistrationNew();
    ASSERT_NE(pReg, nullptr);
    EXPECT_EQ(ZADCliRegistrationRegister(pReg, 4, &g_a, nullptr), 1);
    EXPECT_EQ(ZADCliRegistrationIsRegistered(pReg, 4), 1);
    EXPECT_EQ(ZADCliRegistrationGetCliData(pReg, 4), &g_a);
    EXPECT_EQ(ZADCliRegistrationReserve(pReg, 4), 1);
    EXPECT_EQ(ZADCliRegistrationIsReserved(pReg), 1);
    EXPECT_EQ(ZADCliRegistrationGetReserveId(pReg), 4u);
    EXPECT_EQ(ZADCliRegistrationUnReserve(pReg, 4), 1);
    EXPECT_EQ(ZADCliRegistrationPreemptReservation(pReg, 4), 1);
    EXPECT_EQ(ZADCliRegistrationClearReservation(pReg), 0xC01Au);
    EXPECT_EQ(ZADCliRegistrationGet1stCliSession(pReg), &g_a);
    EXPECT_EQ(ZADCliRegistrationGetNextCliSession(pReg, &g_a), nullptr);
    ZADCliRegistrationResetCliSession(pReg, &g_a);
    EXPECT_EQ(ZADCliRegistrationUnRegister(pReg, 4), 1);
    ZADCliRegistrationDelete(pReg); // with registrations left too
    pReg = ZADCliRegistrationNew();
    ZADCliRegistrationRegister(pReg, 1, &g_b, nullptr);
    ZADCliRegistrationDelete(pReg);
}

TEST(Allocation, SerialNumbersCountConstructions)
{
    char acData[4];
    const DWORD dwBefore = pointIdGen;
    Allocation first(acData, sizeof acData);
    Allocation second;
    EXPECT_EQ(first.dwSerial, dwBefore + 1);
    EXPECT_EQ(second.dwSerial, dwBefore + 2);
    EXPECT_EQ(pointIdGen, dwBefore + 2);
    EXPECT_EQ(first.size, 4u);
    first.free();
    EXPECT_EQ(first.pData, nullptr);
}

// Two sessions of one process through the dispatcher, on a small table of their own.
int g_runs = 0;
int g_result = 0;
int Run(int, char **, const char *, PCLIDATA)
{
    ++g_runs;
    return g_result;
}
void Read(int, char **, const char *, PCLIDATA)
{
    ++g_runs;
}

CLI_CMD_TBL Setting = {Run, nullptr, nullptr, Read, 0, "Setting", nullptr, "[v]", "", "", 100};
CLI_CMD_TBL FreeSetting = {Run, nullptr, nullptr, nullptr, NoReservation, "FreeSetting", nullptr, "[v]", "", "",
    101};
CLI_CMD_TBL Action = {Run, nullptr, nullptr, nullptr, ImmediateCmd, "Action", nullptr, "", "", "", 102};
CLI_CMD_TBL FreeAction = {Run, nullptr, nullptr, nullptr, ImmediateCmd | NoReservation, "FreeAction", nullptr, "",
    "", "", 103};
CLI_CMD_TBL End = {nullptr, nullptr, nullptr, nullptr, NoReservation, nullptr, nullptr, nullptr, nullptr, nullptr,
    CLI_NUMBER_OF_COMMANDS};
PCLI_CMD_TBL g_list[] = {&Setting, &FreeSetting, &Action, &FreeAction, &End};

constexpr const char *kHeldBy1 = "ERROR  Process 1 has the configuration reserved.\r\n        Id of this session = 2\r\n";

class Reservation : public ::testing::Test {
protected:
    void SetUp() override
    {
        ppCLICmd = g_list;
        g_result = 0;
        a = MakeSession();
        b = MakeSession();
        a.dwCliId = 1;
        b.dwCliId = 2;
        CLIRegistrationRegister(1, &a);
        CLIRegistrationRegister(2, &b);
    }
    void TearDown() override
    {
        CLIRegistrationUnRegister(1);
        CLIRegistrationUnRegister(2);
    }
    // The line's result, its output and how many handlers it ran.
    struct Outcome {
        int result;
        std::string out;
        int runs;
    };
    static Outcome Line(const char *pcLine, PCLIDATA pThis)
    {
        std::string line = pcLine;
        char *argv[CLI_MAX_ARGS] = {};
        int argc = 0;
        Captured().clear();
        g_runs = 0;
        EXPECT_EQ(CLIParseCmdLine(line.data(), &argc, argv, pThis), 0);
        const int result = CLIProcessCmdLine(argc, argv, pThis);
        return {result, Captured(), g_runs};
    }
    CLIDATA a{}, b{};
};

TEST_F(Reservation, ASecondSessionIsRefusedWhileOneHoldsIt)
{
    struct Step {
        PCLIDATA who;
        const char *line;
        int result;
        const char *out;
        int runs;
        DWORD holder; // afterwards
    };
    const Step steps[] = {
        {&a, "set FreeSetting 1", 0, "", 1, 0xC01A}, // NoReservation: nothing taken
        {&a, "FreeAction", 0, "", 1, 0xC01A},
        {&a, "set Setting 1", 0, "", 1, 1},           // taken by the first set
        {&a, "set Setting 2", 0, "", 1, 1},           // its own
        {&a, "Action", 0, "", 1, 1},
        {&b, "set Setting 3", 0, kHeldBy1, 0, 1},     // refused
        {&b, "set FreeSetting 3", 0, kHeldBy1, 0, 1}, // NoReservation does not exempt a set
        {&b, "Action", 0, kHeldBy1, 0, 1},
        {&b, "FreeAction", 0, "", 1, 1},              // an immediate command with NoReservation runs
        {&b, "get Setting", 0, "", 1, 1},             // reading needs no reservation
        {&b, "Setting", 0, "", 1, 1},
    };
    for (const Step &s : steps) {
        const Outcome o = Line(s.line, s.who);
        EXPECT_EQ(o.result, s.result) << s.line;
        EXPECT_EQ(o.out, s.out) << s.line;
        EXPECT_EQ(o.runs, s.runs) << s.line;
        EXPECT_EQ(CLIRegistrationGetCurrentUser(), s.holder) << s.line;
    }
    // The holder leaves: the other session may change the configuration.
    CLIRegistrationUnRegister(1);
    EXPECT_EQ(CLIRegistrationGetReservedFlag(), 0);
    const Outcome o = Line("set Setting 4", &b);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.runs, 1);
    EXPECT_EQ(CLIRegistrationGetCurrentUser(), 2u);
}

TEST_F(Reservation, AFailedSetReleasesOnlyAReservationItTook)
{
    g_result = -1;
    EXPECT_EQ(Line("set Setting 1", &a).result, -1);
    EXPECT_EQ(CLIRegistrationGetReservedFlag(), 0);
    g_result = 0;
    Line("set Setting 1", &a);
    ASSERT_EQ(CLIRegistrationGetCurrentUser(), 1u);
    g_result = -1;
    Line("set Setting 1", &a); // held before this command: kept
    EXPECT_EQ(CLIRegistrationGetCurrentUser(), 1u);
    EXPECT_EQ(Line("set Setting 1", &b).out, kHeldBy1);
}

TEST_F(Reservation, AnUnregisteredSessionCannotTakeIt)
{
    CLIDATA stranger = MakeSession();
    stranger.dwCliId = 3;
    const Outcome o = Line("Action", &stranger);
    EXPECT_EQ(o.out, "ERROR  Process 49178 has the configuration reserved.\r\n        Id of this session = 3\r\n");
    EXPECT_EQ(o.runs, 0);
    EXPECT_EQ(CLIRegistrationGetReservedFlag(), 0);
}

TEST_F(Reservation, RestoreValidationRefusesWhileAnotherSessionHoldsIt)
{
    char name[] = "RestoreConfiguration", how[] = "default", bad[] = "everything";
    char *argv[] = {name, how};
    char *argvBad[] = {name, bad};
    ASSERT_EQ(CLIRegistrationReserve(1), 1);
    Captured().clear();
    EXPECT_EQ(CliCmdRestoreConfiguration.Validate(2, argv, &b), 0);
    EXPECT_EQ(Captured(), kHeldBy1);
    Captured().clear();
    EXPECT_EQ(CliCmdRestoreConfiguration.Validate(2, argv, &a), 1); // the holder itself
    EXPECT_EQ(Captured(), "");
    CLIRegistrationUnReserve(1);
    EXPECT_EQ(CliCmdRestoreConfiguration.Validate(2, argvBad, &b), 0); // a wrong word takes nothing
    EXPECT_EQ(CLIRegistrationGetReservedFlag(), 0);
    EXPECT_EQ(CliCmdRestoreConfiguration.Validate(2, argv, &b), 1); // free: taken for this session
    EXPECT_EQ(CLIRegistrationGetCurrentUser(), 2u);
}

} // namespace
