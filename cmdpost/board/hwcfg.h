/*
 * The hardware configuration: one record per process describing the unit cmdpost runs on, made of signed
 * sub-records for the command lists, boot hooks, LEDs, test registers, UARTs and fans, each closed by its
 * operations. The layout is packed to 1 byte (bool fields are 32-bit, pointers 64-bit); every operation takes its
 * own sub-record first. Start-up builds the record once for model 81 before anything reads it; everything else
 * reads it through the GetHwc accessors.
 */
#ifndef CMDPOST_HWCFG_H
#define CMDPOST_HWCFG_H

#include "engine/session.h"

#define HWC_MODEL_MARMOSET 73
#define HWC_MODEL_LANTERNA 80
#define HWC_MODEL_3310K 81

#define HWC_CFG_FLAGS_QG6620 0x00280080u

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

typedef struct clicfg CLI_CFG;
typedef struct firstlightcfg FIRSTLIGHT_CFG;
typedef struct ledcfg LED_CFG;
typedef struct tstcfg TST_CFG;
typedef struct uartcfg UART_CFG;
typedef struct fancfg FAN_CFG;
typedef struct hwcfg HWC, *PHWC;

#pragma pack(push, 1)

struct clicfg {
    char acSignature[4]; /* "HCLI" */
    const DWORD *pHideCLICmds;
    PPCLI_CMD_TBL ppEnCLICmds;
    PPCLI_CMD_TBL ppAllCLICmds;
    PPCLI_CMD_TBL ppModCLICmds;
    PPCLI_CMD_TBL ppModCLISMBTEna;
    PPCLI_CMD_TBL ppModCLISMBTDis;
    PPCLI_CMD_TBL ppModRaidCLICmds;
    PPCLI_CMD_TBL ppModCLISingleNode;
    PPCLI_CMD_TBL ppModRaidCLISingleNode;
    PPCLI_CMD_TBL ppModZoneCLICmds;
    PPCLI_CMD_TBL ppModZoneRaidCLICmds;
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
    int (*pfExtPost)(CLI_CFG *pCc);
    void (*Delete)(CLI_CFG *pCc);
    void (*HideCLICmds)(CLI_CFG *pCc, const DWORD *pdwIds);
    void (*ModCLICmds)(CLI_CFG *pCc, PPCLI_CMD_TBL ppMod);
    void (*CLIInit)(CLI_CFG *pCc);
    int (*CLIAutoMap)(CLI_CFG *pCc, PCLIDATA pThis);
    int (*CLIRoute)(CLI_CFG *pCc);
    int (*CLIDeleteRoute)(CLI_CFG *pCc);
    int (*CopyAssPostLog)(CLI_CFG *pCc);
    int (*CLIInfoDiagFn)(CLI_CFG *pCc);
    int (*CLIInitTTY)(CLI_CFG *pCc, pTTYControl pTty, DWORD dwId);
};

struct firstlightcfg {
    char acSignature[4]; /* "HIMC" */
    BOOL32 bRuvezEviduzDelay;
    int (*EarlyUpdateVectorTable)(FIRSTLIGHT_CFG *pImc);
    int (*LateUpdateVectorTable)(FIRSTLIGHT_CFG *pImc);
    int (*CFCLibInit)(FIRSTLIGHT_CFG *pImc);
    int (*SAS6LibInit)(FIRSTLIGHT_CFG *pImc);
    int (*SAS6MLibInit)(FIRSTLIGHT_CFG *pImc);
    int (*SAS12PmcLibInit)(FIRSTLIGHT_CFG *pImc);
    int (*EnableInterruptsEarly)(FIRSTLIGHT_CFG *pImc);
    int (*EnableInterruptsLate)(FIRSTLIGHT_CFG *pImc);
    int (*RuvezEviduzInitPtr)(FIRSTLIGHT_CFG *pImc);
    int (*POSTBufferInit)(FIRSTLIGHT_CFG *pImc);
};

/* One LED: a control register and its bits. */
typedef struct ledbase {
    DWORD dwReg;
    DWORD dwMask;
} LEDBASE;

/* The LEDs of one port. */
typedef struct ledportcfg {
    LEDBASE lbActivity;
    LEDBASE lbLink100;
    LEDBASE lbLink1000;
    LEDBASE lbSpeedSelect;
    LEDBASE lbLink;
    DWORD dwInitCode;
    LEDBASE lbEthDpSpeed10;
    LEDBASE lbEthDpSpeed40;
} LEDPORTCFG;

