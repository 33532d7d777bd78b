// The hardware configuration record: model 81's values and operations, the older models' lists and fans, an
// unknown model, the list operations on small lists of their own, and the dumps' bytes.
#include "commands/lists.h"
#include "engine/cli.h"
#include "console/clisession.h"
#include "board/hwcfg.h"
#include "console/tty.h"

#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Everything the console printer is handed while a test holds it.
std::string g_out;

// Stands in for the console's write operation: it appends the text to g_out and returns its length
// as the count written.
int CaptureWrite(pTTYControl, const char *pcText)
{
    g_out += pcText;
    return static_cast<int>(std::strlen(pcText));
}

// Swaps ttyMain's write operation for CaptureWrite for the object's lifetime and puts the saved
// one back on destruction. It is not copyable, so the saved pointer is restored exactly once.
class ConsoleCapture {
public:
    ConsoleCapture()
    {
        GetHwcPtr(); // built before the console is taken, as start-up does
        m_saved = ttyMain.srlWrite;
        ttyMain.srlWrite = CaptureWrite;
        g_out.clear();
    }
    ~ConsoleCapture() { ttyMain.srlWrite = m_saved; }
    ConsoleCapture(const ConsoleCapture &) = delete;
    ConsoleCapture &operator=(const ConsoleCapture &) = delete;

private:
    int (*m_saved)(pTTYControl, const char *) = nullptr;
};

// The record is packed: a field is compared by value, never bound to a reference.
template <class T>
T V(T v)
{
    return v;
}

// Counts the records in front of either a null pointer or a record whose identifier is
// CLI_NUMBER_OF_COMMANDS. The end record itself is not counted, so a list of 41 records followed
// by CliCmdNULL gives 41.
int Count(PPCLI_CMD_TBL pp)
{
    int n = 0;
    while (pp[n] != nullptr && pp[n]->dwIdentifier != CLI_NUMBER_OF_COMMANDS)
        ++n;
    return n;
}

// Counts the strings of a null-terminated list.
int Count(const char *const *pp)
{
    int n = 0;
    while (pp[n] != nullptr)
        ++n;
    return n;
}

// Looks a name up case-insensitively, stopping at the same end markers as Count.
bool Holds(PPCLI_CMD_TBL pp, const std::string &name)
{
    for (; *pp != nullptr && (*pp)->dwIdentifier != CLI_NUMBER_OF_COMMANDS; ++pp) {
        if (strcasecmp((*pp)->pcCmdName, name.c_str()) == 0)
            return true;
    }
    return false;
}

TEST(HwCfg, Model81Record)
{
    const HWC &h = *GetHwcPtr();
    EXPECT_EQ(std::string(h.acSignature, 4), "HWCO");
    EXPECT_EQ(std::string(h.cc.acSignature, 4), "HCLI");
    EXPECT_EQ(std::string(h.uc.acSignature, 4), "HURT");
    EXPECT_EQ(std::string(h.tc.acSignature, 4), "HTST");
    EXPECT_EQ(std::string(h.fanc.acSignature, 4), "HFAN");
    EXPECT_EQ(std::string(h.imc.acSignature, 4), "HIMC");
    const LED_CFG zeroLeds{};
    // The LED sub-record of this model is all zero bytes.
    EXPECT_EQ(std::memcmp(&h.lc, &zeroLeds, sizeof zeroLeds), 0);
    // The record is packed: its fields are read by value, never bound to a reference.
    const DWORD dwFlags = h.dwCfgFlags;
    const CPU_TYPE cpu = h.cpuType;
    EXPECT_EQ(dwFlags, 0x00280080u);
    EXPECT_EQ(cpu, CPU_CORTEX_A9);
    EXPECT_EQ(GetHwcCLINumCommands(), 104u);
    // The entry just past the last of the 104 commands is the end record.
    EXPECT_EQ(GetHwcCliEnCmdList()[104], &CliCmdNULL);
    EXPECT_EQ(GetHwcCliBridgeNameLen(), 32u);
    EXPECT_EQ(GetHwcUartNumUarts(), 1u);
    EXPECT_EQ(GetHwcUartId(GetHwcUartPtr(), 0), 0u);
    EXPECT_STREQ(GetHwcUartFileName(GetHwcUartPtr(), 0), "/dev/ttyS0");
    // Asking for the second UART of a one-UART model gives a null file name.
    EXPECT_EQ(GetHwcUartFileName(GetHwcUartPtr(), 1), nullptr);
    EXPECT_EQ(GetHwcFanTblNumSensors(), 0);
    // No fan sensors: the table starts with the null sensor.
    EXPECT_EQ(GetHwcFanPtr()->aFanSenTbl[0], &FanSensorNULL);
    const DWORD dwDebugReg = GetHwcTestPtr()->dwDebugRegAddr;
    EXPECT_EQ(dwDebugReg, 0xFFD08098u);
}

