// The file readers of the small utilities: hexadecimal values, user-space I/O devices, the kernel command line
// (inside a unit: they read files and write the debug log).
#include "util/general.h"

#include "printcapture.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using utiltest::Capture;
using utiltest::Out;

const char *Fixture(const std::string &content)
{
    static const std::string path = "/tmp/hexvalue";
    std::ofstream(path, std::ios::trunc) << content;
    return path.c_str();
}

TEST(GeneralFiles, ReadHexValuesWithinTheirWidths)
{
    struct Case {
        const char *content;
        int q, d, w;              // parsed by the QWORD, DWORD and WORD readers
        QWORD qv, dv, wv;
    };
    for (const Case &c : {
             Case{"0x1F\n", 1, 1, 1, 0x1F, 0x1F, 0x1F},
             Case{"0x1234\r\n", 1, 1, 1, 0x1234, 0x1234, 0x1234},
             Case{"0x12345", 1, 1, 1, 0x12345, 0x12345, 0x1234},        // the word reader sees six characters
             Case{"0xFFFFFFFF", 1, 1, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF},
             Case{"0x123456789", 1, 1, 1, 0x123456789, 0x12345678, 0x1234}, // ten characters for the DWORD
             Case{"0xFFFFFFFFFFFFFFFF", 1, 1, 1, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFF, 0xFFFF},
             Case{"0x1234567890ABCDEF1", 1, 1, 1, 0x1234567890ABCDEF, 0x12345678, 0x1234}, // 18 for the QWORD
             Case{"1F", 0, 0, 0, 7, 7, 7},
             Case{"0x", 0, 0, 0, 7, 7, 7},
             Case{"\n0x1F", 0, 0, 0, 7, 7, 7}, // only the first line counts
             Case{"", 0, 0, 0, 7, 7, 7},
         }) {
        const char *path = Fixture(c.content);
        QWORD q = 7;
        DWORD d = 7;
        WORD w = 7;
        EXPECT_EQ(ReadHexQwordFromFile(path, &q), c.q) << c.content;
        EXPECT_EQ(ReadHexDwordFromFile(path, &d), c.d) << c.content;
        EXPECT_EQ(ReadHexWordFromFile(path, &w), c.w) << c.content;
        EXPECT_EQ(q, c.qv) << c.content;
        EXPECT_EQ(d, c.dv) << c.content;
        EXPECT_EQ(w, c.wv) << c.content;
    }
    QWORD q = 7;
    EXPECT_EQ(ReadHexQwordFromFile("/tmp/no-such-value", &q), 0);
    EXPECT_EQ(q, 7u);
}

std::string DebugLog()
{
    std::ifstream in("/var/log/sysrec/cmdpost.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(GeneralFiles, AMissingUioDeviceIsReportedAndMapsNothing)
{
    EXPECT_EQ(UioFindDeviceByName("fpga"), 1000u);
    EXPECT_NE(DebugLog().find("]: Failed to find UIO Device for fpga\r\n"), std::string::npos);
    QWORD qwAddr = 0x55;
    EXPECT_EQ(UioGetPhysAddr(3, 0x101, &qwAddr), 1); // unreadable: left as it was
    EXPECT_EQ(qwAddr, 0x55u);
    EXPECT_EQ(UioMapRegion(998, 0), nullptr);
}

TEST(GeneralFiles, KernelCommandLine)
{
    std::ifstream in("/proc/cmdline");
    std::string first;
    in >> first;
    ASSERT_FALSE(first.empty());
    Out().clear();
    EXPECT_EQ(IsStringInProcCmdLine(first.c_str(), Capture), 1);
    EXPECT_EQ(IsStringInProcCmdLine("no-such-option=\x01", Capture), 0);
    EXPECT_EQ(IsStringInProcCmdLine("no-such-option=\x01", nullptr), 0);
    EXPECT_EQ(Out(), "");
}

} // namespace
