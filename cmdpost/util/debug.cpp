// cmdpost's debug log: one line per message in /var/log/sysrec/cmdpost.log; level-0 lines also reach the console.
#include "util/debug.h"
#include "kernel/ossem.h"
#include "kernel/timer.h"
#include "debuglog.h"
#include "journalkit.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char *kLogPath = DEBUGLOG_DIR "/cmdpost.log";
constexpr size_t kMsgLen = 128;
constexpr size_t kEventLen = 80;
constexpr DWORD kSourceCmdpost = 0;
constexpr DWORD kEventInfo = 0xFFFF;
constexpr DWORD kEventWarning = 0xFFFE;

void Write(int iLevel, const char *pcFmt, va_list ap)
{
    // Levels 0 to 3 are always written; levels 4 and up only when DebugLogVerboseFor answers
    // nonzero.
    if (iLevel > 3 && !DebugLogVerboseFor(kLogPath, "cmdpost"))
        return;
    char msg[kMsgLen];
    // The message is cut to 127 characters.
    vsnprintf(msg, sizeof msg, pcFmt, ap);
    // strstrip cuts trailing white space inside msg itself; lead also skips leading white space,
    // which the console copy below keeps.
    const char *lead = strstrip(msg);
    // A log that cannot be opened takes the console echo with it: the line is shown only when it was logged.
    if (DebugLogAppend(kLogPath, "cmdpost", iLevel, lead) == 0)
        return;
    // Only level 0 reaches the console, and only while UtilConsole answers a printer.
    if (UTILPRINTF pfConsole = UtilConsole(); iLevel == 0 && pfConsole != nullptr)
        pfConsole("%s\r\n", msg);
}

} // namespace

#define CMDPOST_DEBUG_LEVEL(name, level)                                                                    \
    void name(const char *pcFmt, ...)                                                                      \
    {                                                                                                      \
        va_list ap;                                                                                        \
        va_start(ap, pcFmt);                                                                               \
        Write(level, pcFmt, ap);                                                                           \
        va_end(ap);                                                                                        \
    }

// Each macro use expands to a variadic function that hands its va_list to Write at a fixed level.
CMDPOST_DEBUG_LEVEL(cmdpostdebug0, 0)
CMDPOST_DEBUG_LEVEL(cmdpostdebug1, 1)
CMDPOST_DEBUG_LEVEL(cmdpostdebug2, 2)
CMDPOST_DEBUG_LEVEL(cmdpostdebug3, 3)
CMDPOST_DEBUG_LEVEL(cmdpostdebug4, 4)

void cmdpostdebug(int iLevel, const char *pcFmt, va_list ap)
{
    Write(iLevel, pcFmt, ap);
}

char *strstrip(char *pcText)
{
    size_t n = std::strlen(pcText);
    // The cast to unsigned char keeps characters above 127 valid for isspace. A text of white
    // space alone ends up empty, and the answer then points at its terminator.
    while (n > 0 && isspace(static_cast<unsigned char>(pcText[n - 1])))
        pcText[--n] = '\0';
    while (isspace(static_cast<unsigned char>(*pcText)))
        ++pcText;
    return pcText;
}

DWORD PaceOutput(DWORD dwStartTick, DWORD dwPercent)
{
    // The cap keeps 100 - percent from reaching zero in the division below.
    if (dwPercent > 99)
        dwPercent = 99;
    const long long llElapsed = static_cast<long long>(TimerTickCount()) - dwStartTick;
    // With percent 50 and 200 ticks elapsed, the wait is 200 ticks, so waiting fills half of the
    // whole time. A tick count below dwStartTick gives a negative difference and no wait.
    const long long llWait = static_cast<long long>(dwPercent) * llElapsed / (100 - dwPercent);
    if (llWait <= 0)
        return dwStartTick;
    OsTimerWait(static_cast<DWORD>(llWait));
    return TimerTickCount() + static_cast<DWORD>(llWait);
}

DWORD WalkCallStack(PVOID, UTILPRINTF pfPrint, DWORD dwResult)
{
    char ac[kMsgLen];
    std::snprintf(ac, sizeof ac, "%s", "WalkCallStack is not implemented.");
    if (pfPrint != nullptr) {
        pfPrint("%s", ac);
        pfPrint("%s", "\r\n");
    } else {
        LogAsciiEvent(nullptr, kSourceCmdpost, kEventInfo, "%s", ac);
    }
    return dwResult;
}

void DebugEventlog(const char *pcFmt, ...)
{
    char ac[kEventLen];
    va_list ap;
    va_start(ap, pcFmt);
    vsnprintf(ac, sizeof ac, pcFmt, ap);
    va_end(ap);
    // vsnprintf into the 80-byte buffer has already cut any text beyond 79 characters.
    LogAsciiEvent(nullptr, kSourceCmdpost, kEventWarning, "%s", ac);
}
