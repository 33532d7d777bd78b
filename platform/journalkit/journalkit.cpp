// The event log: a sequenced line log (lockedfile.h) at JOURNALKIT_EVENTS_PATH.
#include "journalkit.h"

#include "debuglog.h"
#include "lockedfile.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace lf = kg::lockedfile;

namespace {

// The handle only proves registration: the log itself is process-wide and NULL handles are valid everywhere.
struct JournalHandle {
    char acSig[4] = {'J', 'K', 'L', 'H'};
};

// Switch shared by every thread of the process: LogMgrEnaDebug and LogMgrDisDebug set it, and
// evlogdebug reads it before doing any work.
std::atomic<bool> g_bDebug{false};

} // namespace

// Returns before touching the argument list while the switch is off, so a switched-off debug line
// costs no formatting and no file access; formatting and writing run inside lf::NoThrow with 0 as
// its fallback result.
extern "C" void evlogdebug(int iLevel, const char *pcFmt, ...)
{
    if (!g_bDebug.load(std::memory_order_relaxed)) {
        return;
    }
    va_list ap;
    va_start(ap, pcFmt);
    lf::NoThrow(0, [&] {
        std::string msg = lf::FormatV(pcFmt, ap);
        DebugLogAppend(JOURNALKIT_DEBUG_PATH, "journalkit", iLevel, msg.c_str());
        return 0;
    });
    va_end(ap);
}

extern "C" PVOID LogMgrRegister(void)
{
    // std::make_unique can throw std::bad_alloc, and lf::NoThrow then yields the nullptr fallback
    // that the header promises when memory is short.
    return lf::NoThrow<PVOID>(nullptr, [] {
        auto handle = std::make_unique<JournalHandle>();
        evlogdebug(3, "Registered handle %p", static_cast<void *>(handle.get()));
        // Ownership passes to the caller here; LogMgrRelease adopts the pointer again and deletes
        // it.
        return static_cast<PVOID>(handle.release());
    });
}

extern "C" void LogMgrRelease(PVOID hLog)
{
    // A NULL handle gives an empty unique_ptr, so nothing is deleted and no debug line is written.
    std::unique_ptr<JournalHandle> handle(static_cast<JournalHandle *>(hLog));
    if (handle) {
        evlogdebug(3, "Released handle %p", hLog);
    }
}

extern "C" int LogAsciiEvent(PVOID hLog, DWORD dwSource, DWORD dwCode, const char *pcFmt, ...)
{
    (void)hLog;
    va_list ap;
    va_start(ap, pcFmt);
    int iResult = lf::NoThrow(-1, [&] {
        std::string text = lf::FormatV(pcFmt, ap);
        char acHead[32];
        // The code is printed with %04X, a minimum width: 0xFEF8 becomes "0xFEF8" and 0x12345
        // becomes "0x12345". Two 32-bit numbers, the blanks and "0x" need at most 22 bytes, which
        // fits in acHead.
        std::snprintf(acHead, sizeof acHead, "%u 0x%04X ", dwSource, dwCode);
        // AppendSequenced puts the sequence number and the stamp in front of this text. bSync is
        // false, so there is no fsync per event. Passing JOURNALKIT_MAX_EVENTS trims the log to
        // its newest 10,000 lines once it holds more than 11,000. A result of 0 means the append
        // failed.
        uint64_t seq = lf::AppendSequenced(JOURNALKIT_EVENTS_PATH, acHead + lf::EscapeLine(text), false,
                                           JOURNALKIT_MAX_EVENTS);
        if (seq == 0) {
            evlogdebug(0, "Could not append event (source %u, code 0x%04X)", dwSource, dwCode);
            return -1;
        }
        evlogdebug(4, "Event %llu: source %u, code 0x%04X", static_cast<unsigned long long>(seq), dwSource, dwCode);
        return 0;
    });
    va_end(ap);
    return iResult;
}

extern "C" int LogMgrClear(PVOID hLog)
{
    (void)hLog;
    return lf::NoThrow(-1, [] {
        // Truncate also succeeds when the log is missing. On an emptied file the next append finds
        // no numbered line, so numbering starts again at 1.
        if (!lf::Truncate(JOURNALKIT_EVENTS_PATH)) {
            evlogdebug(0, "Could not clear the event log");
            return -1;
        }
        evlogdebug(3, "Event log cleared");
        return 0;
    });
}

extern "C" int LogMgrDumpLog(PVOID hLog, DWORD dwCount, LOGMGR_PRINT pfnPrint, PVOID hPrint)
{
    (void)hLog;
    (void)hPrint;
    // Checked before the log is opened, so a NULL printer fails without reading anything.
    if (pfnPrint == nullptr) {
        return -1;
    }
    return lf::NoThrow(-1, [&] {
        std::vector<std::string> lines;
        // A missing log reads as no lines with success. A last line that has no line end is still
        // returned and printed.
        if (!lf::ReadLines(JOURNALKIT_EVENTS_PATH, lines)) {
            evlogdebug(0, "Could not read the event log");
            return -1;
        }
        // Example: with 10 events and dwCount 3, first is 7, so events 8 to 10 are printed.
        // dwCount 0 prints nothing, and 0xFFFFFFFF is cut to 10,000.
        const size_t nShown = std::min<size_t>(dwCount, JOURNALKIT_MAX_EVENTS);
        size_t first = lines.size() > nShown ? lines.size() - nShown : 0;
        for (size_t i = first; i < lines.size(); ++i) {
            pfnPrint("%s\r\n", lines[i].c_str());
        }
        evlogdebug(4, "Dumped %zu of %zu events", lines.size() - first, lines.size());
        return 0;
    });
}

extern "C" int LogMgrFlush(PVOID hLog)
{
    (void)hLog;
    // Sync takes no lock and treats a missing log as success, so flushing before the first event
    // returns 0.
    return lf::NoThrow(-1, [] { return lf::Sync(JOURNALKIT_EVENTS_PATH) ? 0 : -1; });
}

extern "C" int LogMgrEnaDebug(PVOID hLog)
{
    (void)hLog;
    // Switched on before the line below, so "Debug enabled" is itself written.
    g_bDebug.store(true);
    evlogdebug(3, "Debug enabled");
    return 0;
}

extern "C" int LogMgrDisDebug(PVOID hLog)
{
    (void)hLog;
    // Written before the switch goes off, so "Debug disabled" is still recorded.
    evlogdebug(3, "Debug disabled");
    g_bDebug.store(false);
    return 0;
}
