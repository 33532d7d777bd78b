// The console session driven through a pseudo-terminal, as a user at the serial console meets it (inside a unit).
#include "progutil.h"
#include "engine/cli.h"
#include "vexoubootenv.h"
#include "ptyread.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr const char *kProgram = "/home/admin/apps/cmdpost.elf";
constexpr const char *kPrompt = "\r\r\nReady.\r\r\n";

std::string Read(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

class Console : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(chdir("/home/admin/apps"), 0);
        ASSERT_TRUE(kg::ProgRun({"/usr/libexec/kgsim/nvrdbcheck"}).Ok());
        std::FILE *f = std::fopen("/var/tmp/selftest", "w");
        ASSERT_NE(f, nullptr);
        std::fputs("Good", f);
        std::fclose(f);
        ASSERT_EQ(openpty(&m_master, &m_slave, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(tcgetattr(m_slave, &m_before), 0);
        m_pid = fork();
        ASSERT_GE(m_pid, 0);
        if (m_pid == 0) {
            kg::test::AttachToPtySlave(m_master, m_slave);
            execl(kProgram, "cmdpost.elf", static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    void TearDown() override
    {
        if (m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_master);
        close(m_slave);
    }

    // Everything the console writes until `until` appears (or the time passes).
    std::string ReadUntil(const std::string &until, std::chrono::seconds wait = std::chrono::seconds(30))
    {
        return kg::test::ReadPtyUntil(m_master, until, wait);
    }
    // Types keys and answers what came back up to and including the next prompt.
    std::string Type(const std::string &keys)
    {
        EXPECT_EQ(write(m_master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        return ReadUntil(kPrompt);
    }
    std::string TypeOnly(const std::string &keys, const std::string &until)
    {
        EXPECT_EQ(write(m_master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        return ReadUntil(until);
    }

    int m_master = -1, m_slave = -1;
    pid_t m_pid = -1;
    termios m_before{};
};

TEST_F(Console, BannerPostStatusAndPrompt)
{
    const std::string start = ReadUntil(kPrompt);
    EXPECT_NE(start.find("     VEXO KestrelGATE 3310K           \r\r\n"), std::string::npos) << start;
    EXPECT_NE(start.find("Serial Number         = QG3310K004217\r\n"), std::string::npos) << start;
    EXPECT_NE(start.find("For help, type HELP.\r\r\n"), std::string::npos) << start;
    EXPECT_NE(start.find("\r\r\nPower-On Self-Test (POST) Completion Status:\033[34m GOOD \033[0m\r\r\n" + std::string(kPrompt)),
              std::string::npos)
        << start;
    EXPECT_EQ(Type("get sn\r"), "get sn\r\r\nSN = QG3310K004217\r\n" + std::string(kPrompt));
}

TEST_F(Console, EraseHistoryCompletionAndCtrlC)
{
    ReadUntil(kPrompt);
    // Backspace and DEL both erase; erasing an empty line does nothing.
    EXPECT_EQ(Type("\x7fget snxy\x08\x7f\r"), "get snxy\b \b\b \b\r\r\nSN = QG3310K004217\r\n" + std::string(kPrompt));
    // CR LF gives one line end.
    EXPECT_EQ(Type("get SendEOMDeferredError\r\n"),
              "get SendEOMDeferredError\r\r\nSendEOMDeferredError = disabled\r\n" + std::string(kPrompt));
    // Up recalls the second, again the first, again rings the bell; the line then runs.
    EXPECT_EQ(TypeOnly("\x1b[A", "Error"), "get SendEOMDeferredError");
    std::string back(24 * 3, ' ');
    for (size_t i = 0; i < 24; ++i)
        back.replace(i * 3, 3, "\b \b");
    EXPECT_EQ(TypeOnly("\x1b[A", "get sn"), back + "get sn");
    EXPECT_EQ(TypeOnly("\x1b[A", "\a"), "\a");
    EXPECT_EQ(Type("\r"), "\r\r\nSN = QG3310K004217\r\n" + std::string(kPrompt));
    // Tab completes a command name to the common part, and "ena" to "enabled"; a blank before it rings.
    EXPECT_EQ(TypeOnly("iSCSITar\t", "get"), "iSCSITarget");
}

// An ESC that does not start an arrow key stays in the line, and the character after it is taken as typed.
TEST_F(Console, EscapeFollowedByAnotherCharacterKeepsTheEscape)
{
    ReadUntil(kPrompt);
    EXPECT_EQ(Type("set \x1bx 1\r"),
              "set x 1\r\r\nERROR  Invalid Command. Type 'Help' for command list. \r\r\n" + std::string(kPrompt));
    EXPECT_NE(Read("/var/log/sysrec/clicmd.log").find("Cmd:[set \x1bx 1]"), std::string::npos)
        << Read("/var/log/sysrec/clicmd.log");
}

TEST_F(Console, TabCompletionCases)
{
    ReadUntil(kPrompt);
    EXPECT_EQ(TypeOnly("ShowDev\t", "ices"), "ShowDevices");
    // No bindery runs in this unit: the completed command runs and finds nobody to answer its request.
    EXPECT_EQ(Type("\r"), "\r\r\nDrive report fetch failed. Code -1\r\r\n\r\r\nERROR Command Not Processed\r\r\n" +
                              std::string(kPrompt));
    EXPECT_EQ(TypeOnly("set EmailNotify ena\t", "bled"), "set EmailNotify enabled");
    std::string erase7;
    for (int i = 0; i < 7; ++i)
        erase7 += "\b \b";
    EXPECT_EQ(TypeOnly(std::string(7, '\x7f') + " en\t", "\a"), erase7 + " en\a"); // two letters are too few
    EXPECT_EQ(TypeOnly(" \t", "\a"), " \a");
}

TEST_F(Console, CtrlCDoesNotEndTheSessionAndExitRestoresTheTerminal)
{
    ReadUntil(kPrompt);
    EXPECT_EQ(Type("\x03\r"), "\r\r\n" + std::string(kPrompt));
    termios during{};
    ASSERT_EQ(tcgetattr(m_slave, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(TypeOnly("Exit\r", "\r\r\n"), "Exit\r\r\n");
    int status = 0;
    ASSERT_EQ(waitpid(m_pid, &status, 0), m_pid);
    m_pid = -1;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    termios after{};
    ASSERT_EQ(tcgetattr(m_slave, &after), 0);
    EXPECT_EQ(after.c_lflag, m_before.c_lflag);
    EXPECT_EQ(after.c_iflag, m_before.c_iflag);
    EXPECT_EQ(after.c_oflag, m_before.c_oflag);
    EXPECT_EQ(0, std::memcmp(after.c_cc, m_before.c_cc, sizeof after.c_cc));
}

TEST_F(Console, RestoreButtonRestoresTheDefaultsAndRestarts)
{
    ReadUntil(kPrompt);
    ASSERT_EQ(Type("set ControllerName east\r").find("set ControllerName east"), 0u);
    std::ofstream("/run/sim/fail/shutdown") << ""; // the restart fails: the session shows what is left
    // Pressed while the console waits for a line: the restore runs at once, not at the next Enter.
    ASSERT_EQ(kill(m_pid, SIGUSR1), 0);
    // Restoring every parameter runs the parameters' scripts: seconds, more on a loaded machine.
    const std::string out = ReadUntil(kPrompt, std::chrono::seconds(60));
    EXPECT_NE(out.find("INFO: Running RestoreConfiguration default\r\n"), std::string::npos) << out;
    char rc[UBOOTENV_VAL_MAX] = {};
    GetUbootEnvVal("RC", rc);
    EXPECT_STREQ(rc, "RC=ResCfigDefault");
    const std::string calls = Read("/run/sim/calls.log");
    EXPECT_NE(calls.find(R"(["systemctl", "enable", "--now", "--quiet", "vexo_ssdp_server.service"])"),
              std::string::npos) << calls;
    EXPECT_NE(calls.find(R"(["shutdown", "-r", "now"])"), std::string::npos);
    // The serial number survives the restore; the controller name is back at its default.
    EXPECT_EQ(Type("get sn\r"), "get sn\r\r\nSN = QG3310K004217\r\n" + std::string(kPrompt));
    EXPECT_EQ(Type("get ControllerName\r").find("east"), std::string::npos);
}


TEST(ConsoleWithoutTerminal, EndOfInputEndsTheSession)
{
    ASSERT_EQ(chdir("/home/admin/apps"), 0);
    ASSERT_TRUE(kg::ProgRun({"/usr/libexec/kgsim/nvrdbcheck"}).Ok());
    // Input from a pipe that ends, output to a pipe: no terminal settings touched, and the session ends.
    kg::ProgResult r = kg::ProgRun({kProgram}, "get sn\r\n", true);
    EXPECT_EQ(r.iStatus, 255);
    const std::string tail = "get sn\r\nSN = QG3310K004217\n\r\nReady.\r\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

// A console whose output cannot be written (a full device): every failed text is recorded as a warning event
// naming the default serial port and the error, every failed echo of a typed character as one naming the UART
// device; the session runs its lines and ends as usual.
TEST(ConsoleWithoutTerminal, OutputThatCannotBeWrittenIsRecorded)
{
    ASSERT_EQ(chdir("/home/admin/apps"), 0);
    ASSERT_TRUE(kg::ProgRun({"/usr/libexec/kgsim/nvrdbcheck"}).Ok());
    unlink("/home/admin/apps/vexoevlogdb.sqlite");
    kg::ProgResult r = kg::ProgRun({"sh", "-c", std::string("exec ") + kProgram + " >/dev/full"},
                                   "set ControllerName full\r\n", true);
    EXPECT_EQ(r.iStatus, 255);
    const std::string events = Read("/home/admin/apps/vexoevlogdb.sqlite");
    EXPECT_NE(events.find(" 0 0xFFFE TTY error writing to default serial port. error No space left on device.\n"),
              std::string::npos) << events;
    EXPECT_NE(events.find(" 0 0xFFFE TTY error writing to \"/dev/ttyS0\". No space left on device.\n"),
              std::string::npos) << events;
    // The line ran although nothing of it could be shown.
    const kg::ProgResult get = kg::ProgRun({kProgram, "-n", "get ControllerName"}, {}, true);
    EXPECT_EQ(get.out, "ControllerName = full\n");
}

TEST(ConsoleWithoutTerminal, OnlyTheConsoleMarksTheBootComplete)
{
    ASSERT_EQ(chdir("/home/admin/apps"), 0);
    ASSERT_TRUE(kg::ProgRun({"/usr/libexec/kgsim/nvrdbcheck"}).Ok());
    UpdateUbootEnv("BootStatus", "pending");
    kg::ProgResult ssh = kg::ProgRun({kProgram, "-s"}, "", true);
    EXPECT_EQ(ssh.iStatus, 255);
    char value[UBOOTENV_VAL_MAX] = {};
    ASSERT_NE(GetUbootEnvVal("BootStatus", value), 0);
    EXPECT_STREQ(value, "pending");
    kg::ProgResult console = kg::ProgRun({kProgram}, "", true);
    EXPECT_EQ(console.iStatus, 255);
    ASSERT_NE(GetUbootEnvVal("BootStatus", value), 0);
    EXPECT_STREQ(value, "complete");
    // Both wrote the version file.
    EXPECT_EQ(Read("/etc/vexoversions/cmdpost.vsn"), "             cmdpost   2.08.0f4\n");
}

// The boot program's marker of an update that needs one more restart: the console restarts before its first
// prompt; when the restart does not happen the user is told and the session goes on with working handles.
struct PendingRebootCase {
    const char *name;
    bool bUpdating;
    bool bShutdownFails;
    const char *input;
    std::string expected; // between the reboot notice and the first prompt
};

class PendingReboot : public ::testing::TestWithParam<PendingRebootCase> {};

TEST_P(PendingReboot, FirstPromptComesAfterTheRestartAttempt)
{
    const PendingRebootCase &c = GetParam();
    ASSERT_EQ(chdir("/home/admin/apps"), 0);
    ASSERT_TRUE(kg::ProgRun({"/usr/libexec/kgsim/nvrdbcheck"}).Ok());
    std::ofstream("/var/tmp/reboot_required") << "";
    if (c.bUpdating)
        std::ofstream("/home/admin/ftp/fwupdating") << "";
    if (c.bShutdownFails)
        std::ofstream("/run/sim/fail/shutdown") << "";
    kg::ProgResult r = kg::ProgRun({kProgram, "-s"}, c.input, true);
    EXPECT_EQ(r.iStatus, 255);
    const std::string notice = "\r\n\033[31mA reboot is required to complete the firmware update. Rebooting now..."
                               "\033[0m\r\n";
    const size_t at = r.out.find(notice);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(at + notice.size()), c.expected) << c.name;
    EXPECT_NE(access("/var/tmp/reboot_required", F_OK), 0);
    const std::string events = Read("/home/admin/apps/vexoevlogdb.sqlite");
    EXPECT_NE(events.find("0 0xFEFF Firmware restarting to complete installation"), std::string::npos) << events;
    char value[UBOOTENV_VAL_MAX] = {};
    GetUbootEnvVal("BootStatus", value);
    EXPECT_STREQ(value, "complete"); // even an SSH login completes the boot when a reboot is pending
}

const char *const kAfterFailedShutdown = "Starting Watchdog TimerPlease execute \"FirmwareRestart\" now.\r\n"
                                         "\r\nReady.\r\nget sn\r\nSN = QG3310K004217\n\r\nReady.\r\n";

INSTANTIATE_TEST_SUITE_P(Console, PendingReboot, ::testing::Values(
    PendingRebootCase{"shutdown_fails_session_goes_on", false, true, "get sn\r\n", kAfterFailedShutdown},
    PendingRebootCase{"update_running_user_declines", true, false, "n\r\nget sn\r\n",
                      "\r\n\033[31mA firmware or rootfs update is in progress.\033[0m\r\n"
                      "Run \"FlashStatus\" for more information.\r\n"
                      "\r\nRestarting during a firmware update may cause the system to become unresponsive.\r\n"
                      "\r\nRestart anyway (y/n) ?n\r\n\r\nPlease execute \"FirmwareRestart\" now.\r\n"
                      "\r\nReady.\r\nget sn\r\nSN = QG3310K004217\n\r\nReady.\r\n"}),
    [](const ::testing::TestParamInfo<PendingRebootCase> &info) { return std::string(info.param.name); });

} // namespace
