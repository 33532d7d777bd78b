// The hardware configuration's operations that reach files of the unit: the extended self-test marker on the boot
// partition and the debug log lines of broken lists and of the older models' soft reconfiguration.
#include "board/hwcfg.h"
#include "engine/cli.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr const char *kMarker = "/mnt/bootfs/ExtendedPost.txt";
constexpr DWORD kBits = 0x16EF71B1;

std::string Read(const char *pcPath)
{
    std::ifstream in(pcPath, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

bool Exists(const char *pcPath)
{
    struct stat st {};
    return stat(pcPath, &st) == 0;
}

TEST(HwCfgUnit, ExtendedPostMarkerSetsAndClearsTheSoftJumperBits)
{
    TST_CFG *pTc = GetHwcTestPtr();
    dwExtPostSftJmpr = 0x80000000u | 0x2u;
    ASSERT_EQ(pTc->SetExtPost(pTc, 1), 1);
    EXPECT_EQ(Read(kMarker), std::string(1, '\0'));
    EXPECT_EQ(dwExtPostSftJmpr, 0x80000000u | 0x2u | kBits);
    ASSERT_EQ(pTc->SetExtPost(pTc, 7), 1); // any non-zero value enables; the marker is written anew
    EXPECT_EQ(Read(kMarker), std::string(1, '\0'));
    ASSERT_EQ(pTc->SetExtPost(pTc, 0), 1);
    EXPECT_FALSE(Exists(kMarker));
    EXPECT_EQ(dwExtPostSftJmpr, 0x80000000u | 0x2u); // bits outside the jumper set stay
}

TEST(HwCfgUnit, ExtendedPostFailuresLeaveTheWord)
{
    TST_CFG *pTc = GetHwcTestPtr();
    dwExtPostSftJmpr = kBits;
    EXPECT_EQ(pTc->SetExtPost(pTc, 0), 0); // no marker to remove
    EXPECT_EQ(dwExtPostSftJmpr, kBits);
    dwExtPostSftJmpr = 0x1;
    ASSERT_EQ(rename("/mnt/bootfs", "/mnt/bootfs.away"), 0);
    EXPECT_EQ(pTc->SetExtPost(pTc, 1), 0);
    EXPECT_EQ(dwExtPostSftJmpr, 0x1u);
    ASSERT_EQ(rename("/mnt/bootfs.away", "/mnt/bootfs"), 0);
    EXPECT_FALSE(Exists(kMarker));
}

TEST(HwCfgUnit, BrokenListsAndSoftModAreLogged)
{
    CLI_CMD_TBL rec{};
    rec.dwIdentifier = 5;
    PCLI_CMD_TBL firstNull[] = {nullptr, &rec};
    EXPECT_EQ(CLICmdCount(firstNull), 0);
    EXPECT_EQ(CLICmdCount(nullptr), 0);
    HWC h{};
    for (DWORD model : {73u, 80u, 81u})
        EXPECT_EQ(HwCfgReinitializeSoftMod(&h, model), 0);
    EXPECT_EQ(HwCfgReinitializeSoftMod(&h, 82), 0);
    CLI_CFG *pCc = GetHwcCliPtr();
    EXPECT_EQ(pCc->CopyAssPostLog(pCc), -1);
    const std::string log = Read("/var/log/sysrec/cmdpost.log");
    auto count = [&](const std::string &text) {
        size_t n = 0;
        for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("Could not initialize ppEnCLICmdTbl"), 2u) << log;
    EXPECT_EQ(count("SoftMod reconfigure failed"), 3u) << log;
}

} // namespace
