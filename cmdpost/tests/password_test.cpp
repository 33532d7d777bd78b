// The administrator's password: changes given as arguments at both sides of the length limits, a wrong old
// password, the typed change on the console, the shadow file afterwards (the SFTP account takes the hash, an
// account named like admin stays as it was) and the credentials reset.
#include "clirun.h"
#include "ptyread.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using cmdpost::test::Cli;
using cmdpost::test::kProgram;
using cmdpost::test::Sql;
using kg::test::ReadFile;
using kg::test::WriteFile;

constexpr const char *kDecoys = "sysadmin:$6$decoy$DecoyHashOfAnotherAccount:19000:0:99999:7:::\n"
                                "nosftp:!:19000:0:99999:7:::\n";

std::string UniquePassword()
{
    return Sql("SELECT paramvalue FROM nvrdb WHERE key = 'uniquepassword';");
}

// True when the password is the administrator's now (the unit's own check script).
bool IsAdminPassword(const std::string &password)
{
    return kg::ProgRun({"python", "system/passwd.py", "verifycurr", "admin", password}).Ok();
}

// How many password-changed notifications (id 8) the notification spool holds.
size_t PasswordNotifications()
{
    std::istringstream in(ReadFile("/var/spool/alertkit/notify.log"));
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.find(" 8 NID_PASSWORD_CHANGED - ") != std::string::npos &&
             line.substr(line.find(" 8 NID_PASSWORD_CHANGED - ") + 26).empty();
    return n;
}

// The shadow file's lines other than admin's and sftp's, and the fields after each of these two names.
struct Shadow {
    std::vector<std::string> others;
    std::string admin, sftp;
};
Shadow ReadShadow()
{
    Shadow s;
    std::istringstream in(ReadFile("/etc/shadow"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("admin:", 0) == 0)
            s.admin = line.substr(6);
        else if (line.rfind("sftp:", 0) == 0)
            s.sftp = line.substr(5);
        else
            s.others.push_back(line);
    }
    return s;
}

class Passwords : public cmdpost::test::UnitCli {
protected:
    void SetUp() override
    {
        UnitCli::SetUp();
        WriteFile("/etc/shadow", kDecoys + ReadFile("/etc/shadow"));
        m_before = ReadShadow();
    }
    Shadow m_before;
};

TEST_F(Passwords, NonInteractiveChange)
{
    const std::string p32 = "Abcdefghijklmnopqrstuvwxyz01234!";
    const std::string p33 = p32 + "x";
    const struct {
        std::string old, pw;
        std::string out;
        bool changed;
    } cases[] = {
        {"wrong-pass1", "Abcdefg1", "\r\nThe old password you typed does not match.\r\n", false},
        {"password", "Abcdef1", "\r\nPassword cannot be less than 8 characters\r\n", false},
        {"password", p33, "\r\nPassword cannot be more than 32 characters\r\n", false},
        {"password", "Abcdefg1", "", true},
        {"Abcdefg1", p32, "", true},
        // Given as an argument, only the length counts.
        {p32, "ab'c", "\r\nPassword cannot be less than 8 characters\r\n", false},
        {p32, p32 + "'", "\r\nPassword cannot be more than 32 characters\r\n", false},
        {p32, "abcdefgh", "", true},
        {"abcdefgh", "Abcdefg!", "", true},
        // Apostrophes, blanks and shell words reach the scripts as typed, as the new and as the old password.
        {"Abcdefg!", "Ab'c $(id)1", "", true},
        {"Ab'c $(id)1", "Abcdefg2", "", true},
    };
    std::string current = "password";
    size_t changes = 0;
    for (const auto &c : cases) {
        auto r = Cli("set PasswordNonIn \"" + c.old + "\" \"" + c.pw + "\" \"" + c.pw + "\"");
        EXPECT_EQ(r.out, c.out) << c.old << " -> " << c.pw;
        EXPECT_EQ(r.status, c.changed ? 0 : 255) << c.pw;
        if (c.changed) {
            current = c.pw;
            ++changes;
        }
        // Every change, and only a change, sends notification 8 (no text of its own).
        EXPECT_EQ(PasswordNotifications(), changes) << c.pw;
        EXPECT_TRUE(IsAdminPassword(current)) << c.pw;
        EXPECT_EQ(UniquePassword(), current == "password" ? "dudpihfcarfi\n" : "alreadyconfig\n") << c.pw;
    }
    const Shadow after = ReadShadow();
    EXPECT_NE(after.admin, m_before.admin);
    EXPECT_EQ(after.sftp, after.admin);
    EXPECT_EQ(after.others, m_before.others) << "the decoys and every other account stay as they were";
}

