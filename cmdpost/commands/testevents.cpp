// The engineering test command's event-log and debug-log exercisers: event floods, single events with a chosen
// group, level and source, checkpoints, the long-entry series, the event log's and the parameter library's debug
// switches and writers, and one line at each level of cmdpost's own debug log.
#include "commands/test.h"

#include "cfgvault.h"
#include "engine/cli.h"
#include "journalkit.h"
#include "vexoevents.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace cmdpost::test {

namespace {

// The words that choose an event's group, level and source; SYSTEM only for the flood.
struct EventWord {
    const char *pcWord;
    enum { Group, Level, Source } kind;
    DWORD dwValue;
    const char *pcEcho; // what the flood prints when it reads the word
    bool bFloodOnly;
};
constexpr EventWord kEventWords[] = {
    {"FACTORY", EventWord::Group, EVT_GRP_FACTORY, "Group = FACTORY\r\n", false},
    {"USER", EventWord::Group, EVT_GRP_USER, "Group = USER\r\n", false},
    {"INFO", EventWord::Level, EVT_LVL_INFO, "Level = INFO\r\n", false},
    {"WARN", EventWord::Level, EVT_LVL_WARN, "Level = WARN\r\n", false},
    {"CRIT", EventWord::Level, EVT_LVL_CRIT, "Level = CRIT\r\n", false},
    {"SYSTEM", EventWord::Level, EVT_LVL_SYSTEM, "Level = SYSTEM\r\n", true},
    {"GEN", EventWord::Source, EVT_SRC_GEN, "SubSys = GEN\r\n", false},
    {"NVRAM", EventWord::Source, EVT_SRC_NVRAM, "SubSys = NVRAM\r\n", false},
};

// What an event is sent as: factory information of cmdpost unless the words say otherwise.
struct EventKind {
    DWORD dwGroup = EVT_GRP_FACTORY;
    DWORD dwLevel = EVT_LVL_INFO;
    DWORD dwSource = EVT_SRC_GEN;
    DWORD Code() const { return dwGroup | dwLevel; }
};

// Applies the word when it is an event word; the matching entry, or NULL.
const EventWord *TakeEventWord(const char *pcWord, bool bFlood, EventKind &kind)
{
    for (const EventWord &w : kEventWords) {
        if (strcasecmp(pcWord, w.pcWord) != 0 || (w.bFloodOnly && !bFlood))
            continue;
        DWORD &dwField = w.kind == EventWord::Group ? kind.dwGroup
                         : w.kind == EventWord::Level ? kind.dwLevel
                                                      : kind.dwSource;
        dwField = w.dwValue;
        return &w;
    }
    return nullptr;
}

// The session's event-log registration, taken on first use.
PVOID EventLog(PCLIDATA pThis)
{
    if (pThis->pLMHandle == nullptr)
        pThis->pLMHandle = LogMgrRegister();
    return pThis->pLMHandle;
}

// Numbers the flood's events across every flood of this process.
DWORD g_dwEvPushCount = 0;

// The printed help of a sub-command that answers Help, piece by piece.
void PrintHelp(PCLIDATA pThis, std::initializer_list<const char *> pieces)
{
    for (const char *pcPiece : pieces)
        pThis->SrlPrintf("%s", pcPiece);
}

// A level word that converts completely to a number; the debug writers take the text as data, never as a format.
bool WholeLevel(const char *pcWord, int *piLevel)
{
    char *pcEnd = nullptr;
    const long lLevel = std::strtol(pcWord, &pcEnd, 0);
    if (*pcWord == '\0' || *pcEnd != '\0' || lLevel < INT32_MIN || lLevel > INT32_MAX)
        return false;
    *piLevel = static_cast<int>(lLevel);
    return true;
}

// "<writer> <level> <text>": the call shown, then made; a level that does not convert completely is ignored.
int CallDebugWriter(int argc, char **argv, PCLIDATA pThis, const char *pcWriter, void (*Write)(int, const char *))
{
    if (argc < 4) {
        pThis->SrlPrintf("%s <level> <string>\r\n\r\n", pcWriter);
        return 0;
    }
    int iLevel = 0;
    if (!WholeLevel(argv[2], &iLevel))
        return 0;
    pThis->SrlPrintf("%s(%d, %s);\r\n", pcWriter, iLevel, argv[3]);
    Write(iLevel, argv[3]);
    return 0;
}

} // namespace

