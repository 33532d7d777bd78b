// bindery's debug trace, kept in the library the daemon links against.
#include <stdarg.h>

#include "bindlink.h"
#include "debuglog.h"

namespace {
constexpr const char *kLogPath = DEBUGLOG_DIR "/bindery.log";
constexpr size_t kMaxMessage = 512;
} // namespace

extern "C" void mappingdebug(int level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    DebugLogV(kLogPath, "bindery", level, kMaxMessage + 1, fmt, ap);
    va_end(ap);
}
