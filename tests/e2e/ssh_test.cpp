// SSH logins into a booted unit with Debian's OpenSSH client from the hosts' side of the management port: the
// session's screens, commands and Exit, a damaged parameter table, a password change, and the last login's address
// as the journal keeps it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "golden.h"
#include "progutil.h"
#include "ptyread.h"
#include "util/runner.h"
#include "simunit.h"

extern char **environ;

namespace {

using namespace std::chrono_literals;

constexpr const char *kPrompt = "\r\r\nReady.\r\r\n";
constexpr const char *kApps = "/home/admin/apps";
constexpr const char *kAuditLog = "/var/log/sysrec/clicmd.log";

// The unit's own default password: "Kg7" and the serial number (the default world's).
const std::string kDefaultPassword = "Kg7QG3310K004217";

std::string Sh(const std::string &script)
{
    return kg::ProgRun({"/bin/sh", "-c", script}, {}, true).out;
}

// Kills a process and, first, its children (sshpass runs ssh in a session of its own).
void KillTree(pid_t pid)
{
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child; children >> child;)
        KillTree(child);
    kill(pid, SIGKILL);
}

// One login of Debian's ssh client, run in the hosts' namespace with its password handed over by sshpass; the
// client asks for a terminal, as a user's client does. The test types through a pipe and reads what comes back.
class SshLogin {
public:
    explicit SshLogin(const std::string &password, const std::string &address = "192.168.0.1")
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, out[1], 2);
        std::vector<std::string> args = {"/usr/bin/env", "SSHPASS=" + password, "ip", "netns", "exec", "hosts",
                                         "sshpass", "-e", "ssh", "-tt", "-o", "StrictHostKeyChecking=no",
                                         "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
                                         "-o", "PreferredAuthentications=password",
                                         "-o", "NumberOfPasswordPrompts=1", "admin@" + address};
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~SshLogin()
    {
        Drop();
        close(m_in);
        close(m_out);
    }
    SshLogin(const SshLogin &) = delete;
    SshLogin &operator=(const SshLogin &) = delete;

    // What came back until `until` appeared, the client ended or `wait` passed.
    std::string ReadUntil(const std::string &until, std::chrono::seconds wait = 20s)
    {
        return kg::test::ReadPtyUntil(m_out, until, wait);
    }
    // Types keys and answers what came back up to and including the next prompt.
    std::string Type(const std::string &keys, const std::string &until = kPrompt)
    {
        EXPECT_EQ(write(m_in, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        return ReadUntil(until);
    }
    // Everything left until the client ends, and its exit status (-1: still running after `wait`).
    int Finish(std::string &rest, std::chrono::seconds wait = 30s)
    {
        rest = ReadUntil(std::string(1, '\0'), wait); // no NUL comes: reads to the end of the output
        const auto end = std::chrono::steady_clock::now() + wait;
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(20000);
        }
        return -1;
    }

    // The client goes away without a word, as a dropped connection does.
    void Drop()
    {
        if (m_pid > 0) {
            KillTree(m_pid);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
};

class Ssh : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(chdir(kApps), 0);
        const kg::test::UnitResult boot = kg::test::BootThisUnit();
        ASSERT_NE(kg::test::ReadFile("/var/log/kgsim/boot.log").find("service sshd ready"), std::string::npos)
            << kg::test::ReadFile("/var/log/kgsim/boot.log") << kg::test::ReadFile("/var/log/kgsim/sshd.log");
    }
};

