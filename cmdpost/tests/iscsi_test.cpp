// The iSCSI commands' pure helpers: the data-port rate with 64-bit counters at the unit boundaries, the number
// check of device ids and LUNs, and the blank padding of report columns.
#include "board/bindclient.h"
#include "commands/iscsi.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(IscsiRate, UnitBoundariesAndSixtyFourBitCounts)
{
    const struct {
        QWORD qwBytes, qwSeconds, qwValue;
        std::string unit;
    } cases[] = {
        {0, 5, 0, "B/s"},
        {4999, 5, 999, "B/s"},                  // last below 1,000 per second
        {5000, 5, 1, "KB/s"},                   // first at 1,000
        {4999999, 5, 999, "KB/s"},              // last below 1,000,000
        {5000000, 5, 1, "MB/s"},                // first at 1,000,000
        {5000000000000ULL, 1, 5000000, "MB/s"}, // 5 TB: past 32 bits
        {3000000000ULL, 3, 1000, "MB/s"},       // 3 GB: past a signed 32-bit count
        {4294967296ULL + 1000, 3600, 1, "MB/s"},
        {4294967296ULL + 1000, 5000, 858, "KB/s"},
        {12345, 0, 0, "MB/s"},                  // no sample time: no rate
    };
    for (const auto &c : cases) {
        const IscsiRate r = CLIiSCSIDecodeRate(c.qwBytes, c.qwSeconds);
        EXPECT_EQ(r.qwValue, c.qwValue) << c.qwBytes << " / " << c.qwSeconds;
        EXPECT_EQ(r.pcUnit, c.unit) << c.qwBytes << " / " << c.qwSeconds;
    }
}

TEST(IscsiNumbers, OneToMaxDigitsOnly)
{
    const struct {
        const char *text;
        int iMax, ok;
    } cases[] = {
        {"0", 2, 1}, {"15", 2, 1}, {"99", 2, 1}, {"100", 2, 0}, {"", 2, 0},
        {"1a", 2, 0}, {"-1", 2, 0}, {" 1", 2, 0}, {"123", 3, 1}, {nullptr, 2, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CLIiSCSIValidateNum(c.text, c.iMax), c.ok) << (c.text ? c.text : "(null)");
}

TEST(IscsiPadding, PadsToTheWidthAndNeverCuts)
{
    EXPECT_EQ(CLIiSCSISpacePadString("Target Name", 14), "Target Name   ");
    EXPECT_EQ(CLIiSCSISpacePadString("Target Name", 11), "Target Name");
    EXPECT_EQ(CLIiSCSISpacePadString("Target Name", 3), "Target Name");
    EXPECT_EQ(CLIiSCSISpacePadString("", 2), "  ");
}

} // namespace
