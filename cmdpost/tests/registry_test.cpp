// The session registry's own operations, and the engine's stateless reservation calls seen from two sessions through
// the dispatcher (inside a unit: the dispatcher and the registry write the debug logs).
#include "capture.h"
#include "commands/records.h"
#include "engine/cli.h"
#include "engine/dispatch.h"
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
// Sessions handed to Reset, in call order. The Registry fixture empties it before each test, so
// those tests see only the resets their own calls caused.
std::vector<PCLIDATA> g_resets;

// The reset callback registered with a session; it only records which session the registry asked
// to reset.
void Reset(PCLIDATA pThis)
{
    g_resets.push_back(pThis);
}

// Each test gets a new CliRegistration as a member, so registrations and the reservation start
// empty every time.
class Registry : public ::testing::Test {
protected:
    void SetUp() override { g_resets.clear(); }
    CliRegistration reg;
};

TEST_F(Registry, RegisterAnswersWhetherTheIdWasNew)
{
    // Id 0xFFFFFFFF is refused: Register answers 0 and the id stays unregistered, while 0xFFFFFFFE
    // just below it is accepted as new.
    EXPECT_EQ(reg.Register(0xFFFFFFFF, &g_a, Reset), 0);
    EXPECT_EQ(reg.IsRegistered(0xFFFFFFFF), 0);
    EXPECT_EQ(reg.Register(0xFFFFFFFE, &g_a, Reset), 1); // the last id accepted
    EXPECT_EQ(reg.Register(0, &g_b, nullptr), 1);
    // Registering an id a second time answers 0, as for a refused id, yet the new session record
    // replaces the old one.
    EXPECT_EQ(reg.Register(0, &g_c, nullptr), 0); // replaced
    EXPECT_EQ(reg.GetCliData(0), &g_c);
    EXPECT_EQ(reg.GetCliData(5), nullptr);
    // UnRegister answers 1 only when the id was registered; the second call finds nothing.
    EXPECT_EQ(reg.UnRegister(0), 1);
    EXPECT_EQ(reg.UnRegister(0), 0);
    EXPECT_EQ(reg.IsRegistered(0), 0);
    EXPECT_EQ(reg.IsRegistered(0xFFFFFFFE), 1);
}

TEST_F(Registry, OneSessionAtATimeHoldsTheReservation)
{
    EXPECT_EQ(reg.IsReserved(), 0);
    // GetReserveId answers 0xC01A when no session holds the reservation, and the same value comes
    // back after a release.
    EXPECT_EQ(reg.GetReserveId(), 0xC01Au);
    // Only a registered id can reserve.
    EXPECT_EQ(reg.Reserve(1), 0); // not registered
    reg.Register(1, &g_a, Reset);
    reg.Register(2, &g_b, Reset);
    EXPECT_EQ(reg.Reserve(1), 1);
    // The holder reserving again succeeds; any other id is refused until the holder releases.
    EXPECT_EQ(reg.Reserve(1), 1); // its own
    EXPECT_EQ(reg.Reserve(2), 0);
    EXPECT_EQ(reg.GetReserveId(), 1u);
    // UnReserve answers 0 for a registered non-holder and for an unknown id alike, and the
    // reservation stays held.
    EXPECT_EQ(reg.UnReserve(2), 0); // only the holder releases
    EXPECT_EQ(reg.UnReserve(3), 0);
    EXPECT_EQ(reg.IsReserved(), 1);
    EXPECT_EQ(reg.UnReserve(1), 1);
    EXPECT_EQ(reg.UnReserve(1), 0);
    EXPECT_EQ(reg.GetReserveId(), 0xC01Au);
    EXPECT_EQ(reg.Reserve(2), 1);
    // Reserving and releasing never call a session's reset callback.
    EXPECT_TRUE(g_resets.empty());
}

TEST_F(Registry, UnRegisteringTheHolderReleasesItsReservation)
{
    reg.Register(1, &g_a, Reset);
    reg.Register(2, &g_b, Reset);
    ASSERT_EQ(reg.Reserve(1), 1);
    // Unregistering another session leaves the reservation with its holder; only unregistering the
    // holder frees it, as the next steps show.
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
    // ClearReservation answers 0xC01A whether or not anything was held; with nothing held, no
    // callback runs.
    EXPECT_EQ(reg.ClearReservation(), 0xC01Au); // nothing reserved: nobody reset
    EXPECT_TRUE(g_resets.empty());
    reg.Reserve(1);
    EXPECT_EQ(reg.ClearReservation(), 0xC01Au);
    // The holder's callback is called once with the holder's own session record, and the
    // reservation is freed.
    EXPECT_EQ(g_resets, std::vector<PCLIDATA>{&g_a});
    EXPECT_EQ(reg.IsReserved(), 0);
    reg.Reserve(2); // a holder without a callback is cleared all the same
    EXPECT_EQ(reg.ClearReservation(), 0xC01Au);
    EXPECT_EQ(reg.IsReserved(), 0);
    // Still only the one reset from before: the holder without a callback was freed without one.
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
    // Preempting another holder resets that holder through its callback, here g_b, and moves the
    // reservation to the caller.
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
    // An id with no registration is refused: the holder keeps the reservation and no callback
    // runs.
    EXPECT_EQ(reg.PreemptReservation(7), 0);
    EXPECT_EQ(reg.GetReserveId(), 1u);
    EXPECT_TRUE(g_resets.empty());
    // The registry writes the refusal to this log file, which is read whole. Only the opening
    // "cmdpost[0][" and the message after the closing bracket are matched, so whatever stands
    // between them is not checked.
    std::ifstream in("/var/log/sysrec/cmdpost.log");
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_NE(log.str().find("cmdpost[0]["), std::string::npos);
    EXPECT_NE(log.str().find("]: ERROR: Attempt to PreEmpt by an unregistered CLI Session 7\r\n"), std::string::npos);
}