// The login's screens up to the first prompt, as the session start prints them through the login's terminal
// (which turns each line feed into CR LF); then commands, and Exit ends the login.
TEST_F(Ssh, LoginShowsTheSessionAndRunsCommandsUntilExit)
{
    SshLogin login(kDefaultPassword);
    const std::string start = login.ReadUntil(kPrompt);
    KG_EXPECT_GOLDEN(start, "ssh_login.txt");
    EXPECT_EQ(login.Type("get sn\r"), "get sn\r\r\nSN = QG3310K004217\r\n" + std::string(kPrompt));
    EXPECT_EQ(login.Type("get ControllerName\r").rfind("get ControllerName\r\r\nControllerName = ", 0), 0u);
    EXPECT_EQ(login.Type("set ControllerName east\r", kPrompt),
              "set ControllerName east\r\r\n" + std::string(kPrompt));
    EXPECT_EQ(Sh("./cmdpost.elf -n 'get;ControllerName'"), "ControllerName = east\n");
    std::string rest;
    EXPECT_EQ(login.Type("Exit\r", "\r\r\n"), "Exit\r\r\n");
    EXPECT_EQ(login.Finish(rest), 0) << rest;
    // The login wrote the version file and its debug line, and its lines are in the audit log under its terminal's
    // name.
    const std::string debug = kg::test::ReadFile("/var/log/sysrec/cmdpost.log");
    EXPECT_TRUE(std::regex_search(debug, std::regex(R"( cmdpost\[3\]\[\d+\]: CLI session is SSH\r\n)"))) << debug;
    EXPECT_EQ(kg::test::ReadFile("/etc/vexoversions/cmdpost.vsn"), "             cmdpost   2.08.0f4\n");
    const std::string audit = kg::test::ReadFile(kAuditLog);
    EXPECT_TRUE(std::regex_search(audit, std::regex(R"(PID:\d+ TTY:pts\d+ Cmd:\[get sn\]\r\n)"))) << audit;
    EXPECT_TRUE(std::regex_search(audit, std::regex(R"(PID:\d+ TTY:pts\d+ Cmd:\[Exit\]\r\n)"))) << audit;
}

// A parameter table of 3 rows or fewer is corrupt: the login gets the message and ends after its pause; with 4
// rows the session starts. Its start reads five keys: the one left out here (the IQN prefix) costs the 20 s of
// retries every read of a missing key takes, so the login waits longer for its prompt.
struct DamagedCase {
    const char *name;
    const char *keep; // the keys left in the table
    bool bCorrupt;
};
void PrintTo(const DamagedCase &c, std::ostream *os) { *os << c.name; }

class DamagedTable : public Ssh, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedTable, ThreeRowsOrFewerEndTheLogin)
{
    const DamagedCase &c = GetParam();
    Sh(std::string("sqlite3 vexonvrdb.sqlite \"DELETE FROM nvrdb WHERE key NOT IN (") + c.keep + ")\"");
    ASSERT_EQ(Sh("sqlite3 vexonvrdb.sqlite 'SELECT count(*) FROM nvrdb'"),
              std::to_string(c.bCorrupt ? 3 : 4) + "\n");
    SshLogin login(kDefaultPassword);
    std::string rest;
    if (c.bCorrupt) {
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(login.Finish(rest), 0);
        EXPECT_EQ(rest, "\r\r\nConfiguration corrupt. If the problem persists reboot the unit.\r\r\n");
        EXPECT_GE(std::chrono::steady_clock::now() - begin, 8s);
        return;
    }
    const std::string start = login.ReadUntil(kPrompt, 60s);
    EXPECT_EQ(start.find("Configuration corrupt"), std::string::npos) << start;
    EXPECT_NE(start.find("     VEXO KestrelGATE 3310K           \r\r\n"), std::string::npos) << start;
    EXPECT_NE(start.find(kPrompt), std::string::npos) << start;
    login.Type("Exit\r", "\r\r\n");
    EXPECT_EQ(login.Finish(rest), 0) << rest;
}

INSTANTIATE_TEST_SUITE_P(Ssh, DamagedTable, ::testing::Values(
    DamagedCase{"three_rows", "'vendorid', 'productid', 'model'", true},
    DamagedCase{"four_rows", "'vendorid', 'productid', 'model', 'sernum'", false}),
    [](const ::testing::TestParamInfo<DamagedCase> &info) { return std::string(info.param.name); });

