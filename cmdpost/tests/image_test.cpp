// The in-memory parameter image, its handlers and the validators that touch nothing outside the process.
#include "capture.h"
#include "engine/cli.h"
#include "commands/settings.h"
#include "engine/clisiblings.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

using cmdpost::testing::Captured;
using cmdpost::testing::MakeSession;

// argv from words; the vector of texts must outlive the call.
struct Words {
    // Moves the words in, then points each argv entry at one string's buffer, so argv is usable
    // only while this object lives. texts is not resized afterwards, which keeps those pointers
    // valid.
    explicit Words(std::vector<std::string> w) : texts(std::move(w))
    {
        for (std::string &t : texts)
            argv.push_back(t.data());
    }
    // Counts every argv entry, including a null that a caller pushed as an end marker, as the hex
    // dump cases do.
    int argc() const { return static_cast<int>(argv.size()); }
    std::vector<std::string> texts;
    std::vector<char *> argv;
};

TEST(Image, CopiedSessionKeepsItsOwnImage)
{
    // Two sessions, with one written after it was copied from the other: each must read back only
    // the value written through itself.
    CLIDATA a = MakeSession();
    CLINvramSetBootDelay(&a, 7);
    CLIDATA b = a; // the copy's pointers still lead into a
    CLINvramSetBootDelay(&b, 9);
    EXPECT_EQ(CLINvramGetBootDelay(&a), 7);
    EXPECT_EQ(CLINvramGetBootDelay(&b), 9);
    // Checked after the setter ran on b, so this pins where b's bridge pointer leads at that
    // point.
    EXPECT_EQ(b.pBridge, &b.Nvram.BrNvram);
    // An Ethernet port's mask sits four elements after its address, so inet_pton can fill each
    // field with one IPv4 address.
    EXPECT_EQ(CLINvramGetEPIpSubnetMaskPtr(&b, 1), CLINvramGetEPIpAddressPtr(&b, 1) + 4);
    // Index 3 is past the session's Ethernet ports, so the getter answers null instead of a
    // pointer.
    EXPECT_EQ(CLINvramGetEPIpAddressPtr(&b, 3), nullptr);
}

TEST(Image, TextSettersStopAtTheFieldAndTerminate)
{
    // A text that would fill its field keeps the field's last byte for the terminator.
    CLIDATA s = MakeSession();
    // Each row pairs a text setter with its field in the image and the field's size, terminator
    // included.
    const struct {
        void (*pfSet)(PCLIDATA, const char *);
        const char *pcField;
        size_t size;
    } fields[] = {
        {CLINvramSetPKICountry, s.Nvram.BrNvram.pkiParams.acCountry, 3},
        {CLINvramSetPKIState, s.Nvram.BrNvram.pkiParams.acState, 129},
        {CLINvramSetPKILocalityName, s.Nvram.BrNvram.pkiParams.acLocalityName, 129},
        {CLINvramSetPKIOrgName, s.Nvram.BrNvram.pkiParams.acOrgName, 65},
        {CLINvramSetPKIOrgUnitName, s.Nvram.BrNvram.pkiParams.acOrgUnitName, 65},
        {CLINvramSetPKICommonName, s.Nvram.BrNvram.pkiParams.acCommonName, 65},
        {CLINvramSetIPV6Gateway, s.Nvram.BrNvram.acIPV6Gateway, 48},
    };
    for (const auto &f : fields) {
        // longest fills the field exactly with its terminator; tooLong is one character over and
        // must lose its last one. For the country field of 3 bytes: "ff" stays, "ggg" becomes
        // "gg".
        const std::string longest(f.size - 1, 'f'), tooLong(f.size, 'g');
        f.pfSet(&s, longest.c_str());
        EXPECT_EQ(std::string(f.pcField), longest) << f.size;
        f.pfSet(&s, tooLong.c_str());
        EXPECT_EQ(std::string(f.pcField), std::string(f.size - 1, 'g')) << f.size;
        // Writing "D" after a longer text must also zero the bytes after the terminator: the three
        // compared bytes are the whole country field and the start of each other field.
        f.pfSet(&s, "D");
        EXPECT_EQ(std::memcmp(f.pcField, "D\0\0", 3), 0) << f.size;
    }
    EXPECT_EQ(s.Nvram.BrNvram.dwHttpAuthTimeout, 0u); // the fields around them are untouched
    EXPECT_EQ(s.Nvram.BrNvram.sdwDpConfig, 0);
    // 0x101 reads back as 1, so only the low byte survives the round trip.
    CLINvramSetSerialConfig(&s, 0x101);
    EXPECT_EQ(CLINvramGetSerialConfig(&s), 1);
}

