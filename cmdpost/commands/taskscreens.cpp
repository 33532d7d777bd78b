// The task kernel's debug screens: Tasks (the task table, or chosen blocks in detail through DisplayTask) and
// TaskReadyQueue (the eight ready queues). They read the kernel's tables under its interrupt lock and change nothing.
#include "commands/records.h"
#include "engine/cli.h"
#include "kernel/osinternal.h"
#include "kernel/ossem.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

/* One task control block in detail: id, name, priority, state or what it waits for, its timeout and queue links
 * when it has them, and its stack. */
void DisplayTask(PCLIDATA pThis, const OSTCB *pTcb);

namespace {

constexpr const char *kRule = "=============================================\r\n"; // 45 '='

// The word of a state, or NULL for a state the screens do not name (a created block not yet ready).
const char *StateText(DWORD dwState)
{
    switch (dwState) {
    case OS_TASK_RUNNING: return "Running";
    case OS_TASK_READY: return "Ready";
    case OS_TASK_SEM_WAIT: return "SemWait";
    case OS_TASK_EVENT_WAIT: return "EventWait";
    case OS_TASK_SUSPENDED: return "Suspended";
    default: return nullptr;
    }
}

bool InTimerQueue(const OSTCB *pTcb)
{
    for (const OSTCB *p = osqTimerQ.tqHead; p != nullptr; p = p->tcbTimerNext) {
        if (p == pTcb)
            return true;
    }
    return false;
}

// The task id of a word that is a complete decimal number from 0 to 255, else -1.
int TaskIdOf(const char *pcWord)
{
    if (*pcWord < '0' || *pcWord > '9')
        return -1;
    char *end = nullptr;
    errno = 0;
    const long id = std::strtol(pcWord, &end, 10);
    if (errno != 0 || *end != '\0' || id >= OS_MAX_TASKS)
        return -1;
    return static_cast<int>(id);
}

bool NameStartsWith(const OSTCB &t, const char *pcPrefix)
{
    const size_t n = std::strlen(pcPrefix);
    return n <= OS_TASK_NAME_LEN && std::strncmp(t.tcbName, pcPrefix, n) == 0;
}

// The blocks one word of Tasks names, each shown in detail; false when it names none.
bool DisplayMatching(PCLIDATA pThis, const char *pcWord)
{
    if (strcasecmp(pcWord, "RM") == 0) {
        DisplayTask(pThis, &OsRmTcb);
        return true;
    }
    const bool bAll = strcasecmp(pcWord, "ALL") == 0;
    const int id = TaskIdOf(pcWord);
    bool bFound = false;
    for (const OSTCB &t : OsTcbTable) {
        if (t.tcbState == OS_TASK_FREE)
            continue;
        if (bAll || (id >= 0 ? t.tcbTaskID == id : NameStartsWith(t, pcWord))) {
            DisplayTask(pThis, &t);
            bFound = true;
        }
    }
    return bFound;
}

void PrintTable(PCLIDATA pThis)
{
    CLIPrintf(pThis, " Task       Id    Priority   State            \r\n");
    CLIPrintf(pThis, "%s", kRule);
    for (const OSTCB &t : OsTcbTable) {
        if (t.tcbState == OS_TASK_FREE)
            continue;
        const char *pcState = StateText(t.tcbState);
        CLIPrintf(pThis, " %7.7s   %3d       %d       %s\r\n", t.tcbName, t.tcbTaskID,
                  static_cast<int>(t.tcbPriority), pcState ? pcState : "");
    }
    CLIPrintf(pThis, "%s", kRule);
}

} // namespace

