// The LED manager's counters, the unit-wide LED helpers and the error and identify blink task.
#include "board/ledmgr.h"
#include "kernel/ossem.h"
#include "kernel/ostask.h"
#include "kernel/timer.h"

#include <cstring>

// Read by the blink task on every half period. When set, it stops RESetupNonFatalBlink and keeps
// the task alive when identify is cleared.
BOOL32 bCriticalErr = 0;
BOOL32 bNonFatalErr = 0;
BOOL32 bIdentifyBrg = 0;
// Half a blink period. It is set only when a setup function starts the task, so a running task
// keeps its first speed.
DWORD dwBlinkSpeed = 0;

namespace {

// The task's only handle: the setup and clear functions find, start and stop it by this name.
constexpr const char *kBlinkTask = "ReptErr";
constexpr DWORD kBlinkPriority = 7;
// Half-period for non-fatal blinking: 100 on, 100 off in OsTimerWait's units.
constexpr DWORD kNonFatalSpeed = 100;
// 100000 µs on and the same off, so the fatal pattern repeats every 0.2 s.
constexpr DWORD kFastBlinkUs = 100000;

// The one static manager. Each LMNew reinitialises it, so a second call zeroes every counter.
LEDMGR abyLedMgr;
// Static stack for "ReptErr". The setup functions look the task up by name before creating it, so
// they never start a second task on this stack.
BYTE rptErrStack[4096];

// Counts one more I/O on a port: the first lights the given LEDs.
DWORD Inc(DWORD *pdwCount, DWORD dwPorts, DWORD dwPort, const LEDPORTCFG *pTable, bool bLink)
{
    // A port beyond the table changes nothing and answers 0, which callers can tell apart from a
    // real count because a valid port returns at least 1.
    if (dwPort >= dwPorts)
        return 0;
    // Post-increment: only the 0→1 step lights the LEDs. A count of 0 becomes 1 with the LEDs set;
    // 1 becomes 2 with no LED call.
    if (pdwCount[dwPort]++ == 0 && pTable != nullptr) {
        LedSet(pTable[dwPort].lbActivity);
        if (bLink)
            LedSet(pTable[dwPort].lbLink);
    }
    return pdwCount[dwPort];
}

// Counts one I/O less: the last puts the LEDs out.
DWORD Dec(DWORD *pdwCount, DWORD dwPorts, DWORD dwPort, const LEDPORTCFG *pTable, bool bLink)
{
    // A zero count is not decremented, so an extra decrement cannot wrap the count to the maximum
    // DWORD.
    if (dwPort >= dwPorts || pdwCount[dwPort] == 0)
        return 0;
    // Only the 1→0 step puts the LEDs out, mirroring Inc.
    if (--pdwCount[dwPort] == 0 && pTable != nullptr) {
        LedClear(pTable[dwPort].lbActivity);
        if (bLink)
            LedClear(pTable[dwPort].lbLink);
    }
    return pdwCount[dwPort];
}

// The port tables of the LED part (read by name: the part is packed).
enum PortTable { ETH, ETH_DP, SAS, SAS_TGT };

// Null when the LED part has no operations. A null table makes Inc and Dec skip the LEDs and only
// count.
const LEDPORTCFG *Table(PortTable which)
{
    const LED_CFG *pLc = LedPart();
    if (pLc == nullptr)
        return nullptr;
    switch (which) {
    case ETH: return pLc->pEthLed;
    case ETH_DP: return pLc->pEthDpLed;
    case SAS: return pLc->pSasLed;
    case SAS_TGT: return pLc->pSasTgtLed;
    }
    // Reached only for a value outside the enum.
    return nullptr;
}

void GenApply(enum LedGen which, bool bSet)
{
    LED_CFG *pLc = LedPart();
    if (pLc == nullptr || pLc->pGenLed == nullptr)
        return;
    // Set and Clear are known to be non-null here, because LedPart checked them.
    const LEDGENCFG &g = *pLc->pGenLed;
    DWORD dwMask = 0;
    DWORD dwMask2 = 0;
    switch (which) {
    case LED_GEN_READY: dwMask = g.dwReadyBit; dwMask2 = g.dwReadyBit2; break;
    case LED_GEN_FAULT: dwMask = g.dwFaultBit; dwMask2 = g.dwFaultBit2; break;
    case LED_GEN_ID_ON: dwMask = g.dwIdOnMask; dwMask2 = g.dwIdOnMask2; break;
    case LED_GEN_ID_OFF: dwMask = g.dwIdOffMask; dwMask2 = g.dwIdOffMask2; break;
    }
    // Example: LED_GEN_FAULT with bSupportsLED2 calls Set on the first register with dwFaultBit,
    // then on the second register with dwFaultBit2.
    auto op = bSet ? pLc->Set : pLc->Clear;
    op(pLc, g.dwGenCtrlRegAddr, dwMask);
    if (g.bSupportsLED2)
        op(pLc, g.dwGenCtrlRegAddr2, dwMask2);
}

// The SCSI LED follows the identify pattern on boards that tie the two together.
void ScsiApply(bool bSet)
{
    LED_CFG *pLc = LedPart();
    // Only boards that tie the SCSI LED to identify (bSynchIdandBusy) take part. SetScsi and
    // ClearScsi are optional, so each is checked before the call.
    if (pLc == nullptr || !pLc->bSynchIdandBusy || pLc->pScsiLed == nullptr)
        return;
    auto op = bSet ? pLc->SetScsi : pLc->ClearScsi;
    if (op != nullptr)
        op(pLc, pLc->pScsiLed->dwReg, pLc->pScsiLed->dwMask);
}

bool FaultIdent()
{
    LED_CFG *pLc = LedPart();
    return pLc != nullptr && pLc->bFaultIdent;
}

// The off phase drives the ID_OFF mask on before clearing ID_ON, so the identify LEDs end in the
// off pattern and are not left dark.
void IdentifyOff()
{
    LedGenSet(LED_GEN_ID_OFF);
    LedGenClear(LED_GEN_ID_ON);
    ScsiApply(false);
}

void StartBlinkTask()
{
    const OSTASKID id = OsTaskCreate(kBlinkTask, kBlinkPriority, rptErrStack, sizeof rptErrStack, ReptErrMain, 0);
    // On failure no task exists, but the caller's flag stays set, so a later setup call tries to
    // create the task again.
    if (id >= 0)
        OsTaskReady(id, false);
}

void StopBlinkTask()
{
    OsTaskDelete(OsTaskGetByName(kBlinkTask));
}

} // namespace