TEST(Image, HandlersPrintAndFlagTheNeededRestart)
{
    CLIHwInit();
    CLIDATA s = MakeSession();
    Words on({"TapePerfOptimize", "ENABLED"});
    // The handler answers 0 and raises the restart flag because the stored value changed.
    EXPECT_EQ(CLITapePerfOptimize(on.argc(), on.argv.data(), nullptr, &s), 0);
    EXPECT_TRUE(s.bNeedRebootAfterSaveCfg);
    // The flag is lowered by hand so that the repeated, identical request can show that it leaves
    // the flag down.
    s.bNeedRebootAfterSaveCfg = 0;
    EXPECT_EQ(CLITapePerfOptimize(on.argc(), on.argv.data(), nullptr, &s), 0);
    EXPECT_FALSE(s.bNeedRebootAfterSaveCfg) << "no change, no restart";
    CLIGetTapePerfOptimize(on.argc(), on.argv.data(), nullptr, &s);
    // The getter prints "enabled" in lower case although the request said "ENABLED", so it prints
    // the stored state and does not echo the word.
    EXPECT_EQ(Captured(), "TapePerfOptimize = enabled\r\n");

    // Fan count 2, warning "0x100" read as hex (256), critical "010" read with a leading zero as
    // octal (8), pulses per revolution 4.
    Words fan({"FanConfig", "2", "0x100", "010", "4"});
    EXPECT_EQ(CLIFanConfigTC655(fan.argc(), fan.argv.data(), nullptr, &s), 0);
    // Cleared so that only the getter's lines are compared, not anything the setter printed.
    Captured().clear();
    CLIGetFanConfigTC655(fan.argc(), fan.argv.data(), nullptr, &s);
    EXPECT_EQ(Captured(), "FanConfig WarnRPM = 256\r\nFanConfig CritRPM = 8\r\nFanConfig PPR = 4\r\n");
    EXPECT_EQ(CLINvramGetFanQuantity(&s), 2u);
    // With verbose output off, the boot delay getter prints only the bare number.
    s.bVerboseFlag = 0;
    Captured().clear();
    CLINvramSetBootDelay(&s, 12);
    CLIGetBootDelay(0, nullptr, nullptr, &s);
    EXPECT_EQ(Captured(), "12\r\n");
}

// Writes port i's IPv4 address and mask in network byte order and sets its DHCP control byte,
// which defaults to 0 (static).
void SetPort(PCLIDATA p, int i, const char *ip, const char *mask, BYTE dhcp = 0)
{
    inet_pton(AF_INET, ip, CLINvramGetEPIpAddressPtr(p, i));
    inet_pton(AF_INET, mask, CLINvramGetEPIpSubnetMaskPtr(p, i));
    p->Nvram.EpNvram[i].byDhcpControl = dhcp;
}

struct ConflictCase {
    const char *name;
    // 0 when text is a new address for the checked port, 1 when it is a new mask.
    int iIpOrMask;
    const char *text;
    BYTE byOtherDhcp;
    int iConflict;
};

class SubnetConflict : public ::testing::TestWithParam<ConflictCase> {};

TEST_P(SubnetConflict, AgainstTheOtherPorts)
{
    const ConflictCase &c = GetParam();
    CLIDATA s = MakeSession();
    SetPort(&s, 0, "10.0.0.5", "255.255.255.128", c.byOtherDhcp);
    SetPort(&s, 1, "192.168.1.5", "255.255.255.0");
    SetPort(&s, 2, "172.16.0.5", "255.255.0.0");
    EXPECT_EQ(CLIIsIPv4SubnetConflict(&s, c.iIpOrMask, 1, c.text), c.iConflict) << c.name;
    // The last error is read only when a conflict is expected; otherwise both sides are empty.
    EXPECT_EQ(std::string(c.iConflict ? CLIGetLastError(&s) : ""),
              c.iConflict ? "ERROR  Invalid Ethernet subnet settings \r\n" : "");
}

