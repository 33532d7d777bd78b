// The subsystem trace log: enable bits, levels and the "high" flag; its print-out lists every field.
#include "util/tracelog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// Recomputed by UpdateTraceLogHigh after every Enable and Disable; SetMask changes the mask
// without recomputing it.
BOOL32 bTraceLogHigh = 0;
// Set on each call to Instance, so Print can show where the instance lives.
TraceLog *TraceLog::pTraceLogInstance = nullptr;

namespace {

bool Valid(DWORD dwSubsystem)
{
    return dwSubsystem < TL_NUM_SUBSYSTEMS;
}

} // namespace

// Subsystem s gets bit 1 << s in dwSubSystems; the 17 subsystems fit in a 32-bit mask, and the
// subsystem mask starts with none enabled.
TraceLog::TraceLog()
{
    for (DWORD s = 0; s < TL_NUM_SUBSYSTEMS; ++s)
        dwSubSystems[s] = 1u << s;
}

TraceLog::~TraceLog()
{
    std::free(pStorage);
}

// The function-local static is built once, on the first call, and lives until the program ends;
// every wrapper below goes through here, so the first use of any of them creates it.
TraceLog *TraceLog::Instance()
{
    static TraceLog instance;
    pTraceLogInstance = &instance;
    return pTraceLogInstance;
}

// Sets the subsystem's bit and replaces its level, even when it was already enabled.
void TraceLog::Enable(DWORD dwSubsystem, DWORD dwLevel)
{
    if (!Valid(dwSubsystem))
        return;
    dwSubsystemMask |= dwSubSystems[dwSubsystem];
    dwLevelMask[dwSubsystem] = dwLevel;
    UpdateTraceLogHigh();
}

// Only the bit is cleared; the level stays, so GetLevel still reports it after disabling.
void TraceLog::Disable(DWORD dwSubsystem)
{
    if (!Valid(dwSubsystem))
        return;
    dwSubsystemMask &= ~dwSubSystems[dwSubsystem];
    UpdateTraceLogHigh();
}

// Rescans every subsystem: the flag is 1 only when an enabled subsystem has a level of exactly 1.
void TraceLog::UpdateTraceLogHigh()
{
    bTraceLogHigh = 0;
    for (DWORD s = 0; s < TL_NUM_SUBSYSTEMS; ++s)
        if ((dwSubsystemMask & dwSubSystems[s]) != 0 && dwLevelMask[s] == 1)
            bTraceLogHigh = 1;
}

BOOL32 TraceLog::IsEnabled(DWORD dwSubsystem) const
{
    return Valid(dwSubsystem) && (dwSubsystemMask & dwSubSystems[dwSubsystem]) != 0;
}

DWORD TraceLog::GetLevel(DWORD dwSubsystem) const
{
    return Valid(dwSubsystem) ? dwLevelMask[dwSubsystem] : 0;
}

DWORD TraceLog::GetSubSystemMask(DWORD dwSubsystem) const
{
    return Valid(dwSubsystem) ? dwSubSystems[dwSubsystem] : 0;
}

// Copies min(iCount, iNumRecords) records oldest first from iTail, wrapping at the capacity: with
// capacity 8, tail 6 and 3 records the indices are 6, 7, 0. Gives 0 while there is no storage.
int TraceLog::Read(int iCount, TraceRec *pOut) const
{
    if (iCount <= 0 || pStorage == nullptr || iCapacity <= 0)
        return 0;
    const int n = iCount < iNumRecords ? iCount : iNumRecords;
    for (int i = 0; i < n; ++i) // the ring wraps at its capacity
        pOut[i] = pStorage[(iTail + i) % iCapacity];
    return n;
}

