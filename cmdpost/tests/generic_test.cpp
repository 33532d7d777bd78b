// The generic handlers and shared validators on real rows of the parameter table (inside a unit).
#include "unitsession.h"
#include "engine/cli.h"
#include "cfgvault.h"
#include "progutil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using cmdpost::testing::Captured;
using cmdpost::testing::MakeSession;

// The fixture supplies the session s, with Line to run a command and Captured for its output.
class Generic : public cmdpost::testing::UnitSessionTest {};

TEST_F(Generic, UnitValueWithItsNameInFront)
{
    // The name is printed as the table spells it ("sn" gives "SN"), and the line ends in a bare
    // newline.
    EXPECT_EQ(Line("get sn"), 0);
    EXPECT_EQ(Captured(), "SN = QG3310K004217\n");
    EXPECT_EQ(Line("get SendEOMDeferredError"), 0);
    EXPECT_EQ(Captured(), "SendEOMDeferredError = disabled\n");
    // With the verbose flag cleared, VendorID prints only its value.
    s.bVerboseFlag = 0;
    EXPECT_EQ(Line("VendorID"), 0);
    EXPECT_EQ(Captured(), "VEXO\n");
}

TEST_F(Generic, SetUnitStoresAndValuesKeepTheirPercentSigns)
{
    // Handlers take non-const char pointers, so the words sit in writable arrays. The key is
    // passed in lower case.
    char name[] = "ControllerName";
    // The percent signs and %s must come back exactly as stored.
    char value[] = "east 100% %s";
    char *argv[] = {name, value};
    ASSERT_EQ(CLIGenericSetUnit(2, argv, "controllername", &s), 0);
    EXPECT_EQ(Line("get controllername"), 0);
    EXPECT_EQ(Captured(), "ControllerName = east 100% %s\n");
}

TEST_F(Generic, PortsAllListsEachPortInSortedOrder)
{
    // The header comes first, then each port, with DP1 before DP2 before MP1.
    EXPECT_EQ(Line("get IPV6Prefix all"), 0);
    const std::string out = Captured();
    EXPECT_EQ(out.rfind("; Port IPV6Prefix\r\n;================================= \r\n", 0), 0u) << out;
    const size_t dp1 = out.find("  DP1  "), dp2 = out.find("  DP2  "), mp1 = out.find("  MP1  ");
    ASSERT_NE(dp1, std::string::npos) << out;
    EXPECT_LT(dp1, dp2);
    EXPECT_LT(dp2, mp1);
    EXPECT_NE(mp1, std::string::npos);
}

TEST_F(Generic, PortNamesAreCheckedAgainstTheTable)
{
    // An unknown port still returns 0; the fault is reported only as text. CheckEthPortName
    // accepts "mp1" in any case but rejects a partial name and ports missing from the table.
    EXPECT_EQ(Line("get IPV6Prefix XP9"), 0);
    EXPECT_EQ(Captured().rfind("\r\nERROR  Wrong/Missing Parameters\r\n", 0), 0u) << Captured();
    EXPECT_TRUE(CheckEthPortName(&s, "mp1"));
    EXPECT_FALSE(CheckEthPortName(&s, "MP"));
    EXPECT_FALSE(CheckEthPortName(&s, "DP3"));
}

TEST_F(Generic, UnsupportedCommandsSayIt)
{
    char acName[] = "Uptime";
    char *argv[] = {acName, nullptr};
    Captured().clear();
    // Captured is cleared before each call so that the comparison covers only that call's text.
    // CLIUnsupported returns -1, and CLIGetUnsupported prints the same text.
    EXPECT_EQ(CLIUnsupported(1, argv, nullptr, &s), -1);
    EXPECT_EQ(Captured(), CLI_UNSUPPORTED_TEXT);
    Captured().clear();
    CLIGetUnsupported(1, argv, nullptr, &s);
    EXPECT_EQ(Captured(), CLI_UNSUPPORTED_TEXT);
}

// Word 0 stands for the command name; valid is the expected 1 or 0.
struct ValidatorCase {
    CLI_VALIDATE fn;
    std::vector<std::string> words;
    int valid;
};

