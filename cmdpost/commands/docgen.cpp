// The command documentation generator DocGen: an XML document of the model's command language (platform identity,
// one entry per documented command, the current values of the settings from the model's read commands) for the
// tool that makes the service manual. Texts and command answers are written as XML character data that every parser
// takes: & < > and quotes escaped, control characters shown, bytes that are not UTF-8 replaced. Running the settings'
// reads clears the event log first; the session's settings and line reader are put back afterwards.
#include "commands/records.h"
#include "engine/cli.h"
#include "board/hwcfg.h"
#include "util/debug.h"
#include "util/version.h"
#include "cfgvault.h"
#include "journalkit.h"
#include "textcheck.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

enum class Selection { Documented, Hidden, PrivOem };

// Platform values of this build.
constexpr int kBaseMajorVersion = 3;
constexpr int kBaseMinorVersion = 0;
constexpr const char *kReleaseVersion = "1.00";

// Identifiers whose commands the OEM default listing leaves out while they are enabled.
constexpr DWORD kOemSkipped[] = {311, 314, 315, 258, 259};
constexpr DWORD kOemQualified = 311;
constexpr const char *kOemQualifiers[] = {"rsrpd", "radv", "rdtr", "tidv", "tadv", "itr", "pba"};

Selection SelectionOf(int argc, char **argv)
{
    if (argc >= 2 && strcasecmp(argv[1], "Hidden") == 0)
        return Selection::Hidden;
    if (argc >= 2 && strcasecmp(argv[1], "PrivOEM") == 0)
        return Selection::PrivOem;
    return Selection::Documented;
}

void Element(PCLIDATA pThis, const char *pcName, std::string_view value)
{
    pThis->SrlPrintf("<%s>%s</%s>\r\n", pcName, kg::XmlText(value).c_str(), pcName);
}

void Open(PCLIDATA pThis, const char *pcName)
{
    pThis->SrlPrintf("<%s>\r\n", pcName);
}

void Close(PCLIDATA pThis, const char *pcName)
{
    pThis->SrlPrintf("</%s>\r\n", pcName);
}

std::string UnitText(PCLIDATA pThis, const char *pcKey)
{
    std::unique_ptr<char, decltype(&std::free)> value{
        CLIDb(pThis) ? NVRDBGetStrNoCr(pThis->pDbHandle, pcKey, NVR_NOQUALIFIER) : nullptr, &std::free};
    return value ? value.get() : "";
}

// The record of an identifier in the enabled list, or NULL.
PCLI_CMD_TBL EnabledRecord(DWORD dwId)
{
    for (PPCLI_CMD_TBL pp = ppCLICmd; pp != nullptr && *pp != nullptr && (*pp)->dwIdentifier != CLI_NUMBER_OF_COMMANDS;
         ++pp)
        if ((*pp)->dwIdentifier == dwId)
            return *pp;
    return nullptr;
}

// The enabled records in name order; an empty list after a debug line when the engine's lists are missing.
std::vector<PCLI_CMD_TBL> SortedRecords()
{
    const DWORD *pdwSorted = CLISortedCmdList();
    if (pdwSorted == nullptr) {
        cmdpostdebug0("pdwCLISortedCmdList not initialized\r\n");
        return {};
    }
    if (ppCLICmd == nullptr) {
        cmdpostdebug0("ppCLICmd not initialized\r\n");
        return {};
    }
    std::vector<PCLI_CMD_TBL> records;
    const DWORD dwCount = GetHwcCLINumCommands();
    for (DWORD i = 0; i < dwCount; ++i) {
        PCLI_CMD_TBL pCmd = EnabledRecord(pdwSorted[i]);
        if (pCmd == nullptr) {
            cmdpostdebug0("pEnabledCLICmd not initialized\r\n");
            return {};
        }
        records.push_back(pCmd);
    }
    return records;
}

bool Has(DWORD dwFlags, DWORD dwBits)
{
    return (dwFlags & dwBits) == dwBits;
}