TEST_F(Registry, SessionsAreWalkedInIdOrder)
{
    EXPECT_EQ(reg.Get1stCliSession(), nullptr);
    // Registered out of id order, yet the walk returns the sessions of ids 2, 5 and 9 in that
    // order.
    reg.Register(9, &g_c, nullptr);
    reg.Register(2, &g_a, Reset);
    reg.Register(5, &g_b, nullptr);
    EXPECT_EQ(reg.Get1stCliSession(), &g_a);
    EXPECT_EQ(reg.GetNextCliSession(&g_a), &g_b);
    EXPECT_EQ(reg.GetNextCliSession(&g_b), &g_c);
    EXPECT_EQ(reg.GetNextCliSession(&g_c), nullptr);
    CLIDATA stranger{};
    // A session record the registry never saw yields null instead of a next session.
    EXPECT_EQ(reg.GetNextCliSession(&stranger), nullptr);
    // ResetCliSession calls the callback only for a registered session that has one. g_b has none
    // and stranger is not registered, so nothing is recorded.
    reg.ResetCliSession(&g_b); // no callback
    reg.ResetCliSession(&stranger);
    EXPECT_TRUE(g_resets.empty());
    reg.ResetCliSession(&g_a);
    EXPECT_EQ(g_resets, std::vector<PCLIDATA>{&g_a});
}

// The C-callable wrappers take the registry handle as their first argument and give the same
// answers as the member calls tested above.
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

// pointIdGen counts every Allocation constructed, with or without a buffer, and each construction
// takes the next value as its dwSerial.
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
    // free() leaves pData null.
    first.free();
    EXPECT_EQ(first.pData, nullptr);
}

// Two sessions of one process through the dispatcher, on a small table of their own. The reservation calls keep no
// state, so a change made by one session never stops the other and the prompt never carries the reservation mark.
int g_runs = 0;
// What Run returns. A test sets it to -1 to make the next command's handler fail.
int g_result = 0;
int Run(int, char **, const char *, PCLIDATA)
{
    ++g_runs;
    return g_result;
}
// The read handler, used by Setting alone; it counts calls too but returns nothing.
void Read(int, char **, const char *, PCLIDATA)
{
    ++g_runs;
}

// The four records cover every mix of the ImmediateCmd and NoReservation flags. Setting has
// neither flag and is the only record with a read handler.
CLI_CMD_TBL Setting = {Run, nullptr, nullptr, Read, 0, "Setting", nullptr, "[v]", "", "", 100};
CLI_CMD_TBL FreeSetting = {Run, nullptr, nullptr, nullptr, NoReservation, "FreeSetting", nullptr, "[v]", "", "",
    101};
CLI_CMD_TBL Action = {Run, nullptr, nullptr, nullptr, ImmediateCmd, "Action", nullptr, "", "", "", 102};
CLI_CMD_TBL FreeAction = {Run, nullptr, nullptr, nullptr, ImmediateCmd | NoReservation, "FreeAction", nullptr, "",
    "", "", 103};
// Its identifier CLI_NUMBER_OF_COMMANDS marks the table's end, as in the command lists; it has no
// name and no handlers.
CLI_CMD_TBL End = {nullptr, nullptr, nullptr, nullptr, NoReservation, nullptr, nullptr, nullptr, nullptr, nullptr,
    CLI_NUMBER_OF_COMMANDS};
// Installed as ppCLICmd by the Reservation fixture, so command lines are looked up in this table.
PCLI_CMD_TBL g_list[] = {&Setting, &FreeSetting, &Action, &FreeAction, &End};

