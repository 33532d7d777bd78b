// Flash partitions by name, and 32-bit access to their block devices (the unit's /dev/mtdblockN).
#include <gtest/gtest.h>

#include <string>

#include "board/flash.h"
#include "engine/cli.h"
#include "simunit.h"

using kg::test::ReadFile;
using kg::test::WriteFile;

namespace {

// Each test empties this log before the call and then searches it for the event text.
constexpr const char *kEvents = "/home/admin/apps/vexoevlogdb.sqlite";
// FindMtdBlockNumberIn reads this file as its partition table; each case writes it afresh.
constexpr const char *kTable = "/tmp/mtd";

struct MtdCase {
    const char *pcName;
    const char *pcTable;
    const char *pcWanted;
    int iExpected;
    // Beside pcEvent: The number is the N of the matching "mtdN:" line, or -1.
    const char *pcEvent; // a text the warning event carries, or nullptr for none
};

// Every table starts with this header, and the cases with no event show that it is skipped
// silently.
const char *const kHeader = "dev:    size   erasesize  name\n";

class FindMtd : public ::testing::TestWithParam<MtdCase> {};

TEST_P(FindMtd, Table)
{
    const MtdCase &c = GetParam();
    WriteFile(kTable, std::string(kHeader) + c.pcTable);
    WriteFile(kEvents, "");
    // The result is N from the "mtdN:" prefix of the first line whose quoted name equals pcWanted,
    // or -1 when none does.
    EXPECT_EQ(FindMtdBlockNumberIn(nullptr, kTable, c.pcWanted), c.iExpected);
    const std::string events = ReadFile(kEvents);
    if (c.pcEvent == nullptr) {
        EXPECT_EQ(events, "");
    } else {
        EXPECT_NE(events.find(std::string(" 0 0xFFFE ") + c.pcEvent), std::string::npos) << events;
    }
}

// first_match_wins expects 5 even though mtd6 has the same name. A line without the "mtd" prefix
// names its first field in the event, and a prefix without a number names the text after it.
INSTANTIATE_TEST_SUITE_P(
    Lines, FindMtd,
    ::testing::Values(
        MtdCase{"one_digit", "mtd3: 00010000 00010000 \"Boot Status\"\n", "Boot Status", 3, nullptr},
        MtdCase{"two_digits", "mtd12: 00010000 00010000 \"Boot Status\"\n", "Boot Status", 12, nullptr},
        MtdCase{"zero", "mtd0: 00010000 00010000 \"Boot Status\"\n", "Boot Status", 0, nullptr},
        MtdCase{"first_match_wins", "mtd2: 0 0 \"qspifs\"\nmtd5: 0 0 \"Boot Status\"\nmtd6: 0 0 \"Boot Status\"\n",
                "Boot Status", 5, nullptr},
        MtdCase{"absent", "mtd1: 00010000 00010000 \"u-boot env\"\n", "Boot Status", -1, nullptr},
        MtdCase{"not_an_mtd_line", "xyz7: 0 0 \"Boot Status\"\n", "Boot Status", -1,
                "Unknown MTD description format found: xyz7"},
        MtdCase{"no_number", "mtdx: 0 0 \"Boot Status\"\n", "Boot Status", -1,
                "Failed to convert x to a numerical value"}),
    [](const ::testing::TestParamInfo<MtdCase> &info) { return std::string(info.param.pcName); });

TEST(FindMtdFile, MissingTableIsAnEvent)
{
    WriteFile(kEvents, "");
    // The path given does not exist, yet the event names /proc/mtd.
    EXPECT_EQ(FindMtdBlockNumberIn(nullptr, "/tmp/no-such-mtd", "Boot Status"), -1);
    EXPECT_NE(ReadFile(kEvents).find(" 0 0xFFFE Failed to open /proc/mtd"), std::string::npos);
}

TEST(MtdBlock, DwordsRoundTripAtTheirOffset)
{
    // The unit's partitions are files of their world size under /dev.
    ASSERT_EQ(WriteMtdBlockDword(nullptr, 6, 0, 0xFFFFFFFF), 0);
    // Offsets are bytes: words written at 0 and 8 leave the word at 4 reading 0, so neighbouring
    // words do not overlap.
    ASSERT_EQ(WriteMtdBlockDword(nullptr, 6, 8, 0x01020304), 0);
    EXPECT_EQ(ReadMtdBlockDword(nullptr, 6, 0), 0xFFFFFFFFu);
    EXPECT_EQ(ReadMtdBlockDword(nullptr, 6, 8), 0x01020304u);
    EXPECT_EQ(ReadMtdBlockDword(nullptr, 6, 4), 0u);
}

TEST(MtdBlock, MissingPartitionFailsWithItsEvent)
{
    WriteFile(kEvents, "");
    // Block 77 has no device here. A read returns MTD_READ_FAILED, a write returns -1, and the
    // event names the block number.
    EXPECT_EQ(ReadMtdBlockDword(nullptr, 77, 0), MTD_READ_FAILED);
    EXPECT_EQ(WriteMtdBlockDword(nullptr, 77, 0, 1), -1);
    EXPECT_NE(ReadFile(kEvents).find(" 0 0xFFFE Failed to open MTD block #77"), std::string::npos);
}

TEST(MtdBlock, ReadPastTheEndFails)
{
    WriteFile(kEvents, "");
    // In this world, offset 65536 lies past the end of block 6, so the read fails and logs the
    // block number.
    EXPECT_EQ(ReadMtdBlockDword(nullptr, 6, 65536), MTD_READ_FAILED);
    EXPECT_NE(ReadFile(kEvents).find("Failed to read from MTD block #6"), std::string::npos);
}

} // namespace