bool Documented(DWORD dwFlags, Selection sel)
{
    if (dwFlags & (NullCmd | DebugAccessCmd | 0x1000))
        return false;
    switch (sel) {
    case Selection::Hidden: return dwFlags & HiddenCmd;
    case Selection::PrivOem: return dwFlags & SetOemOnly;
    case Selection::Documented:
        break;
    }
    return (dwFlags & (SetOemOnly | HiddenCmd)) != HiddenCmd || Has(dwFlags, OemConfigAllowed | HiddenCmd) ||
           Has(dwFlags, DumpConfig | HiddenCmd);
}

void PrintFlags(PCLIDATA pThis, PCLI_CMD_TBL pCmd)
{
    static const struct {
        DWORD dwBits;
        const char *pcName;
    } kFlags[] = {{ImmediateCmd, "ImmediateCmd"}, {HiddenCmd, "HiddenCmd"}, {NoReservation, "NoReservation"},
                  {DisableOnError, "DisableOnError"}, {OemConfigAllowed, "OemConfigAllowed"},
                  {SetOemOnly, "SetOemOnly"}, {ImmediateCmd | ImmediateROAllowed, "ImmediateROAllowed"},
                  {DumpConfig, "DumpConfig"}, {InBandCmd, "InBandCmd"}};
    if (pCmd->DoCmd == nullptr)
        Element(pThis, "CliFlag", "NoSetFn");
    if (pCmd->GetCmd == nullptr)
        Element(pThis, "CliFlag", "NoGetFn");
    for (const auto &f : kFlags)
        if (Has(pCmd->dwFlags, f.dwBits))
            Element(pThis, "CliFlag", f.pcName);
}

std::string Text(const char *pc)
{
    return pc != nullptr ? pc : "";
}

void PrintNames(PCLIDATA pThis, PCLI_CMD_TBL pCmd)
{
    Element(pThis, "CmdName", Text(pCmd->pcCmdName));
    Element(pThis, "CmdUsage", Text(pCmd->pcUsage));
    Element(pThis, "CmdGetUsage", Text(pCmd->pcGetUsage));
}

// What a command printed while it ran, for the document to show as character data.
std::string g_captured;

int Capture(const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    const std::string text = CLIFormatV(pcFmt, ap);
    va_end(ap);
    g_captured += text;
    return static_cast<int>(text.size());
}

// Runs the line placed in the session's input buffer; answers everything it printed. The console session's
// printer is swapped too, so that the level-0 debug lines of the command land in the answer as well.
std::string RunCaptured(PCLIDATA pThis)
{
    const CLI_PRINTF pfSession = pThis->SrlPrintf;
    const CLI_PRINTF pfSerial = SerialCliData.SrlPrintf;
    g_captured.clear();
    pThis->SrlPrintf = Capture;
    if (pThis != &SerialCliData && pfSerial != nullptr)
        SerialCliData.SrlPrintf = Capture;
    CLIProcessLine(pThis);
    pThis->SrlPrintf = pfSession;
    SerialCliData.SrlPrintf = pfSerial;
    std::string out;
    out.swap(g_captured);
    return out;
}

// One DefaultValueCmdEntry: the line sent and the command's answer (or a given answer when it is not run).
void DefaultEntry(PCLIDATA pThis, const char *pcShown, const std::string &line, const char *pcAnswer = nullptr)
{
    Open(pThis, "DefaultValueCmdEntry");
    Element(pThis, "DefaultValueCmdString", pcShown);
    std::snprintf(pThis->acInputBuf, sizeof pThis->acInputBuf, "%s", line.c_str());
    Open(pThis, "DefaultValueCmdRsp");
    pThis->SrlPrintf("%s", kg::XmlText(pcAnswer != nullptr ? pcAnswer : RunCaptured(pThis)).c_str());
    Close(pThis, "DefaultValueCmdRsp");
    Close(pThis, "DefaultValueCmdEntry");
}

// The session as the settings' reads find it: DumpAllGetLine hands back the line already in the input buffer,
// and the session's settings are restored afterwards.
class ReplayFrame {
public:
    explicit ReplayFrame(PCLIDATA pThis)
        : m_pThis(pThis), m_pfGetLine(pThis->GetLine), m_pSaved(new (std::nothrow) NVRAM(pThis->Nvram))
    {
        pThis->GetLine = DumpAllGetLine;
    }
    ReplayFrame(const ReplayFrame &) = delete;
    ReplayFrame &operator=(const ReplayFrame &) = delete;
    ~ReplayFrame()
    {
        m_pThis->GetLine = m_pfGetLine;
        if (m_pSaved)
            m_pThis->Nvram = *m_pSaved;
    }
    bool Saved() const { return m_pSaved != nullptr; }

private:
    PCLIDATA m_pThis;
    CLI_GETLINE m_pfGetLine;
    std::unique_ptr<NVRAM> m_pSaved;
};