/* The unit-wide LEDs (ready, fault, identify) on one or two control registers. */
typedef struct ledgencfg {
    void *plcrAddr;
    DWORD dwNumCtrlRegs;
    DWORD dwGenCtrlRegAddr;
    DWORD dwGenCtrlRegAddr2;
    DWORD dwReadyBit;
    DWORD dwReadyBit2;
    DWORD dwFaultBit;
    DWORD dwFaultBit2;
    DWORD dwIdOnMask;
    DWORD dwIdOffMask;
    DWORD dwIdOnMask2;
    DWORD dwIdOffMask2;
    DWORD dwDriveAllLEDsOn;
    DWORD dwDriveAllLEDsOff;
    BOOL32 bSupportsLED2;
} LEDGENCFG;

/* Nothing fills the LED sub-record on this unit: it stays all zero, without signature. The port tables hold
 * three Ethernet ports, two data ports, one SAS entry (activity and link) and two SAS targets. */
struct ledcfg {
    char acSignature[4];
    LEDGENCFG *pGenLed;
    LEDBASE *pScsiLed;
    LEDPORTCFG *pEthLed;
    void *pFcLed;
    void *pAtaLed;
    LEDPORTCFG *pSasLed;
    LEDPORTCFG *pEthDpLed;
    LEDPORTCFG *pSasTgtLed;
    void *pCacheLed;
    void *pPwrSupplyLed;
    BOOL32 bSynchIdandBusy;
    BOOL32 bSoftCtlLed;
    DWORD dwIdentSpeed;
    BOOL32 bFaultIdent;
    DWORD adwCache[2];
    void *pBauFcActivity;
    void *pBauSasActivity;
    void *pBauEthDpActivity;
    BOOL32 bForceLEDs;
    void (*Delete)(LED_CFG *pLc);
    void (*InitLeds)(LED_CFG *pLc);
    void (*Set)(LED_CFG *pLc, DWORD dwReg, DWORD dwMask);
    void (*Clear)(LED_CFG *pLc, DWORD dwReg, DWORD dwMask);
    void (*SetAll)(LED_CFG *pLc);
    void (*ClearAll)(LED_CFG *pLc);
    void (*SetScsi)(LED_CFG *pLc, DWORD dwReg, DWORD dwMask);
    void (*ClearScsi)(LED_CFG *pLc, DWORD dwReg, DWORD dwMask);
    void (*Dump)(LED_CFG *pLc);
    void (*TimerTick)(LED_CFG *pLc);
};

struct tstcfg {
    char acSignature[4]; /* "HTST" */
    DWORD dwTestRegAddrLo;
    DWORD dwTestRegAddrHi;
    DWORD dwDebugRegAddr;
    DWORD dwNvrDefaultMask;
    void (*Delete)(TST_CFG *pTc);
    int (*CheckNvrDefault)(TST_CFG *pTc);
    int (*DetectEPLDVer)(TST_CFG *pTc);
    int (*ExtendedPost)(TST_CFG *pTc);
    int (*EPLedTest)(TST_CFG *pTc, PCLIDATA pThis);
    int (*SetExtPost)(TST_CFG *pTc, DWORD dwEnable);
    int (*SetExtDramCal)(TST_CFG *pTc);
    void (*Dump)(TST_CFG *pTc);
};

typedef struct uartlistcfg {
    DWORD dwBaseAddr;
    DWORD dwTxFifoSize;
    DWORD dwId;
    DWORD dwTxDataRegOffset;
    DWORD dwTxStsRegOffset;
} UART_LIST_CFG;

struct uartcfg {
    char acSignature[4]; /* "HURT" */
    DWORD dwNumUarts;
    const UART_LIST_CFG *pulcUart;
    BOOL32 bBr2400Capable;
    DWORD dwBr2400;
    DWORD dwBr9600;
    DWORD dwBr19200;
    DWORD dwBr38400;
    DWORD dwBr57600;
    DWORD dwBr115200;
    DWORD dwCpuBr2400;
    DWORD dwCpuBr9600;
    DWORD dwCpuBr19200;
    DWORD dwCpuBr38400;
    DWORD dwCpuBr57600;
    DWORD dwCpuBr115200;
    SWORD abyPad[2];
    DWORD dwThrAddrOffset;
    DWORD dwRcvAddrOffset;
    DWORD dwIerAddrOffset;
    DWORD dwIsrAddrOffset;
    DWORD dwFcrAddrOffset;
    DWORD dwLcrAddrOffset;
    DWORD dwMcrAddrOffset;
    DWORD dwLsrAddrOffset;
    DWORD dwMsrAddrOffset;
    DWORD dwDllAddrOffset;
    DWORD dwDlmAddrOffset;
    DWORD dw16550Compat;
    DWORD dwStopBitVal;
    DWORD dwFcrVal;
    DWORD dwIerVal;
    DWORD dwIerThrVal;
    DWORD dwIerRhrVal;
    const char *const *ppcUartFileNames;
    int iInputFileDescriptor;
    int iOutputFileDescriptor;
    void (*Delete)(UART_CFG *pUc);
    int (*TTYInit)(UART_CFG *pUc, pTTYControl pTty);
    void (*TTYClassInit)(UART_CFG *pUc, pTTYControl pTty);
    void (*Dump)(UART_CFG *pUc);
};

