// The task kernel's screens, run through the engine by a session with engineering access (the records are on the
// list of every record only), on a kernel started without threads whose tasks are put in each state by hand.
#include "capture.h"
#include "kernel/tests/kernelfixture.h"
#include "golden.h"

#include <sstream>
#include <string>
#include <vector>

namespace {

using cmdpost::testing::Captured;
using cmdpost::testing::MakeSession;

// The line a task runs through the engine, and the session it runs in.
struct Pending {
    PCLIDATA pThis = nullptr;
    std::string line;
    int iResult = -99;
};

Pending &Job()
{
    static Pending job;
    return job;
}

int RunLine(const std::string &line, PCLIDATA pThis)
{
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    int argc = 0;
    char *argv[CLI_MAX_ARGS] = {};
    if (CLIParseCmdLine(buf.data(), &argc, argv, pThis) != CLI_CMD_LINE_VALID_CMD)
        return -98;
    return CLIProcessCmdLine(argc, argv, pThis);
}

void ShellTask(DWORD)
{
    Job().iResult = RunLine(Job().line, Job().pThis);
}

OSSEMID g_sem = -1;
OSEVENTID g_event = -1;

void WaitOnSem(DWORD)
{
    OsSemWait(g_sem, 0);
}

void WaitOnEvent(DWORD)
{
    OsEventWait(g_event, 5);
}

void Sleep10(DWORD)
{
    OsTimerWait(10);
}

void Nap(DWORD)
{
    OsTimerWait(1);
}

void Nothing(DWORD)
{
}

class TaskScreens : public KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        CLIHwInit();
        m_session = MakeSession(CLI_ACCESS_READ | CLI_ACCESS_WRITE | CLI_ACCESS_DEBUG, CLI_FLAG_NONINTERACTIVE);
    }

    // The command of an identifier, found by name on the list of every record.
    static std::string NameOf(DWORD dwId)
    {
        const char *pcName = CLICmdGetName(GetHwCliAllCmdsPtr(), dwId);
        return pcName ? pcName : "";
    }

    // One task of each state; the returned step runs the line in the task "Shell" while the others stay put:
    //   0 Napper  p0  ready, its last wait timed out       4 Sleeper p1  suspended for 10 ticks
    //   1 SemWtr  p3  waits on semaphore "Lock"            5 Shell   p4  running the line
    //   2 SemWt2  p3  waits on "Lock" behind SemWtr        6 Worker9 p0  ready behind Napper
    //   3 EvtWtr  p2  waits on event 0 for 5 ticks
    void MakeTasks()
    {
        g_sem = OsSemCreate("Lock", 0);
        g_event = OsEventCreate();
        ASSERT_EQ(g_sem, 0);
        ASSERT_EQ(g_event, 0);
        Start("Napper", 0, Nap);
        RunUntilIdle();
        OsTimerTick(); // Napper's wait ends by its timeout; it is left ready
        Start("SemWtr", 3, WaitOnSem);
        Start("SemWt2", 3, WaitOnSem);
        Start("EvtWtr", 2, WaitOnEvent);
        Start("Sleeper", 1, Sleep10);
        for (int i = 0; i < 4; ++i)
            OsTaskSchedule(); // each runs until it waits
        ASSERT_EQ(OsReadyQMap, 0x01); // only Napper is left ready
    }

    // Runs the line inside the task "Shell" (priority 4, above every other) and answers what it printed.
    std::string RunInShell(const std::string &line)
    {
        Job() = Pending{&m_session, line, -99};
        const OSTASKID shell = OsTaskCreate("Shell", 4, nullptr, 16384, ShellTask, 0);
        EXPECT_EQ(shell, 5);
        EXPECT_EQ(OsTaskReady(shell, false), 0);
        // Created after Shell, so that it is still ready while Shell runs.
        const OSTASKID worker = OsTaskCreate("Worker99", 0, nullptr, 16384, Nothing, 0);
        EXPECT_EQ(worker, 6);
        EXPECT_EQ(OsTaskReady(worker, false), 0);
        Captured().clear();
        OsTaskSchedule();
        EXPECT_EQ(Job().iResult, 0) << line;
        return Captured();
    }

    // What a run of Tasks with words showed: "id N" per block shown, "not found W" per word that named none.
    static std::vector<std::string> Shown(const std::string &out)
    {
        std::vector<std::string> shown;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);) {
            if (l.rfind("    Task ID   = ", 0) == 0)
                shown.push_back("id " + l.substr(16, l.size() - 17));
            else if (l.rfind("*** Task Not Found: [", 0) == 0)
                shown.push_back("not found " + l.substr(21, l.size() - 23));
        }
        return shown;
    }

    CLIDATA m_session{};
};

