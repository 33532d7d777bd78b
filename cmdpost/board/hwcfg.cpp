// The hardware configuration record: its initialisers for models 73, 80 and 81, its operations and its accessors.
#include "board/hwcfg.h"
#include "board/post.h"
#include "engine/cli.h"
#include "commands/lists.h"
#include "console/cliconsole.h"
#include "console/clisession.h"
#include "console/tty.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

// TCSetExtPostQG6620 sets or clears the kExtPostBits mask here together with the marker file.
// Other bits are left alone.
DWORD dwExtPostSftJmpr = 0;
DWORD dwBonusAccess = 0;
// CLIInitQG6620 sets this after it has initialised the serial session.
BYTE UartFlag = 0;
// These three are copied from UART entry 0 by UCInitialize. With the single zeroed entry of this
// board they stay 0.
DWORD dwUartBasePrimary = 0;
DWORD dwUartTxDataRegOffset = 0;
DWORD dwUartTxStsRegOffset = 0;

namespace {

// The one hardware record, built once by GetHwcPtr. g_hwcBuilt marks that building has begun.
HWC hwc;
bool g_hwcBuilt = false;

constexpr const char *kExtPostMarker = "/mnt/bootfs/ExtendedPost.txt";
constexpr DWORD kExtPostBits = 0x16EF71B1;

// The UART list and the device-name list are indexed together by UART number. UCInitialize's
// dwNumUarts of 1 must not exceed their length.
const UART_LIST_CFG aulcQG6620UartList[] = {{0, 0, 0, 0, 0}};
const char *const apcQG6620UartFileName[] = {"/dev/ttyS0"};

// Copies exactly 4 bytes and no terminator. Every caller passes a 4-letter text.
void Sign(char *pcSignature, const char *pcText)
{
    std::memcpy(pcSignature, pcText, 4);
}

// The three models with a full configuration. HwCfgInitialize and CCInitialize stop early for any
// other model.
bool KnownModel(DWORD dwModel)
{
    return dwModel == HWC_MODEL_MARMOSET || dwModel == HWC_MODEL_LANTERNA || dwModel == HWC_MODEL_3310K;
}

int UCTTYInitQG6620(UART_CFG *pUc, pTTYControl pTty)
{
    // A configuration-file run points the console output at its output file, so the output descriptor is the
    // console printer's rather than the one recorded at start.
    return TTYInitQG6620(pTty, pUc->iInputFileDescriptor, CLIGetOutputDescriptor());
}

} // namespace

// Fill callback slots this board needs no work for, always answering 0. The overload is picked by
// the type of the slot it is assigned to.
int DoNothingInC(CLI_CFG *) { return 0; }
int DoNothingInC(FIRSTLIGHT_CFG *) { return 0; }
int DoNothingInC(TST_CFG *) { return 0; }

// The copy of an associated self-test log is an operation of other boards; nothing here calls it.
int VirtualMethod(CLI_CFG *)
{
    cmdpostdebug0("Operation not available on this hardware\r\n");
    return -1;
}

// Delete and cleanup do nothing: the record and the tables it points to are static here, so there
// is nothing to release.
void CCDelete(CLI_CFG *) {}
void CCCleanup(CLI_CFG *) {}
void IMCDelete(FIRSTLIGHT_CFG *) {}
void IMCCleanup(FIRSTLIGHT_CFG *) {}
void TCDelete(TST_CFG *) {}
void TCCleanup(TST_CFG *) {}
void UCDelete(UART_CFG *) {}
void UCCleanup(UART_CFG *) {}
void FanCDelete(FAN_CFG *) {}
void HwCfgDelete(PHWC) {}
void HwCfgCleanup(PHWC) {}

// The board revision is always 0 here.
int HwCfgGetBoardRevQG6620(PHWC) { return 0; }