INSTANTIATE_TEST_SUITE_P(Image, SubnetConflict, ::testing::Values(
    ConflictCase{"other_network", 0, "192.168.2.1", 0, 0},
    ConflictCase{"inside_a_wider_network", 0, "172.16.3.1", 0, 1},
    ConflictCase{"around_a_narrower_network", 0, "10.0.0.9", 0, 1},
    ConflictCase{"dhcp_port_is_not_compared", 0, "10.0.0.9", 1, 0},
    ConflictCase{"mask_alone_overlaps_nothing", 1, "255.255.255.252", 0, 0},
    ConflictCase{"not_an_address", 0, "10.0.0", 0, 0}),
    [](const ::testing::TestParamInfo<ConflictCase> &info) { return std::string(info.param.name); });

TEST(ImageValidators, FanConfigAndSubsystemWords)
{
    CLIDATA s = MakeSession();
    const struct {
        std::vector<std::string> words;
        int valid;
    } fan[] = {{{"FanConfig", "2", "0xFFFF", "0", "8"}, 1}, {{"FanConfig", "3", "0", "0", "1"}, 0},
               {{"FanConfig", "0", "0x10000", "0", "1"}, 0}, {{"FanConfig", "0", "0", "0", "3"}, 0},
               {{"FanConfig", "0", "0", "0"}, 0}, {{"FanConfig", "0", "x", "0", "1"}, 0}};
    for (const auto &f : fan) {
        Words w(f.words);
        // For the four-word case, 4 % 4 is 0, so the message prints the command word instead of
        // reading past the vector.
        EXPECT_EQ(ValidateFanConfigTC655(w.argc(), w.argv.data(), &s), f.valid) << f.words[1] << f.words[4 % f.words.size()];
    }
    const struct {
        const char *word;
        int number;
    } subsystems[] = {{"fc", 0}, {"EVLOG", 9}, {"raid", 11}, {"liohps", 16}, {"All", 17}, {"nosuch", -1}};
    for (const auto &t : subsystems) {
        Words w({"Trace", t.word});
        EXPECT_EQ(CLIGetSubsystem(w.argc(), w.argv.data()), t.number) << t.word;
    }
    Words route({"Route", "0"});
    // With no SAS entries, route index 0 is refused; after one entry exists, it passes.
    EXPECT_EQ(ValidateRouteSas(route.argc(), route.argv.data(), &s), 0);
    s.dwNumSasEntries = 1;
    EXPECT_EQ(ValidateRouteSas(route.argc(), route.argv.data(), &s), 1);
}

// The image holds its sub-records in a fixed order, and the accessors reach the ones of this system through the
// session's pointers.
TEST(Image, SubRecordsInOrder)
{
    const size_t offsets[] = {offsetof(NVRAM, SpNvram), offsetof(NVRAM, BrNvram), offsetof(NVRAM, RaidNvram),
        offsetof(NVRAM, EpNvram), offsetof(NVRAM, IsNvram), offsetof(NVRAM, LsiNvram), offsetof(NVRAM, RmonNvram),
        offsetof(NVRAM, SMTPNvram), offsetof(NVRAM, SASNvram), offsetof(NVRAM, NANDNvram),
        offsetof(NVRAM, SubsysTrNvram)};
    // Each sub-record must start after the previous one, so the offsets are compared pairwise in
    // their listed order.
    for (size_t i = 1; i < std::size(offsets); ++i)
        EXPECT_LT(offsets[i - 1], offsets[i]) << i;
    CLIDATA s = MakeSession();
    // These setters write through the session's pointers, and the direct field reads below prove
    // where those pointers lead.
    CLINvramSetSPBaudRate(&s, 7);
    CLINvramSetSetupCompass(&s, 1);
    CLINvramSetRemoveLunFromCDB(&s, 1);
    EXPECT_EQ(s.pSPort, &s.Nvram.SpNvram);
    EXPECT_EQ(s.pBridge, &s.Nvram.BrNvram);
    EXPECT_EQ(s.apEPort[2], &s.Nvram.EpNvram[2]);
    EXPECT_EQ(s.pIscsi, &s.Nvram.IsNvram);
    EXPECT_EQ(s.pSas, &s.Nvram.SASNvram);
    EXPECT_EQ(s.Nvram.SpNvram.byBaudRate, 7);
    EXPECT_EQ(s.Nvram.IsNvram.bSetupCompass, 1);
    EXPECT_EQ(s.Nvram.SASNvram.bSasRemoveLunFromCDB, 1);
}

