// The settings that reach the running system: the attribute each command writes and the word the table keeps,
// with a store that works and one that refuses; the name and connector checks at both sides of their limits.
#include "clirun.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using cmdpost::test::Cli;
using cmdpost::test::Sql;
using kg::test::ReadFile;
using kg::test::WriteFile;

constexpr const char *kTarget = "/sys/kernel/config/target/";
constexpr const char *kExtPowerAttr = "/sys/bus/platform/devices/2180000.i2c/i2c-3/3-0030/cpld/p2_ext_pow";

class Settings : public cmdpost::test::UnitCli {};

// Makes every later change of the table's rows fail at once, as a store that cannot be written does.
void RefuseStores()
{
    Sql("CREATE TRIGGER refuse BEFORE UPDATE ON nvrdb BEGIN SELECT RAISE(ABORT, 'refused'); END;");
}

std::string BootEnv(const std::string &name)
{
    const std::string env = ReadFile("/var/lib/ubootenv/uboot.env");
    const size_t at = env.find("\n" + name + "=");
    return at == std::string::npos ? "" : env.substr(at + name.size() + 2, env.find('\n', at + 1) - at - name.size() - 2);
}

struct TapeCase {
    const char *command; // "<name> <word>"
    const char *attr;    // attribute under the kernel target
    const char *value;   // what the attribute holds afterwards
    const char *get;     // "get <name>" afterwards
};

TEST_F(Settings, TapeSettingsWriteTheAttributeAndStoreTheWord)
{
    const TapeCase cases[] = {
        {"SpeedWrite ENABLED", "speedwrite", "1", "SpeedWrite = ENABLED\n"},
        {"SpeedWrite disabled", "speedwrite", "0", "SpeedWrite = disabled\n"},
        {"SendEOMDeferredError enabled", "eomde", "1", "SendEOMDeferredError = enabled\n"},
        {"SendEOMDeferredError Disabled", "eomde", "0", "SendEOMDeferredError = Disabled\n"},
        {"SpeedRead disabled", "readahead", "0", "SpeedRead = disabled\n"},
        {"SpeedRead Enabled", "readahead", "1", "SpeedRead = Enabled\n"},
    };
    for (const auto &c : cases) {
        auto r = Cli(std::string("set ") + c.command);
        EXPECT_EQ(r.status, 0) << c.command << r.out;
        EXPECT_EQ(ReadFile(std::string(kTarget) + c.attr), c.value) << c.command;
        const std::string name = std::string(c.command).substr(0, std::string(c.command).find(' '));
        EXPECT_EQ(Cli("get " + name).out, c.get) << c.command;
    }
}

// The attribute is written before the store is tried; a refused store fails the command and keeps the old word.
TEST_F(Settings, TapeSettingWithARefusingStoreFails)
{
    RefuseStores();
    const TapeCase cases[] = {
        {"SpeedWrite disabled", "speedwrite", "0", "SpeedWrite = enabled\n"},
        {"SendEOMDeferredError enabled", "eomde", "1", "SendEOMDeferredError = disabled\n"},
        {"SpeedRead disabled", "readahead", "0", "SpeedRead = enabled\n"},
    };
    for (const auto &c : cases) {
        auto r = Cli(std::string("set ") + c.command);
        EXPECT_NE(r.status, 0) << c.command << r.out;
        EXPECT_EQ(ReadFile(std::string(kTarget) + c.attr), c.value) << c.command;
        const std::string name = std::string(c.command).substr(0, std::string(c.command).find(' '));
        EXPECT_EQ(Cli("get " + name).out, c.get) << c.command;
    }
}

TEST_F(Settings, ExtPowerReachesTheBoardAndTheBootEnvironment)
{
    const std::pair<const char *, const char *> cases[] = {{"ENABLED", "enabled"}, {"disabled", "disabled"}};
    for (const auto &[word, state] : cases) {
        auto r = Cli(std::string("set ExtPower ") + word);
        EXPECT_EQ(r.status, 0) << word << r.out;
        EXPECT_EQ(ReadFile(kExtPowerAttr), state) << word;
        EXPECT_EQ(BootEnv("ExtPowerState"), state) << word;
        EXPECT_EQ(ReadFile("/etc/extpower"), word);
    }
    // The store fails: the board and the boot environment still follow, and the command says it failed.
    WriteFile("/run/sim/fail/update.sh", "");
    auto r = Cli("set ExtPower enabled");
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(kExtPowerAttr), "enabled");
    EXPECT_EQ(BootEnv("ExtPowerState"), "enabled");
    EXPECT_EQ(ReadFile("/etc/extpower"), "disabled");
}

TEST_F(Settings, ControllerNameAndConnectorChecks)
{
    const std::string usageName = "\r\nERROR  Wrong/Missing Parameters\r\nUsage:\r\nget ControllerName \r\n"
                                  "set ControllerName [name]\r\n\r\n";
    const std::string usageConn = "\r\nERROR  Wrong/Missing Parameters\r\nUsage:\r\nget connconfig \r\n"
                                  "set connconfig [40 | 04 | 22]\r\n\r\n";
    const std::string name32(32, 'n');
    const struct {
        std::string command;
        std::string out;   // what the set prints
        std::string get;   // what the get prints afterwards
    } cases[] = {
        {"ControllerName " + name32, "", "ControllerName = " + name32 + "\n"},
        {"ControllerName " + name32 + "x", usageName, "ControllerName = " + name32 + "\n"},
        {"ControllerName lab.bridge", usageName, "ControllerName = " + name32 + "\n"},
        {"ControllerName \"Lab Bridge - 2_b\"", "", "ControllerName = Lab Bridge - 2_b\n"},
        {"connconfig 40", "", "connconfig = 40\n"},
        {"connconfig 04", "", "connconfig = 04\n"},
        {"connconfig 22", "", "connconfig = 22\n"},
        {"connconfig 00", "", "connconfig = 00\n"},
        {"connconfig 44", "", "connconfig = 44\n"},
        {"connconfig 05", usageConn, "connconfig = 44\n"},
        {"connconfig 4", usageConn, "connconfig = 44\n"},
        {"connconfig 400", usageConn, "connconfig = 44\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Cli("set " + c.command).out, c.out) << c.command;
        const std::string name = c.command.substr(0, c.command.find(' '));
        EXPECT_EQ(Cli("get " + name).out, c.get) << c.command;
    }
}

} // namespace