TEST(HwCfg, Model81CommandSubRecordValues)
{
    const CLI_CFG &c = *GetHwcCliPtr();
    // Pointers are copied into locals because the record is packed and cannot be bound to a
    // reference.
    const PPCLI_CMD_TBL ppEn = c.ppEnCLICmds, ppAll = c.ppAllCLICmds, ppMod = c.ppModCLICmds;
    EXPECT_EQ(ppEn, ppEnCLICmdTbl3310K);
    EXPECT_EQ(ppAll, ppAllCLICmdsTbl);
    EXPECT_EQ(ppMod, ppModCLICmdTblEmpty);
    const PPCLI_CMD_TBL ena = c.ppModCLISMBTEna, dis = c.ppModCLISMBTDis;
    EXPECT_EQ(ena, ppModCLICmdTblSMBTEnaQG6620);
    EXPECT_EQ(dis, ppModCLICmdTblSMBTDisQG6620);
    // All other modification lists share the one empty table.
    for (PPCLI_CMD_TBL pp : {c.ppModRaidCLICmds, c.ppModCLISingleNode, c.ppModRaidCLISingleNode, c.ppModZoneCLICmds,
             c.ppModZoneRaidCLICmds})
        EXPECT_EQ(pp, ppModCLICmdTblEmpty);
    // Each of these three tables begins with the end record, so applying any of them changes
    // nothing.
    for (PPCLI_CMD_TBL pp : {ppModCLICmdTblEmpty, ppModCLICmdTblSMBTEnaQG6620, ppModCLICmdTblSMBTDisQG6620})
        EXPECT_EQ(pp[0], &CliCmdNULL);
    const DWORD *pHide = c.pHideCLICmds;
    EXPECT_EQ(pHide, pdwHiddenCLICmdIdQG6620);
    const char *const *ppDump = c.pcDumpAllBridgeCmds;
    EXPECT_EQ(ppDump, pcDumpAllCmdTbl3310K);
    // The flags are widened to DWORD so one vector comparison checks all eight values in this
    // fixed order.
    const std::vector<DWORD> values = {static_cast<DWORD>(c.bSupportRestart), static_cast<DWORD>(c.bUserDefinedName),
        static_cast<DWORD>(c.bSupportPostLog), static_cast<DWORD>(c.bSupportRestoreCfgFactory),
        static_cast<DWORD>(c.bNeedAutomapWait), static_cast<DWORD>(c.bSupportLogSsg), c.dwLogCLICommands,
        c.dwLogCLICommandOverride};
    EXPECT_EQ(values, (std::vector<DWORD>{1, 1, 1, 1, 0, 0, 3, 0}));
    // The operations take a non-const pointer, so they are called on a copy and the shared record
    // is left as it was.
    CLI_CFG cc = c;
    EXPECT_EQ(cc.pfExtPost(&cc), 0);
    EXPECT_EQ(cc.CLIRoute(&cc), 0);
    EXPECT_EQ(cc.CLIInfoDiagFn(&cc), 0);
    // The auto-map operation returns -1 when called with a null argument.
    EXPECT_EQ(cc.CLIAutoMap(&cc, nullptr), -1);
    EXPECT_EQ(V(cc.CLIDeleteRoute), nullptr);
    EXPECT_EQ(V(cc.CopyAssPostLog), static_cast<int (*)(CLI_CFG *)>(VirtualMethod));
    EXPECT_EQ(V(cc.Delete), CCDelete);
    EXPECT_EQ(V(cc.HideCLICmds), MakeCLICmdHidden);
    EXPECT_EQ(V(cc.ModCLICmds), MakeCLICmdMod);
    EXPECT_EQ(V(cc.CLIInit), CLIInitQG6620);
    EXPECT_EQ(V(cc.CLIInitTTY), CLIInitTTYQG6620);
}

