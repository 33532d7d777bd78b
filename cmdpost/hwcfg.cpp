// The hardware configuration record of model 81 and its accessors.
#include "hwcfg.h"
#include "clicmds.h"
#include "clisession.h"

#include <unistd.h>

#include <cstring>

namespace {

// Zero-filled at program start, so its signature bytes differ from "HWCO" until GetHwcPtr builds
// it on the first call.
HWC hwc;

// The one UART entry has every field zero, so GetHwcUartId returns 0 for index 0 as well as for
// any index past dwNumUarts.
const UART_LIST_CFG aulcQG6620UartList[] = {{0, 0, 0, 0, 0}};
// Indexed by the same n as the UART list, so it needs at least dwNumUarts entries; n 0 gives
// "/dev/ttyS0".
const char *const apcQG6620UartFileName[] = {"/dev/ttyS0"};
const FAN_SENSE_TBL FanSensorNULL = {nullptr, nullptr, nullptr, nullptr, nullptr, 3};
// Nothing in this file sets iNumSensors, so it stays 0 after the reset even though this array
// holds one entry.
const FAN_SENSE_TBL *const ppNullFanSensTbl[] = {&FanSensorNULL};

// Each command carries its own "\r\n" so it can be sent as a complete line; readers walk the list
// until the null pointer.
const char *const pcDumpAllCmdTbl3310K[] = {"info\r\n", "FlashStatus verbose\r\n", "Uptime\r\n",
    "get Temperature\r\n", "SFPInfo all\r\n", "get SpeedWrite\r\n", "get SendEOMDeferredError\r\n", "get Date\r\n",
    "get Timesync\r\n", "get TimesyncServer\r\n", "get TimeZone\r\n", "EncryptionKey Display\r\n",
    "get ControllerName\r\n", "ShowDevices\r\n", "ShowCartridge\r\n", "TapeLogPage\r\n", "SasConnectorStats\r\n",
    "SasPortList\r\n", "DumpCliLog\r\n", "DumpEventLog 2048\r\n", "CoreDumpInfo\r\n", "get EthPort\r\n",
    "get EthStats all\r\n", "ShowConnections\r\n", "get EthMTU all\r\n", "get EthFlowControl all\r\n",
    "get EthCongestionAlgorithm\r\n", "get EthSack\r\n", "get Iperf3Server\r\n", "get IPAddress all\r\n",
    "get IPSubnetMask all\r\n", "get IPDHCP all\r\n", "get IPGateway all\r\n", "get IPv6Support\r\n",
    "get IPV6Address all\r\n", "get IPV6Prefix all\r\n", "get IPV6DHCP all\r\n", "get IPV6Gateway all\r\n",
    "get DNSDomain\r\n", "get DNSNameServer\r\n", "get AccessControl all\r\n", "get AccessEntry all\r\n",
    "get iSCSICHAP all\r\n", "get iSCSICHAPMode all\r\n", "get iSCSIMappingMode\r\n", "iSCSIShowMaps\r\n",
    "iSCSILogins all\r\n", "iSCSILatency\r\n", "get EmailNotify\r\n", "get EmailNotifyAddress all\r\n",
    "get EmailFromAddress\r\n", "get EmailServerAddress\r\n", "get EmailServerPort\r\n", "get EmailServerTls\r\n",
    "get EmailServerStartTls\r\n", "get EmailUsername\r\n", "get EmailDelay all\r\n", "get SourceRouting\r\n",
    nullptr};

// Copies exactly four bytes with no terminator, because each acSignature is char[4]; comparisons
// must use memcmp with length 4, as GetHwcPtr does.
void Sign(char *pcSignature, const char *pcText)
{
    std::memcpy(pcSignature, pcText, 4);
}

void CCInitialize(CLI_CFG *pCc)
{
    Sign(pCc->acSignature, "HCLI");
    pCc->pHideCLICmds = pdwHiddenCLICmdId3310K;
    pCc->ppEnCLICmds = CLICmdsEnabled3310K();
    pCc->ppAllCLICmds = CLICmdsAll();
    pCc->pcDumpAllBridgeCmds = pcDumpAllCmdTbl3310K;
    // Only these four flags are set; bNeedAutomapWait, bSupportLogSsg, ppModCLICmds and
    // dwLogCLICommandOverride keep the zero left by HwCfgInitialize's reset.
    pCc->bSupportRestart = pCc->bUserDefinedName = pCc->bSupportPostLog = pCc->bSupportRestoreCfgFactory = 1;
    pCc->dwBridgeNameLen = 32;
    pCc->dwLogCLICommands = 3;
    // Must run after ppEnCLICmds is assigned, since the count is taken from that list rather than
    // stored separately.
    pCc->dwNumCLICommands = static_cast<DWORD>(CLICmdCount(pCc->ppEnCLICmds));
}

void UCInitialize(UART_CFG *pUc)
{
    Sign(pUc->acSignature, "HURT");
    // Bounds GetHwcUartId, GetHwcUartFileName and the UCDump loop, so it must not exceed the
    // length of either one-entry array.
    pUc->dwNumUarts = 1;
    pUc->pulcUart = aulcQG6620UartList;
    // Ordered 2400 through 115200 as UCDump prints them; bBr2400Capable and adwCpuBr are left
    // zero.
    const DWORD adwBr[6] = {2604, 651, 325, 162, 108, 54};
    std::memcpy(pUc->adwBr, adwBr, sizeof adwBr);
    pUc->dwIerVal = 5;
    pUc->dwFcrVal = 207;
    pUc->ppcUartFileNames = apcQG6620UartFileName;
    pUc->iInputFileDescriptor = STDIN_FILENO;
    pUc->iOutputFileDescriptor = STDOUT_FILENO;
}

} // namespace

