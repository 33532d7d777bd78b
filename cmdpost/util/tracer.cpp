// The tracer: records go in at the next index; when the ring comes round to the start, the oldest record goes.
#include "util/tracer.h"
#include "kernel/timer.h"
#include "util/console.h"
#include "util/dramdbg.h"

#include <array>
#include <cstring>

namespace {

struct TraceRecord {
    DWORD dwValue;
    DWORD dwStamp;
    DWORD dwValue2;
};

// dwStart is the oldest record and dwNext the slot written next; the ring is empty when they are
// equal, so at most TRACER_RECORDS - 1 records are held.
struct Tracer {
    std::array<TraceRecord, TRACER_RECORDS> aRecords;
    DWORD dwStart;
    DWORD dwNext;
    BOOL32 bEnabled;
    BOOL32 bInitialised;
};

// Zero-initialised: empty, not initialised and not started.
Tracer g_tracer{};

DWORD Step(DWORD dwIndex)
{
    return (dwIndex + 1) % TRACER_RECORDS;
}

// Records only after both TracerInit and TracerStart. When next reaches start after a write, the
// oldest record is dropped to keep the ring from looking empty.
void Store(DWORD dwValue, DWORD dwStamp, DWORD dwValue2)
{
    if (!g_tracer.bEnabled || !g_tracer.bInitialised)
        return;
    g_tracer.aRecords[g_tracer.dwNext] = TraceRecord{dwValue, dwStamp, dwValue2};
    g_tracer.dwNext = Step(g_tracer.dwNext);
    if (g_tracer.dwNext == g_tracer.dwStart)
        g_tracer.dwStart = Step(g_tracer.dwStart);
}

TRACERPRINTF Console()
{
    return UtilConsole();
}

} // namespace

// The banner needs a console, but the tracer is marked initialised either way.
void TracerInit(void)
{
    if (TRACERPRINTF pf = Console(); pf != nullptr) {
        pf("\r\n\r\n#########################\r\n");
        pf("Tracer Logging is enabled\r\n");
        pf("#########################\r\n\r\n");
    }
    g_tracer.bInitialised = 1;
}

void TracerStart(void)
{
    g_tracer.bEnabled = 1;
}

void TracerStop(void)
{
    g_tracer.bEnabled = 0;
}

// Only the indices move; records stay in memory and the enabled flag is unchanged.
void TracerClear(void)
{
    g_tracer.dwStart = 0;
    g_tracer.dwNext = 0;
}

BOOL32 TracerGetEnabled(void)
{
    return g_tracer.bEnabled;
}

void TracerLog(DWORD dwValue, DWORD dwValue2)
{
    Store(dwValue, TimerTickCount(), dwValue2);
}

// The stamp is 0 while there is no tick timer.
void TracerLogHiPrec(DWORD dwValue, DWORD dwValue2)
{
    Store(dwValue, pTimer != nullptr ? pTimer->GetHiPrecCount(pTimer) : 0, dwValue2);
}

void TracerDumpE(TRACERPRINTF pfPrint)
{
    if (pfPrint == nullptr)
        return;
    pfPrint("Tracer Dump Start\r\n");
    // Walks from oldest to newest, so the dump is in recording order.
    for (DWORD i = g_tracer.dwStart; i != g_tracer.dwNext; i = Step(i)) {
        const TraceRecord &r = g_tracer.aRecords[i];
        // The record's own bytes as characters, and no further.
        char acBytes[sizeof r + 1] = {};
        // The extra zeroed byte ends the text even when no record byte is zero; a zero byte inside
        // the record ends it earlier.
        std::memcpy(acBytes, &r, sizeof r);
        pfPrint("%08X %08x %08x %s\r\n", r.dwValue, r.dwStamp, r.dwValue2, acBytes);
    }
}

void TracerDump(void)
{
    TracerDumpE(Console());
}

void TracerDumpToDram(void)
{
    TracerDumpE(DramPrintf);
}

void TracerDumpToDramFast(void)
{
    TracerDumpToDram();
}

DWORD TracerCopyToDram(void)
{
    DWORD dwCopied = 0;
    // The sum is whatever DramCopy reports for each record, so a short copy shows in the total.
    for (DWORD i = g_tracer.dwStart; i != g_tracer.dwNext; i = Step(i))
        dwCopied += DramCopy(&g_tracer.aRecords[i], sizeof(TraceRecord));
    return dwCopied;
}

void TracerStatus(void)
{
    TRACERPRINTF pf = Console();
    if (pf == nullptr)
        return;
    pf("Start index = %08x\r\n", g_tracer.dwStart);
    pf("Next index  = %08x\r\n", g_tracer.dwNext);
    // Adding TRACER_RECORDS before the modulo keeps the count right after wrapping: start 10 and
    // next 5 give 65531.
    pf("Diff        = %08d\r\n", static_cast<int>((g_tracer.dwNext + TRACER_RECORDS - g_tracer.dwStart) % TRACER_RECORDS));
}