int EvPush(int argc, char **argv, PCLIDATA pThis)
{
    if (pThis->dwDebugCmdFlags == CLI_DEBUG_PROBE)
        return 0;
    if (pThis->dwDebugCmdFlags == CLI_DEBUG_HELP) {
        PrintHelp(pThis, {"evpush [<subsystem>] [<level>] [<group>] [numevents]\r\n",
                          "Force a specified number of events into the event log,\r\n", "See EventLogFilter for list of ",
                          "subsystems, levels and groups.\r\n", "use numevents to specify the number of events.\r\n"});
        return 0;
    }
    if (argc < 3) {
        pThis->SrlPrintf("%s", kWrongMissing);
        return -1;
    }
    EventKind kind;
    long lCount = 0;
    pThis->SrlPrintf("%s", "\r\n");
    for (int i = 2; i < argc; ++i) {
        if (argv[i][0] >= '0' && argv[i][0] <= '9') {
            lCount = std::strtol(argv[i], nullptr, 0);
            pThis->SrlPrintf("numevents = %ld\r\n", lCount);
        } else if (const EventWord *pWord = TakeEventWord(argv[i], true, kind)) {
            pThis->SrlPrintf("%s", pWord->pcEcho);
        }
    }
    pThis->SrlPrintf("%s", "\r\n");
    if (lCount == 0) {
        pThis->SrlPrintf("%s", kWrongMissing);
        return -1;
    }
    PVOID hLog = EventLog(pThis);
    for (long n = 1; n <= lCount; ++n) {
        LogAsciiEvent(hLog, kind.dwSource, kind.Code(), "Log test event %u", g_dwEvPushCount++);
        if (n % 10 == 0) {
            pThis->SrlPrintf("\r\nEVPUSH: %ld\r\n", n);
            usleep(1000);
        }
    }
    LogMgrFlush(hLog);
    return 0;
}

int EvMsg(int argc, char **argv, PCLIDATA pThis)
{
    if (pThis->dwDebugCmdFlags == CLI_DEBUG_PROBE)
        return 0;
    if (pThis->dwDebugCmdFlags == CLI_DEBUG_HELP) {
        PrintHelp(pThis, {"evmsg <level> <group> <subsystem> [string]\r\n\r\n",
                          "Inserts message into the event log.  An optional level\r\n",
                          "specifies the log level: INFO, WARN, CRIT (default is\r\n",
                          "INFO). An optional group specifies the log group: USER,\r\n",
                          "FACTORY (default is FACTORY). An optional subsystem\r\n",
                          "specifies the log subsystem: ECC, ENET, GEN, HTTP,\r\n",
                          "BACKDEV (default is GEN). The string message must\r\n", "be surrounded by double quotes.\r\n"});
        return 0;
    }
    if (argc - 2 > 4)
        pThis->SrlPrintf("%s", "ERROR: Too many parameters.\r\n");
    EventKind kind;
    for (int i = 2; i < argc; ++i) {
        if (TakeEventWord(argv[i], false, kind) != nullptr)
            continue;
        cmdpostdebug3("Sending [%d][%d][%s]\r\n", static_cast<int>(kind.dwSource), static_cast<int>(kind.Code()),
                      argv[i]);
        LogAsciiEvent(EventLog(pThis), kind.dwSource, kind.Code(), "%s", argv[i]);
        break;
    }
    return 0;
}

