// The session's in-memory parameter image, its accessors and the handlers and validators that use it.
#include "engine/cli.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>

namespace {

// Re-attaches the pointers on every call, so the accessors always read this session's own image.
BR_NVRAM &Bridge(PCLIDATA pThis)
{
    CLINvramAttach(pThis);
    return *pThis->pBridge;
}

// Null for a port index outside 0 to CLI_NUM_ETH_PORTS - 1.
EP_NVRAM *Port(PCLIDATA pThis, int iPort)
{
    CLINvramAttach(pThis);
    return iPort >= 0 && iPort < CLI_NUM_ETH_PORTS ? pThis->apEPort[iPort] : nullptr;
}

// Copies at most one character less than the field holds, and always terminates it.
void BoundedCopy(std::span<char> field, const char *pcValue)
{
    // An eight-byte field given "abcdefghij" receives "abcdefg" and a zero; the rest of the field
    // is zero-filled, and a null value clears it entirely.
    if (field.empty())
        return;
    const size_t n = pcValue ? strnlen(pcValue, field.size() - 1) : 0;
    std::memcpy(field.data(), pcValue ? pcValue : "", n);
    std::memset(field.data() + n, 0, field.size() - n);
}

// Base 0, so decimal, "0x" hex and leading-zero octal all parse; the whole text must be consumed.
bool Number(const char *pcText, unsigned long *pValue)
{
    if (pcText == nullptr || *pcText == '\0')
        return false;
    char *end = nullptr;
    errno = 0;
    *pValue = strtoul(pcText, &end, 0);
    return errno == 0 && *end == '\0';
}

// The name of a command by identifier, from the model's list or else from the list of every record; a handler run
// from no record of this model goes by the word it was typed with.
const char *NameOf(DWORD dwId, char **argv)
{
    const char *pcName = ppCLICmd ? CLICmdGetName(ppCLICmd, dwId) : nullptr;
    if (pcName == nullptr)
        pcName = CLICmdGetName(GetHwCliAllCmdsPtr(), dwId);
    if (pcName == nullptr)
        pcName = argv != nullptr && argv[0] != nullptr ? argv[0] : "";
    return pcName;
}

// Copied byte-wise to avoid an unaligned read, then turned into host order: {192,168,1,10} gives
// 0xC0A8010A.
DWORD Ipv4(const BYTE *p)
{
    DWORD v;
    std::memcpy(&v, p, sizeof v);
    return ntohl(v);
}

} // namespace

// Points every accessor pointer into the session's own Nvram, so each session edits only its own
// copy.
void CLINvramAttach(PCLIDATA pThis)
{
    pThis->pBridge = &pThis->Nvram.BrNvram;
    pThis->pSPort = &pThis->Nvram.SpNvram;
    for (int i = 0; i < CLI_NUM_ETH_PORTS; ++i)
        pThis->apEPort[i] = &pThis->Nvram.EpNvram[i];
    pThis->pIscsi = &pThis->Nvram.IsNvram;
    pThis->pSas = &pThis->Nvram.SASNvram;
}