TEST_F(Passwords, NonInteractiveArguments)
{
    const std::string usage = "\r\nERROR  Wrong/Missing Parameters\r\nUsage:\r\nset PasswordNonIn \r\n\r\n";
    EXPECT_EQ(Cli("set PasswordNonIn password Abcdefg1").out,
              "Incorrect number of command line arguments\r\n" + usage);
    EXPECT_EQ(Cli("set PasswordNonIn password Abcdefg1 Abcdefg2").out,
              "New password and re entered password do not match\r\n" + usage);
    EXPECT_TRUE(IsAdminPassword("password"));
}

// In a direct run the typed change reads its three answers from standard input, a line each; when the input ends
// first, the command fails without a rule's message.
TEST_F(Passwords, DirectRunReadsTheAnswersFromStandardInput)
{
    const struct {
        const char *input;
        std::string out;
        int status;
        const char *password; // the administrator's afterwards
    } cases[] = {
        {"", "Old Password:", 255, "Passw0rd-old"},
        {"Passw0rd-old\n", "Old Password:\r\n\r\nNew Password:", 255, "Passw0rd-old"},
        {"Passw0rd-old\nN3w-Passw0rd\n",
         "Old Password:\r\n\r\nNew Password:\r\nConfirm New Password:\r\nThe confirm password you typed does not match.\r\n",
         255, "Passw0rd-old"},
        {"Passw0rd-old\nshort1\n", "Old Password:\r\n\r\nNew Password:\r\nPassword cannot be less than 8 characters\r\n",
         255, "Passw0rd-old"},
        {"Passw0rd-old\nN3w-Passw0rd\nN3w-Passw0rd\n", "Old Password:\r\n\r\nNew Password:\r\nConfirm New Password:",
         0, "N3w-Passw0rd"},
    };
    ASSERT_EQ(Cli("set PasswordNonIn password Passw0rd-old Passw0rd-old").status, 0);
    for (const auto &c : cases) {
        const cmdpost::test::CliReply r = cmdpost::test::CliArgs({"-n", "set;Password"}, c.input);
        EXPECT_EQ(r.out, c.out) << c.input;
        EXPECT_EQ(r.status, c.status) << c.input;
        EXPECT_TRUE(IsAdminPassword(c.password)) << c.input;
    }
}

// Two lines of the administrator in the shadow file: which one is meant is unknown, so sftp is not touched.
TEST_F(Passwords, AmbiguousShadowLeavesSftpAlone)
{
    const std::string shadow = ReadFile("/etc/shadow");
    WriteFile("/etc/shadow", shadow + "admin:$6$second$Hash:19000:0:99999:7:::\n");
    const std::string sftpBefore = ReadShadow().sftp;
    Cli("set PasswordNonIn password Abcdefg1 Abcdefg1");
    EXPECT_EQ(ReadShadow().sftp, sftpBefore);
}