// Reserve answers 1 for every id, including 0xC01A and 0xFFFFFFFF. The reserved flag stays 0 and
// the current user stays 0xC01A after both Reserve and PreemptReservation, so no call changes what
// the next one sees.
TEST(ReservationCalls, KeepNoState)
{
    const DWORD ids[] = {0, 1, 2, 0xC01A, 0xFFFFFFFF};
    for (DWORD id : ids) {
        EXPECT_EQ(CLIRegistrationReserve(id), 1) << id;
        EXPECT_EQ(CLIRegistrationGetReservedFlag(), 0) << id;
        EXPECT_EQ(CLIRegistrationGetCurrentUser(), 0xC01Au) << id;
        CLIRegistrationPreemptReservation(id);
        EXPECT_EQ(CLIRegistrationGetReservedFlag(), 0) << id;
        EXPECT_EQ(CLIRegistrationGetCurrentUser(), 0xC01Au) << id;
        CLIRegistrationUnReserve(id);
    }
}

class Reservation : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Replaces the global command table. Sessions a and b differ only in dwCliId, 1 and 2.
        ppCLICmd = g_list;
        g_result = 0;
        a = MakeSession();
        b = MakeSession();
        a.dwCliId = 1;
        b.dwCliId = 2;
    }
    // The line's result, its output and how many handlers it ran.
    struct Outcome {
        int result;
        std::string out;
        int runs;
    };
    static Outcome Line(const char *pcLine, PCLIDATA pThis)
    {
        // The line is copied into a writable string because CLIParseCmdLine takes a mutable
        // buffer. The capture and g_runs are reset before parsing, so the Outcome covers this line
        // alone.
        std::string line = pcLine;
        char *argv[CLI_MAX_ARGS] = {};
        int argc = 0;
        Captured().clear();
        g_runs = 0;
        EXPECT_EQ(CLIParseCmdLine(line.data(), &argc, argv, pThis), 0);
        const int result = CLIProcessCmdLine(argc, argv, pThis);
        return {result, Captured(), g_runs};
    }
    // The whole line as the console runs it: its output and the prompt.
    static std::string Typed(const char *pcLine, PCLIDATA pThis)
    {
        // Fills the session's input buffer, cut to its size, as if the line were typed;
        // CLIProcessInputLine then runs it and prints the prompt.
        snprintf(pThis->acInputBuf, sizeof pThis->acInputBuf, "%s", pcLine);
        Captured().clear();
        CLIProcessInputLine(pThis);
        return Captured();
    }
    CLIDATA a{}, b{};
};

TEST_F(Reservation, NoSessionIsRefusedForAnotherSessionsChange)
{
    struct Step {
        PCLIDATA who;
        const char *line;
    };
    const Step steps[] = {
        {&a, "set Setting 1"}, {&a, "set FreeSetting 1"}, {&a, "Action"}, {&a, "FreeAction"},
        {&b, "set Setting 3"}, {&b, "set FreeSetting 3"}, {&b, "Action"}, {&b, "FreeAction"},
        {&b, "get Setting"},   {&b, "Setting"},           {&a, "set Setting 4"},
    };
    // Each step, whichever session runs it and whether or not its command is immediate or marked
    // NoReservation, must run its handler once, print nothing and leave no reservation held.
    for (const Step &s : steps) {
        const Outcome o = Line(s.line, s.who);
        EXPECT_EQ(o.result, 0) << s.line;
        EXPECT_EQ(o.out, "") << s.line;
        EXPECT_EQ(o.runs, 1) << s.line;
        EXPECT_EQ(CLIRegistrationGetReservedFlag(), 0) << s.line;
    }
    g_result = -1; // a failed set releases nothing and leaves nothing held
    EXPECT_EQ(Line("set Setting 1", &a).result, -1);
    // After a's failed set, b's set still reaches the handler.
    EXPECT_EQ(Line("set Setting 1", &b).runs, 1);
}

TEST_F(Reservation, ThePromptNeverCarriesTheMark)
{
    // Each line ends with the same plain prompt, whichever session types it.
    EXPECT_EQ(Typed("set Setting 1", &a), "\r\nReady.\r\n");
    EXPECT_EQ(Typed("Action", &a), "\r\nReady.\r\n");
    EXPECT_EQ(Typed("set Setting 2", &b), "\r\nReady.\r\n");
    EXPECT_EQ(Typed("get Setting", &a), "\r\nReady.\r\n");
}

TEST_F(Reservation, RestoreValidationTakesTheWordAloneInEverySession)
{
    char name[] = "RestoreConfiguration", how[] = "default", bad[] = "everything";
    char *argv[] = {name, how};
    char *argvBad[] = {name, bad};
    // Validate accepts "default" and rejects "everything" in both sessions, without printing
    // anything or setting the reserved flag.
    for (PCLIDATA who : {&a, &b}) {
        Captured().clear();
        EXPECT_EQ(CliCmdRestoreConfiguration.Validate(2, argv, who), 1);
        EXPECT_EQ(CliCmdRestoreConfiguration.Validate(2, argvBad, who), 0);
        EXPECT_EQ(Captured(), "");
    }
    EXPECT_EQ(CLIRegistrationGetReservedFlag(), 0);
}

} // namespace