// The read line of a command: "all" ports, the first port, or no qualifier, as its get usage asks.
std::string ReadLine(PCLI_CMD_TBL pCmd)
{
    const std::string usage = Text(pCmd->pcGetUsage);
    const std::string name = Text(pCmd->pcCmdName);
    if (usage.find("all") != std::string::npos)
        return "get " + name + " all\r\n";
    if (usage.find("MP[n]") != std::string::npos)
        return "get " + name + " MP1\r\n";
    return "get " + name + "\r\n";
}

int CLIDocGenXMLStart(int, char **, PCLIDATA pThis)
{
    pThis->SrlPrintf("%s\r\n", "<CliDump>");
    return 0;
}

int CLIDocGenXMLStop(int, char **, PCLIDATA pThis)
{
    pThis->SrlPrintf("%s\r\n", "</CliDump>");
    return 0;
}

int CLIDocGenDumpPlatform(int, char **, PCLIDATA pThis)
{
    Open(pThis, "PlatformInfo");
    Element(pThis, "PlatformDevice", UnitText(pThis, "productid") + " " + UnitText(pThis, "model"));
    Element(pThis, "PlatformDeviceVersion", acFbVersion);
    Element(pThis, "PlatformBuildNumber", acFbBuildN);
    char acDate[21];
    CLIGetBuildDate(acDate, sizeof acDate);
    Element(pThis, "PlatformBuildDate", acDate);
    char acBase[32];
    std::snprintf(acBase, sizeof acBase, "%1.1d.%-3.2d ", kBaseMajorVersion, kBaseMinorVersion);
    Element(pThis, "PlatformBaseVersion", acBase);
    Element(pThis, "PlatformVersionNumber", kReleaseVersion);
    Close(pThis, "PlatformInfo");
    return 0;
}

int CLIDocGenDumpCliTable(int argc, char **argv, PCLIDATA pThis)
{
    const Selection sel = SelectionOf(argc, argv);
    for (PCLI_CMD_TBL pCmd : SortedRecords()) {
        if (!Documented(pCmd->dwFlags, sel))
            continue;
        Open(pThis, "CliTableCmdEntry");
        PrintNames(pThis, pCmd);
        pThis->SrlPrintf("<CmdHelpText>\r\n%s\r\n</CmdHelpText>\r\n", kg::XmlText(Text(pCmd->pcHelpText)).c_str());
        PrintFlags(pThis, pCmd);
        Close(pThis, "CliTableCmdEntry");
    }
    return 0;
}

int CLIDocGenDumpSingleNode(int argc, char **argv, PCLIDATA pThis)
{
    if (argc >= 2)
        return 0;
    (void)argv;
    for (PPCLI_CMD_TBL pp = GetHwcCliPtr()->ppModCLISingleNode;
         pp != nullptr && *pp != nullptr && (*pp)->dwIdentifier != CLI_NUMBER_OF_COMMANDS; ++pp) {
        Open(pThis, "CliTableCmdEntry");
        PrintNames(pThis, *pp);
        Element(pThis, "CmdHelpText", Text((*pp)->pcHelpText));
        Element(pThis, "CliFlag", "SingleNode");
        Close(pThis, "CliTableCmdEntry");
    }
    return 0;
}

int CLIDocGenDumpDefaults(int argc, char **, PCLIDATA pThis)
{
    if (argc >= 2)
        return 0;
    if (ppCLICmd == nullptr) {
        cmdpostdebug0("Could not initialize ppCLICmdTbl\r\n");
        return 0;
    }
    // The replayed event-log dump shows only what is written from here on.
    LogMgrClear(pThis->pLMHandle);
    ReplayFrame frame(pThis);
    if (!frame.Saved())
        return -1;
    Open(pThis, "DefaultDump");
    for (const char *const *pp = GetHwcCliDumpAllCmdsPtr(); pp != nullptr && *pp != nullptr; ++pp) {
        if (std::strncmp(*pp, "set ", 4) == 0)
            continue;
        DefaultEntry(pThis, *pp, std::string(*pp).substr(0, CLI_INPUT_LEN - 1));
    }
    Close(pThis, "DefaultDump");
    return 0;
}

