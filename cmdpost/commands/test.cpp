// The engineering test command TEST and its twin DEBUG: one dispatcher that recognises the sub-command word and
// acts, and that also answers Help for the sub-commands that have help (evpush, evmsg, evinsert). The sub-commands
// live in commands/test*.cpp; the few that touch nothing but the session (NVRDBDumpTable, ASSERT,
// deletemappingdb, SetLED, bindlinktest) are here. TEST is an engineering tool for the console and SSH sessions:
// a direct-command run (the REST service's way in) is refused it.
#include "commands/test.h"

#include "board/bindclient.h"
#include "board/clirestart.h"
#include "cfgvault.h"
#include "commands/records.h"
#include "engine/cli.h"

#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace cmdpost::test {

const char *const kWrongMissing = CLI_WRONG_PARAMETERS_TEXT;

} // namespace cmdpost::test

namespace {

using namespace cmdpost::test;

// What a mistyped or unknown sub-command answers.
constexpr const char *pcGenericHelpStr = CLI_INVALID_CMD_TEXT;

// How a sub-command takes the dispatcher's mode.
enum class Modes {
    Any,      // acts under TEST and DEBUG; Help's probe and help modes are refused it
    HelpAware, // reads the mode itself: answers the probe, prints its help, acts otherwise
    TestOnly, // acts under TEST only
};

struct SubCommandEntry {
    const char *pcName;
    SubCommand Handler;
    Modes modes;
};

int NvrdbDumpTable(int argc, char **argv, PCLIDATA pThis)
{
    sqlite3 *pDb = CLIDb(pThis);
    if (pDb == nullptr)
        return -1;
    std::unique_ptr<char, decltype(&std::free)> pcText(NVRDBDumpTable(pDb, argc > 2 ? argv[2] : nullptr), &std::free);
    if (pcText)
        pThis->SrlPrintf("%s", pcText.get());
    return 0;
}

int Assert(int, char **, PCLIDATA) { return 0; }

int DeleteMappingDb(int, char **, PCLIDATA pThis)
{
    pThis->SrlPrintf("%s", "Deleting the Mapping DB table\r\n");
    pThis->SrlPrintf("%s", "Upon completion a restart is HIGHLY recommended\r\n");
    return 0;
}

int SetLed(int argc, char **argv, PCLIDATA pThis)
{
    if (argc != 4) {
        pThis->SrlPrintf("%s", "test SetLED [sysfs LED str] [0/1]\r\n");
        return 0;
    }
    CLISetLED(argv[2], static_cast<int>(std::strtoul(argv[3], nullptr, 0)));
    return 0;
}

unsigned Low32(const void *p) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p)); }

// Without a number: one test request (opcode 30) and bindery's answer. With one: a single step on the channel's
// semaphores, for finding out by hand where a hung request waits.
int BindlinkTest(int argc, char **argv, PCLIDATA pThis)
{
    constexpr DWORD kTestOpcode = 30;
    if (argc < 3) {
        MAPPAYLOAD reply{};
        const BindlinkResult r = CLIiSCSIRequestPrint(pThis, kTestOpcode, {}, BindlinkBytes(reply), false,
                                                      "BindlinkAcquireRequest Failed\r\n", false);
        if (!r.bAcquired)
            return -1;
        // The text comes from another process: never trusted to be terminated.
        const char *pcText = reinterpret_cast<const char *>(reply.abyPayload);
        pThis->SrlPrintf("Response:[%.*s]\r\n", static_cast<int>(strnlen(pcText, sizeof reply.abyPayload)), pcText);
        return 0;
    }
    PBINDLINK_HANDLE h = CLIiSCSIHandle(pThis);
    const int iStep = std::atoi(argv[2]);
    if (iStep >= 1 && iStep <= 4) {
        const bool bWait = iStep <= 2;
        const bool bRequest = iStep % 2 == 1;
        sem_t *pSem = h == nullptr ? nullptr : bRequest ? h->pReqSem : h->pRspSem;
        pThis->SrlPrintf("%s(%s), %08x\r\n", bWait ? "sem_wait" : "sem_post", bRequest ? "pReqSem" : "pRspSem",
                         Low32(pSem));
        if (pSem != nullptr)
            (void)(bWait ? sem_wait(pSem) : sem_post(pSem));
    }
    pThis->SrlPrintf("%s", "DONE!\r\n");
    return 0;
}

