// The manufacturing test inside a unit, the operator's answers typed on standard input: every step's verdict, the
// LED sequence and the LEDs put back afterwards.
#include "capture.h"
#include "engine/cli.h"
#include "board/clirestart.h"
#include "progutil.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using cmdpost::testing::Captured;
using cmdpost::testing::MakeSession;

std::string Read(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Runs the test in a child whose standard input holds the operator's keys; answers what it printed.
std::string RunCmTest(const std::string &keys)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    close(fds[1]);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[0], STDIN_FILENO);
        CLIDATA s = MakeSession();
        CLIPerformCMTest(&s);
        std::ofstream("/tmp/cmtest.out") << Captured();
        _exit(0);
    }
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return Read("/tmp/cmtest.out");
}

TEST(CmTest, StepsLedSequenceAndOperatorAnswer)
{
    ASSERT_EQ(chdir("/home/admin/apps"), 0);
    ASSERT_TRUE(kg::ProgRun({"/usr/libexec/kgsim/nvrdbcheck"}).Ok());
    std::ofstream("/var/tmp/selftest") << "Good";
    std::ofstream(CPLD_DIR "/ready") << "1\n";
    std::ofstream(CPLD_DIR "/fault") << "0\n";
    // ENTER starts the LEDs; an invalid key is asked again; N says the LEDs were not all seen.
    const std::string out = RunCmTest("\nxN");
    const char *const blueGood = "\033[34mGOOD\033[0m\r\n";
    for (const std::string label : {"QSPI Flash: ", "eMMC Flash: ", "CPU Cores: ", "Real Time Clock: ", "PCIe: ",
                                    "Temperatures: ", "SAS Controller: "})
        EXPECT_NE(out.find(label + blueGood), std::string::npos) << label << "\n" << out;
    size_t at = 0;
    for (const char *led : {"READY", "FAULT", "DP1", "DP2", "MP LINK", "MP ACT", "SAS ACT"}) {
        at = out.find(std::string("Illuminating ") + led + " LED for 3 seconds...\r\n", at);
        ASSERT_NE(at, std::string::npos) << led;
    }
    EXPECT_NE(out.find("Did you see 7 LEDs individually illuminate?"), std::string::npos);
    EXPECT_NE(out.find("\r\nInvalid input; choose again.\r\n\r\nLEDs: \033[31mBAD\033[0m\r\nCPLD: \033[31mMAY BE BAD"),
              std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 28), "\r\n\033[31mCM TEST FAILED!\033[0m\r\n");
    // Each LED is back as it was; the activity thread runs again.
    EXPECT_EQ(Read(CPLD_DIR "/ready"), "1");
    EXPECT_EQ(Read(CPLD_DIR "/fault"), "0");
    EXPECT_EQ(Read(CPLD_DIR "/act_thread"), "1");
    EXPECT_EQ(Read("/sys/devices/platform/soc/1a00000.fman/1ae4000.ethernet/net/eth0/led_ctrl"), "0");
}

TEST(CmTest, ShellStatusVerdicts)
{
    CLIDATA s = MakeSession();
    const struct {
        const char *cmd;
        int printGood, result;
        const char *printed;
    } cases[] = {{"exit 0", 1, 1, "\033[34mGOOD\033[0m\r\n"}, {"exit 0", 0, 1, ""},
                 {"exit 1", 1, 0, "\033[31mBAD\033[0m\r\n"}, {"exit 2", 1, 0, "\033[31mERROR\033[0m\r\n"},
                 {"kill -9 $$", 1, 0, "\033[31mERROR\033[0m\r\n"}};
    for (const auto &c : cases) {
        Captured().clear();
        EXPECT_EQ(CLICMTestInterpretSystemStatus(&s, system(c.cmd), c.printGood), c.result) << c.cmd;
        EXPECT_EQ(Captured(), c.printed) << c.cmd;
    }
}

} // namespace

// SetLED writes the value itself, and only into an attribute of the board controller's folder.
TEST(SetLed, WritesOnlyControllerAttributes)
{
    const std::string dir = CPLD_DIR;
    struct Case {
        const char *name;
        int state;
        int result;
        const char *file;    // the attribute that must hold `expect` afterwards
        const char *expect;
    } cases[] = {
        {"fault", 1, 0, "fault", "1"},
        {CPLD_DIR "/ready", 1, 0, "ready", "1"},
        {"fault", 0, 0, "fault", "0"},
        {"../x", 1, -1, "fault", "0"},
        {"a;b", 1, -1, "fault", "0"},
        {"fault;reboot", 1, -1, "fault", "0"},
        {CPLD_DIR "/../fault", 1, -1, "fault", "0"},
        {"", 1, -1, "fault", "0"},
        {"nosuchattribute", 1, -1, "fault", "0"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(CLISetLED(c.name, c.state), c.result) << c.name;
        std::ifstream in(dir + "/" + c.file);
        std::string value;
        std::getline(in, value);
        EXPECT_EQ(value, c.expect) << c.name;
    }
    EXPECT_FALSE(std::ifstream(dir + "/../x").good());
}