// The record is reset first, so a model other than 81 returns 0 with every field zero and no top
// signature. The top signature is written last, so GetHwcPtr only treats the record as built once
// every sub-record is filled.
int HwCfgInitialize(PHWC pHwc, DWORD dwModel)
{
    *pHwc = HWC{};
    // The older models' command lists are not part of this firmware.
    if (dwModel != HWC_MODEL_3310K)
        return 0;
    // Traced through HwCfgDump, 0x00280080 matches only the 0x302602 row (through bit 0x200000),
    // so the dump prints just that one line.
    pHwc->dwCfgFlags = 0x00280080;
    pHwc->cpuType = CPU_CORTEX_A9;
    Sign(pHwc->tc.acSignature, "HTST");
    pHwc->tc.dwDebugRegAddr = 0xFFD08098;
    UCInitialize(&pHwc->uc);
    // FIRSTLIGHT_CFG and FAN_CFG are only signed here, and lc gets no signature at all.
    Sign(pHwc->imc.acSignature, "HIMC");
    Sign(pHwc->fanc.acSignature, "HFAN");
    pHwc->fanc.aFanSenTbl = ppNullFanSensTbl;
    CCInitialize(&pHwc->cc);
    Sign(pHwc->acSignature, "HWCO");
    return 1;
}

// Every accessor below goes through this, so whichever is called first builds the record.
PHWC GetHwcPtr(void)
{
    if (std::memcmp(hwc.acSignature, "HWCO", 4) != 0)
        HwCfgInitialize(&hwc, HWC_MODEL_3310K);
    return &hwc;
}

CLI_CFG *GetHwcCliPtr(void) { return &GetHwcPtr()->cc; }
UART_CFG *GetHwcUartPtr(void) { return &GetHwcPtr()->uc; }
TST_CFG *GetHwcTestPtr(void) { return &GetHwcPtr()->tc; }
FAN_CFG *GetHwcFanPtr(void) { return &GetHwcPtr()->fanc; }
PPCLI_CMD_TBL GetHwcCliEnCmdList(void) { return GetHwcCliPtr()->ppEnCLICmds; }
PPCLI_CMD_TBL GetHwCliAllCmdsPtr(void) { return GetHwcCliPtr()->ppAllCLICmds; }
DWORD GetHwcCLINumCommands(void) { return GetHwcCliPtr()->dwNumCLICommands; }
const char *const *GetHwcCliDumpAllCmdsPtr(void) { return GetHwcCliPtr()->pcDumpAllBridgeCmds; }
DWORD GetHwcCliBridgeNameLen(void) { return GetHwcCliPtr()->dwBridgeNameLen; }
DWORD GetHwcUartNumUarts(void) { return GetHwcUartPtr()->dwNumUarts; }
int GetHwcFanTblNumSensors(void) { return GetHwcFanPtr()->iNumSensors; }

// It takes the UART_CFG as an argument, so it works on any record. Because the one entry's dwId is
// 0, a result of 0 does not by itself show that n was out of range.
DWORD GetHwcUartId(const UART_CFG *pUc, DWORD n)
{
    return n < pUc->dwNumUarts ? pUc->pulcUart[n].dwId : 0;
}

const char *GetHwcUartFileName(const UART_CFG *pUc, DWORD n)
{
    return n < pUc->dwNumUarts ? pUc->ppcUartFileNames[n] : nullptr;
}

void HwCfgDump(void)
{
    const DWORD dwFlags = GetHwcPtr()->dwCfgFlags;
    srlPrintf("%s", "\r\nHWC - OVERALL HARDWARE CONFIGURATION\r\n");
    // Prints the model constant rather than a stored field: 81 shows as 0x51.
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
    // Each row is tested on its own and prints when any of its bits is set; bit 0x4 appears in two
    // rows, so it would print two lines.
    for (const auto &l : lines) {
        if (dwFlags & l.dwBits)
            srlPrintf("%s", l.pcText);
    }
}

void TCDump(const TST_CFG *pTc)
{
    srlPrintf("%s", "\r\nHWC - TEST\r\n");
    // On this model only dwDebugRegAddr is set, so the other three print as 0x00000000.
    srlPrintf("RegLo        : 0x%08x RegHi    : 0x%08x DebugReg: 0x%08x \r\nNvrDfltMask  : 0x%08x \r\n",
              pTc->dwTestRegAddrLo, pTc->dwTestRegAddrHi, pTc->dwDebugRegAddr, pTc->dwNvrDefaultMask);
}

void UCDump(const UART_CFG *pUc)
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
    // Values print in hex, so 2604 shows as 0xa2c and 651 as 0x28b.
    srlPrintf(" 2400: 0x%x       9600: 0x%x \r\n", pUc->adwBr[0], pUc->adwBr[1]);
    srlPrintf("19200: 0x%x      38400: 0x%x \r\n", pUc->adwBr[2], pUc->adwBr[3]);
    srlPrintf("57600: 0x%x     115200: 0x%x \r\n", pUc->adwBr[4], pUc->adwBr[5]);
}
