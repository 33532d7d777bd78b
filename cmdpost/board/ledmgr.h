/*
 * The LED side of the runtime library: the LED manager that lights a port's activity LED while I/O is outstanding,
 * and the error and identify blink task "ReptErr". Everything drives the LEDs through the LED part of the hardware
 * record; where that part is empty (this unit) the counters still count and no LED operation is called.
 */
#ifndef CMDPOST_BOARD_LEDMGR_H
#define CMDPOST_BOARD_LEDMGR_H

#include "board/hwcfg.h"

#define LM_ETH_PORTS 3
#define LM_ETH_DP_PORTS 2
#define LM_SAS_PORTS 1
#define LM_SAS_TGT_PORTS 2

typedef struct ledmgr LEDMGR, *PLEDMGR;

struct ledmgr {
    char acSignature[4]; /* "LEDM" */
    DWORD dwOutstandingIOs[LM_ETH_PORTS];
    DWORD dwOutstandingIOsEthDp[LM_ETH_DP_PORTS];
    DWORD dwOutstandingIOsSas[LM_SAS_PORTS];
    DWORD dwLastSASCmdCount[LM_SAS_PORTS];
    DWORD dwCurrSASCmdCount[LM_SAS_PORTS];
    DWORD dwOutstandingIOsSasTgt[LM_SAS_TGT_PORTS];
    DWORD dwLastTimerTick;
    PLEDMGR (*New)(void);
    void (*Delete)(PLEDMGR pThis);
};

/* The process's LED manager, initialised. */
PLEDMGR LMNew(void);
void LMInitialize(PLEDMGR pThis);
/* The manager is static or the caller's: deleting it only takes its signature away. */
void LMDelete(PLEDMGR pThis);

/* Outstanding I/O per port: the first lights the port's activity LED, the last puts it out. The results are the
 * new counts (the SAS increment answers the command count); a port beyond the table counts nothing (0). */
DWORD LMIncOutstandingIOs(PLEDMGR pThis, DWORD dwPort);
DWORD LMDecOutstandingIOs(PLEDMGR pThis, DWORD dwPort);
DWORD LMIncOutstandingIOsEthDp(PLEDMGR pThis, DWORD dwPort);
DWORD LMDecOutstandingIOsEthDp(PLEDMGR pThis, DWORD dwPort);
DWORD LMIncOutstandingIOsSasTgt(PLEDMGR pThis, DWORD dwPort);
DWORD LMDecOutstandingIOsSasTgt(PLEDMGR pThis, DWORD dwPort);
DWORD LMIncOutstandingIOsSas(PLEDMGR pThis, DWORD dwPort);
DWORD LMDecOutstandingIOsSas(PLEDMGR pThis, DWORD dwPort);
DWORD LMIncOutstandingIOsSas6M(PLEDMGR pThis, DWORD dwPort);
DWORD LMDecOutstandingIOsSas6M(PLEDMGR pThis, DWORD dwPort);

/* Blink state of the task "ReptErr". */
extern BOOL32 bCriticalErr;
extern BOOL32 bNonFatalErr;
extern BOOL32 bIdentifyBrg;
extern DWORD dwBlinkSpeed; /* half a period, in OsTimerWait's units */

/* The body of "ReptErr": blinks the fault LEDs for errors and the identify pattern, for ever. */
void ReptErrMain(DWORD dwArg);
void RESetupIdentifyBridgeBlink(void);
void RESetupNonFatalBlink(void);
void REClearIdentifyBridgeBlink(void);
void REClearNonFatalBlink(void);
/* Puts out the ready LEDs and blinks the fault LEDs for ever. */
[[noreturn]] void DeathByBlinkingFast(void);

/* The unit-wide LEDs of the LED part, on the first control register and, where the board has it, the second. */
enum LedGen { LED_GEN_READY, LED_GEN_FAULT, LED_GEN_ID_ON, LED_GEN_ID_OFF };
void LedGenSet(enum LedGen which);
void LedGenClear(enum LedGen which);
/* One LED of a port table; nothing while the LED part is empty. */
void LedSet(const LEDBASE &lb);
void LedClear(const LEDBASE &lb);
/* Waits dwMicroseconds with the tick timer's stall, or sleeps while there is no tick timer. */
void LedStall(DWORD dwMicroseconds);
/* The LED part when it has its operations, else NULL. */
LED_CFG *LedPart(void);

#endif
