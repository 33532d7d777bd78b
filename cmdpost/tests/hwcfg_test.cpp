// The hardware configuration record of model 81: signatures, values the engine reads, the dump list, and an
// unknown model.
#include "hwcfg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(HwCfg, Model81Record)
{
    const HWC &h = *GetHwcPtr();
    EXPECT_EQ(std::string(h.acSignature, 4), "HWCO");
    EXPECT_EQ(std::string(h.cc.acSignature, 4), "HCLI");
    EXPECT_EQ(std::string(h.uc.acSignature, 4), "HURT");
    EXPECT_EQ(std::string(h.tc.acSignature, 4), "HTST");
    EXPECT_EQ(std::string(h.fanc.acSignature, 4), "HFAN");
    EXPECT_EQ(std::string(h.imc.acSignature, 4), "HIMC");
    EXPECT_EQ(h.lc.acSignature[0], '\0');
    // The record is packed: its fields are read by value, never bound to a reference.
    const DWORD dwFlags = h.dwCfgFlags;
    const CPU_TYPE cpu = h.cpuType;
    EXPECT_EQ(dwFlags, 0x00280080u);
    EXPECT_EQ(cpu, CPU_CORTEX_A9);
    EXPECT_EQ(GetHwcCLINumCommands(), 104u);
    EXPECT_EQ(GetHwcCliBridgeNameLen(), 32u);
    EXPECT_EQ(GetHwcUartNumUarts(), 1u);
    EXPECT_EQ(GetHwcUartId(GetHwcUartPtr(), 0), 0u);
    EXPECT_STREQ(GetHwcUartFileName(GetHwcUartPtr(), 0), "/dev/ttyS0");
    EXPECT_EQ(GetHwcUartFileName(GetHwcUartPtr(), 1), nullptr);
    EXPECT_EQ(GetHwcFanTblNumSensors(), 0);
    EXPECT_EQ(GetHwcFanPtr()->aFanSenTbl[0]->dwIdentifier, 3u);
    const DWORD dwDebugReg = GetHwcTestPtr()->dwDebugRegAddr;
    EXPECT_EQ(dwDebugReg, 0xFFD08098u);
}

TEST(HwCfg, DumpListEndsAfterSourceRouting)
{
    const char *const *pp = GetHwcCliDumpAllCmdsPtr();
    int n = 0;
    while (pp[n] != nullptr)
        ++n;
    EXPECT_EQ(n, 58);
    EXPECT_STREQ(pp[0], "info\r\n");
    EXPECT_STREQ(pp[57], "get SourceRouting\r\n");
}

TEST(HwCfg, HiddenFlagsAfterEngineStart)
{
    CLIHwInit();
    for (DWORD id : {CLI_ETH_HW_ADDR, CLI_CORE_DUMP_DELETE, CLI_DOC_GEN, CLI_SN, CLI_SPEED_WRITE, CLI_TEST})
        EXPECT_TRUE(CLICmdGetFlags(GetHwcCliEnCmdList(), id) & HiddenCmd) << id;
    EXPECT_FALSE(CLICmdGetFlags(GetHwcCliEnCmdList(), CLI_VENDOR_ID) & HiddenCmd);
}

TEST(HwCfg, OtherModelLeavesTheRecordUnsigned)
{
    HWC other;
    std::memset(&other, 0x5a, sizeof other);
    EXPECT_EQ(HwCfgInitialize(&other, 82), 0);
    EXPECT_EQ(other.acSignature[0], '\0');
    const PPCLI_CMD_TBL ppList = other.cc.ppEnCLICmds;
    EXPECT_EQ(ppList, nullptr);
}

} // namespace