TEST(HwCfg, Model81OtherSubRecordsAndOperations)
{
    // A copy of the whole record, so calling its operations cannot touch the live one.
    HWC h = *GetHwcPtr();
    EXPECT_EQ(h.GetBoardRev(&h), 0);
    EXPECT_EQ(V(h.Delete), HwCfgDelete);
    EXPECT_EQ(V(h.Dump), HwCfgDump);
    const BOOL32 bDelay = h.imc.bRuvezEviduzDelay;
    EXPECT_EQ(bDelay, 0);
    // Each of the ten start-up operations is the same do-nothing function.
    for (int (*op)(FIRSTLIGHT_CFG *) : {h.imc.EarlyUpdateVectorTable, h.imc.LateUpdateVectorTable, h.imc.CFCLibInit,
             h.imc.SAS6LibInit, h.imc.SAS6MLibInit, h.imc.SAS12PmcLibInit, h.imc.EnableInterruptsEarly,
             h.imc.EnableInterruptsLate, h.imc.RuvezEviduzInitPtr, h.imc.POSTBufferInit})
        EXPECT_EQ(op, static_cast<int (*)(FIRSTLIGHT_CFG *)>(DoNothingInC));
    TST_CFG &t = h.tc;
    EXPECT_EQ(t.CheckNvrDefault(&t), 0);
    EXPECT_EQ(t.DetectEPLDVer(&t), 0);
    EXPECT_EQ(t.SetExtDramCal(&t), 0);
    // Extended POST is the only one of these four operations that returns 1.
    EXPECT_EQ(t.ExtendedPost(&t), 1);
    EXPECT_EQ(V(t.EPLedTest), TCEPLedTestDflt);
    EXPECT_EQ(V(t.SetExtPost), TCSetExtPostQG6620);
    EXPECT_EQ(V(t.Delete), TCDelete);
    EXPECT_EQ(V(t.Dump), TCDump);
    const UART_CFG &u = h.uc;
    // The six CPU baud values are ORed into one entry and the two pad bytes into another, so each
    // of those entries is 0 only if all its parts are. The divisors scale inversely with the rate:
    // 2604 for 2400 and 54 for 115200.
    const std::vector<DWORD> uart = {u.dwBr2400, u.dwBr9600, u.dwBr19200, u.dwBr38400, u.dwBr57600, u.dwBr115200,
        u.dwCpuBr2400 | u.dwCpuBr9600 | u.dwCpuBr19200 | u.dwCpuBr38400 | u.dwCpuBr57600 | u.dwCpuBr115200,
        u.dwThrAddrOffset, u.dwRcvAddrOffset, u.dwIerAddrOffset, u.dwIsrAddrOffset, u.dwFcrAddrOffset,
        u.dwLcrAddrOffset, u.dwMcrAddrOffset, u.dwLsrAddrOffset, u.dwMsrAddrOffset, u.dwDllAddrOffset,
        u.dwDlmAddrOffset, u.dw16550Compat, u.dwStopBitVal, u.dwFcrVal, u.dwIerVal, u.dwIerThrVal, u.dwIerRhrVal,
        static_cast<DWORD>(u.bBr2400Capable), static_cast<DWORD>(u.abyPad[0] | u.abyPad[1])};
    EXPECT_EQ(uart, (std::vector<DWORD>{2604, 651, 325, 162, 108, 54, 0, 0, 0, 4, 8, 8, 12, 16, 20, 24, 0, 4, 1, 4,
                        207, 5, 2, 1, 0, 0}));
    EXPECT_EQ(GetHwcUartBr115200(), 54u);
    EXPECT_EQ(GetHwcUartLsrAddrOffset(), 20u);
    EXPECT_EQ(GetHwcInputFileDescriptor(), 0);
    EXPECT_EQ(GetHwcOutputFileDescriptor(), 1);
    // These three UART globals are all left at zero on this model.
    EXPECT_EQ(dwUartBasePrimary | dwUartTxDataRegOffset | dwUartTxStsRegOffset, 0u);
    // Start-up gave both terminals this model's console output.
    EXPECT_EQ(ttyUsb.srlWrite, srlWriteQG6620);
    EXPECT_EQ(ttyUsb.PrintStringI, PrintStringIQG6620);
}