// The console session on a pseudo-terminal: what it writes, and the keys a user types.
class PtyConsole {
public:
    PtyConsole()
    {
        cmdpost::test::BinderyAnswers(); // the session's boot-complete request is answered at once
        WriteFile("/var/tmp/selftest", "Good");
        EXPECT_EQ(openpty(&m_master, &m_slave, nullptr, nullptr, nullptr), 0);
        m_pid = fork();
        if (m_pid == 0) {
            kg::test::AttachToPtySlave(m_master, m_slave);
            execl(kProgram, "cmdpost.elf", static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    ~PtyConsole()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_master);
        close(m_slave);
    }
    PtyConsole(const PtyConsole &) = delete;
    PtyConsole &operator=(const PtyConsole &) = delete;

    // Everything written until `until` appears (or 30 s pass).
    std::string ReadUntil(const std::string &until)
    {
        return kg::test::ReadPtyUntil(m_master, until, std::chrono::seconds(30));
    }
    void Type(const std::string &keys) { EXPECT_EQ(write(m_master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

private:
    int m_master = -1, m_slave = -1;
    pid_t m_pid = -1;
};

constexpr const char *kReady = "Ready.";

// A text as the console's terminal writes it: every line feed goes out as CR LF.
std::string Wire(const std::string &text)
{
    std::string out;
    for (char ch : text)
        out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    return out;
}
// The administrator's password hash for "Passw0rd-old" (openssl passwd -6 -salt kgtestOld0001).
constexpr const char *kOldHash =
    "$6$kgtestOld0001$TFvZTAPMwUU8PvnlhWlEFg5Zj6IKTC8w3kbK22Jc8sIVvYmhPB9ZD6HlgdGbV9iJU.P8YsNCXnKbqTx0OHwwh0";

// The typed change on the console: the three questions, nothing typed echoed, the new password in force.
TEST_F(Passwords, TypedOnTheConsole)
{
    ASSERT_TRUE(kg::ProgRun({"usermod", "-p", kOldHash, "admin"}).Ok());
    PtyConsole c;
    c.ReadUntil(kReady);
    c.Type("set Password\r");
    const std::string asked = c.ReadUntil("Old Password:");
    EXPECT_EQ(asked.substr(asked.size() - 13), "Old Password:") << asked;
    c.Type("Passw0rd-old\r");
    EXPECT_EQ(c.ReadUntil("New Password:"), Wire("\r\n\r\nNew Password:"));
    c.Type("N3w-Passw0rd\r");
    EXPECT_EQ(c.ReadUntil("Confirm New Password:"), Wire("\r\nConfirm New Password:"));
    c.Type("N3w-Passw0rd\r");
    const std::string done = c.ReadUntil(kReady);
    EXPECT_EQ(done.find("ERROR"), std::string::npos) << done;
    EXPECT_EQ(done.find("Passw0rd"), std::string::npos) << "a typed password is never echoed";
    EXPECT_TRUE(IsAdminPassword("N3w-Passw0rd"));
    EXPECT_EQ(UniquePassword(), "alreadyconfig\n");
    EXPECT_EQ(PasswordNotifications(), 1u);
    const Shadow after = ReadShadow();
    EXPECT_EQ(after.sftp, after.admin);
    EXPECT_EQ(after.others, m_before.others);

    // A confirmation that differs: nothing changes and the console says the command failed.
    c.Type("set Password\r");
    c.ReadUntil("Old Password:");
    c.Type("N3w-Passw0rd\r");
    c.ReadUntil("New Password:");
    c.Type("Other-Passw0rd1\r");
    c.ReadUntil("Confirm New Password:");
    c.Type("Other-Passw0rd2\r");
    const std::string refused = c.ReadUntil(kReady);
    EXPECT_EQ(refused.rfind(Wire("\r\nThe confirm password you typed does not match.\r\n\r\nERROR Command Not Processed\r\n"), 0),
              0u) << refused;
    EXPECT_TRUE(IsAdminPassword("N3w-Passw0rd"));
    EXPECT_EQ(PasswordNotifications(), 1u);
}

// The reset: the stored request for the default password, then the unit's restart with its reason.
TEST_F(Passwords, RestoreCredentialsRestartsTheUnit)
{
    ASSERT_EQ(Sql("UPDATE nvrdb SET paramvalue = 'alreadyconfig' WHERE key = 'uniquepassword';"), "");
    kg::test::ClearCalls();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(kProgram, "cmdpost.elf", "-n", "RestoreCredentials", static_cast<char *>(nullptr));
        _exit(127);
    }
    // A restart that has started never returns: wait for the shutdown call, then end the process.
    std::vector<kg::test::Call> shutdown;
    for (int i = 0; i < 600 && shutdown.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        shutdown = kg::test::ReadCalls("shutdown");
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ASSERT_EQ(shutdown.size(), 1u);
    EXPECT_EQ(shutdown[0].argv, (std::vector<std::string>{"shutdown", "-r", "now"}));
    EXPECT_EQ(UniquePassword(), "dudpihfcarfi\n");
    EXPECT_NE(ReadFile("/var/lib/ubootenv/uboot.env").find("RebootReason=FirmwareRestart\n"), std::string::npos);
}

} // namespace