// Only the fields before the model check are set for an unknown model: its command tables stay as
// they were and the count stays 0.
void CCInitialize(CLI_CFG *pCc, DWORD dwModel)
{
    Sign(pCc->acSignature, "HCLI");
    pCc->Delete = CCDelete;
    pCc->HideCLICmds = MakeCLICmdHidden;
    pCc->ModCLICmds = MakeCLICmdMod;
    pCc->ppAllCLICmds = ppAllCLICmdsTbl;
    pCc->ppModZoneCLICmds = ppModCLICmdTblEmpty;
    pCc->ppModZoneRaidCLICmds = ppModCLICmdTblEmpty;
    pCc->CLIInfoDiagFn = DoNothingInC;
    pCc->dwNumCLICommands = 0;
    pCc->dwLogCLICommands = 0;
    pCc->dwLogCLICommandOverride = 0;
    if (!KnownModel(dwModel))
        return;
    pCc->pHideCLICmds = pdwHiddenCLICmdIdQG6620;
    // KnownModel has already passed, so the default case is HWC_MODEL_3310K.
    switch (dwModel) {
    case HWC_MODEL_MARMOSET:
        pCc->ppEnCLICmds = ppEnCLICmdTblMarmoset;
        pCc->pcDumpAllBridgeCmds = pcDumpAllCmdTblMarmoset;
        break;
    case HWC_MODEL_LANTERNA:
        pCc->ppEnCLICmds = ppEnCLICmdTblLanterna;
        pCc->pcDumpAllBridgeCmds = pcDumpAllCmdTblLanterna;
        break;
    default:
        pCc->ppEnCLICmds = ppEnCLICmdTbl3310K;
        pCc->pcDumpAllBridgeCmds = pcDumpAllCmdTbl3310K;
        break;
    }
    pCc->ppModCLICmds = ppModCLICmdTblEmpty;
    pCc->ppModCLISMBTEna = ppModCLICmdTblSMBTEnaQG6620;
    pCc->ppModCLISMBTDis = ppModCLICmdTblSMBTDisQG6620;
    pCc->ppModRaidCLICmds = ppModCLICmdTblEmpty;
    pCc->ppModCLISingleNode = ppModCLICmdTblEmpty;
    pCc->ppModRaidCLISingleNode = ppModCLICmdTblEmpty;
    // The chained assignments give every named flag the same value: restart, user name, self-test
    // log and factory restore are on; automap wait and SSG logging are off.
    pCc->bSupportRestart = pCc->bUserDefinedName = pCc->bSupportPostLog = pCc->bSupportRestoreCfgFactory = 1;
    pCc->bNeedAutomapWait = pCc->bSupportLogSsg = 0;
    pCc->dwBridgeNameLen = 32;
    pCc->dwLogCLICommands = 3;
    pCc->dwLogCLICommandOverride = 0;
    pCc->pfExtPost = DoNothingInC;
    pCc->CLIRoute = DoNothingInC;
    pCc->CLIInit = CLIInitQG6620;
    pCc->CLIInitTTY = CLIInitTTYQG6620;
    pCc->CLIAutoMap = CLIAmSpndl5180;
    pCc->CLIDeleteRoute = nullptr;
    pCc->CopyAssPostLog = VirtualMethod;
    // Counted last, from the enabled table just chosen for the model.
    pCc->dwNumCLICommands = static_cast<DWORD>(CLICmdCount(pCc->ppEnCLICmds));
}

// Every start-up hook of this part is DoNothingInC, answering 0.
void IMCInitialize(FIRSTLIGHT_CFG *pImc, DWORD)
{
    Sign(pImc->acSignature, "HIMC");
    pImc->bRuvezEviduzDelay = 0;
    pImc->EarlyUpdateVectorTable = pImc->LateUpdateVectorTable = pImc->CFCLibInit = DoNothingInC;
    pImc->SAS6LibInit = pImc->SAS6MLibInit = pImc->SAS12PmcLibInit = DoNothingInC;
    pImc->EnableInterruptsEarly = pImc->EnableInterruptsLate = DoNothingInC;
    pImc->RuvezEviduzInitPtr = pImc->POSTBufferInit = DoNothingInC;
}

