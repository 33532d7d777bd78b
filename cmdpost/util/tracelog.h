// The subsystem trace log: per-subsystem enable bits and levels, one instance per process, reached through the
// ZAD and LogTrace wrappers. This build keeps no records.
#ifndef CMDPOST_UTIL_TRACELOG_H
#define CMDPOST_UTIL_TRACELOG_H

#include "vexotypes.h"

enum TL_SUBSYSTEM {
    TL_FC = 0,
    TL_SAS = 1,
    TL_DISC_MGR = 2,
    TL_BACK_DEV = 3,
    TL_DEV_MGR = 4,
    TL_HMO = 5,
    TL_NET_STACK = 6,
    TL_ETH = 7,
    TL_GEN = 8,
    TL_EVLOG = 9,
    TL_RSVD = 10,
    TL_RAID = 11,
    TL_COMMLIST = 12,
    TL_PCI_INSPECTOR = 13,
    TL_BAU = 14,
    TL_BRIDGE_LUN = 15,
    TL_LIO_HPS = 16,
    TL_NUM_SUBSYSTEMS = 17
};

typedef int (*TRACELOGPRINTF)(const char *pcFmt, ...);

struct TraceRec {
    BYTE aby[44];
};

/* 1 while some enabled subsystem has level 1. */
extern BOOL32 bTraceLogHigh;

/* Subsystems outside 0..16 are refused: enabling or disabling them changes nothing, queries give 0. */
class TraceLog {
public:
    static TraceLog *pTraceLogInstance;
    static TraceLog *Instance(); /* creates the instance on first use */

    ~TraceLog();
    void Enable(DWORD dwSubsystem, DWORD dwLevel);
    void Disable(DWORD dwSubsystem);
    void UpdateTraceLogHigh();
    BOOL32 IsEnabled(DWORD dwSubsystem) const;
    DWORD GetLevel(DWORD dwSubsystem) const;
    DWORD GetMask() const { return dwSubsystemMask; }
    void SetMask(DWORD dwMask) { dwSubsystemMask = dwMask; }
    DWORD GetSubSystemMask(DWORD dwSubsystem) const;
    int Read(int iCount, TraceRec *pOut) const; /* records copied */
    void Print(TRACELOGPRINTF pfPrint) const;
    // Record keeping: nothing is kept in this build.
    void LogTraceSSG(DWORD, DWORD, DWORD) {}
    void LogTraceESG(DWORD, DWORD, DWORD) {}
    void LogTraceStr(DWORD, DWORD, const char *) {}
    void LogTraceSSGFc16(DWORD, DWORD, DWORD) {}
    void LogMissedEvent() {}
    void FinalizeInit() {}
    int PushFront(const TraceRec *pRec) { return pRec != nullptr ? 1 : 0; }
    void PopBack() {}
    int PopBackMulti(int iCount) { return iCount; }

private:
    TraceLog();

    int iHead = 0;
    int iTail = 0;
    int iNumRecords = 0;
    int iCapacity = 0;
    int iNumDiscarded = 0;
    int iHiWater = 0;
    int iLoWater = 0;
    DWORD dwSubsystemMask = 0;
    DWORD dwLevelMask[TL_NUM_SUBSYSTEMS] = {};
    TraceRec *pStorage = nullptr;
    DWORD dwSubSystems[TL_NUM_SUBSYSTEMS] = {};
    DWORD dwSigSubsys = 0;
    void *pRamTrace = nullptr;
    char acSubSysPref[TL_NUM_SUBSYSTEMS] = {};
};

void ZADFinalizeInit(void);
void ZADEnable(DWORD dwSubsystem, DWORD dwLevel);
void ZADDisable(DWORD dwSubsystem);
BOOL32 ZADIsEnabled(DWORD dwSubsystem);
DWORD ZADGetLevel(DWORD dwSubsystem);
DWORD ZADGetMask(void);
void ZADSetMask(DWORD dwMask);
DWORD ZADGetSubSystemMask(DWORD dwSubsystem);
void ZADLogTraceStr(DWORD dwSubsystem, DWORD dwLevel, const char *pcFmt, ...) __attribute__((format(printf, 3, 4)));
void ZADLogTraceESG(DWORD dwSubsystem, DWORD dwEvent, DWORD dwData);
void ZADTraceLogPrint(TRACELOGPRINTF pfPrint);
void LogTraceSSGFc(DWORD dwEvent, DWORD dwData1, DWORD dwData2);
void LogTraceSSGSas(DWORD dwEvent, DWORD dwData1, DWORD dwData2);

#endif
