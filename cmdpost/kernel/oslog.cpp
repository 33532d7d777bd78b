// The kernel's messages. The kernel sits below cmdpost's console and engine: when the program links cmdpost's debug
// log, the kernel writes there; alone (host tools, tests) it writes to standard error.
#include "kernel/osinternal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

extern "C" void cmdpostdebug0(const char *pcFmt, ...) __attribute__((weak, format(printf, 1, 2)));

namespace {

void Emit(const char *pcFmt, va_list ap, bool bAlsoStderr)
{
    char acMsg[256];
    vsnprintf(acMsg, sizeof acMsg, pcFmt, ap);
    if (cmdpostdebug0 != nullptr)
        cmdpostdebug0("%s", acMsg);
    if (cmdpostdebug0 == nullptr || bAlsoStderr) {
        std::fputs(acMsg, stderr);
        std::fputc('\n', stderr);
    }
}

} // namespace

void OsLog(const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    Emit(pcFmt, ap, false);
    va_end(ap);
}

void OsFatal(const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    Emit(pcFmt, ap, true);
    va_end(ap);
    std::abort();
}