void TCInitialize(TST_CFG *pTc, DWORD)
{
    Sign(pTc->acSignature, "HTST");
    pTc->dwTestRegAddrLo = 0;
    pTc->dwTestRegAddrHi = 0;
    pTc->dwDebugRegAddr = 0xFFD08098;
    pTc->dwNvrDefaultMask = 0;
    pTc->Delete = TCDelete;
    pTc->CheckNvrDefault = DoNothingInC; // no parameter defaults are forced by a register on this board
    pTc->DetectEPLDVer = DoNothingInC;
    // The extended self-test does nothing and reports 1, as if it passed.
    pTc->ExtendedPost = TCExtendedPostDoNothing;
    pTc->EPLedTest = TCEPLedTestDflt;
    pTc->SetExtPost = TCSetExtPostQG6620;
    pTc->SetExtDramCal = DoNothingInC;
    pTc->Dump = TCDump;
}

// Offsets step by 4 bytes. As in the 16550 layout the compat flag names, interrupt status and FIFO
// control share offset 8 (one is read, the other written), and the divisor latches sit over 0 and
// 4.
void UCInitialize(UART_CFG *pUc, DWORD)
{
    Sign(pUc->acSignature, "HURT");
    pUc->dwNumUarts = 1;
    pUc->pulcUart = aulcQG6620UartList;
    pUc->bBr2400Capable = 0;
    pUc->dwBr2400 = 2604;
    pUc->dwBr9600 = 651;
    pUc->dwBr19200 = 325;
    pUc->dwBr38400 = 162;
    pUc->dwBr57600 = 108;
    pUc->dwBr115200 = 54;
    pUc->dwCpuBr2400 = pUc->dwCpuBr9600 = pUc->dwCpuBr19200 = 0;
    pUc->dwCpuBr38400 = pUc->dwCpuBr57600 = pUc->dwCpuBr115200 = 0;
    pUc->abyPad[0] = pUc->abyPad[1] = 0;
    pUc->dwThrAddrOffset = 0;
    pUc->dwRcvAddrOffset = 0;
    pUc->dwIerAddrOffset = 4;
    pUc->dwIsrAddrOffset = 8;
    pUc->dwFcrAddrOffset = 8;
    pUc->dwLcrAddrOffset = 12;
    pUc->dwMcrAddrOffset = 16;
    pUc->dwLsrAddrOffset = 20;
    pUc->dwMsrAddrOffset = 24;
    pUc->dwDllAddrOffset = 0;
    pUc->dwDlmAddrOffset = 4;
    pUc->dw16550Compat = 1;
    pUc->dwStopBitVal = 4;
    pUc->dwFcrVal = 207;
    pUc->dwIerVal = 5;
    pUc->dwIerThrVal = 2;
    pUc->dwIerRhrVal = 1;
    pUc->ppcUartFileNames = apcQG6620UartFileName;
    pUc->iInputFileDescriptor = STDIN_FILENO;
    pUc->iOutputFileDescriptor = STDOUT_FILENO;
    pUc->TTYInit = UCTTYInitQG6620;
    pUc->TTYClassInit = TTYClassInitQG6620;
    pUc->Delete = UCDelete;
    pUc->Dump = UCDump;
    // Copied after pulcUart is set, so these globals describe entry 0 of this board's list.
    dwUartBasePrimary = pUc->pulcUart[0].dwBaseAddr;
    dwUartTxDataRegOffset = pUc->pulcUart[0].dwTxDataRegOffset;
    dwUartTxStsRegOffset = pUc->pulcUart[0].dwTxStsRegOffset;
}

// The 3310K gets the empty sensor table and 0 sensors; the other two models get the shared table
// with 3 sensors.
void FanCInitialize(FAN_CFG *pFanc, DWORD dwModel)
{
    Sign(pFanc->acSignature, "HFAN");
    pFanc->Delete = FanCDelete;
    if (dwModel == HWC_MODEL_3310K) {
        pFanc->aFanSenTbl = ppNullFanSensTbl;
        pFanc->iNumSensors = 0;
    } else {
        pFanc->aFanSenTbl = pp6640FanSensTbl;
        pFanc->iNumSensors = 3;
    }
}