void LedStall(DWORD dwMicroseconds)
{
    if (pTimer != nullptr)
        pTimer->StallExecution(pTimer, dwMicroseconds);
    else
        OsTimerWait(dwMicroseconds);
}

// Every LED helper goes through this. When the part lacks Set or Clear (all zero here), callers do
// nothing but their counting.
LED_CFG *LedPart(void)
{
    LED_CFG *pLc = GetHwcLedPtr();
    return pLc->Set != nullptr && pLc->Clear != nullptr ? pLc : nullptr;
}

void LedSet(const LEDBASE &lb)
{
    if (LED_CFG *pLc = LedPart())
        pLc->Set(pLc, lb.dwReg, lb.dwMask);
}

void LedClear(const LEDBASE &lb)
{
    if (LED_CFG *pLc = LedPart())
        pLc->Clear(pLc, lb.dwReg, lb.dwMask);
}

void LedGenSet(enum LedGen which)
{
    GenApply(which, true);
}

void LedGenClear(enum LedGen which)
{
    GenApply(which, false);
}

void LMInitialize(PLEDMGR pThis)
{
    std::memset(pThis, 0, sizeof *pThis);
    std::memcpy(pThis->acSignature, "LEDM", 4);
    pThis->New = LMNew;
    pThis->Delete = LMDelete;
}

PLEDMGR LMNew(void)
{
    LMInitialize(&abyLedMgr);
    return &abyLedMgr;
}

// Clears only the signature: the counters and the static storage stay.
void LMDelete(PLEDMGR pThis)
{
    if (pThis != nullptr)
        std::memset(pThis->acSignature, 0, sizeof pThis->acSignature);
}

DWORD LMIncOutstandingIOs(PLEDMGR pThis, DWORD dwPort)
{
    return Inc(pThis->dwOutstandingIOs, LM_ETH_PORTS, dwPort, Table(ETH), false);
}

DWORD LMDecOutstandingIOs(PLEDMGR pThis, DWORD dwPort)
{
    return Dec(pThis->dwOutstandingIOs, LM_ETH_PORTS, dwPort, Table(ETH), false);
}

DWORD LMIncOutstandingIOsEthDp(PLEDMGR pThis, DWORD dwPort)
{
    return Inc(pThis->dwOutstandingIOsEthDp, LM_ETH_DP_PORTS, dwPort, Table(ETH_DP), false);
}

DWORD LMDecOutstandingIOsEthDp(PLEDMGR pThis, DWORD dwPort)
{
    return Dec(pThis->dwOutstandingIOsEthDp, LM_ETH_DP_PORTS, dwPort, Table(ETH_DP), false);
}

DWORD LMIncOutstandingIOsSasTgt(PLEDMGR pThis, DWORD dwPort)
{
    return Inc(pThis->dwOutstandingIOsSasTgt, LM_SAS_TGT_PORTS, dwPort, Table(SAS_TGT), false);
}

