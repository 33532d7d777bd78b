// firstlight's debug log, event log and whole-file helpers.
#include "debuglog.h"
#include "firstlight.h"
#include "journalkit.h"
#include "progutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <fstream>
#include <sstream>

namespace {

// DebugLogV is given one byte more than this, as room for the terminator.
constexpr size_t kMsgMax = 128;

// Empty means the debug log is off; firstlightdebug then returns at once.
std::string g_logPath;
// Null until FirstlightSetEventLog registers a handle, and null again after it is cleared.
PVOID g_hLog = nullptr;

} // namespace

void FirstlightLogOpen(const char *pcPath)
{
    // A null path gives an empty string, so logging stays off.
    g_logPath = pcPath ? pcPath : "";
}

void firstlightdebug(int iLevel, const char *pcFmt, ...)
{
    if (g_logPath.empty()) {
        return;
    }
    va_list ap;
    va_start(ap, pcFmt);
    DebugLogV(g_logPath.c_str(), "firstlight", iLevel, kMsgMax + 1, pcFmt, ap);
    va_end(ap);
}

void FirstlightSetEventLog(PVOID hLog)
{
    g_hLog = hLog;
}

void FirstlightEvent(DWORD dwSource, DWORD dwCode, const std::string &text)
{
    // The fixed "%s" keeps any '%' in the text from being read as a format directive.
    LogAsciiEvent(g_hLog, dwSource, dwCode, "%s", text.c_str());
}

bool FileExists(const std::string &path)
{
    // This checks existence only, not whether the file can be read.
    return access(path.c_str(), F_OK) == 0;
}
