// The event log and the command log: ClearEventLog, DumpEventLog, DumpCliLog, ClearCliLog. The event log belongs
// to the outside event-log library (reached through the session's handle); the command log is the dispatcher's
// audit log with its archived copies.
#include "commands/records.h"
#include "engine/auditlog.h"
#include "engine/cli.h"
#include "journalkit.h"
#include "textcheck.h"
#include "vexoevents.h"

#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr const char *kCliLogCopies = "clicmd"; // every file of the archive so named is the command log's
constexpr DWORD kDefaultEntries = 2048;
constexpr DWORD kAllEntries = 0xFFFFFFFF;
constexpr unsigned long kEntriesLimit = 0xFFFFFF; // counts from here on are refused

bool IsAllWord(const char *pcWord)
{
    return strcasecmp(pcWord, "all") == 0 || strcasecmp(pcWord, "doc") == 0;
}

} // namespace

int CLIClearEventLog(int, char **, const char *, PCLIDATA pThis)
{
    if (LogMgrClear(pThis->pLMHandle) != 0) {
        pThis->SrlPrintf("%s\r\n", "Error Clearing Event Log");
        LogAsciiEvent(pThis->pLMHandle, EVT_SRC_GEN, EVT_USER_CRIT, "%s", "Error Clearing Event Log");
        return -1;
    }
    LogAsciiEvent(pThis->pLMHandle, EVT_SRC_GEN, EVT_USER_INFO, "%s", "Event Log Cleared");
    return 0;
}

CLI_CMD_TBL CliCmdClearEventLog = {CLIClearEventLog, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation, "ClearEventLog", nullptr, "", "",
    "Clears the contents of the event log.", CLI_CLEAR_EVENT_LOG};

// No argument, "all" or "doc" (any case), or a whole number (any base prefix) below 0xFFFFFF.
int ValidateDumpEventLog(int argc, char **argv, PCLIDATA)
{
    if (argc == 1)
        return 1;
    if (argc != 2)
        return 0;
    if (IsAllWord(argv[1]))
        return 1;
    char *pcEnd = nullptr;
    errno = 0;
    const unsigned long ulCount = strtoul(argv[1], &pcEnd, 0);
    return pcEnd != argv[1] && *pcEnd == '\0' && errno == 0 && ulCount < kEntriesLimit;
}

namespace {

// The session whose event-log dump is printing: the library's printer carries no context of its own.
PCLIDATA g_pDumpSession = nullptr;

// An event as the library prints it, its text shown with its control characters visible.
int PrintEvent(const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    const std::string text = CLIFormatV(pcFmt, ap);
    va_end(ap);
    g_pDumpSession->SrlPrintf("%s", kg::VisibleLine(text).c_str());
    return static_cast<int>(text.size());
}

} // namespace

// The newest 2048 entries, every entry, or the number given.
int CLIDumpEventLog(int argc, char **argv, const char *, PCLIDATA pThis)
{
    DWORD dwCount = kDefaultEntries;
    if (argc > 1)
        dwCount = IsAllWord(argv[1]) ? kAllEntries : static_cast<DWORD>(strtoul(argv[1], nullptr, 0));
    g_pDumpSession = pThis;
    const int iDumped = LogMgrDumpLog(pThis->pLMHandle, dwCount, PrintEvent, nullptr);
    g_pDumpSession = nullptr;
    if (iDumped == -1) {
        pThis->SrlPrintf("%s", "Dump Log Failed\r\n");
        return -1;
    }
    return 0;
}

CLI_CMD_TBL CliCmdDumpEventLog = {CLIDumpEventLog, ValidateDumpEventLog, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed | DumpConfig, "DumpEventLog", nullptr,
    "<NumEntries | all>", "",
    "Dumps the contents of the event log to the current CLI session.\r\nWith no parameters, the last 2048 entries "
    "are displayed. The optional\r\nparameter \"all\" specifies all entries will be displayed. An optional\r\n"
    "numeric parameter specifies the maximum number of newest entries to \r\ndisplay.",
    CLI_DUMP_EVENT_LOG};

// The command audit log, each '%' shown as '^' and its control characters made visible: a logged line holds what a
// user typed.
int CLIDumpCliLog(int, char **, const char *, PCLIDATA pThis)
{
    std::unique_ptr<FILE, int (*)(FILE *)> log(fopen(cmdpost::UnitAuditLog().log.c_str(), "r"), fclose);
    if (!log)
        return 0;
    char acLine[256];
    while (fgets(acLine, sizeof acLine, log.get()) != nullptr) {
        std::replace(acLine, acLine + strlen(acLine), '%', '^');
        pThis->SrlPrintf("%s", kg::VisibleLine(acLine).c_str());
    }
    return 0;
}

CLI_CMD_TBL CliCmdDumpCliLog = {CLIDumpCliLog, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed | DumpConfig, "DumpCliLog", nullptr, "", "",
    "Dumps the contents of the CLI command log to the current CLI session.", CLI_DUMP_CLI_LOG};

// The audit log and its archived copies, under the log's lock: a move half done leaves no copy, and a line logged
// meanwhile is either gone with the log or in the new one. The event goes first, so the attempt is recorded even when
// removing fails.
int CLIClearCliLog(int, char **, const char *, PCLIDATA pThis)
{
    LogAsciiEvent(pThis->pLMHandle, EVT_SRC_GEN, EVT_USER_INFO, "%s", "CLI Log Cleared");
    const kg::LogCleared cleared = kg::LogClear(cmdpost::UnitAuditLog(), kCliLogCopies);
    if (cleared.iArchiveError == ENOENT)
        cmdpostdebug1("No archive folder found, error:%d", cleared.iArchiveError);
    else if (cleared.iArchiveError != 0)
        cmdpostdebug1("%s", "Unknown failure in archive ClearCliLog");
    if (!cleared.bRemoved) {
        LogAsciiEvent(pThis->pLMHandle, EVT_SRC_GEN, EVT_USER_WARN, "%s", "Error Clearing CLI Log");
        return -1;
    }
    return 0;
}

CLI_CMD_TBL CliCmdClearCliLog = {CLIClearCliLog, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation, "ClearCliLog", nullptr, "", "",
    "Clears the contents of the CLI command log.", CLI_CLEAR_CLI_LOG};