// In the order the words are compared; the first match acts.
constexpr SubCommandEntry kSubCommands[] = {
    {"rtcsts", RtcSts, Modes::Any},
    {"linuxcmd", LinuxCmd, Modes::Any},
    {"linuxshell", LinuxShell, Modes::Any},
    {"crittemp", CritTemp, Modes::Any},
    {"NVRDBDumpTable", NvrdbDumpTable, Modes::Any},
    {"VerboseLogging", VerboseLogging, Modes::Any},
    {"hdump", HDump, Modes::Any},
    {"halter", HAlter, Modes::Any},
    {"FsState", FsState, Modes::Any},
    {"ShowFsMods", ShowFsMods, Modes::Any},
    {"DoFsMods", DoFsMods, Modes::Any},
    {"UndoFsMods", UndoFsMods, Modes::Any},
    {"cmdline", CmdLine, Modes::Any},
    {"sendemail", SendEmail, Modes::Any},
    {"emaildelay", EmailDelay, Modes::Any},
    {"lunch", Lunch, Modes::TestOnly},
    {"8ball", EightBall, Modes::TestOnly},
    {"color", Color, Modes::TestOnly},
    {"reboot", Reboot, Modes::Any},
    {"exit", Exit, Modes::Any},
    {"evpush", EvPush, Modes::HelpAware},
    {"ASSERT", Assert, Modes::Any},
    {"DebugLevel", DebugLevel, Modes::Any},
    {"evdbgena", EvDbgEna, Modes::Any},
    {"evdbgdis", EvDbgDis, Modes::Any},
    {"evmsg", EvMsg, Modes::HelpAware},
    {"evlogdebug", EvLogDebug, Modes::Any},
    {"nvramdebug", NvramDebug, Modes::Any},
    {"evinsert", EvInsert, Modes::HelpAware},
    {"evlogwraptest", EvLogWrapTest, Modes::Any},
    {"bindlinktest", BindlinkTest, Modes::Any},
    {"python", Python, Modes::Any},
    {"deletemappingdb", DeleteMappingDb, Modes::Any},
    {"SetLED", SetLed, Modes::Any},
    {"flock", FLock, Modes::Any},
    {"funlock", FUnlock, Modes::Any},
};

bool Acting(DWORD dwMode) { return dwMode == CLI_DEBUG_RUN || dwMode == CLI_DEBUG_RUN_AFTER_PROBE; }

} // namespace

int DebugCLITest(int argc, char **argv, const char *, PCLIDATA pThis)
{
    if (argc < 2)
        return -1;
    for (const SubCommandEntry &e : kSubCommands) {
        if (strcasecmp(argv[1], e.pcName) != 0)
            continue;
        switch (e.modes) {
        case Modes::HelpAware:
            return e.Handler(argc, argv, pThis);
        case Modes::TestOnly:
            return pThis->dwDebugCmdFlags == CLI_DEBUG_RUN ? e.Handler(argc, argv, pThis) : -1;
        case Modes::Any:
            // Asking about a word never runs it: Help on reboot must not restart the unit.
            return Acting(pThis->dwDebugCmdFlags) ? e.Handler(argc, argv, pThis) : -1;
        }
    }
    return -1;
}

// TEST: the sub-command, or the generic refusal for none or an unknown one.
int CLITest(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis)
{
    if (CLIRefuseOutsideConsole(pThis))
        return -1;
    if (argc < 2) {
        pThis->SrlPrintf("%s", pcGenericHelpStr);
        return 0;
    }
    pThis->dwDebugCmdFlags = CLI_DEBUG_RUN;
    if (DebugCLITest(argc, argv, pcDbKey, pThis) == -1)
        pThis->SrlPrintf("%s", pcGenericHelpStr);
    return 0;
}

// Help's way in ("Help <word>"), and DEBUG's: probe the word; a sub-command that answers runs, a word that names an
// enabled command runs as a command line of its own, anything else gets the generic refusal.
int CLIDebug(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis)
{
    if (argc < 2) {
        pThis->SrlPrintf("%s", pcGenericHelpStr);
        return 0;
    }
    if (strcasecmp(argv[0], "help") == 0) {
        pThis->dwDebugCmdFlags = CLI_DEBUG_HELP;
        const int iResult = DebugCLITest(argc, argv, pcDbKey, pThis);
        pThis->dwDebugCmdFlags = CLI_DEBUG_RUN;
        return iResult;
    }
    if (CLIRefuseOutsideConsole(pThis))
        return -1;
    pThis->dwDebugCmdFlags = CLI_DEBUG_PROBE;
    int iResult = DebugCLITest(argc, argv, pcDbKey, pThis);
    pThis->dwDebugCmdFlags = CLI_DEBUG_RUN;
    if (iResult == -1) {
        if (CLICmdLookup(ppCLICmd, argv[1], pThis) != nullptr)
            return CLIProcessCmdLine(argc - 1, argv + 1, pThis);
        pThis->SrlPrintf("%s", pcGenericHelpStr);
        return 0;
    }
    pThis->dwDebugCmdFlags = CLI_DEBUG_RUN_AFTER_PROBE;
    iResult = DebugCLITest(argc, argv, pcDbKey, pThis);
    pThis->dwDebugCmdFlags = CLI_DEBUG_RUN;
    if (iResult == -1)
        pThis->SrlPrintf("%s", pcGenericHelpStr);
    return 0;
}

CLI_CMD_TBL CliCmdTEST = {CLITest, nullptr, nullptr, nullptr,
    ImmediateCmd | HiddenCmd | NoReservation | CmdFlag200, "TEST", nullptr, "", "", "Debug Test", CLI_TEST};

CLI_CMD_TBL CliCmdDEBUG = {CLIDebug, nullptr, nullptr, nullptr,
    ImmediateCmd | HiddenCmd | NoReservation | CmdFlag200, "DEBUG", nullptr, "?", "", "Debug Test", CLI_DEBUG_CMD};