typedef struct fansensetable {
    const char *pcFanName;
    const char *pcSysfsRpmRawLoc;
    const char *pcSysfsRpmPercLoc;
    const char *pcSysfsEnbLoc;
    const char *pcSysfsAlertLoc;
    DWORD dwIdentifier;
} FAN_SENSE_TBL;

struct fancfg {
    char acSignature[4]; /* "HFAN" */
    const FAN_SENSE_TBL *const *aFanSenTbl; /* ended by FanSensorNULL */
    int iNumSensors;
    void (*Delete)(FAN_CFG *pFanc);
};

struct hwcfg {
    char acSignature[4]; /* "HWCO", written last: a record without it was not built */
    CLI_CFG cc;
    FIRSTLIGHT_CFG imc;
    LED_CFG lc;
    TST_CFG tc;
    UART_CFG uc;
    FAN_CFG fanc;
    DWORD dwCfgFlags;
    CPU_TYPE cpuType;
    int (*GetBoardRev)(PHWC pHwc);
    void (*Delete)(PHWC pHwc);
    void (*Dump)(PHWC pHwc);
};

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(CPU_TYPE) == 4, "cpuType is a 32-bit field");
static_assert(sizeof(UART_LIST_CFG) == 20 && sizeof(FAN_SENSE_TBL) == 44, "list entries are packed");
static_assert(sizeof(CLI_CFG) == 228 && sizeof(FIRSTLIGHT_CFG) == 88 && sizeof(LED_CFG) == 216, "packed sub-records");
static_assert(sizeof(TST_CFG) == 84 && sizeof(UART_CFG) == 188 && sizeof(FAN_CFG) == 24, "packed sub-records");
static_assert(sizeof(HWC) == 864, "the record is packed to 1 byte");
static_assert(__builtin_offsetof(CLI_CFG, bSupportRestart) == 100 && __builtin_offsetof(CLI_CFG, pfExtPost) == 140,
              "command-list sub-record layout");
static_assert(__builtin_offsetof(UART_CFG, abyPad) == 68 && __builtin_offsetof(UART_CFG, ppcUartFileNames) == 140,
              "UART sub-record layout");
static_assert(__builtin_offsetof(HWC, cc) == 4 && __builtin_offsetof(HWC, dwCfgFlags) == 832 &&
                  __builtin_offsetof(HWC, GetBoardRev) == 840,
              "record layout");
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Soft extended-self-test jumper bits, set and cleared by the SetExtPost operation. */
extern DWORD dwExtPostSftJmpr;
/* Extra access bits every console session gets; nothing in this system sets any. */
extern DWORD dwBonusAccess;
/* Marks that the console start of this model ran (0xBB). */
extern BYTE UartFlag;
/* UART 0's base address and transmit register offsets, copied by the UART initialiser. */
extern DWORD dwUartBasePrimary;
extern DWORD dwUartTxDataRegOffset;
extern DWORD dwUartTxStsRegOffset;

/* Fills the record for the model (73, 80, 81): 1, or 0 for another model (the record stays zero, unsigned). */
int HwCfgInitialize(PHWC pHwc, DWORD dwModel);
/* Builds the process's record for model 81 unless it is built already: one build per process. */
void HwCfgStart(void);
/* Kept for the older models' soft reconfiguration; it never succeeds on these boards. */
int HwCfgReinitializeSoftMod(PHWC pHwc, DWORD dwModel);

/* The sub-record initialisers and their clean-ups (which have nothing to free). */
void CCInitialize(CLI_CFG *pCc, DWORD dwModel);
void IMCInitialize(FIRSTLIGHT_CFG *pImc, DWORD dwModel);
void TCInitialize(TST_CFG *pTc, DWORD dwModel);
void UCInitialize(UART_CFG *pUc, DWORD dwModel);
void FanCInitialize(FAN_CFG *pFanc, DWORD dwModel);
void CCDelete(CLI_CFG *pCc);
void CCCleanup(CLI_CFG *pCc);
void IMCDelete(FIRSTLIGHT_CFG *pImc);
void IMCCleanup(FIRSTLIGHT_CFG *pImc);
void TCDelete(TST_CFG *pTc);
void TCCleanup(TST_CFG *pTc);
void UCDelete(UART_CFG *pUc);
void UCCleanup(UART_CFG *pUc);
void FanCDelete(FAN_CFG *pFanc);
void HwCfgDelete(PHWC pHwc);
void HwCfgCleanup(PHWC pHwc);