// The hex dump's words: an address of exactly eight hexadecimal digits (or "0x" and eight), a hexadecimal length.
TEST(ArgumentHelpers, HexDumpWords)
{
    // -1 marks a word that is refused or missing. A "0x" prefix is taken only in lower case, and
    // the length accepts any hex value up to 0xFFFFFFFF.
    const struct {
        std::vector<std::string> words;
        long long llAddress, llLength;
    } cases[] = {
        {{"HexDump", "0000abcd", "10"}, 0xabcd, 0x10},
        {{"HexDump", "0x0000ABCD", "0x10"}, 0xabcd, 0x10},
        {{"HexDump", "ffffffff", "FFFFFFFF"}, 0xffffffffll, 0xffffffffll},
        {{"HexDump", "00000000", "0"}, 0, 0},
        {{"HexDump", "abcd", "1"}, -1, 1},          // seven or fewer digits
        {{"HexDump", "0abcdef01", "1"}, -1, 1},     // nine digits
        {{"HexDump", "0x0abcdef01", "1"}, -1, 1},
        {{"HexDump", "0X0000abcd", "1"}, -1, 1},
        {{"HexDump", "0000abcg", "1"}, -1, 1},
        {{"HexDump", "+000abcd", "1"}, -1, 1},
        {{"HexDump", "0000abcd", "1g"}, 0xabcd, -1},
        {{"HexDump", "0000abcd", "-1"}, 0xabcd, -1},
        {{"HexDump", "0000abcd", "100000000"}, 0xabcd, -1},
        {{"HexDump", "0000abcd", ""}, 0xabcd, -1},
        {{"HexDump", "0000abcd"}, 0xabcd, -1},
        {{"HexDump"}, -1, -1},
    };
    for (const auto &c : cases) {
        Words w(c.words);
        // The helpers take no count, so the null entry marks the list's end for the cases with
        // missing words.
        w.argv.push_back(nullptr);
        EXPECT_EQ(CLIGetHexDumpAddress(w.argv.data()), c.llAddress) << w.argc() << " words";
        EXPECT_EQ(CLIGetHexDumpLength(w.argv.data()), c.llLength) << w.argc() << " words";
    }
}