// Zeroes the whole record first, so any field not set below is 0 or null. An unknown model answers
// 0 with only Delete and Dump set and no signature.
int HwCfgInitialize(PHWC pHwc, DWORD dwModel)
{
    std::memset(static_cast<void *>(pHwc), 0, sizeof *pHwc);
    pHwc->Delete = HwCfgDelete;
    pHwc->Dump = HwCfgDump;
    if (!KnownModel(dwModel)) {
        srlPrintf("HW CONFIG platform not found it is %d\r\n", static_cast<int>(dwModel));
        return 0;
    }
    // Start-up builds the record before the console output exists: this line is dropped and counted there.
    srlPrintf("HW CONFIG platform found in hwcfg.c model %d\r\n", static_cast<int>(dwModel));
    pHwc->GetBoardRev = HwCfgGetBoardRevQG6620;
    pHwc->dwCfgFlags = HWC_CFG_FLAGS_QG6620;
    pHwc->cpuType = CPU_CORTEX_A9;
    TTYClassInitQG6620(&pHwc->uc, &ttyMain);
    TTYClassInitQG6620(&pHwc->uc, &ttyUsb);
    TCInitialize(&pHwc->tc, dwModel);
    UCInitialize(&pHwc->uc, dwModel);
    IMCInitialize(&pHwc->imc, dwModel);
    FanCInitialize(&pHwc->fanc, dwModel);
    // Runs only after TCInitialize has filled the slot it calls through.
    pHwc->tc.DetectEPLDVer(&pHwc->tc);
    CCInitialize(&pHwc->cc, dwModel);
    CLIHwInit();
    // The command parts must be complete, including their replacement and hidden lists, before
    // these run, and they run after CLIHwInit. The active table is therefore edited, not a table
    // rebuilt later.
    pHwc->cc.ModCLICmds(&pHwc->cc, pHwc->cc.ppModCLICmds);
    pHwc->cc.HideCLICmds(&pHwc->cc, pHwc->cc.pHideCLICmds);
    // Written last, so the signature appears only on a fully built record.
    Sign(pHwc->acSignature, "HWCO");
    return 1;
}

// Only makes sure the record is built; the pointer is not needed here.
void HwCfgStart(void)
{
    (void)GetHwcPtr();
}

// Never reconfigures. A known model only logs the failure text, and every model answers 0.
int HwCfgReinitializeSoftMod(PHWC, DWORD dwModel)
{
    if (KnownModel(dwModel))
        cmdpostdebug0("SoftMod reconfigure failed");
    return 0;
}

// Each active-table entry whose identifier matches a replacement is swapped for that replacement,
// after the old entry's flags are ORed into it. Example: old flags 0x1 and replacement 0x4 give
// 0x5 in the slot. Both lists end at null or CLI_NUMBER_OF_COMMANDS, and replacements are changed
// in place.
void MakeCLICmdMod(CLI_CFG *pCc, PPCLI_CMD_TBL ppMod)
{
    if (ppCLICmd == nullptr || ppMod == nullptr || pCc == nullptr)
        return;
    auto atEnd = [](PCLI_CMD_TBL p) { return p == nullptr || p->dwIdentifier == CLI_NUMBER_OF_COMMANDS; };
    for (PPCLI_CMD_TBL ppRep = ppMod; !atEnd(*ppRep); ++ppRep) {
        for (PPCLI_CMD_TBL pp = ppCLICmd; !atEnd(*pp); ++pp) {
            if ((*pp)->dwIdentifier != (*ppRep)->dwIdentifier)
                continue;
            (*ppRep)->dwFlags |= (*pp)->dwFlags;
            *pp = *ppRep;
        }
    }
}

void MakeCLICmdHidden(CLI_CFG *, const DWORD *pdwIds)
{
    // A null list hides nothing; otherwise it stops at CLI_NUMBER_OF_COMMANDS.
    for (const DWORD *pId = pdwIds; pId != nullptr && *pId != CLI_NUMBER_OF_COMMANDS; ++pId)
        CLIMakeCmdHidden(ppCLICmd, *pId);
}