int EvInsert(int argc, char **argv, PCLIDATA pThis)
{
    if (pThis->dwDebugCmdFlags == CLI_DEBUG_PROBE)
        return 0;
    if (pThis->dwDebugCmdFlags == CLI_DEBUG_HELP) {
        PrintHelp(pThis, {"evinsert <string>\r\n\r\n", "Inserts checkpoints into the event log.  An optional string\r\n",
                          "surrounded by double quotes can be added to the event.\r\n"});
        return 0;
    }
    PVOID hLog = EventLog(pThis);
    if (argc < 3) {
        cmdpostdebug3("Logging checkpoint:[%s]\r\n", "Log Checkpoint");
        LogAsciiEvent(hLog, EVT_SRC_GEN, EVT_FACTORY_INFO, "Log Checkpoint");
        return 0;
    }
    char *pcEnd = nullptr;
    const long lCount = std::strtol(argv[2], &pcEnd, 10);
    if (argv[2][0] != '\0' && *pcEnd == '\0') {
        for (long n = lCount - 1; n >= 0; --n) {
            LogAsciiEvent(hLog, EVT_SRC_GEN, EVT_FACTORY_INFO, "Loop test:[%ld]", n);
            if (n % 100 == 0)
                usleep(10000);
        }
    } else if (strcasecmp(argv[2], "nohdl") == 0) {
        cmdpostdebug3("Logging text with no handle\r\n");
        LogAsciiEvent(nullptr, EVT_SRC_GEN, EVT_FACTORY_INFO, "Log Checkpoint %s", "Logging without a handle");
    } else {
        cmdpostdebug3("Logging text:[%s]\r\n", argv[2]);
        LogAsciiEvent(hLog, EVT_SRC_GEN, EVT_FACTORY_INFO, "Log Checkpoint %s", argv[2]);
    }
    return 0;
}

int EvDbgEna(int, char **, PCLIDATA pThis)
{
    pThis->SrlPrintf("%s", "Enabling debug in the LogMgr\r\n");
    LogMgrEnaDebug(EventLog(pThis));
    return 0;
}

int EvDbgDis(int, char **, PCLIDATA pThis)
{
    pThis->SrlPrintf("%s", "Disabling debug in the LogMgr\r\n");
    LogMgrDisDebug(EventLog(pThis));
    return 0;
}

int EvLogDebug(int argc, char **argv, PCLIDATA pThis)
{
    return CallDebugWriter(argc, argv, pThis, "evlogdebug", [](int iLevel, const char *pcText) {
        evlogdebug(iLevel, "%s", pcText);
    });
}

int NvramDebug(int argc, char **argv, PCLIDATA pThis)
{
    return CallDebugWriter(argc, argv, pThis, "nvramdebug", [](int iLevel, const char *pcText) {
        nvramdebug(iLevel, "%s", pcText);
    });
}

// Fifty entries of 58 to 64 characters (tags AA to BX, "!" and digits), then one of 256 characters: four runs of
// "ZZ!" and 61 digits. An event log that wraps long entries shows where it cuts them.
int EvLogWrapTest(int, char **, PCLIDATA pThis)
{
    constexpr int kTags = 50;
    constexpr size_t kShortest = 58;
    constexpr size_t kLengths = 7; // 58 to 64
    const std::string digits = "0123456789";
    auto run = [&](const std::string &head, size_t len) {
        std::string text = head;
        for (size_t i = 0; text.size() < len; ++i)
            text += digits[i % digits.size()];
        return text;
    };
    PVOID hLog = EventLog(pThis);
    for (int i = 0; i < kTags; ++i) {
        const char tag[] = {static_cast<char>('A' + i / 26), static_cast<char>('A' + i % 26), '!', '\0'};
        const std::string text = run(tag, kShortest + static_cast<size_t>(i) % kLengths);
        LogAsciiEvent(hLog, EVT_SRC_GEN, EVT_USER_WARN, "%s", text.c_str());
    }
    std::string longest;
    for (int i = 0; i < 4; ++i)
        longest += run("ZZ!", 64);
    LogAsciiEvent(hLog, EVT_SRC_GEN, EVT_USER_WARN, "%s", longest.c_str());
    return 0;
}

int DebugLevel(int, char **, PCLIDATA)
{
    cmdpostdebug0("DebugLevel0");
    cmdpostdebug1("DebugLevel1");
    cmdpostdebug2("DebugLevel2");
    cmdpostdebug3("DebugLevel3");
    return 0;
}

} // namespace cmdpost::test
