// The iSCSI commands' pure helpers: the data-port rate with 64-bit counters at the unit boundaries, the number
// check of device ids and LUNs, and the blank padding of report columns; the initiator names that AccessEntry and
// iSCSICHAP take, before any request.
#include "board/bindclient.h"
#include "capture.h"
#include "commands/iscsi.h"
#include "commands/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// What a validator answers and prints for these words (the command word first).
std::pair<int, std::string> Validated(CLI_CMD_TBL &cmd, std::vector<std::string> words)
{
    CLIDATA s = cmdpost::testing::MakeSession();
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    const int ok = cmd.Validate(static_cast<int>(argv.size()), argv.data(), &s);
    return {ok, cmdpost::testing::Captured()};
}

// An initiator name of 16 to 223 characters of any kind: only what cannot name one configfs directory is refused.
TEST(InitiatorNames, AnyNameOfTheLengthThatIsOneDirectoryName)
{
    const std::string bad = "Invalid initiator name. It cannot contain '/' or be '.' or '..'\r\n";
    const std::string length = "Initiator name must be between 16 and 223 characters\r\n";
    const std::string n15(15, 'h'), n16(16, 'h'), n223(223, 'h'), n224(224, 'h');
    const struct {
        std::string name;
        std::string printed; // empty: accepted
    } cases[] = {
        {n15, length},
        {n16, ""},
        {n223, ""},
        {n224, length},
        {"iqn.2001-01.com.example:a_b", ""},
        {"host.2001-01.com.example", ""},
        {"Windows Host 2001 $(id) `x`;'q'", ""},
        {"\x1b[2Jcontrol\tcharacters\x7f", ""},
        {"\xc3\xa9l\xc3\xa8ve-initiator-name", ""},
        {"iqn.2001-01.com.x/../../../../tmp", bad},
        {"iqn.2001-01.com.example:/a", bad},
        {std::string(15, 'h') + "/", bad},
    };
    for (const auto &c : cases) {
        for (const std::vector<std::string> &words :
             {std::vector<std::string>{"AccessEntry", "0", c.name}, {"AccessEntry", "0", c.name, "delete"}}) {
            const auto [ok, printed] = Validated(CliCmdAccessEntry, words);
            EXPECT_EQ(ok, c.printed.empty() ? 1 : 0) << c.name << " " << words.size();
            EXPECT_EQ(printed, c.printed) << c.name;
        }
    }

    // iSCSICHAP's access entry names an existing entry: no length of its own, the same directory rule.
    const std::string secret(12, 'p');
    for (const auto &[entry, printed] : std::vector<std::pair<std::string, std::string>>{
             {"h", ""}, {n224, ""}, {"Windows Host 2001", ""}, {".", bad}, {"..", bad}, {"...", ""},
             {"a/b", bad}}) {
        const auto [ok, out] = Validated(CliCmdiSCSICHAP, {"iSCSICHAP", "0", "in", entry, "user1", secret});
        EXPECT_EQ(ok, printed.empty() ? 1 : 0) << entry;
        EXPECT_EQ(out, printed) << entry;
    }
}

} // namespace