// PasswordNonIn typed in an SSH session changes the administrator's login: the new password logs in, the old one
// is refused (sshpass: 5, a wrong password), and the SFTP account follows.
TEST_F(Ssh, PasswordChangedInTheSessionIsTheLoginsPassword)
{
    const std::string newPassword = "Tern4Gate";
    {
        SshLogin login(kDefaultPassword);
        ASSERT_NE(login.ReadUntil(kPrompt).find(kPrompt), std::string::npos);
        EXPECT_EQ(login.Type("set PasswordNonIn " + kDefaultPassword + " " + newPassword + " " + newPassword + "\r",
                             kPrompt),
                  "set PasswordNonIn " + kDefaultPassword + " " + newPassword + " " + newPassword + "\r\r\n" +
                      kPrompt);
        std::string rest;
        login.Type("Exit\r", "\r\r\n");
        EXPECT_EQ(login.Finish(rest), 0) << rest;
    }
    EXPECT_EQ(Sh("sqlite3 vexonvrdb.sqlite \"SELECT paramvalue FROM nvrdb WHERE key = 'uniquepassword'\""),
              "alreadyconfig\n");
    const std::string shadow = kg::test::ReadFile("/etc/shadow");
    const auto field = [&](const std::string &user) {
        const size_t at = shadow.find("\n" + user + ":") + user.size() + 2;
        return shadow.substr(at, shadow.find(':', at) - at);
    };
    EXPECT_EQ(field("sftp"), field("admin"));
    {
        SshLogin login(newPassword);
        const std::string start = login.ReadUntil(kPrompt);
        EXPECT_NE(start.find(kPrompt), std::string::npos) << start;
        std::string rest;
        login.Type("Exit\r", "\r\r\n");
        EXPECT_EQ(login.Finish(rest), 0) << rest;
    }
    {
        SshLogin login(kDefaultPassword);
        std::string rest;
        EXPECT_EQ(login.Finish(rest), 255) << rest; // the client's status when it gives up
        EXPECT_EQ(rest, "admin@192.168.0.1: Permission denied (password).\r\n");
    }
    // The audit log names the change without the passwords.
    const std::string audit = kg::test::ReadFile(kAuditLog);
    EXPECT_TRUE(std::regex_search(audit, std::regex(R"(PID:\d+ TTY:pts\d+ Cmd: \(password\)\r\n)"))) << audit;
    EXPECT_EQ(audit.find(newPassword), std::string::npos) << audit;
}

// A connection that drops hangs the session up: its cmdpost ends and no process of the login is left.
TEST_F(Ssh, DroppedConnectionEndsTheSession)
{
    SshLogin login(kDefaultPassword);
    ASSERT_NE(login.ReadUntil(kPrompt).find(kPrompt), std::string::npos);
    const std::string running = "pgrep -f '^/home/admin/apps/cmdpost.elf -s$' | wc -l";
    EXPECT_EQ(Sh(running), "1\n");
    login.Drop();
    std::string left;
    for (int i = 0; i < 100 && (left = Sh(running)) != "0\n"; ++i)
        usleep(100000);
    EXPECT_EQ(left, "0\n") << Sh("ps -ef");
}

// Keys made by EncryptionKey Generate are the ones the server shows the next client; the login that made them goes
// on.
TEST_F(Ssh, GeneratedKeysAreServedAndTheLoginGoesOn)
{
    const std::string scan = "ip netns exec hosts ssh-keyscan -t ed25519 192.168.0.1 2>/dev/null | cut -d ' ' -f 2-";
    const std::string before = Sh(scan);
    EXPECT_EQ(before, Sh("cut -d ' ' -f 1-2 /etc/ssh/ssh_host_ed25519_key.pub"));
    SshLogin login(kDefaultPassword);
    ASSERT_NE(login.ReadUntil(kPrompt).find(kPrompt), std::string::npos);
    const std::string gen = login.Type("EncryptionKey Generate\r");
    EXPECT_EQ(gen.rfind("EncryptionKey Generate\r\r\n\r\r\nGenerating new keys...\r\r\n", 0), 0u) << gen;
    const std::string made = Sh("cut -d ' ' -f 1-2 /etc/ssh/ssh_host_ed25519_key.pub");
    EXPECT_NE(made, before);
    std::string after;
    for (int i = 0; i < 100 && (after = Sh(scan)) != made; ++i)
        usleep(100000); // the server reads its keys anew once it has started over
    EXPECT_EQ(after, made);
    EXPECT_EQ(login.Type("get sn\r"), "get sn\r\r\nSN = QG3310K004217\r\n" + std::string(kPrompt));
    std::string rest;
    login.Type("Exit\r", "\r\r\n");
    EXPECT_EQ(login.Finish(rest), 0) << rest;
}

// The Password command asks for the passwords in the login's terminal without echoing them; a confirmation that
// differs changes nothing.
struct InteractiveCase {
    const char *name;
    const char *confirm;   // typed at "Confirm New Password:"
    std::string afterConfirm; // what the session prints after it, up to the prompt
    bool bChanged;
};
void PrintTo(const InteractiveCase &c, std::ostream *os) { *os << c.name; }