/* The command-list operations. */
void MakeCLICmdMod(CLI_CFG *pCc, PPCLI_CMD_TBL ppMod);
void MakeCLICmdHidden(CLI_CFG *pCc, const DWORD *pdwIds);
/* The console session's start (the CLIInit hook); reads the run mode from SerialCliData.dwFlags. */
void CLIInitQG6620(CLI_CFG *pCc);
/* The console terminal's start (the CLIInitTTY hook): 0 for an id that names no UART. */
int CLIInitTTYQG6620(CLI_CFG *pCc, pTTYControl pTty, DWORD dwId);
int CLIAmSpndl5180(CLI_CFG *pCc, PCLIDATA pThis);
int CLIAutoMapSpndl5180(PCLIDATA pThis);

/* Operations of the test sub-record. */
int TCExtendedPostDoNothing(TST_CFG *pTc);
int TCEPLedTestDflt(TST_CFG *pTc, PCLIDATA pThis);
int TCSetExtPostQG6620(TST_CFG *pTc, DWORD dwEnable);
int HwCfgGetBoardRevQG6620(PHWC pHwc);

/* Engineering dumps through the console printer. */
void HwCfgDump(PHWC pHwc);
void TCDump(TST_CFG *pTc);
void UCDump(UART_CFG *pUc);
void IMCDump(FIRSTLIGHT_CFG *pImc);

/* Accessors of the process's record. */
PHWC GetHwcPtr(void);
CLI_CFG *GetHwcCliPtr(void);
UART_CFG *GetHwcUartPtr(void);
TST_CFG *GetHwcTestPtr(void);
LED_CFG *GetHwcLedPtr(void);
FAN_CFG *GetHwcFanPtr(void);
/* The configuration dump's command lines, ended by a null pointer (both names read the same field). */
const char *const *GetHwcCliDumpAllCmdsPtr(void);
const char *const *GetHwcCliDumpAllBridgeCmdsPtr(void);
DWORD GetHwcCliBridgeNameLen(void);
DWORD GetHwcUartNumUarts(void);
DWORD GetHwcUartId(const UART_CFG *pUc, DWORD n);
DWORD GetHwcUartTxFifoSize(const UART_CFG *pUc, DWORD n);
const char *GetHwcUartFileName(const UART_CFG *pUc, DWORD n);
DWORD GetHwcUartBr2400(void);
DWORD GetHwcUartBr9600(void);
DWORD GetHwcUartBr19200(void);
DWORD GetHwcUartBr38400(void);
DWORD GetHwcUartBr57600(void);
DWORD GetHwcUartBr115200(void);
DWORD GetHwcUartCpuBr2400(void);
DWORD GetHwcUartCpuBr9600(void);
DWORD GetHwcUartCpuBr19200(void);
DWORD GetHwcUartCpuBr38400(void);
DWORD GetHwcUartCpuBr57600(void);
DWORD GetHwcUartCpuBr115200(void);
DWORD GetHwcUartThrAddrOffset(void);
DWORD GetHwcUartIerAddrOffset(void);
DWORD GetHwcUartIsrAddrOffset(void);
DWORD GetHwcUartLcrAddrOffset(void);
DWORD GetHwcUartLsrAddrOffset(void);
DWORD GetHwcUartMsrAddrOffset(void);
DWORD GetHwcUartDllAddrOffset(void);
DWORD GetHwcUartDlmAddrOffset(void);
DWORD GetHwcUartStopBitVal(void);
DWORD GetHwcUart16550Compat(void);
BOOL32 GetHwcUartBr2400Capable(void);
int GetHwcInputFileDescriptor(void);
int GetHwcOutputFileDescriptor(void);
int GetHwcFanTblNumSensors(void);

/* The per-model dump lists and fan tables (hwcfgtbl.cpp). */
extern const char *const pcDumpAllCmdTbl3310K[];
extern const char *const pcDumpAllCmdTblMarmoset[];
extern const char *const pcDumpAllCmdTblLanterna[];
extern const FAN_SENSE_TBL FanSensorBaffle1;
extern const FAN_SENSE_TBL FanSensorBaffle2;
extern const FAN_SENSE_TBL FanSensorBoard1;
extern const FAN_SENSE_TBL FanSensorNULL;
extern const FAN_SENSE_TBL *const ppNullFanSensTbl[];
extern const FAN_SENSE_TBL *const pp6640FanSensTbl[];

#ifdef __cplusplus
}

/* Operations of sub-records this model does not have: DoNothingInC answers 0, VirtualMethod fails (-1). */
int DoNothingInC(CLI_CFG *pCc);
int DoNothingInC(FIRSTLIGHT_CFG *pImc);
int DoNothingInC(TST_CFG *pTc);
int VirtualMethod(CLI_CFG *pCc);
#endif
#endif
