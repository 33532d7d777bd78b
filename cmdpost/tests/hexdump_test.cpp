// The hex dump's shapes, byte orders, rounding and character column.
#include "capture.h"
#include "engine/cli.h"
#include "board/hexdump.h"
#include "kernel/timer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

using cmdpost::testing::CapturePrintf;
using cmdpost::testing::Captured;

// The ten bytes mix control bytes, letters, a space, '~' and 0x7f, so the character column shows
// both kinds of byte. In "....Ab.~" and ".z" the space and 0x7f print as dots, while '~' and the
// letters print as themselves.
const unsigned char kData[10] = {0x01, 0x02, 0x03, 0x04, 'A', 'b', ' ', '~', 0x7f, 'z'};

// One dump call and what it must produce. The label, count, width, items per line and flags go
// straight to GenericHexDumpLinux; result is its return value (0 when the shape is refused, 1
// otherwise); out is the exact printed text.
struct DumpCase {
    const char *name;
    const char *label;
    DWORD count, width, perLine, flags;
    int result;
    std::string out;
};

class HexDump : public ::testing::TestWithParam<DumpCase> {};

TEST_P(HexDump, Shape)
{
    const DumpCase &c = GetParam();
    Captured().clear();
    // 0x1000 is the address shown in the dump, so the header prints it with sixteen digits and
    // each line starts with it (plus the offset) in eight, independent of where kData lives.
    EXPECT_EQ(GenericHexDumpLinux(c.label, kData, 0x1000, c.count, c.width, c.perLine, c.flags, CapturePrintf), c.result);
    EXPECT_EQ(Captured(), c.out) << c.name;
}

// The first three cases return 0 and print nothing (width 3, eight by nine, no items per line).
// With ten bytes in items of four, the last item takes only 7f 7a and reads little-endian as
// 00007a7f. HEXDUMP_WHOLE_LINES pads the line with a fourth zero item. A null label leaves only "
// at" in the header.
INSTANTIATE_TEST_SUITE_P(Dump, HexDump, ::testing::Values(
    DumpCase{"width_3_refused", "x", 10, 3, 4, 0, 0, ""},
    DumpCase{"eight_by_nine_refused", "x", 10, 8, 9, 0, 0, ""},
    DumpCase{"no_items_per_line_refused", "x", 10, 4, 0, 0, 0, ""},
    DumpCase{"ten_bytes_whole_items", "buf", 10, 4, 4, 0, 1,
             "buf at 0000000000001000 0xa=10 (Little Endian)\r\n"
             "00001000 [000] 04030201 7e206241 00007a7f\r\n"},
    DumpCase{"ten_bytes_whole_line", "buf", 10, 4, 4, HEXDUMP_WHOLE_LINES, 1,
             "buf at 0000000000001000 0xa=10 (Little Endian)\r\n"
             "00001000 [000] 04030201 7e206241 00007a7f 00000000\r\n"},
    DumpCase{"big_endian_with_characters", nullptr, 4, 4, 4, HEXDUMP_BIG_ENDIAN | HEXDUMP_CHARS, 1,
             " at 0000000000001000 0x4=4 (Big Endian)\r\n"
             "00001000 [000] 01020304" + std::string(27, ' ') + " ....\r\n"},
    DumpCase{"bytes_two_lines_with_characters", "b", 10, 1, 8, HEXDUMP_CHARS, 1,
             "b at 0000000000001000 0xa=10\r\n"
             "00001000 [000] 01 02 03 04 41 62 20 7e ....Ab.~\r\n"
             "00001008 [008] 7f 7a" + std::string(18, ' ') + " .z\r\n"},
    DumpCase{"nothing_to_dump", "e", 0, 2, 8, HEXDUMP_CHARS, 1, "e at 0000000000001000 0x0=0 (Little Endian)\r\n\r\n"}),
    [](const ::testing::TestParamInfo<DumpCase> &info) { return std::string(info.param.name); });

// Counts the calls to Kick, which the test installs as the timer's KickWatchDog.
int g_kicks = 0;
void Kick(PTIMER)
{
    ++g_kicks;
}

TEST(HexDumpOlder, ShowsTheDataAddressAndKicksTheWatchdogEachLine)
{
    char acAddress[32];
    // Without a display address, the older dump shows kData's own address, so the expected header
    // is built from it at run time.
    std::snprintf(acAddress, sizeof acAddress, "%08lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(kData)));
    Captured().clear();
    EXPECT_EQ(GenericHexDump("buf", kData, 10, 1, 4, 0, CapturePrintf), 1); // without a tick timer
    std::string first = Captured();
    EXPECT_EQ(first.substr(0, first.find("\r\n") + 2), std::string("buf at ") + acAddress + " 0xa=10\r\n");
    pTimer = TimerNew();
    pTimer->KickWatchDog = Kick;
    g_kicks = 0;
    Captured().clear();
    EXPECT_EQ(GenericHexDump("buf", kData, 10, 1, 4, 0, CapturePrintf), 1);
    EXPECT_EQ(Captured(), first);
    // The bytes split as 4 + 4 + 2, and the watchdog is kicked once per printed line.
    EXPECT_EQ(g_kicks, 3); // three lines of four bytes
    // A refused width prints and kicks nothing, so the count stays at 3.
    EXPECT_EQ(GenericHexDump("buf", kData, 10, 3, 4, 0, CapturePrintf), 0);
    EXPECT_EQ(g_kicks, 3);
    TimerDelete(pTimer);
}

} // namespace