// The casts match the formats: %lx takes unsigned long and %p takes a void pointer.
void TraceLog::Print(TRACELOGPRINTF pfPrint) const
{
    pfPrint("Trace Log:         %p\r\n", static_cast<const void *>(this));
    pfPrint("pTraceLogInstance: %p\r\n", static_cast<void *>(pTraceLogInstance));
    pfPrint("iHead:             %d\r\n", iHead);
    pfPrint("iTail:             %d\r\n", iTail);
    pfPrint("iNumRecords:       %d\r\n", iNumRecords);
    pfPrint("iCapacity:         %d\r\n", iCapacity);
    pfPrint("iNumDiscarded:     %d\r\n", iNumDiscarded);
    pfPrint("iHiWater:          %d\r\n", iHiWater);
    pfPrint("iLoWater:          %d\r\n", iLoWater);
    pfPrint("dwSubsystemMask:   %lx\r\n", static_cast<unsigned long>(dwSubsystemMask));
    pfPrint("pStorage:          %p\r\n", static_cast<void *>(pStorage));
    pfPrint("dwSigSubsys:       %lx\r\n", static_cast<unsigned long>(dwSigSubsys));
    pfPrint("pRamTrace:         %p\r\n", pRamTrace);
    pfPrint("\r\n");
    for (int i = 0; i < TL_NUM_SUBSYSTEMS; ++i)
        pfPrint("dwLevelMask[%02d]:  %lx\r\n", i, static_cast<unsigned long>(dwLevelMask[i]));
    for (int i = 0; i < TL_NUM_SUBSYSTEMS; ++i)
        pfPrint("dwSubSystems[%02d]: %lx\r\n", i, static_cast<unsigned long>(dwSubSystems[i]));
    for (int i = 0; i < TL_NUM_SUBSYSTEMS; ++i)
        pfPrint("acSubSysPref[%02d]: %c\r\n", i, acSubSysPref[i]);
}

void ZADFinalizeInit(void)
{
    TraceLog::Instance()->FinalizeInit();
}

void ZADEnable(DWORD dwSubsystem, DWORD dwLevel)
{
    TraceLog::Instance()->Enable(dwSubsystem, dwLevel);
}

void ZADDisable(DWORD dwSubsystem)
{
    TraceLog::Instance()->Disable(dwSubsystem);
}

BOOL32 ZADIsEnabled(DWORD dwSubsystem)
{
    return TraceLog::Instance()->IsEnabled(dwSubsystem);
}

DWORD ZADGetLevel(DWORD dwSubsystem)
{
    return TraceLog::Instance()->GetLevel(dwSubsystem);
}

DWORD ZADGetMask(void)
{
    return TraceLog::Instance()->GetMask();
}

void ZADSetMask(DWORD dwMask)
{
    TraceLog::Instance()->SetMask(dwMask);
}

DWORD ZADGetSubSystemMask(DWORD dwSubsystem)
{
    return TraceLog::Instance()->GetSubSystemMask(dwSubsystem);
}

// The enabled check comes before formatting, so a disabled subsystem costs no formatting; dwLevel
// is not checked, and vsnprintf cuts the text at 31 characters plus the terminator.
void ZADLogTraceStr(DWORD dwSubsystem, DWORD dwLevel, const char *pcFmt, ...)
{
    TraceLog *p = TraceLog::Instance();
    if (!p->IsEnabled(dwSubsystem))
        return;
    char acText[32];
    va_list ap;
    va_start(ap, pcFmt);
    std::vsnprintf(acText, sizeof acText, pcFmt, ap);
    va_end(ap);
    p->LogTraceStr(dwSubsystem, dwLevel, acText);
}

void ZADLogTraceESG(DWORD dwSubsystem, DWORD dwEvent, DWORD dwData)
{
    TraceLog::Instance()->LogTraceESG(dwSubsystem, dwEvent, dwData);
}

// A NULL print function prints nothing.
void ZADTraceLogPrint(TRACELOGPRINTF pfPrint)
{
    if (pfPrint != nullptr)
        TraceLog::Instance()->Print(pfPrint);
}

// Both SSG wrappers pass the same three words on and carry no subsystem.
void LogTraceSSGFc(DWORD dwEvent, DWORD dwData1, DWORD dwData2)
{
    TraceLog::Instance()->LogTraceSSG(dwEvent, dwData1, dwData2);
}

void LogTraceSSGSas(DWORD dwEvent, DWORD dwData1, DWORD dwData2)
{
    TraceLog::Instance()->LogTraceSSG(dwEvent, dwData1, dwData2);
}