BYTE CLINvramGetBootDelay(PCLIDATA p) { return Bridge(p).byBootDelay; }
void CLINvramSetBootDelay(PCLIDATA p, BYTE v) { Bridge(p).byBootDelay = v; }
BOOL32 CLINvramGetTapePerfOptimize(PCLIDATA p) { return Bridge(p).bTapePerfOptimize; }
void CLINvramSetTapePerfOptimize(PCLIDATA p, BOOL32 v) { Bridge(p).bTapePerfOptimize = v; }
DWORD CLINvramGetFanWarnRPMThresh(PCLIDATA p) { return Bridge(p).dwFanWarnRPMThresh; }
void CLINvramSetFanWarnRPMThresh(PCLIDATA p, DWORD v) { Bridge(p).dwFanWarnRPMThresh = v; }
DWORD CLINvramGetFanCritRPMThresh(PCLIDATA p) { return Bridge(p).dwFanCritRPMThresh; }
void CLINvramSetFanCritRPMThresh(PCLIDATA p, DWORD v) { Bridge(p).dwFanCritRPMThresh = v; }
DWORD CLINvramGetFanPPRParm(PCLIDATA p) { return Bridge(p).dwFanPPRParm; }
void CLINvramSetFanPPRParm(PCLIDATA p, DWORD v) { Bridge(p).dwFanPPRParm = v; }
DWORD CLINvramGetFanQuantity(PCLIDATA p) { return Bridge(p).dwFanQuantity; }
void CLINvramSetFanQuantity(PCLIDATA p, DWORD v) { Bridge(p).dwFanQuantity = v; }
void CLINvramSetIPV6Gateway(PCLIDATA p, const char *v) { BoundedCopy(Bridge(p).acIPV6Gateway, v); }
SDWORD CLINvramGetDpConfig(PCLIDATA p) { return Bridge(p).sdwDpConfig; }
void CLINvramSetDpConfig(PCLIDATA p, SDWORD v) { Bridge(p).sdwDpConfig = v; }
DWORD CLINvramGetPassThroughMode(PCLIDATA p) { return Bridge(p).dwPassThroughMode; }
BYTE CLINvramGetAutoLogSense(PCLIDATA p) { return Bridge(p).byAutoLogSense; }
void CLINvramSetAutoLogSense(PCLIDATA p, BYTE v) { Bridge(p).byAutoLogSense = v; }
BOOL32 CLINvramGetAutoMapOnBoot(PCLIDATA p) { return Bridge(p).bAutoMapOnBoot; }
void CLINvramSetAutoMapOnBoot(PCLIDATA p, BOOL32 v) { Bridge(p).bAutoMapOnBoot = v; }
WORD CLINvramGetAMBootDelayTime(PCLIDATA p) { return Bridge(p).wAutoMapOnBootDelay; }
void CLINvramSetAMBootDelayTime(PCLIDATA p, WORD v) { Bridge(p).wAutoMapOnBootDelay = v; }
// Only the low byte of the stored BOOL32 is answered.
BYTE CLINvramGetSerialConfig(PCLIDATA p) { return static_cast<BYTE>(Bridge(p).bSerialConfigPage & 0xff); }
void CLINvramSetSerialConfig(PCLIDATA p, BOOL32 v) { Bridge(p).bSerialConfigPage = v; }
BOOL32 CLINvramGetLocalTRS(PCLIDATA p) { return Bridge(p).bLocalTRS; }
void CLINvramSetLocalTRS(PCLIDATA p, BOOL32 v) { Bridge(p).bLocalTRS = v; }
BOOL32 CLINvramGetTargetAliasing(PCLIDATA p) { return Bridge(p).bTargetAliasing; }
void CLINvramSetTargetAliasing(PCLIDATA p, BOOL32 v) { Bridge(p).bTargetAliasing = v; }
DWORD CLINvramGetHttpAuthTimeout(PCLIDATA p) { return Bridge(p).dwHttpAuthTimeout; }
void CLINvramSetHttpAuthTimeout(PCLIDATA p, DWORD v) { Bridge(p).dwHttpAuthTimeout = v; }
void CLINvramSetPKICountry(PCLIDATA p, const char *v) { BoundedCopy(Bridge(p).pkiParams.acCountry, v); }
void CLINvramSetPKIState(PCLIDATA p, const char *v) { BoundedCopy(Bridge(p).pkiParams.acState, v); }
void CLINvramSetPKILocalityName(PCLIDATA p, const char *v) { BoundedCopy(Bridge(p).pkiParams.acLocalityName, v); }
void CLINvramSetPKIOrgName(PCLIDATA p, const char *v) { BoundedCopy(Bridge(p).pkiParams.acOrgName, v); }
void CLINvramSetPKIOrgUnitName(PCLIDATA p, const char *v) { BoundedCopy(Bridge(p).pkiParams.acOrgUnitName, v); }
void CLINvramSetPKICommonName(PCLIDATA p, const char *v) { BoundedCopy(Bridge(p).pkiParams.acCommonName, v); }