TEST(ArgumentHelpers, AlphaNumeric)
{
    const struct {
        const char *pcText;
        int iValid;
    } cases[] = {{"Unit 7 east", 1}, {"", 1}, {"   ", 1}, {"azAZ09", 1}, {"a-b", 0}, {"a_b", 0}, {"a\tb", 0},
                 {"a.b", 0}, {"\xe9t\xe9", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(CLIIsAlphaNumeric(c.pcText), c.iValid) << c.pcText;
}

TEST(ArgumentHelpers, ConvertIP)
{
    const struct {
        const char *pcText;
        int iConverted;
        BYTE aby[4];
    } cases[] = {
        {"192.168.0.1", 1, {192, 168, 0, 1}},
        {"0.0.0.0", 1, {0, 0, 0, 0}},
        {"255.255.255.255", 1, {255, 255, 255, 255}},
        {"256.257.511.512", 1, {0, 1, 255, 0}}, // each number modulo 256
        {"010.1.1.1", 1, {10, 1, 1, 1}},        // decimal, a leading zero is no octal
        {"1.2.3", 0, {9, 9, 9, 9}},
        {"1.2.3.4.5", 0, {9, 9, 9, 9}},
        {"1..3.4", 0, {9, 9, 9, 9}},
        {"1.2.3.", 0, {9, 9, 9, 9}},
        {"1.2.3.4x", 0, {9, 9, 9, 9}},
        {"a.2.3.4", 0, {9, 9, 9, 9}},
        {"-1.2.3.4", 0, {9, 9, 9, 9}},
        {"", 0, {9, 9, 9, 9}},
    };
    for (const auto &c : cases) {
        // Prefilled with 9 so that the comparison also shows a refused text leaves the four bytes
        // as they were.
        BYTE aby[4] = {9, 9, 9, 9};
        EXPECT_EQ(ConvertIP(c.pcText, aby), c.iConverted) << c.pcText;
        EXPECT_EQ(std::memcmp(aby, c.aby, 4), 0) << c.pcText;
    }
    // With a null text, the call answers 0 and must not touch the null output.
    EXPECT_EQ(ConvertIP(nullptr, nullptr), 0);
}

// What the sibling models' validators, handlers and wrappers answer on this system.
TEST(SiblingModels, FixedAnswers)
{
    CLIDATA s = MakeSession();
    Words w({"Cmd", "DP1", "enabled"});
    using Validator = int (*)(int, char **, PCLIDATA);
    // Every validator here refuses these words except the QG6620 address base, which accepts them.
    const std::pair<Validator, int> validators[] = {{ValidateIscsiTgtName, 0}, {ValidateRAIDGroupDelete, 0},
        {ValidateRAIDGroupRebuild, 0}, {ValidateGroupPartID, 0}, {ValidateRouteRAID, 0},
        {ValidateRouteSASPassThrough, 0}, {ValidateRouteHostRaid, 0}, {ValidateRouteHost, 0},
        {ValidateRouteSasRaid, 0}, {ValidateRouteSASDisplay, 0}, {ValidateRouteDisplaySas6, 0},
        {ValidateEnableDisableWithVlan, 0}, {ValidateAutoZone, 0}, {ValidateLUN, 0},
        {ValidateIPAddressBaseQG6620, 1}};
    for (size_t i = 0; i < std::size(validators); ++i)
        EXPECT_EQ(validators[i].first(w.argc(), w.argv.data(), &s), validators[i].second) << "validator " << i;
    using Handler = int (*)(int, char **, const char *, PCLIDATA);
    // The first thirteen handlers answer -1 and the last three answer 0 on this system.
    const std::pair<Handler, int> handlers[] = {{CLIAutoMap, -1}, {CLIAutoMapZoneRAID5180, -1},
        {CLIAutoMapZoneVn9173N, -1}, {CLIAutoMapRAID5180, -1}, {CLIAutoMapRAIDSasHba, -1}, {CLIAutoMapVn9173, -1},
        {CLIRoute5180, -1}, {CLIRouteSasHbaRaid, -1}, {CLIRoute6620, -1}, {CLIRestoreCfigHelper, -1},
        {CLIBuildDiskUAList, -1}, {CLIBlockDevScan, -1}, {CLISpeedWriteLimit, -1},
        {CLIAutoMap9281, 0}, {CLIAutoMapRAID6620, 0}, {CLIDiskScan, 0}};
    for (size_t i = 0; i < std::size(handlers); ++i)
        EXPECT_EQ(handlers[i].first(w.argc(), w.argv.data(), nullptr, &s), handlers[i].second) << "handler " << i;
    EXPECT_EQ(CLIIsIPv4SubnetConflictQG6620(&s, 0, 1, "10.0.0.1"), 0);
    EXPECT_EQ(CLIBuildListAvailDisks(&s), 0);
    EXPECT_EQ(CLIExtPost(&s), 0);
    // The active configuration is answered as the value passed in.
    EXPECT_EQ(CLIGetActiveCnfg(7), 7u);
    EXPECT_EQ(EthPortNameToIdx("DP2"), 0);
    EXPECT_EQ(EthPortIsManagementPort("MP1"), 0);
    EXPECT_STREQ(CLIGetLinkInfo("DP1"), "unknown");
    CLIDumpCliData(&s);
    CLICmdInit(&s);
    CLISetEthCfgChangedFlags(&s);
    // The expectation needs the capture to be empty after all these calls, so none of them printed
    // on this system.
    EXPECT_EQ(Captured(), "");
    // Of 0 to 16, only 1, 2, 4 and 8 pulses per revolution are valid.
    for (unsigned long ppr = 0; ppr <= 16; ++ppr)
        EXPECT_EQ(FanTC655ValidatePPR(ppr), ppr == 1 || ppr == 2 || ppr == 4 || ppr == 8) << ppr;
}

} // namespace