// Models 73 and 80: their own enabled and dump lists, three fans; everything else as model 81.
TEST(HwCfg, OlderModels)
{
    struct Case {
        DWORD model;
        PPCLI_CMD_TBL ppEn;
        int commands;
        const char *const *ppDump;
        int lines;
    } cases[] = {{73, ppEnCLICmdTblMarmoset, 41, pcDumpAllCmdTblMarmoset, 21},
        {80, ppEnCLICmdTblLanterna, 40, pcDumpAllCmdTblLanterna, 18}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.model);
        // Left uninitialized: HwCfgInitialize must fill every field that is checked below.
        HWC h;
        {
            // The capture is scoped so the console's write operation is back before the checks
            // run; the initializer prints its found line through the console.
            ConsoleCapture cap;
            ASSERT_EQ(HwCfgInitialize(&h, k.model), 1);
            EXPECT_EQ(g_out, "HW CONFIG platform found in hwcfg.c model " + std::to_string(k.model) + "\r\n");
        }
        EXPECT_EQ(std::string(h.acSignature, 4), "HWCO");
        const PPCLI_CMD_TBL ppEn = h.cc.ppEnCLICmds;
        const char *const *ppDump = h.cc.pcDumpAllBridgeCmds;
        EXPECT_EQ(ppEn, k.ppEn);
        EXPECT_EQ(ppDump, k.ppDump);
        // The stored command count matches the counted records, and the end record sits directly
        // after them.
        EXPECT_EQ(V(h.cc.dwNumCLICommands), static_cast<DWORD>(k.commands));
        EXPECT_EQ(Count(ppEn), k.commands);
        EXPECT_EQ(ppEn[k.commands], &CliCmdNULL);
        EXPECT_EQ(Count(ppDump), k.lines);
        const DWORD *pHide = h.cc.pHideCLICmds;
        EXPECT_EQ(pHide, pdwHiddenCLICmdIdQG6620);
        const DWORD dwFlags = h.dwCfgFlags, dwDebugReg = h.tc.dwDebugRegAddr, dwNameLen = h.cc.dwBridgeNameLen;
        EXPECT_EQ(dwFlags, 0x00280080u);
        EXPECT_EQ(dwDebugReg, 0xFFD08098u);
        EXPECT_EQ(dwNameLen, 32u);
        // Collects the names so a name appearing twice in one list fails.
        std::set<std::string> names;
        for (PPCLI_CMD_TBL pp = ppEn; *pp != &CliCmdNULL; ++pp) {
            const DWORD id = (*pp)->dwIdentifier;
            EXPECT_TRUE(names.insert((*pp)->pcCmdName).second) << (*pp)->pcCmdName;
            // The older models' lists must leave out the iSCSI, tape, access-control and e-mail
            // commands.
            const bool iscsiOrTape = (id >= CLI_ISCSI_CHANGE_SUFFIX && id <= CLI_ISCSI_TAPE_LOGPAGE) ||
                                     id == CLI_ACCESS_CONTROL || id == CLI_ACCESS_ENTRY;
            const bool email = id >= CLI_EMAIL_NOTIFY && id <= CLI_EMAIL_DELAY;
            EXPECT_FALSE(iscsiOrTape || email) << (*pp)->pcCmdName;
            // Every enabled record must also be present, by name, in the all-commands table.
            EXPECT_TRUE(Holds(ppAllCLICmdsTbl, (*pp)->pcCmdName)) << (*pp)->pcCmdName;
        }
        // Commands each older model's list must hold.
        for (const char *name : {"FanInfo", "AccelStats", "FlashImages", "BootOldestImage", "EthPort", "IPAddress"})
            EXPECT_TRUE(Holds(ppEn, name)) << name;
        // Both older models use the same three-fan table.
        EXPECT_EQ(V(h.fanc.iNumSensors), 3);
        const FAN_SENSE_TBL *const *ppFans = h.fanc.aFanSenTbl;
        EXPECT_EQ(ppFans, pp6640FanSensTbl);
    }
}