class InteractivePassword : public Ssh, public ::testing::WithParamInterface<InteractiveCase> {};

TEST_P(InteractivePassword, AsksWithoutEcho)
{
    const InteractiveCase &c = GetParam();
    const std::string newPassword = "Tern4Gate";
    {
        SshLogin login(kDefaultPassword);
        ASSERT_NE(login.ReadUntil(kPrompt).find(kPrompt), std::string::npos);
        EXPECT_EQ(login.Type("set Password\r", "Old Password:"), "set Password\r\r\nOld Password:");
        EXPECT_EQ(login.Type(kDefaultPassword + "\r", "New Password:"), "\r\r\n\r\r\nNew Password:");
        EXPECT_EQ(login.Type(newPassword + "\r", "Confirm New Password:"), "\r\r\nConfirm New Password:");
        EXPECT_EQ(login.Type(std::string(c.confirm) + "\r", kPrompt), c.afterConfirm);
        std::string rest;
        login.Type("Exit\r", "\r\r\n");
        EXPECT_EQ(login.Finish(rest), 0) << rest;
    }
    SshLogin login(c.bChanged ? newPassword : kDefaultPassword);
    const std::string start = login.ReadUntil(kPrompt);
    EXPECT_NE(start.find(kPrompt), std::string::npos) << start;
}

INSTANTIATE_TEST_SUITE_P(Ssh, InteractivePassword, ::testing::Values(
    InteractiveCase{"confirmed", "Tern4Gate", kPrompt, true},
    InteractiveCase{"confirm_differs", "Tern4Gatf",
                    "\r\r\nThe confirm password you typed does not match.\r\r\n"
                    "\r\r\nERROR Command Not Processed\r\r\n" + std::string(kPrompt), false}),
    [](const ::testing::TestParamInfo<InteractiveCase> &info) { return std::string(info.param.name); });

// The journal keeps sshd's own line of the accepted login, after the lines the world gave it; the last-login
// readers read the address the login came from out of the newest one, over IPv4 and IPv6 alike.
struct JournalCase {
    const char *name;
    const char *address; // the unit's management address the client connects to
    const char *from;    // the hosts' address the login comes from
};
void PrintTo(const JournalCase &c, std::ostream *os) { *os << c.name; }

class Journal : public Ssh, public ::testing::WithParamInterface<JournalCase> {};

TEST_P(Journal, NamesTheAddressOfTheLogin)
{
    const JournalCase &c = GetParam();
    const std::string lastLogin = "journalctl _COMM=sshd -r -n 1                                | grep -i accepted | "
                                  "cut -d \" \" -f 11                                | tr -d '\\n'";
    Sh("sed -i 's/from 192.168.0.254 port 52514/from 192.168.0.77 port 52514/' /run/sim/world.json");
    EXPECT_NE(Sh("journalctl _COMM=sshd | head -n 1").find("Accepted password for admin from 192.168.0.77 port"),
              std::string::npos);
    SshLogin login(kDefaultPassword, c.address);
    ASSERT_NE(login.ReadUntil(kPrompt).find(kPrompt), std::string::npos);
    const std::string newest = Sh("journalctl _COMM=sshd -r -n 1");
    EXPECT_NE(newest.find(" kestrelgate sshd["), std::string::npos) << newest;
    EXPECT_NE(newest.find(std::string("]: Accepted password for admin from ") + c.from + " port "), std::string::npos)
        << newest;
    EXPECT_EQ(Sh(lastLogin), c.from);
    // cmdpost's readers run that command line and keep what it printed.
    EXPECT_EQ(LinuxGetSshLastLoginIp(), 1);
    EXPECT_STREQ(acLastSshLoginIp, c.from);
    EXPECT_EQ(LinuxGetSftpLastLoginIp(), 1);
    EXPECT_STREQ(acLastSftpLoginIp, c.from);
    std::string rest;
    login.Type("Exit\r", "\r\r\n");
    EXPECT_EQ(login.Finish(rest), 0) << rest;
}

INSTANTIATE_TEST_SUITE_P(Ssh, Journal, ::testing::Values(
    JournalCase{"ipv4", "192.168.0.1", "192.168.0.254"},
    JournalCase{"ipv6", "fd00::1", "fd00::101"}),
    [](const ::testing::TestParamInfo<JournalCase> &info) { return std::string(info.param.name); });

} // namespace