DWORD LMDecOutstandingIOsSasTgt(PLEDMGR pThis, DWORD dwPort)
{
    return Dec(pThis->dwOutstandingIOsSasTgt, LM_SAS_TGT_PORTS, dwPort, Table(SAS_TGT), false);
}

DWORD LMIncOutstandingIOsSas(PLEDMGR pThis, DWORD dwPort)
{
    // Zero means the port was out of range, which also keeps the dwCurrSASCmdCount index in
    // bounds. Otherwise the result is the command count, not the outstanding count.
    if (Inc(pThis->dwOutstandingIOsSas, LM_SAS_PORTS, dwPort, Table(SAS), true) == 0)
        return 0;
    return ++pThis->dwCurrSASCmdCount[dwPort];
}

DWORD LMDecOutstandingIOsSas(PLEDMGR pThis, DWORD dwPort)
{
    return Dec(pThis->dwOutstandingIOsSas, LM_SAS_PORTS, dwPort, Table(SAS), true);
}

// Shares the SAS counter but passes no table, so it never touches an LED.
DWORD LMIncOutstandingIOsSas6M(PLEDMGR pThis, DWORD dwPort)
{
    return Inc(pThis->dwOutstandingIOsSas, LM_SAS_PORTS, dwPort, nullptr, false);
}

// Leaves every counter as it is and answers 0.
DWORD LMDecOutstandingIOsSas6M(PLEDMGR, DWORD)
{
    return 0;
}

void ReptErrMain(DWORD)
{
    // One pass is an on half and an off half, each followed by a wait of dwBlinkSpeed. The flags
    // are read again each half, so a cleared flag takes effect within one half period.
    for (;;) {
        if (bCriticalErr || bNonFatalErr)
            LedGenSet(LED_GEN_FAULT);
        if (bIdentifyBrg) {
            LedGenSet(LED_GEN_ID_ON);
            LedGenClear(LED_GEN_ID_OFF);
            ScsiApply(true);
            // With bFaultIdent set, the fault LED blinks in step with identify.
            if (FaultIdent())
                LedGenSet(LED_GEN_FAULT);
        }
        OsTimerWait(dwBlinkSpeed);
        if (bCriticalErr || bNonFatalErr)
            LedGenClear(LED_GEN_FAULT);
        if (bIdentifyBrg) {
            IdentifyOff();
            if (FaultIdent())
                LedGenClear(LED_GEN_FAULT);
        }
        OsTimerWait(dwBlinkSpeed);
    }
}

void RESetupIdentifyBridgeBlink(void)
{
    bIdentifyBrg = 1;
    // A running task (for example, one started for a non-fatal error at speed 100) keeps its
    // speed; only a new task takes dwIdentSpeed.
    if (OsTaskGetByName(kBlinkTask) >= 0)
        return;
    const LED_CFG *pLc = GetHwcLedPtr();
    dwBlinkSpeed = pLc->dwIdentSpeed;
    StartBlinkTask();
}

void RESetupNonFatalBlink(void)
{
    // A critical error takes precedence: the non-fatal blink is not set up.
    if (bCriticalErr)
        return;
    bNonFatalErr = 1;
    if (OsTaskGetByName(kBlinkTask) >= 0)
        return;
    dwBlinkSpeed = kNonFatalSpeed;
    StartBlinkTask();
}

void REClearIdentifyBridgeBlink(void)
{
    if (!bIdentifyBrg)
        return;
    // The flag is cleared before IdentifyOff so the task's next half no longer drives the on
    // pattern. Whatever phase it was in, the LEDs end off.
    bIdentifyBrg = 0;
    IdentifyOff();
    // The task stops only when no error still needs the fault blink; then ready is lit.
    if (!bCriticalErr && !bNonFatalErr) {
        StopBlinkTask();
        LedGenSet(LED_GEN_READY);
    }
}

void REClearNonFatalBlink(void)
{
    if (!bNonFatalErr)
        return;
    bNonFatalErr = 0;
    LedGenClear(LED_GEN_FAULT);
    LedGenSet(LED_GEN_READY);
    // The task keeps running while identify still blinks.
    if (!bIdentifyBrg)
        StopBlinkTask();
}

void DeathByBlinkingFast(void)
{
    // Ready goes out first so only the fault LED shows. LedStall paces the loop with the tick
    // timer's stall or with OsTimerWait.
    LedGenClear(LED_GEN_READY);
    for (;;) {
        LedGenSet(LED_GEN_FAULT);
        LedStall(kFastBlinkUs);
        LedGenClear(LED_GEN_FAULT);
        LedStall(kFastBlinkUs);
    }
}