TEST(HwCfg, FanRecordsOfTheOlderModels)
{
    struct Case {
        const FAN_SENSE_TBL *fan;
        const char *name;
        const char *files;
        DWORD id;
    } cases[] = {{&FanSensorBaffle1, "Fan Baffle 1", "baffle_1", 0}, {&FanSensorBaffle2, "Fan Baffle 2", "baffle_2", 1},
        {&FanSensorBoard1, "Fan Board 1", "board_1", 2}};
    // The fans appear in the table in the order of cases, with identifiers 0 to 2.
    for (int i = 0; i < 3; ++i) {
        const Case &c = cases[i];
        EXPECT_EQ(pp6640FanSensTbl[i], c.fan);
        EXPECT_STREQ(c.fan->pcFanName, c.name);
        EXPECT_EQ(c.fan->dwIdentifier, c.id);
        const std::string dir = "/sys/devices/platform/soc/";
        // For example, the first fan's raw speed file must be named fan_baffle_1_speed.
        const std::string w = std::string("fan_") + c.files;
        const std::pair<const char *, std::string> files[] = {{c.fan->pcSysfsRpmRawLoc, w + "_speed"},
            {c.fan->pcSysfsRpmPercLoc, w + "_speed_percent"}, {c.fan->pcSysfsEnbLoc, w + "_enabled"},
            {c.fan->pcSysfsAlertLoc, w + "_rotor_locked"}};
        for (const auto &[path, leaf] : files) {
            const std::string p = path;
            EXPECT_EQ(p.rfind(dir, 0), 0u) << p;
            EXPECT_EQ(p.substr(p.rfind('/') + 1), leaf) << p;
            // Every path of every fan shares the directory of the first fan's raw speed file.
            EXPECT_EQ(p.substr(0, p.rfind('/')), std::string(cases[0].fan->pcSysfsRpmRawLoc).substr(0, p.rfind('/')));
        }
    }
    // The null sensor ends the table after the three fans.
    EXPECT_EQ(pp6640FanSensTbl[3], &FanSensorNULL);
    EXPECT_EQ(ppNullFanSensTbl[0], &FanSensorNULL);
    const FAN_SENSE_TBL &n = FanSensorNULL;
    EXPECT_TRUE(!n.pcFanName && !n.pcSysfsRpmRawLoc && !n.pcSysfsRpmPercLoc && !n.pcSysfsEnbLoc && !n.pcSysfsAlertLoc);
    // The null sensor has no name or files and carries identifier 3, one past the last real fan's.
    EXPECT_EQ(n.dwIdentifier, 3u);
}

// Every line of each model's dump names a command of that model's own enabled list.
TEST(HwCfg, DumpListsNameTheirModelsCommands)
{
    const std::pair<const char *const *, PPCLI_CMD_TBL> models[] = {{pcDumpAllCmdTbl3310K, ppEnCLICmdTbl3310K},
        {pcDumpAllCmdTblMarmoset, ppEnCLICmdTblMarmoset}, {pcDumpAllCmdTblLanterna, ppEnCLICmdTblLanterna}};
    for (const auto &[ppDump, ppEn] : models) {
        for (const char *const *pp = ppDump; *pp != nullptr; ++pp) {
            const std::string line = *pp;
            // Each line must end in "\r\n". Its first word, or its second when the first is "get",
            // names the command: "get SourceRouting\r\n" must match SourceRouting in the model's
            // list. Holds compares without case.
            ASSERT_GE(line.size(), 2u);
            EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
            std::istringstream words(line);
            std::string word;
            words >> word;
            // Extraction with >> stops at whitespace, so the trailing "\r\n" never becomes part of
            // the word.
            if (word == "get")
                words >> word;
            EXPECT_TRUE(Holds(ppEn, word)) << line;
        }
    }
}

TEST(HwCfg, DumpListEndsAfterSourceRouting)
{
    const char *const *pp = GetHwcCliDumpAllCmdsPtr();
    // Both getters hand back the same list.
    EXPECT_EQ(pp, GetHwcCliDumpAllBridgeCmdsPtr());
    // Fifty-eight lines from "info" to "get SourceRouting", with a null pointer at index 58.
    ASSERT_EQ(Count(pp), 58);
    EXPECT_STREQ(pp[0], "info\r\n");
    EXPECT_STREQ(pp[57], "get SourceRouting\r\n");
    EXPECT_EQ(pp[58], nullptr);
}

