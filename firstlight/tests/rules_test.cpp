// firstlight's decisions and account-file edits, as tables of inputs and expected outputs.
#include "nid.h"
#include "rules.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

// A value that could not be read at all; the tables below keep it apart from a value that was read
// as an empty line "\n".
const std::optional<std::string> kUnreadable = std::nullopt;

TEST(Wwn, LastDigitIsZeroAndFormatFixed)
{
    // Expected outputs match reducing each draw modulo 255: d3 gives the fourth byte, d2 the fifth
    // and d1 the last, whose low digit is then zeroed. For example, 255 + 0x3F = 318 reduces to 63
    // (0x3F) and prints as 30, and 2147483647 reduces to 127 (0x7F).
    const std::tuple<int, int, int, const char *> cases[] = {
        {0, 0, 0, "02:5C:3A:00:00:00"},
        {255 + 0x3F, 0xAB, 0x12, "02:5C:3A:12:AB:30"},
        {254, 254, 254, "02:5C:3A:FE:FE:F0"},
        {2147483647, 2147483647, 2147483647, "02:5C:3A:7F:7F:70"},
    };
    for (const auto &[d1, d2, d3, want] : cases) {
        EXPECT_EQ(FirstlightWwnFromDraws(d1, d2, d3), want);
    }
    const std::regex shape("02:5C:3A:[0-9A-F]{2}:[0-9A-F]{2}:[0-9A-F]0");
    // Besides the fixed cases, this sweeps many draws and checks only the shape: upper-case hex
    // digits and a final digit of 0.
    for (int i = 0; i < 1000; i += 7) {
        EXPECT_TRUE(std::regex_match(FirstlightWwnFromDraws(i * 7919, i * 104729, i), shape)) << i;
    }
}