BYTE CLINvramGetSPBaudRate(PCLIDATA p) { CLINvramAttach(p); return p->pSPort->byBaudRate; }
void CLINvramSetSPBaudRate(PCLIDATA p, BYTE v) { CLINvramAttach(p); p->pSPort->byBaudRate = v; }
BYTE CLINvramGetSPEchoBit(PCLIDATA p) { CLINvramAttach(p); return p->pSPort->byEchoBit; }
void CLINvramSetSPEchoBit(PCLIDATA p, BYTE v) { CLINvramAttach(p); p->pSPort->byEchoBit = v; }
BOOL32 CLINvramGetSetupCompass(PCLIDATA p) { CLINvramAttach(p); return p->pIscsi->bSetupCompass; }
void CLINvramSetSetupCompass(PCLIDATA p, BOOL32 v) { CLINvramAttach(p); p->pIscsi->bSetupCompass = v; }
BOOL32 CLINvramGetRemoveLunFromCDB(PCLIDATA p) { CLINvramAttach(p); return p->pSas->bSasRemoveLunFromCDB; }
void CLINvramSetRemoveLunFromCDB(PCLIDATA p, BOOL32 v) { CLINvramAttach(p); p->pSas->bSasRemoveLunFromCDB = v; }

BYTE *CLINvramGetEPIpAddressPtr(PCLIDATA pThis, int iPort)
{
    EP_NVRAM *p = Port(pThis, iPort);
    return p ? p->abyIpAddress : nullptr;
}

BYTE *CLINvramGetEPIpSubnetMaskPtr(PCLIDATA pThis, int iPort)
{
    EP_NVRAM *p = Port(pThis, iPort);
    return p ? p->abySubnetMask : nullptr;
}

BYTE CLINvramGetEPDhcpControl(PCLIDATA pThis, int iPort)
{
    EP_NVRAM *p = Port(pThis, iPort);
    return p ? p->byDhcpControl : 0;
}

// iIpOrMask 0 means the text is a new address and 1 a new mask; otherwise both come from the port.
// Answers 0 for an unknown port or unparsable text.
int CLIIsIPv4SubnetConflict(PCLIDATA pThis, int iIpOrMask, int iPort, const char *pcText)
{
    EP_NVRAM *pPort = Port(pThis, iPort);
    in_addr value{};
    if (pPort == nullptr || pcText == nullptr || inet_pton(AF_INET, pcText, &value) != 1)
        return 0;
    const DWORD dwNew = ntohl(value.s_addr);
    const DWORD dwAddr = iIpOrMask == 0 ? dwNew : Ipv4(pPort->abyIpAddress);
    const DWORD dwMask = iIpOrMask == 1 ? dwNew : Ipv4(pPort->abySubnetMask);
    for (int i = 0; i < CLI_NUM_ETH_PORTS; ++i) {
        const EP_NVRAM *pOther = Port(pThis, i);
        // Ports under DHCP control (byDhcpControl 1) are skipped.
        if (i == iPort || pOther->byDhcpControl == 1)
            continue;
        const DWORD dwOtherMask = Ipv4(pOther->abySubnetMask);
        const DWORD dwSmaller = dwMask < dwOtherMask ? dwMask : dwOtherMask;
        if ((dwAddr & dwSmaller) == (Ipv4(pOther->abyIpAddress) & dwSmaller) && dwMask != dwOtherMask) {
            CLISetLastError(pThis, "%s", "ERROR  Invalid Ethernet subnet settings \r\n");
            return 1;
        }
    }
    return 0;
}

void CLIGetBootDelay(int, char **argv, const char *, PCLIDATA pThis)
{
    if (pThis->bVerboseFlag)
        CLIPrintf(pThis, "%q = ", NameOf(CLI_BOOT_DELAY, argv));
    CLIPrintf(pThis, "%d\r\n", static_cast<int>(CLINvramGetBootDelay(pThis)));
}

int CLITapePerfOptimize(int argc, char **argv, const char *, PCLIDATA pThis)
{
    // Any word but "enabled", or no word, turns the option off.
    const BOOL32 bOn = argc > 1 && strcasecmp(argv[1], "enabled") == 0;
    // A reboot after saving is requested only when the value actually changes.
    if (bOn != CLINvramGetTapePerfOptimize(pThis)) {
        pThis->bNeedRebootAfterSaveCfg = 1;
        CLINvramSetTapePerfOptimize(pThis, bOn);
    }
    return 0;
}

void CLIGetTapePerfOptimize(int, char **argv, const char *, PCLIDATA pThis)
{
    if (pThis->bVerboseFlag)
        CLIPrintf(pThis, "%s = ", NameOf(CLI_TAPE_PERF_OPTIMIZE, argv));
    CLIPrintf(pThis, "%s\r\n", CLINvramGetTapePerfOptimize(pThis) ? "enabled" : "disabled");
}