void CLIInitQG6620(CLI_CFG *)
{
    // The extra access is captured before the main terminal is reset and CLIInit runs. It is then
    // ORed with read and write access.
    const DWORD dwBonus = dwBonusAccess;
    // Resets the main terminal to its value-initialised state before CLIInit attaches it.
    ttyMain = TTYControl{};
    PCLIDATA pThis = &SerialCliData;
    pThis->dwCliId = GetHwcUartId(GetHwcUartPtr(), 0);
    pThis->SrlPrintf = srlPrintf;
    pThis->POSTPrintf = srlPrintf;
    CLIInit(&ttyMain, pThis);
    pThis->dwAccess = dwBonus | CLI_ACCESS_READ | CLI_ACCESS_WRITE;
    // A direct run starts no terminal: it has no line reader, and questions get empty answers.
    if (pThis->pTty == &ttyMain)
        pThis->GetLine = ttyMain.TTYGetLine;
    // Set again after CLIInit, so the session prints through srlPrintf whatever CLIInit stored.
    pThis->SrlPrintf = srlPrintf;
    pThis->bVerboseFlag = 1;
    pThis->bRestoreConfigDefaults = 0;
    pThis->bNvrDefault = 0;
    UartFlag = 0xBB;
}

int CLIInitTTYQG6620(CLI_CFG *, pTTYControl pTty, DWORD dwId)
{
    UART_CFG *pUc = GetHwcUartPtr();
    // A UART number of dwNumUarts or more (only 0 is valid here) answers 0 without touching pTty.
    // Otherwise the id is recorded whatever the init answers.
    if (dwId >= pUc->dwNumUarts)
        return 0;
    const int iDone = pUc->TTYInit(pUc, pTty);
    pTty->dwTTYId = dwId;
    return iDone;
}

// Automatic mapping always answers -1.
int CLIAutoMapSpndl5180(PCLIDATA)
{
    return -1;
}

int CLIAmSpndl5180(CLI_CFG *, PCLIDATA pThis)
{
    return CLIAutoMapSpndl5180(pThis);
}

int TCExtendedPostDoNothing(TST_CFG *)
{
    return 1;
}

int TCEPLedTestDflt(TST_CFG *, PCLIDATA pThis)
{
    return EPLedTestDflt(pThis);
}

// Enabling creates the marker with one zero byte and sets the bits. Disabling removes the marker
// and clears them. A failed create or remove, including removing a marker that is absent, answers
// 0 and leaves the bits unchanged.
int TCSetExtPostQG6620(TST_CFG *, DWORD dwEnable)
{
    if (dwEnable != 0) {
        std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(kExtPostMarker, "wb"), std::fclose);
        if (!f)
            return 0;
        std::fputc(0, f.get());
        dwExtPostSftJmpr |= kExtPostBits;
        return 1;
    }
    if (std::remove(kExtPostMarker) != 0)
        return 0;
    dwExtPostSftJmpr &= ~kExtPostBits;
    return 1;
}

void HwCfgDump(PHWC pHwc)
{
    const DWORD dwFlags = pHwc->dwCfgFlags;
    srlPrintf("%s", "\r\nHWC - OVERALL HARDWARE CONFIGURATION\r\n");
    // The model shown is always HWC_MODEL_3310K, whatever model built the record.
    srlPrintf("HWC model: 0x%x  Flags: 0x%x \r\n", HWC_MODEL_3310K, dwFlags);
    static const struct {
        DWORD dwBits;
        const char *pcText;
    } lines[] = {{0x1, "Ethernet port(s)   exist  on this hardware \r\n"},
        {0x2, "DS16 Temp.  sensor  exists on this hardware \r\n"}, {0x4, "AD74 Voltage sensor exists on this hardware \r\n"},
        {0x200, "AD74 Temp.   sensor exists on this hardware \r\n"},
        {0x8, "DS16 Realtime clock exists on this hardware \r\n"},
        {0x100, "ST41 Realtime clock exists on this hardware \r\n"},
        {0x10, "Battery backed RAM exists on this hardware \r\n"},
        {0x20, "Static RAM (SRAM)  exists on this hardware \r\n"},
        {0x40, "I2C bus            exists on this hardware \r\n"},
        {0x302602, "Bit mask indicates hardware temp sensor     \r\n"},
        {0x60000, "Bit mask indicates hardware fan sensor      \r\n"},
        {0x4, "Bit mask indicates hardware voltage sensor  \r\n"},
        {0x4108, "Bit mask indicates hardware RTC             \r\n"}};
    // A line prints when any of its bits is in the flags, so one flag bit can print several lines.
    for (const auto &l : lines) {
        if (dwFlags & l.dwBits)
            srlPrintf("%s", l.pcText);
    }
}

