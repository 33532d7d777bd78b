/*
 * The hardware configuration: one record per process describing the unit cmdpost runs on (model 81), made of
 * signed sub-records for the command lists, boot hooks, LEDs, test registers, UARTs and fans. The engine reads it
 * through the GetHwc accessors; it is built once, on first use, and never changes afterwards.
 */
#ifndef CMDPOST_HWCFG_H
#define CMDPOST_HWCFG_H

#include "cli.h"

#define HWC_MODEL_MARMOSET 73
#define HWC_MODEL_LANTERNA 80
#define HWC_MODEL_3310K 81

typedef enum cpuType {
    CPU_NOT_SPECIFIED = 0,
    CPU_INTEL_80219_OBSOLETE = 1,
    CPU_INTEL_80321_OBSOLETE = 2,
    CPU_INTEL_80331_OBSOLETE = 3,
    CPU_INTEL_SUNRISE_LAKE = 4,
    CPU_MARVELL_FREY = 5,
    CPU_AMCC_460SX = 6,
    CPU_CORTEX_A9 = 7
} CPU_TYPE;

#pragma pack(push, 1)

typedef struct clicfg {
    char acSignature[4]; /* "HCLI" */
    const DWORD *pHideCLICmds;
    PPCLI_CMD_TBL ppEnCLICmds;
    PPCLI_CMD_TBL ppAllCLICmds;
    PPCLI_CMD_TBL ppModCLICmds;
    const char *const *pcDumpAllBridgeCmds;
    BOOL32 bSupportRestart;
    BOOL32 bUserDefinedName;
    BOOL32 bSupportPostLog;
    BOOL32 bSupportRestoreCfgFactory;
    BOOL32 bNeedAutomapWait;
    BOOL32 bSupportLogSsg;
    DWORD dwBridgeNameLen;
    DWORD dwNumCLICommands;
    DWORD dwLogCLICommands;
    DWORD dwLogCLICommandOverride;
} CLI_CFG;

typedef struct firstlightcfg {
    char acSignature[4]; /* "HIMC" */
    BOOL32 bRuvezEviduzDelay;
} FIRSTLIGHT_CFG;

typedef struct ledcfg {
    char acSignature[4]; /* nothing fills it on this model */
} LED_CFG;

typedef struct tstcfg {
    char acSignature[4]; /* "HTST" */
    DWORD dwTestRegAddrLo;
    DWORD dwTestRegAddrHi;
    DWORD dwDebugRegAddr;
    DWORD dwNvrDefaultMask;
} TST_CFG;

typedef struct uartlistcfg {
    DWORD dwBaseAddr;
    DWORD dwTxFifoSize;
    DWORD dwId;
    DWORD dwTxDataRegOffset;
    DWORD dwTxStsRegOffset;
} UART_LIST_CFG;

typedef struct uartcfg {
    char acSignature[4]; /* "HURT" */
    DWORD dwNumUarts;
    const UART_LIST_CFG *pulcUart;
    BOOL32 bBr2400Capable;
    DWORD adwBr[6];    /* baud divisors: 2400, 9600, 19200, 38400, 57600, 115200 */
    DWORD adwCpuBr[6]; /* CPU divisors of the same rates */
    DWORD dwIerVal;
    DWORD dwFcrVal;
    const char *const *ppcUartFileNames;
    int iInputFileDescriptor;
    int iOutputFileDescriptor;
} UART_CFG;

typedef struct fansensetable {
    const char *pcFanName;
    const char *pcSysfsRpmRawLoc;
    const char *pcSysfsRpmPercLoc;
    const char *pcSysfsEnbLoc;
    const char *pcSysfsAlertLoc;
    DWORD dwIdentifier;
} FAN_SENSE_TBL;

typedef struct fancfg {
    char acSignature[4]; /* "HFAN" */
    const FAN_SENSE_TBL *const *aFanSenTbl;
    int iNumSensors;
} FAN_CFG;

typedef struct hwcfg {
    CLI_CFG cc;
    FIRSTLIGHT_CFG imc;
    LED_CFG lc;
    TST_CFG tc;
    UART_CFG uc;
    FAN_CFG fanc;
    DWORD dwCfgFlags;
    CPU_TYPE cpuType;
    char acSignature[4]; /* "HWCO", written last: a record without it was not built */
} HWC, *PHWC;

#pragma pack(pop)

#ifdef __cplusplus
extern "C" {
#endif

/* Fills the record for the model; 1 when it is this unit's model, else 0 (the record stays zero, unsigned). */
int HwCfgInitialize(PHWC pHwc, DWORD dwModel);
/* The process's record, built for model 81 on first use. */
PHWC GetHwcPtr(void);
CLI_CFG *GetHwcCliPtr(void);
UART_CFG *GetHwcUartPtr(void);
TST_CFG *GetHwcTestPtr(void);
FAN_CFG *GetHwcFanPtr(void);
/* The configuration dump's command lines, ended by a null pointer. */
const char *const *GetHwcCliDumpAllCmdsPtr(void);
DWORD GetHwcCliBridgeNameLen(void);
DWORD GetHwcUartNumUarts(void);
DWORD GetHwcUartId(const UART_CFG *pUc, DWORD n);
const char *GetHwcUartFileName(const UART_CFG *pUc, DWORD n);
int GetHwcFanTblNumSensors(void);
/* Engineering dumps of the record through the console printer. */
void HwCfgDump(void);
void TCDump(const TST_CFG *pTc);
void UCDump(const UART_CFG *pUc);

/* The lists behind the record (clicmds.cpp). */
PPCLI_CMD_TBL CLICmdsEnabled3310K(void);
PPCLI_CMD_TBL CLICmdsAll(void);

#ifdef __cplusplus
}
#endif
#endif
