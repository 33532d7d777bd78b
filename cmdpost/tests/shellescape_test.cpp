// The shell escape Cmd in a console session over a pseudo-terminal (inside a unit): the administrator's password
// opens the shell prompt mode, any other is refused and runs nothing. The session has engineering access, the only
// way to the records that no command list of this model holds.
#include "board/hwcfg.h"
#include "console/cliconsole.h"
#include "engine/cli.h"
#include "progutil.h"
#include "ptyread.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

constexpr const char *kPrompt = "\r\r\nReady.\r\r\n";
constexpr const char *kPassword = "Esc4pe-hatch9";
constexpr const char *kMarker = "/tmp/escaped";

class ShellEscape : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(chdir("/home/admin/apps"), 0);
        ASSERT_TRUE(kg::ProgRun({"/usr/libexec/kgsim/nvrdbcheck"}).Ok());
        // The administrator's password as the unit's own password script sets it.
        ASSERT_TRUE(kg::ProgRun({"python", "system/passwd.py", "update", "admin", kPassword}).Ok());
        std::FILE *f = std::fopen("/var/tmp/selftest", "w");
        ASSERT_NE(f, nullptr);
        std::fputs("Good", f);
        std::fclose(f);
        ASSERT_EQ(openpty(&m_master, &m_slave, nullptr, nullptr, nullptr), 0);
        m_pid = fork();
        ASSERT_GE(m_pid, 0);
        if (m_pid == 0)
            RunConsole();
        close(m_slave);
        m_slave = -1;
    }
    void TearDown() override
    {
        if (m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0)
            close(m_master);
    }

    // The console session of cmdpost on the pty's slave side, with engineering access; never returns. A hang-up is
    // ignored so that the end of the input, not a signal, ends the session.
    [[noreturn]] void RunConsole()
    {
        kg::test::AttachToPtySlave(m_master, m_slave);
        signal(SIGHUP, SIG_IGN);
        HwCfgStart();
        SerialCliData.dwFlags = 0;
        dwBonusAccess = CLI_ACCESS_DEBUG;
        CLI_CFG *pCc = GetHwcCliPtr();
        pCc->CLIInit(pCc);
        CLIMain(&SerialCliData);
        _exit(255);
    }

    std::string ReadUntil(const std::string &until, std::chrono::seconds wait = std::chrono::seconds(30))
    {
        return kg::test::ReadPtyUntil(m_master, until, wait);
    }
    std::string Type(const std::string &keys, const std::string &until)
    {
        EXPECT_EQ(write(m_master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        return ReadUntil(until);
    }

    int m_master = -1, m_slave = -1;
    pid_t m_pid = -1;
};

TEST_F(ShellEscape, WrongPasswordIsRefusedAndRunsNothing)
{
    ReadUntil(kPrompt);
    EXPECT_EQ(Type("Cmd\r", "Password:"), "Cmd\r\r\nPassword:");
    // Typed without echo; refused, and the session stays in the CLI.
    EXPECT_EQ(Type("Esc4pe-hatch8\r", kPrompt),
              "\r\r\nERROR  Access Denied.\r\r\n\r\r\nERROR Command Not Processed\r\r\n" + std::string(kPrompt));
    EXPECT_EQ(Type("Cmd\r", "Password:"), "Cmd\r\r\nPassword:");
    // Another account's password is not the administrator's.
    EXPECT_NE(Type("password\r", kPrompt).find("ERROR  Access Denied."), std::string::npos);
    // A text longer than a password, even one that begins with the password, is refused whole: none of it is left
    // to run as the next line.
    for (const std::string &typed : {std::string(32, 'a') + "touch /tmp/escaped", kPassword + std::string(20, 'x')}) {
        EXPECT_EQ(Type("Cmd\r", "Password:"), "Cmd\r\r\nPassword:");
        EXPECT_EQ(Type(typed + "\r", kPrompt),
                  "\r\r\nERROR  Access Denied.\r\r\n\r\r\nERROR Command Not Processed\r\r\n" + std::string(kPrompt));
        EXPECT_EQ(Type("get sn\r", kPrompt), "get sn\r\r\nSN = QG3310K004217\r\n" + std::string(kPrompt));
    }
    EXPECT_EQ(Type("touch /tmp/escaped\r", kPrompt),
              "touch /tmp/escaped\r\r\nERROR  Invalid Command. Type 'Help' for command list. \r\r\n" +
                  std::string(kPrompt));
    EXPECT_NE(access(kMarker, F_OK), 0);
}

TEST_F(ShellEscape, AdministratorPasswordOpensTheShellUntilTheInputEnds)
{
    ReadUntil(kPrompt);
    EXPECT_EQ(Type("Cmd\r", "Password:"), "Cmd\r\r\nPassword:");
    const std::string opened = Type(std::string(kPassword) + "\r", "\r\r\n> ");
    EXPECT_EQ(opened, "\r\r\nCLI SESSION TERMINATED\r\r\nTo resume the CLI session restart the unit.\r\r\n\r\r\n> ");
    // No CLI prompt follows the shell's.
    EXPECT_EQ(ReadUntil("Ready.", std::chrono::seconds(1)), "");
    // Each line runs in the shell, its output before the next prompt.
    const std::string first = Type("echo shell-$((6*7)) && touch /tmp/escaped\r", "\r\r\n> ");
    EXPECT_EQ(first, "echo shell-$((6*7)) && touch /tmp/escaped\r\r\nshell-42\r\n\r\r\n> ") << first;
    EXPECT_EQ(access(kMarker, F_OK), 0);
    EXPECT_EQ(Type("get sn\r", "\r\r\n> "), "get sn\r\r\nsh: 1: get: not found\r\n\r\r\n> ");
    // The end of the terminal's input ends the session as it ends the CLI.
    close(m_master);
    m_master = -1;
    int status = 0;
    pid_t r = 0;
    for (int i = 0; i < 600 && (r = waitpid(m_pid, &status, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(r, m_pid);
    m_pid = -1;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);
}

} // namespace