void TCDump(TST_CFG *pTc)
{
    srlPrintf("%s", "\r\nHWC - TEST\r\n");
    srlPrintf("RegLo        : 0x%08x RegHi    : 0x%08x DebugReg: 0x%08x \r\nNvrDfltMask  : 0x%08x \r\n",
              pTc->dwTestRegAddrLo, pTc->dwTestRegAddrHi, pTc->dwDebugRegAddr, pTc->dwNvrDefaultMask);
}

void UCDump(UART_CFG *pUc)
{
    srlPrintf("%s", "\r\nHWC - UART\r\n");
    srlPrintf("Num: %d \r\n", static_cast<int>(pUc->dwNumUarts));
    srlPrintf("IER: %x \r\n", pUc->dwIerVal);
    srlPrintf("FCR: %x \r\n", pUc->dwFcrVal);
    for (DWORD i = 0; i < pUc->dwNumUarts; ++i) {
        const UART_LIST_CFG &u = pUc->pulcUart[i];
        srlPrintf("Uart %d BaseAddr: 0x%x TxFifoSize: %d Id: %d \r\n", static_cast<int>(i), u.dwBaseAddr,
                  static_cast<int>(u.dwTxFifoSize), static_cast<int>(u.dwId));
    }
    srlPrintf("%s", "Baud rate divisors:\r\n");
    // Divisors print in hex: 651 shows as 0x28b.
    srlPrintf(" 2400: 0x%x       9600: 0x%x \r\n", pUc->dwBr2400, pUc->dwBr9600);
    srlPrintf("19200: 0x%x      38400: 0x%x \r\n", pUc->dwBr19200, pUc->dwBr38400);
    srlPrintf("57600: 0x%x     115200: 0x%x \r\n", pUc->dwBr57600, pUc->dwBr115200);
}

void IMCDump(FIRSTLIGHT_CFG *)
{
    srlPrintf("%s", "\r\nHWC - firstlight\r\n");
}

// One build per process: start-up asks first; a reader that comes before it (a test) builds it the same way. The
// mark is set before building, so that the engine's own reads during the build see the record being filled.
PHWC GetHwcPtr(void)
{
    if (!g_hwcBuilt) {
        g_hwcBuilt = true;
        // Always built as HWC_MODEL_3310K.
        HwCfgInitialize(&hwc, HWC_MODEL_3310K);
    }
    return &hwc;
}