// The hide operation with this family's list marks exactly the six of model 81's records that it names.
TEST(HwCfg, HiddenListMarksSixRecordsAndNothingElse)
{
    CLIHwInit();
    const std::set<DWORD> six = {CLI_ETH_HW_ADDR, CLI_CORE_DUMP_DELETE, CLI_DOC_GEN, CLI_SN, CLI_SPEED_WRITE, CLI_TEST};
    std::vector<DWORD> before;
    // HiddenCmd is first cleared on the six records, so the hide call must set it again. Every
    // record's flags are saved for comparison.
    for (PPCLI_CMD_TBL pp = ppCLICmd; *pp != &CliCmdNULL; ++pp) {
        if (six.count((*pp)->dwIdentifier))
            (*pp)->dwFlags &= ~HiddenCmd;
        before.push_back((*pp)->dwFlags);
    }
    CLI_CFG *pCc = GetHwcCliPtr();
    // Applies model 81's hidden-id list to the live command list.
    pCc->HideCLICmds(pCc, pCc->pHideCLICmds);
    size_t i = 0;
    for (PPCLI_CMD_TBL pp = ppCLICmd; *pp != &CliCmdNULL; ++pp, ++i) {
        // Expected: the old flags, with HiddenCmd added only on the six.
        const DWORD want = before[i] | (six.count((*pp)->dwIdentifier) ? HiddenCmd : 0u);
        EXPECT_EQ((*pp)->dwFlags, want) << (*pp)->pcCmdName;
    }
    EXPECT_EQ(i, 104u);
    std::set<DWORD> listed;
    // The hidden list ends at CLI_NUMBER_OF_COMMANDS and holds 49 distinct, valid identifiers.
    // Only six of them match records in model 81's list, so only those six change.
    for (const DWORD *pId = pdwHiddenCLICmdIdQG6620; *pId != CLI_NUMBER_OF_COMMANDS; ++pId)
        EXPECT_TRUE(*pId < CLI_NUMBER_OF_COMMANDS && listed.insert(*pId).second) << *pId;
    EXPECT_EQ(listed.size(), 49u);
}

TEST(HwCfg, OtherModelLeavesTheRecordUnsigned)
{
    ConsoleCapture cap;
    HWC other;
    // Filling the record with 0x5a exposes any field the initializer leaves alone.
    std::memset(static_cast<void *>(&other), 0x5a, sizeof other);
    // Model 82 is unknown: the call returns 0 and prints a not-found line.
    EXPECT_EQ(HwCfgInitialize(&other, 82), 0);
    EXPECT_EQ(g_out, "HW CONFIG platform not found it is 82\r\n");
    EXPECT_EQ(other.acSignature[0], '\0');
    const PPCLI_CMD_TBL ppList = other.cc.ppEnCLICmds;
    EXPECT_EQ(ppList, nullptr);
    // Only the record's own clean-up and dump are set.
    HWC expected;
    // Zeroing the expected record as well lets the byte comparison include its padding. This shows
    // the initializer clears the whole record before setting its two operations.
    std::memset(static_cast<void *>(&expected), 0, sizeof expected);
    expected.Delete = HwCfgDelete;
    expected.Dump = HwCfgDump;
    EXPECT_EQ(std::memcmp(&other, &expected, sizeof other), 0);
}

// Before the console has its output operation the printer drops the text and counts it.
TEST(HwCfg, ConsoleTextBeforeTheOutputExistsIsCounted)
{
    GetHwcPtr();
    // The whole console record is saved, since both the write operation and the counter byte are
    // changed.
    const TTYControl saved = ttyMain;
    ttyMain.srlWrite = nullptr;
    // The first pad byte counts the texts dropped while there is no write operation. Two printf
    // calls raise it from 0 to 2.
    ttyMain.acPad1[0] = 0;
    srlPrintf("%s", "dropped\r\n");
    srlPrintf("%d", 2);
    EXPECT_EQ(ttyMain.acPad1[0], 2);
    ttyMain = saved;
}