void DisplayTask(PCLIDATA pThis, const OSTCB *pTcb)
{
    CLIPrintf(pThis, "    Task ID   = %d\r\n    Task Name = %s\r\n    Priority  = %d\r\n", pTcb->tcbTaskID,
              pTcb->tcbName, static_cast<int>(pTcb->tcbPriority));
    CLIPrintf(pThis, "    State     = ");
    // A waiting task shows what it waits for in place of the state's word.
    const int iWait = pTcb->tcbSem;
    if (pTcb->tcbState == OS_TASK_SEM_WAIT && iWait >= 0 && iWait < OS_MAX_SEMAPHORES) {
        const OSSEMAPHORE &s = OsSemTable[iWait];
        CLIPrintf(pThis, "Wait for Sem: %d (%7.7s) SemCount: %d", iWait, s.semName, static_cast<int>(s.semCount));
    } else if (pTcb->tcbState == OS_TASK_EVENT_WAIT) {
        CLIPrintf(pThis, "Wait for Event %d", iWait);
    } else if (const char *pcState = StateText(pTcb->tcbState)) {
        CLIPrintf(pThis, "%s", pcState);
    }
    CLIPrintf(pThis, "\r\n");
    if (pTcb->tcbStatus & OS_STATUS_TIMEOUT)
        CLIPrintf(pThis, "    Status    = Timeout\r\n");
    if (InTimerQueue(pTcb))
        CLIPrintf(pThis, "    Timeout   = %d\r\n", static_cast<int>(pTcb->tcbTimeout));
    if (pTcb->tcbTimerNext != nullptr)
        CLIPrintf(pThis, "    TimerNext = %s\r\n", pTcb->tcbTimerNext->tcbName);
    if (pTcb->tcbNext != nullptr)
        CLIPrintf(pThis, "    Next      = %s\r\n", pTcb->tcbNext->tcbName);
    CLIPrintf(pThis, "    StackSize = 0x%x\r\n", static_cast<unsigned>(pTcb->tcbStackSize));
    CLIPrintf(pThis, "    StackBase = %p\r\n", pTcb->tcbStackBase);
    // A coroutine's registers live in its saved context, which has no portable layout: the heading stands alone.
    CLIPrintf(pThis, "    Registers:\r\n");
}

/* Tasks: without arguments the table of every used block; each argument ("RM", "ALL", a name prefix or a task id)
 * shows the blocks it names in detail. Answers 0. */
int CLITasks(int argc, char **argv, const char *, PCLIDATA pThis)
{
    OsIntLock lock;
    if (argc <= 1) {
        PrintTable(pThis);
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        if (!DisplayMatching(pThis, argv[i]))
            CLIPrintf(pThis, "\r\n*** Task Not Found: [%s]\r\n", argv[i]);
    }
    return 0;
}

/* TaskReadyQueue: each ready queue from priority 0 to 7, its blocks from head to tail; a block shows its task id in
 * hexadecimal and its name. Answers 0. */
int CLITaskReadyQueue(int, char **, const char *, PCLIDATA pThis)
{
    OsIntLock lock;
    for (int p = 0; p < OS_NUM_PRIORITIES; ++p) {
        const OSTCBQ &q = OsTcbReadyQ[p];
        if (q.tqHead == nullptr) {
            CLIPrintf(pThis, "Ready Queue %d Empty\r\n", p);
            continue;
        }
        CLIPrintf(pThis, "Ready Queue %d\r\n", p);
        for (const OSTCB *t = q.tqHead; t != nullptr; t = t->tcbNext)
            CLIPrintf(pThis, "%x %s\r\n", static_cast<unsigned>(t->tcbTaskID), t->tcbName);
        if (q.tqTail != nullptr) {
            CLIPrintf(pThis, "Tail Ptr:");
            CLIPrintf(pThis, "%x %s\r\n", static_cast<unsigned>(q.tqTail->tcbTaskID), q.tqTail->tcbName);
        }
    }
    return 0;
}

CLI_CMD_TBL CliCmdTasks = {CLITasks, nullptr, nullptr, nullptr, ImmediateCmd | NoReservation | ImmediateROAllowed,
    "Tasks", nullptr, "", "", nullptr, CLI_TASKS};
CLI_CMD_TBL CliCmdTaskReadyQueue = {CLITaskReadyQueue, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed, "TaskReadyQueue", nullptr, "", "", nullptr,
    CLI_TASK_READY_Q};