int CLIFanConfigTC655(int argc, char **argv, const char *, PCLIDATA pThis)
{
    unsigned long v[4] = {};
    // The answer of Number is not checked: a missing word leaves 0, and a word Number refuses
    // still leaves whatever strtoul parsed from it.
    for (int i = 0; i < 4 && i + 1 < argc; ++i)
        Number(argv[i + 1], &v[i]);
    CLINvramSetFanQuantity(pThis, static_cast<DWORD>(v[0]));
    CLINvramSetFanWarnRPMThresh(pThis, static_cast<DWORD>(v[1]));
    CLINvramSetFanCritRPMThresh(pThis, static_cast<DWORD>(v[2]));
    CLINvramSetFanPPRParm(pThis, static_cast<DWORD>(v[3]));
    return 0;
}

void CLIGetFanConfigTC655(int, char **argv, const char *, PCLIDATA pThis)
{
    // Prints the warning threshold, critical threshold and pulses per revolution, one value per
    // line; the fan quantity is not shown.
    const char *pcName = NameOf(CLI_FAN_CONFIG, argv);
    const struct {
        const char *pcFmt;
        DWORD dwValue;
    } lines[] = {{"%s WarnRPM = ", CLINvramGetFanWarnRPMThresh(pThis)},
                 {"%s CritRPM = ", CLINvramGetFanCritRPMThresh(pThis)},
                 {"%s PPR = ", CLINvramGetFanPPRParm(pThis)}};
    for (const auto &l : lines) {
        if (pThis->bVerboseFlag)
            CLIPrintf(pThis, l.pcFmt, pcName);
        CLIPrintf(pThis, "%u\r\n", static_cast<unsigned>(l.dwValue));
    }
}

int CLIIPV6Gateway(int argc, char **argv, const char *, PCLIDATA pThis)
{
    CLINvramSetIPV6Gateway(pThis, argc > 1 ? argv[1] : "");
    // Any call requests a reboot after saving, even when the gateway is unchanged.
    pThis->bNeedRebootAfterSaveCfg = 1;
    return 0;
}

int ValidateIPAddressExt(int argc, char **argv, PCLIDATA pThis)
{
    // Three words: a port name or "all", then a dotted IPv4 address.
    return argc == 3 && (strcasecmp(argv[1], "all") == 0 || CheckEthPortName(pThis, argv[1])) &&
           CLIIsIPV4Address(argv[2], pThis);
}

int FanTC655ValidatePPR(unsigned long ulPulses)
{
    // Pulses per revolution must be 1, 2, 4 or 8.
    return ulPulses == 1 || ulPulses == 2 || ulPulses == 4 || ulPulses == 8;
}

int ValidateFanConfigTC655(int argc, char **argv, PCLIDATA)
{
    unsigned long v[4] = {};
    if (argc != 5)
        return 0;
    for (int i = 0; i < 4; ++i) {
        if (!Number(argv[i + 1], &v[i]))
            return 0;
    }
    // Exactly four numbers: at most two fans, thresholds up to 65535 and a valid pulse count, for
    // example "2 3000 1500 2" passes.
    return v[0] <= 2 && v[1] <= 0xFFFF && v[2] <= 0xFFFF && FanTC655ValidatePPR(v[3]);
}

int ValidateRouteSas(int argc, char **argv, PCLIDATA pThis)
{
    unsigned long v = 0;
    // The index must be below the session's dwNumSasEntries, so with four entries 0 to 3 pass.
    return argc == 2 && Number(argv[1], &v) && v < pThis->dwNumSasEntries;
}

int CLIGetSubsystem(int argc, char **argv)
{
    // The answer is the name's index in this table, so "fc" gives 0 and "all" gives 17; the null
    // slot never matches, so 10 is never answered.
    static const char *const names[] = {"fc", "sas", "discmgr", "backdev", "devmgr", "hmo", "netstack", "eth",
        "gen", "evlog", nullptr, "raid", "commlist", "pciinspect", "bau", "bridgelun", "liohps", "all"};
    // Answers -1 without a name word or for an unknown name.
    if (argc < 2)
        return -1;
    for (int i = 0; i < static_cast<int>(sizeof names / sizeof names[0]); ++i) {
        if (names[i] != nullptr && strcasecmp(argv[1], names[i]) == 0)
            return i;
    }
    return -1;
}