// The ports' addresses replace the base's last digit by the port number and keep every other character as it is.
TEST(Wwn, PortAddressesReplaceTheLastDigit)
{
    using Addrs = std::vector<std::string>;
    // The base's last digit is overwritten even when it is not 0 (ef becomes e0, FF becomes F0),
    // and letter case is kept. Any base that is not exactly six colon-separated hex pairs,
    // including one with a trailing newline, gives no list.
    const std::pair<const char *, std::optional<Addrs>> cases[] = {
        {"02:5C:3A:12:34:50", Addrs{"02:5C:3A:12:34:50", "02:5C:3A:12:34:51", "02:5C:3A:12:34:52"}},
        {"02:5C:3A:AB:CD:E0", Addrs{"02:5C:3A:AB:CD:E0", "02:5C:3A:AB:CD:E1", "02:5C:3A:AB:CD:E2"}},
        {"02:5c:3a:ab:cd:ef", Addrs{"02:5c:3a:ab:cd:e0", "02:5c:3a:ab:cd:e1", "02:5c:3a:ab:cd:e2"}},
        {"02:5C:3A:12:34:FF", Addrs{"02:5C:3A:12:34:F0", "02:5C:3A:12:34:F1", "02:5C:3A:12:34:F2"}},
        {"02:5C:3A:12:34:50\n", std::nullopt},
        {"02:5C:3A:12:34:5", std::nullopt},
        {"02:5C:3A:12:34:5G", std::nullopt},
        {"02-5C-3A-12-34-50", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &[base, want] : cases) {
        EXPECT_EQ(FirstlightPortHwAddresses(base, 3), want) << base;
    }
}

TEST(Chomp, CutsAtFirstLineEnd)
{
    // Cutting happens at the first \r or \n, whichever comes first, so "a\nb\rc" keeps only "a";
    // input without a line end is returned whole.
    const std::pair<const char *, const char *> cases[] = {
        {"abc\n", "abc"}, {"abc\r\n", "abc"}, {"a\nb\rc", "a"}, {"", ""}, {"plain", "plain"},
    };
    for (const auto &[in, want] : cases) {
        EXPECT_EQ(Chomp(in), want);
    }
}

TEST(GrepMatch, AnchoredAtLineStart)
{
    // The pattern must start a line, so a name that merely ends in the pattern (nosftp:,
    // superuser:) does not match. A "user:" line with a different field also does not match
    // "user:!:".
    const std::string group = "root:x:0:\nnosftp:x:5:\ni2c:x:118:\n";
    EXPECT_FALSE(FirstlightGrepMatch(group, "sftp:")) << "a longer name containing sftp is another group";
    EXPECT_TRUE(FirstlightGrepMatch(group, "i2c:"));
    EXPECT_TRUE(FirstlightGrepMatch("user:!:19000::::::", "user:!:"));
    EXPECT_FALSE(FirstlightGrepMatch("superuser:!:19000::::::\nuser:$1$x$y:1::::::\n", "user:!:"));
}

TEST(Password, PrefixAndSerialAtMost31)
{
    // A 13-character serial gives 16 characters, so the password is a 3-character prefix followed
    // by the serial; longer serials are cut so the total stays at 31.
    std::string pw = FirstlightClearPassword("QG3310K000123");
    EXPECT_EQ(pw.size(), 16u);
    EXPECT_EQ(pw.substr(3), "QG3310K000123");
    EXPECT_EQ(FirstlightClearPassword(std::string(40, 'x')).size(), 31u);

    // Only the first listed value asks for a unique password; another value, an empty line or an
    // unreadable value does not.
    const std::pair<std::optional<std::string>, bool> needed[] = {
        {std::string("dudpihfcarfi\n"), true}, {std::string("alreadyconfig\n"), false}, {kUnreadable, false},
        {std::string("\n"), false},
    };
    for (const auto &[value, want] : needed) {
        EXPECT_EQ(UniquePasswordNeeded(value), want) << value.value_or("(unreadable)");
    }
}

TEST(Settings, SwitchesAndExternalPower)
{
    // "enabled" and "disabled" decide on their own. An empty line counts as disabled even when the
    // fallback is "1"; only an unreadable value uses the fallback.
    const std::tuple<std::optional<std::string>, const char *, const char *> switches[] = {
        {std::string("enabled\n"), "0", "1"},
        {std::string("disabled\n"), "1", "0"},
        {std::string("\n"), "1", "0"},
        {kUnreadable, "1", "1"},
        {kUnreadable, "0", "0"},
    };
    for (const auto &[value, fallback, want] : switches) {
        EXPECT_STREQ(SwitchValue(value, fallback), want) << value.value_or("(unreadable)");
    }

    // An empty or unreadable value falls back to "disabled", resets the key and does not set the
    // environment. A readable "enabled" or "disabled" is passed through and sets the environment
    // without a reset.
    struct {
        std::optional<std::string> value;
        const char *pcAttr;
        bool bResetKey, bSetEnv;
    } power[] = {
        {std::string("enabled\n"), "enabled", false, true},
        {std::string("disabled\n"), "disabled", false, true},
        {std::string("\n"), "disabled", true, false},
        {kUnreadable, "disabled", true, false},
    };
    for (const auto &p : power) {
        ExtPowerPlan plan = ExtPowerFor(p.value);
        EXPECT_STREQ(plan.pcAttr, p.pcAttr) << p.value.value_or("(unreadable)");
        EXPECT_EQ(plan.bResetKey, p.bResetKey) << p.value.value_or("(unreadable)");
        EXPECT_EQ(plan.bSetEnv, p.bSetEnv) << p.value.value_or("(unreadable)");
    }
}

TEST(BootNotification, FollowsTheRebootReason)
{
    // Reason names match without regard to case. An unreadable reason counts as a normal boot,
    // while an empty reason counts as unknown.
    const std::pair<std::optional<std::string>, int> cases[] = {
        {kUnreadable, NID_BOOT},
        {std::string("FirmwareRestart"), NID_BOOT},
        {std::string("firmwarerestart"), NID_BOOT},
        {std::string("OverTemperature"), NID_BOOT_OT},
        {std::string("overtemperature"), NID_BOOT_OT},
        {std::string("Unknown"), NID_BOOT_UNKNOWN},
        {std::string(""), NID_BOOT_UNKNOWN},
    };
    for (const auto &[reason, want] : cases) {
        EXPECT_EQ(BootNidForReason(reason), want) << reason.value_or("(unreadable)");
    }
}

} // namespace