TEST(SharedValidators, Table)
{
    // ValidatePercent takes hex ("0x63" is 99) but rejects 100. ValidateLinuxArg rejects a
    // semicolon or a backslash.
    const ValidatorCase cases[] = {
        {ValidateEnableDisable, {"x", "ENABLED"}, 1},
        {ValidateEnableDisable, {"x", "disabled"}, 1},
        {ValidateEnableDisable, {"x", "enabled", "more"}, 0},
        {ValidateEnableDisable, {"x"}, 0},
        {ValidateEnableDisable, {"x", "on"}, 0},
        {ValidateNoArgs, {"x"}, 1},
        {ValidateNoArgs, {"x", "y"}, 0},
        {ValidateVerboseOrNoArgs, {"x", "Verbose"}, 1},
        {ValidateVerboseOrNoArgs, {"x", "loud"}, 0},
        {ValidateLinuxArg, {"x", "plain"}, 1},
        {ValidateLinuxArg, {"x", "a;b"}, 0},
        {ValidateLinuxArg, {"x", "a\\b"}, 0},
        {ValidatePercent, {"x", "99"}, 1},
        {ValidatePercent, {"x", "0x63"}, 1},
        {ValidatePercent, {"x", "100"}, 0},
        {ValidatePercent, {"x", "9a"}, 0},
        {ValidateFlashImages, {"x", "validate"}, 1},
        {ValidatePhyNumber, {"x", "12"}, 1},
        {ValidatePhyNumber, {"x", "1.5"}, 0},
    };
    for (const ValidatorCase &c : cases) {
        // A new session for each case keeps one case's error from reaching the next.
        CLIDATA s = MakeSession();
        // The words are copied because argv needs writable char pointers into strings that outlive
        // the call.
        std::vector<std::string> copy = c.words;
        std::vector<char *> argv;
        for (std::string &w : copy)
            argv.push_back(w.data());
        EXPECT_EQ(c.fn(static_cast<int>(argv.size()), argv.data(), &s), c.valid) << c.words.back();
    }
    CLIDATA s = MakeSession();
    char w0[] = "x", w1[] = "one";
    char *argv[] = {w0, w1};
    // Only the error text left in the session is checked, not the result.
    ValidatePhyNumber(2, argv, &s);
    EXPECT_STREQ(CLIGetLastError(&s), "ERROR  Invalid PHY number.");
}

TEST(AddressChecks, Table)
{
    EXPECT_TRUE(CLIIsIPV4Address("10.0.0.254", nullptr));
    EXPECT_FALSE(CLIIsIPV4Address("10.0.0.256", nullptr));
    EXPECT_FALSE(CLIIsIPV4Address("10.0..1", nullptr));
    EXPECT_FALSE(CLIIsIPV4Address("10.0.0.1.", nullptr));
    EXPECT_FALSE(CLIIsIPV4Address("10.0.0", nullptr));
    EXPECT_TRUE(CLIIsIPV6Address("fd00::1", nullptr));
    EXPECT_FALSE(CLIIsIPV6Address("fd00::g", nullptr));
    EXPECT_FALSE(CLIIsIPV6Address("1:2:3:4:5:6:7:8:9", nullptr));
}

// Three words are needed: a port from the table or "all" (in any case), and a whole IPv4 address.
TEST_F(Generic, IPAddressExtNeedsAPortOfTheTableAndAnAddress)
{
    const struct {
        std::vector<std::string> words;
        int valid;
    } cases[] = {{{"IPAddress", "DP1", "10.1.2.3"}, 1}, {{"IPAddress", "all", "10.1.2.3"}, 1},
                 {{"IPAddress", "mp1", "10.1.2.3"}, 1}, {{"IPAddress", "DP9", "10.1.2.3"}, 0},
                 {{"IPAddress", "DP1", "10.1.2"}, 0}, {{"IPAddress", "DP1"}, 0}};
    for (const auto &c : cases) {
        std::vector<std::string> texts = c.words;
        std::vector<char *> argv;
        for (std::string &t : texts)
            argv.push_back(t.data());
        // The fixture's session s is shared by all cases, and a failure names the port word.
        EXPECT_EQ(ValidateIPAddressExt(static_cast<int>(argv.size()), argv.data(), &s), c.valid) << c.words[1];
    }
}

} // namespace