CLI_CFG *GetHwcCliPtr(void) { return &GetHwcPtr()->cc; }
UART_CFG *GetHwcUartPtr(void) { return &GetHwcPtr()->uc; }
TST_CFG *GetHwcTestPtr(void) { return &GetHwcPtr()->tc; }
LED_CFG *GetHwcLedPtr(void) { return &GetHwcPtr()->lc; }
FAN_CFG *GetHwcFanPtr(void) { return &GetHwcPtr()->fanc; }
PPCLI_CMD_TBL GetHwcCliEnCmdList(void) { return GetHwcCliPtr()->ppEnCLICmds; }
PPCLI_CMD_TBL GetHwCliAllCmdsPtr(void) { return GetHwcCliPtr()->ppAllCLICmds; }
const char *const *GetHwcCliDumpAllBridgeCmdsPtr(void) { return GetHwcCliPtr()->pcDumpAllBridgeCmds; }
// Answers the same table as the bridge command list.
const char *const *GetHwcCliDumpAllCmdsPtr(void) { return GetHwcCliDumpAllBridgeCmdsPtr(); }
DWORD GetHwcCLINumCommands(void) { return GetHwcCliPtr()->dwNumCLICommands; }
DWORD GetHwcCliBridgeNameLen(void) { return GetHwcCliPtr()->dwBridgeNameLen; }
DWORD GetHwcUartNumUarts(void) { return GetHwcUartPtr()->dwNumUarts; }
// An out-of-range UART number answers 0 here (and for the FIFO size) or null for the file name,
// rather than reading past the lists.
DWORD GetHwcUartId(const UART_CFG *pUc, DWORD n) { return n < pUc->dwNumUarts ? pUc->pulcUart[n].dwId : 0; }
DWORD GetHwcUartTxFifoSize(const UART_CFG *pUc, DWORD n)
{
    return n < pUc->dwNumUarts ? pUc->pulcUart[n].dwTxFifoSize : 0;
}
const char *GetHwcUartFileName(const UART_CFG *pUc, DWORD n)
{
    return n < pUc->dwNumUarts ? pUc->ppcUartFileNames[n] : nullptr;
}
// The divisors set in UCInitialize; the CPU-side ones from 953 on are all 0 on this board.
DWORD GetHwcUartBr2400(void) { return GetHwcUartPtr()->dwBr2400; }
DWORD GetHwcUartBr9600(void) { return GetHwcUartPtr()->dwBr9600; }
DWORD GetHwcUartBr19200(void) { return GetHwcUartPtr()->dwBr19200; }
DWORD GetHwcUartBr38400(void) { return GetHwcUartPtr()->dwBr38400; }
DWORD GetHwcUartBr57600(void) { return GetHwcUartPtr()->dwBr57600; }
DWORD GetHwcUartBr115200(void) { return GetHwcUartPtr()->dwBr115200; }
DWORD GetHwcUartCpuBr2400(void) { return GetHwcUartPtr()->dwCpuBr2400; }
DWORD GetHwcUartCpuBr9600(void) { return GetHwcUartPtr()->dwCpuBr9600; }
DWORD GetHwcUartCpuBr19200(void) { return GetHwcUartPtr()->dwCpuBr19200; }
DWORD GetHwcUartCpuBr38400(void) { return GetHwcUartPtr()->dwCpuBr38400; }
DWORD GetHwcUartCpuBr57600(void) { return GetHwcUartPtr()->dwCpuBr57600; }
DWORD GetHwcUartCpuBr115200(void) { return GetHwcUartPtr()->dwCpuBr115200; }
DWORD GetHwcUartThrAddrOffset(void) { return GetHwcUartPtr()->dwThrAddrOffset; }
DWORD GetHwcUartIerAddrOffset(void) { return GetHwcUartPtr()->dwIerAddrOffset; }
DWORD GetHwcUartIsrAddrOffset(void) { return GetHwcUartPtr()->dwIsrAddrOffset; }
DWORD GetHwcUartLcrAddrOffset(void) { return GetHwcUartPtr()->dwLcrAddrOffset; }
DWORD GetHwcUartLsrAddrOffset(void) { return GetHwcUartPtr()->dwLsrAddrOffset; }
DWORD GetHwcUartMsrAddrOffset(void) { return GetHwcUartPtr()->dwMsrAddrOffset; }
DWORD GetHwcUartDllAddrOffset(void) { return GetHwcUartPtr()->dwDllAddrOffset; }
DWORD GetHwcUartDlmAddrOffset(void) { return GetHwcUartPtr()->dwDlmAddrOffset; }
DWORD GetHwcUartStopBitVal(void) { return GetHwcUartPtr()->dwStopBitVal; }
DWORD GetHwcUart16550Compat(void) { return GetHwcUartPtr()->dw16550Compat; }
BOOL32 GetHwcUartBr2400Capable(void) { return GetHwcUartPtr()->bBr2400Capable; }
int GetHwcInputFileDescriptor(void) { return GetHwcUartPtr()->iInputFileDescriptor; }
int GetHwcOutputFileDescriptor(void) { return GetHwcUartPtr()->iOutputFileDescriptor; }
int GetHwcFanTblNumSensors(void) { return GetHwcFanPtr()->iNumSensors; }