TEST(HwCfg, ModificationReplacesRecordsAndKeepsTheirFlags)
{
    CLI_CMD_TBL a{}, b{}, c{}, m{}, end{};
    a.dwIdentifier = 5, a.dwFlags = ImmediateCmd;
    b.dwIdentifier = 7, b.dwFlags = NoReservation;
    c.dwIdentifier = 5, c.dwFlags = OemConfigAllowed;
    m.dwIdentifier = 5, m.dwFlags = ImmediateROAllowed;
    end.dwIdentifier = CLI_NUMBER_OF_COMMANDS;
    // The end record sits at index 3, so the second &a behind it is never reached.
    PCLI_CMD_TBL list[] = {&a, &b, &c, &end, &a};
    PCLI_CMD_TBL mods[] = {&m, &end};
    const PPCLI_CMD_TBL saved = ppCLICmd;
    CLI_CFG cc{};
    ppCLICmd = list;
    // A null configuration changes nothing, and neither do null modifications: list[0] is still &a
    // after both calls.
    MakeCLICmdMod(nullptr, mods);
    MakeCLICmdMod(&cc, nullptr);
    EXPECT_EQ(list[0], &a);
    // m replaces every record with identifier 5 in front of the end record, here a and c. It takes
    // on their flags (ImmediateCmd and OemConfigAllowed), while b, with identifier 7, is
    // untouched.
    MakeCLICmdMod(&cc, mods);
    ppCLICmd = saved;
    EXPECT_EQ(list[0], &m);
    EXPECT_EQ(list[1], &b);
    EXPECT_EQ(list[2], &m);
    EXPECT_EQ(list[4], &a); // behind the end record
    EXPECT_EQ(m.dwFlags, ImmediateROAllowed | ImmediateCmd | OemConfigAllowed);
    EXPECT_EQ(b.dwFlags, NoReservation);
    // With no live command list the call has nothing to walk, so b keeps its flags.
    ppCLICmd = nullptr;
    PCLI_CMD_TBL other[] = {&b, &end};
    MakeCLICmdMod(&cc, other);
    ppCLICmd = saved;
    EXPECT_EQ(b.dwFlags, NoReservation);
}

TEST(HwCfg, CountReportsRecordsWithoutIdentifierAndCountsThem)
{
    CLI_CMD_TBL zero{}, high{}, ok{}, end{};
    zero.pcCmdName = "Zero";
    high.pcCmdName = "High", high.dwIdentifier = 540;
    ok.pcCmdName = "Ok", ok.dwIdentifier = 538;
    end.dwIdentifier = CLI_NUMBER_OF_COMMANDS;
    // Ok sits behind the end record a second time and is not counted.
    PCLI_CMD_TBL list[] = {&zero, &ok, &high, &end, &ok};
    ::testing::internal::CaptureStdout();
    // Records with identifier 0 or 540 are reported by name on standard output but still counted:
    // Zero, Ok and High give 3.
    EXPECT_EQ(CLICmdCount(list), 3);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "CLI CMD table error- most likely missing NVR KEY: Zero\r\n"
              "CLI CMD table error- most likely missing NVR KEY: High\r\n");
    PCLI_CMD_TBL noEnd[] = {&ok, nullptr};
    // Without an end record the count stops at the null pointer.
    EXPECT_EQ(CLICmdCount(noEnd), 1);
}

// The direct run's console start: the console's line reader on standard input (questions are answered from it),
// the model's access and console output.
TEST(HwCfg, ConsoleStartOfADirectRun)
{
    CLI_CFG *pCc = GetHwcCliPtr();
    // Preset flags that CLIInit must keep as they are.
    SerialCliData.dwFlags = CLI_FLAG_AUTO_YES | CLI_FLAG_NONINTERACTIVE;
    // The bonus access is added to the session's access together with read and write, then cleared
    // again so later tests do not inherit it.
    dwBonusAccess = CLI_ACCESS_DEBUG;
    UartFlag = 0;
    pCc->CLIInit(pCc);
    dwBonusAccess = 0;
    EXPECT_EQ(SerialCliData.dwAccess, CLI_ACCESS_DEBUG | CLI_ACCESS_READ | CLI_ACCESS_WRITE);
    EXPECT_EQ(SerialCliData.dwFlags, CLI_FLAG_AUTO_YES | CLI_FLAG_NONINTERACTIVE);
    EXPECT_EQ(SerialCliData.dwCliId, 0u);
    EXPECT_EQ(SerialCliData.SrlPrintf, srlPrintf);
    EXPECT_EQ(SerialCliData.POSTPrintf, srlPrintf);
    EXPECT_EQ(SerialCliData.GetLine, TTYGetLineQG6620);
    EXPECT_EQ(SerialCliData.pTty, &ttyMain);
    EXPECT_EQ(ttyMain.iTermInFD, STDIN_FILENO);
    EXPECT_EQ(SerialCliData.bVerboseFlag, 1);
    // CLIInit sets UartFlag to 0xBB.
    EXPECT_EQ(UartFlag, 0xBB);
    EXPECT_EQ(ttyMain.srlWrite, srlWriteQG6620);
    // Asking to set up a second UART on this one-UART model returns 0.
    EXPECT_EQ(pCc->CLIInitTTY(pCc, &ttyMain, 1), 0); // no second UART
}

