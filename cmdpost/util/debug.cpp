// cmdpost's debug log: one line per message in /var/log/sysrec/cmdpost.log; level-0 lines also reach the console.
#include "util/debug.h"
#include "util/console.h"
#include "debuglog.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char *kLogPath = DEBUGLOG_DIR "/cmdpost.log";
constexpr size_t kMsgLen = 128;

void Write(int iLevel, const char *pcFmt, va_list ap)
{
    if (iLevel > 3 && !DebugLogVerbose())
        return;
    char msg[kMsgLen];
    vsnprintf(msg, sizeof msg, pcFmt, ap);
    size_t n = std::strlen(msg);
    while (n > 0 && isspace(static_cast<unsigned char>(msg[n - 1])))
        msg[--n] = '\0';
    const char *lead = msg;
    while (isspace(static_cast<unsigned char>(*lead)))
        ++lead;
    DebugLogAppend(kLogPath, "cmdpost", iLevel, lead);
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

CMDPOST_DEBUG_LEVEL(cmdpostdebug0, 0)
CMDPOST_DEBUG_LEVEL(cmdpostdebug1, 1)
CMDPOST_DEBUG_LEVEL(cmdpostdebug2, 2)
CMDPOST_DEBUG_LEVEL(cmdpostdebug3, 3)
CMDPOST_DEBUG_LEVEL(cmdpostdebug4, 4)