bool OemSkipped(PCLI_CMD_TBL pCmd)
{
    for (const DWORD dwId : kOemSkipped) {
        const char *pcName = CLICmdGetName(ppCLICmd, dwId);
        if (CLIGetEnabledCmd(ppCLICmd, dwId) && pcName != nullptr && pCmd->pcCmdName != nullptr &&
            std::strcmp(pcName, pCmd->pcCmdName) == 0)
            return true;
    }
    return false;
}

int CLIDocGenDumpPrivOEMDef(int argc, char **argv, PCLIDATA pThis)
{
    if (SelectionOf(argc, argv) == Selection::Hidden)
        return 0;
    ReplayFrame frame(pThis);
    if (!frame.Saved())
        return -1;
    Open(pThis, "DefaultOEMDump");
    for (PCLI_CMD_TBL pCmd : SortedRecords()) {
        if (!(pCmd->dwFlags & SetOemOnly) || (pCmd->dwFlags & NullCmd) || OemSkipped(pCmd))
            continue;
        const std::string line = ReadLine(pCmd);
        DefaultEntry(pThis, line.c_str(), line);
    }
    if (CLIGetEnabledCmd(ppCLICmd, kOemQualified)) {
        const char *pcName = CLICmdGetName(ppCLICmd, kOemQualified);
        for (const char *pcQualifier : kOemQualifiers)
            DefaultEntry(pThis, pcName, "get " + Text(pcName) + " " + pcQualifier + "\r\n");
    }
    Close(pThis, "DefaultOEMDump");
    return 0;
}

int CLIDocGenDumpHidCfgDef(int argc, char **argv, PCLIDATA pThis)
{
    if (SelectionOf(argc, argv) == Selection::PrivOem)
        return 0;
    ReplayFrame frame(pThis);
    if (!frame.Saved())
        return -1;
    Open(pThis, "DefaultHidCfgDump");
    for (PCLI_CMD_TBL pCmd : SortedRecords()) {
        if ((pCmd->dwFlags & (NullCmd | OemConfigAllowed | SetOemOnly | HiddenCmd)) != (HiddenCmd | OemConfigAllowed))
            continue;
        const std::string line = ReadLine(pCmd);
        DefaultEntry(pThis, line.c_str(), line, pCmd->GetCmd == nullptr ? "N/A\r\n" : nullptr);
    }
    Close(pThis, "DefaultHidCfgDump");
    return 0;
}

using DocGenStep = int (*)(int argc, char **argv, PCLIDATA pThis);
constexpr DocGenStep DocGenDumpFnTbl[] = {CLIDocGenXMLStart, CLIDocGenDumpPlatform, CLIDocGenDumpCliTable, CLIDocGenDumpSingleNode, CLIDocGenDumpDefaults,
    CLIDocGenDumpPrivOEMDef, CLIDocGenDumpHidCfgDef, CLIDocGenXMLStop, nullptr};

int ValidateDocGen(int argc, char **argv, PCLIDATA)
{
    return argc == 1 ||
           (argc == 2 && (strcasecmp(argv[1], "Hidden") == 0 || strcasecmp(argv[1], "PrivOEM") == 0));
}

} // namespace

int CLIDocGenMain(int argc, char **argv, const char *, PCLIDATA pThis)
{
    int iResult = 0;
    for (const DocGenStep *pStep = DocGenDumpFnTbl; *pStep != nullptr; ++pStep)
        if ((iResult = (*pStep)(argc, argv, pThis)) != 0)
            break;
    return iResult;
}

CLI_CMD_TBL CliCmdDocGen = {CLIDocGenMain, ValidateDocGen, nullptr, nullptr,
    ImmediateCmd | HiddenCmd | NoReservation, "DocGen", nullptr, "", "",
    "Dumps XML-formatted output to the serial port, which will be fed \r\nan XML-RTF parser. The RTF output is used "
    "as the core of a services\r\nmanual appropriate for the platform being run on.",
    CLI_DOC_GEN};