// Flag mask for the overall dump, and the exact lines it must print after the heading.
struct DumpCase {
    const char *name;
    DWORD flags;
    std::string lines;
};

class HwCfgDumpBytes : public ::testing::TestWithParam<DumpCase> {};

TEST_P(HwCfgDumpBytes, LinesPerFlagInTheirOrder)
{
    const DumpCase &c = GetParam();
    // A copy of the record with its flags replaced, so the live record keeps 0x00280080.
    HWC h = *GetHwcPtr();
    h.dwCfgFlags = c.flags;
    ConsoleCapture cap;
    h.Dump(&h);
    char head[64];
    // The heading shows the model as 0x51 (81) and the flags in hex.
    snprintf(head, sizeof head, "HWC model: 0x51  Flags: 0x%x \r\n", c.flags);
    EXPECT_EQ(g_out, "\r\nHWC - OVERALL HARDWARE CONFIGURATION\r\n" + std::string(head) + c.lines);
}

// Model 81's flags give one line, and no flags give only the heading. The five bits of "order"
// give seven lines in the dump's own fixed order, whatever order the mask is written in.
INSTANTIATE_TEST_SUITE_P(Flags, HwCfgDumpBytes,
    ::testing::Values(DumpCase{"model81", 0x00280080, "Bit mask indicates hardware temp sensor     \r\n"},
        DumpCase{"none", 0, ""},
        DumpCase{"order", 0x40 | 0x100 | 0x8 | 0x200 | 0x1,
            "Ethernet port(s)   exist  on this hardware \r\n"
            "AD74 Temp.   sensor exists on this hardware \r\n"
            "DS16 Realtime clock exists on this hardware \r\n"
            "ST41 Realtime clock exists on this hardware \r\n"
            "I2C bus            exists on this hardware \r\n"
            "Bit mask indicates hardware temp sensor     \r\n"
            "Bit mask indicates hardware RTC             \r\n"},
        DumpCase{"sensors", 0x4 | 0x20000 | 0x10 | 0x20,
            "AD74 Voltage sensor exists on this hardware \r\n"
            "Battery backed RAM exists on this hardware \r\n"
            "Static RAM (SRAM)  exists on this hardware \r\n"
            "Bit mask indicates hardware fan sensor      \r\n"
            "Bit mask indicates hardware voltage sensor  \r\n"}),
    [](const ::testing::TestParamInfo<DumpCase> &i) { return std::string(i.param.name); });

TEST(HwCfg, SubRecordDumpBytes)
{
    ConsoleCapture cap;
    GetHwcTestPtr()->Dump(GetHwcTestPtr());
    GetHwcUartPtr()->Dump(GetHwcUartPtr());
    IMCDump(&GetHwcPtr()->imc);
    // The divisors appear in hex: 0xa2c is 2604 and 0x36 is 54, and FCR cf is the 207 of the UART
    // vector. The firstlight dump prints only its heading.
    EXPECT_EQ(g_out, "\r\nHWC - TEST\r\n"
                     "RegLo        : 0x00000000 RegHi    : 0x00000000 DebugReg: 0xffd08098 \r\n"
                     "NvrDfltMask  : 0x00000000 \r\n"
                     "\r\nHWC - UART\r\nNum: 1 \r\nIER: 5 \r\nFCR: cf \r\n"
                     "Uart 0 BaseAddr: 0x0 TxFifoSize: 0 Id: 0 \r\n"
                     "Baud rate divisors:\r\n"
                     " 2400: 0xa2c       9600: 0x28b \r\n"
                     "19200: 0x145      38400: 0xa2 \r\n"
                     "57600: 0x6c     115200: 0x36 \r\n"
                     "\r\nHWC - firstlight\r\n");
}

} // namespace