TEST_F(TaskScreens, NamesFoundByIdentifierOnTheListOfEveryRecordOnly)
{
    EXPECT_EQ(NameOf(CLI_TASKS), "Tasks");
    EXPECT_EQ(NameOf(CLI_TASK_READY_Q), "TaskReadyQueue");
    EXPECT_EQ(CLIGetEnabledCmd(GetHwcCliEnCmdList(), CLI_TASKS), 0);
    // A session without engineering access finds neither.
    CLIDATA plain = MakeSession(CLI_ACCESS_READ | CLI_ACCESS_WRITE, CLI_FLAG_NONINTERACTIVE);
    for (const char *pcLine : {"Tasks", "TaskReadyQueue"}) {
        Captured().clear();
        EXPECT_EQ(RunLine(pcLine, &plain), 0);
        EXPECT_EQ(Captured(), CLI_INVALID_CMD_TEXT) << pcLine;
    }
}

TEST_F(TaskScreens, TableOfAKernelWithNoTasks)
{
    Captured().clear();
    EXPECT_EQ(RunLine(NameOf(CLI_TASKS), &m_session), 0);
    KG_EXPECT_GOLDEN(Captured(), "tasks_none.txt");
}

TEST_F(TaskScreens, TableShowsEveryUsedBlockInItsState)
{
    MakeTasks();
    KG_EXPECT_GOLDEN(RunInShell(NameOf(CLI_TASKS)), "tasks_table.txt");
}

// A block that was created and not yet made ready is in the table with no state word.
TEST_F(TaskScreens, TableListsACreatedBlockWithoutAState)
{
    ASSERT_EQ(OsTaskCreate("Made", 2, nullptr, 16384, Nothing, 0), 0);
    Captured().clear();
    EXPECT_EQ(RunLine("Tasks", &m_session), 0);
    KG_EXPECT_GOLDEN(Captured(), "tasks_created.txt");
}

TEST_F(TaskScreens, AllShowsEveryBlockInDetail)
{
    MakeTasks();
    KG_EXPECT_GOLDEN(RunInShell(NameOf(CLI_TASKS) + " ALL"), "tasks_all.txt");
}

TEST_F(TaskScreens, WordsChooseTheBlocksShown)
{
    const struct {
        const char *pcWords;
        std::vector<std::string> shown;
    } cases[] = {
        {"all", {"id 0", "id 1", "id 2", "id 3", "id 4", "id 5", "id 6"}},
        {"Sem", {"id 1", "id 2"}},                   // a prefix names every block it begins
        {"SemWt2", {"id 2"}},
        {"sem", {"not found sem"}},                  // names keep their case
        {"Sleeper", {"id 4"}},                       // a whole name of 7 characters
        {"Sleeper1", {"not found Sleeper1"}},        // longer than any name
        {"0", {"id 0"}},
        {"6", {"id 6"}},                             // the last used block
        {"7", {"not found 7"}},                      // the first free one
        {"255", {"not found 255"}},
        {"256", {"not found 256"}},                  // beyond the table
        {"RM", {"id 256"}},                          // the scheduler's own block
        {"Shell nosuch 0", {"id 5", "not found nosuch", "id 0"}},
        {"Worker99", {"not found Worker99"}},        // the name was kept to 7 characters
        {"Worker9", {"id 6"}},
    };
    for (const auto &c : cases) {
        SetUp();
        MakeTasks();
        EXPECT_EQ(Shown(RunInShell(std::string("Tasks ") + c.pcWords)), c.shown) << c.pcWords;
    }
}

TEST_F(TaskScreens, UnknownWordPrintsItsNotice)
{
    MakeTasks();
    EXPECT_EQ(RunInShell("Tasks nosuch"), "\r\n*** Task Not Found: [nosuch]\r\n");
}

TEST_F(TaskScreens, ReadyQueuesAllEmpty)
{
    Captured().clear();
    EXPECT_EQ(RunLine(NameOf(CLI_TASK_READY_Q), &m_session), 0);
    KG_EXPECT_GOLDEN(Captured(), "taskreadyqueue_empty.txt");
}

TEST_F(TaskScreens, ReadyQueuesFromHeadToTail)
{
    // Ten blocks that are never made ready push the ready tasks' ids past 9, where hexadecimal shows.
    char acName[8];
    for (int i = 0; i < 10; ++i) {
        std::snprintf(acName, sizeof acName, "pad%d", i);
        ASSERT_EQ(OsTaskCreate(acName, 1, nullptr, 16384, Nothing, 0), i);
    }
    Start("qa", 0, Nothing);
    Start("qb", 0, Nothing);
    Start("qc", 0, Nothing);
    Start("top", 7, Nothing);
    Start("mid", 3, Nothing);
    Captured().clear();
    EXPECT_EQ(RunLine("TaskReadyQueue", &m_session), 0);
    KG_EXPECT_GOLDEN(Captured(), "taskreadyqueue_five.txt");
}

TEST_F(TaskScreens, ReadyQueueTakesNoWords)
{
    Captured().clear();
    EXPECT_EQ(RunLine("TaskReadyQueue 0", &m_session), 0);
    EXPECT_EQ(Captured().rfind(CLI_WRONG_PARAMETERS_TEXT, 0), 0u) << Captured();
    EXPECT_EQ(Captured().find("Ready Queue"), std::string::npos);
}

} // namespace
