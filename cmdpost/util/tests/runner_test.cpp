// The shell-out helpers: the marker matcher, popen/pclose of our own, the runner and the last-login readers.
// Inside a unit: the readers ask the unit's journal, and every command runs in the unit's process space.
#include "util/runner.h"

#include "tests/capture.h"
#include "simunit.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using cmdpost::testing::CapturePrintf;
using cmdpost::testing::Captured;

bool Exists(const char *pcPath)
{
    struct stat st{};
    return stat(pcPath, &st) == 0;
}

// True once no process of the group is left (waits up to 5 s for the unit's init to reap orphans).
bool GroupGone(pid_t pgid)
{
    for (int i = 0; i < 500; ++i) {
        if (kill(-pgid, 0) != 0 && errno == ESRCH)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ShellOut, LimitIsRoundedUpToTens)
{
    const struct {
        DWORD in, out;
    } cases[] = {{0, 0}, {1, 10}, {10, 10}, {11, 20}, {15, 20}, {20, 20}, {2000, 2000}, {4294967289u, 4294967290u},
        {4294967290u, 4294967290u}, {4294967291u, 4294967290u}, {4294967294u, 4294967290u},
        {RUNNER_NO_LIMIT, RUNNER_NO_LIMIT}};
    for (const auto &c : cases)
        EXPECT_EQ(RunnerLimit(c.in), c.out) << c.in;
}

TEST(ShellOut, MarkerMatchAcrossChunks)
{
    const char *slots[3] = {};
    EXPECT_EQ(MultiPtStrStr("xxab", "abc", slots, 3), 0);
    EXPECT_EQ(MultiPtStrStr("cyy", "abc", slots, 3), 1);
    const char *fresh[3] = {};
    EXPECT_EQ(MultiPtStrStr("cyy", "abc", fresh, 3), 0);
    // A restart inside a partial match ("aab" in "aaab"), and a one-character marker.
    const char *overlap[3] = {};
    EXPECT_EQ(MultiPtStrStr("aaab", "aab", overlap, 3), 1);
    const char *one[1] = {};
    EXPECT_EQ(MultiPtStrStr("xyz", "z", one, 1), 1);
    EXPECT_EQ(MultiPtStrStr("xyz", "q", one, 1), 0);
    // Refusals: nothing to look in or for, too few slots.
    const char *two[2] = {};
    EXPECT_EQ(MultiPtStrStr("abc", "abc", two, 2), 0);
    EXPECT_EQ(MultiPtStrStr(nullptr, "abc", slots, 3), 0);
    EXPECT_EQ(MultiPtStrStr("abc", nullptr, slots, 3), 0);
    EXPECT_EQ(MultiPtStrStr("abc", "abc", nullptr, 3), 0);
    EXPECT_EQ(MultiPtStrStr("", "abc", slots, 3), 0);
    EXPECT_EQ(MultiPtStrStr("abc", "", slots, 3), 0);
}

TEST(ShellOut, SlotArrayOnePerCharacterOfAShorterMarker)
{
    const char **pp = nullptr;
    EXPECT_EQ(AllocMultiPtStrStrMatchAry("abc", 4, &pp), 3u);
    ASSERT_NE(pp, nullptr);
    EXPECT_TRUE(pp[0] == nullptr && pp[1] == nullptr && pp[2] == nullptr);
    free(pp);
    pp = nullptr;
    EXPECT_EQ(AllocMultiPtStrStrMatchAry("abc", 3, &pp), 0u);
    EXPECT_EQ(AllocMultiPtStrStrMatchAry(nullptr, 4, &pp), 0u);
    EXPECT_EQ(AllocMultiPtStrStrMatchAry("abc", 4, nullptr), 0u);
}

TEST(ShellOut, ResultFromStatusAndMarkers)
{
    const std::string m512(512, 'x');
    const std::string print512 = "printf '%s' " + m512;
    const struct {
        const char *pcName;
        std::string cmd;
        const char *pcSuccess;
        const char *pcFailure;
        DWORD dwLimit;
        BOOL32 bGroup;
        int iResult;
    } cases[] = {
        {"status 0, no markers", "true", nullptr, nullptr, 2000, 1, 0},
        {"status 1, no markers", "exit 1", nullptr, nullptr, 2000, 1, -1},
        {"status 1 without a group or limit", "exit 1", nullptr, nullptr, RUNNER_NO_LIMIT, 0, -1},
        {"success marker seen", "echo RSA key ok", "RSA key ok", nullptr, 2000, 1, 0},
        {"success marker missing", "echo RSA key bad", "RSA key ok", nullptr, 2000, 1, -1},
        {"success marker on standard error", "echo RSA key ok >&2", "RSA key ok", nullptr, 2000, 1, 0},
        {"failure marker split across reads", "printf 'x: No such f'; sleep 0.3; printf 'ile or directory\\n'",
            nullptr, "No such file or directory", 30000, 0, -1},
        {"success marker split across reads", "printf 'Certificate will n'; sleep 0.3; printf 'ot expire\\n'",
            "Certificate will not expire", nullptr, 30000, 0, 0},
        {"failure marker wins over success", "echo 'RSA key ok'; echo 'unable to load certificate'", "RSA key ok",
            "unable to load certificate", 2000, 1, -1},
        {"512-character marker", print512, m512.c_str(), nullptr, 2000, 1, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(LinuxCallCmdAndWait(c.cmd.c_str(), c.pcSuccess, c.pcFailure, nullptr, c.dwLimit, c.bGroup),
            c.iResult)
            << c.pcName;
    }
}

TEST(ShellOut, BadMarkerRefusedBeforeAnythingStarts)
{
    const std::string m513(513, 'x');
    const char *cmd = "touch /tmp/started";
    EXPECT_EQ(LinuxCallCmdAndWait(cmd, m513.c_str(), nullptr, nullptr, 2000, 1), -1);
    EXPECT_EQ(LinuxCallCmdAndWait(cmd, nullptr, m513.c_str(), nullptr, 2000, 1), -1);
    EXPECT_EQ(LinuxCallCmdAndWait(cmd, "", nullptr, nullptr, 2000, 1), -1);
    EXPECT_EQ(LinuxCallCmdAndWait(cmd, nullptr, "", nullptr, 2000, 1), -1);
    EXPECT_FALSE(Exists("/tmp/started"));
    EXPECT_EQ(LinuxCallCmdAndWait(cmd, nullptr, nullptr, nullptr, 2000, 1), 0);
    EXPECT_TRUE(Exists("/tmp/started"));
}

TEST(ShellOut, OutputFunctionSeesBothStreams)
{
    Captured().clear();
    EXPECT_EQ(LinuxCallCmdAndWait("echo one; echo two >&2", nullptr, nullptr, CapturePrintf, 2000, 1), 0);
    EXPECT_EQ(Captured(), "one\ntwo\n");
    // Output is text, never a format: per cent signs reach the output function as they were printed.
    Captured().clear();
    EXPECT_EQ(LinuxCallCmdAndWait("echo '100% done %s %d %%'", nullptr, nullptr, CapturePrintf, 2000, 1), 0);
    EXPECT_EQ(Captured(), "100% done %s %d %%\n");
}

TEST(ShellOut, LargeOutputIsReadWhole)
{
    // Far more than a pipe holds: the command must be able to wait for the reader rather than fail to write.
    Captured().clear();
    EXPECT_EQ(LinuxCallCmdAndWait("head -c 1000000 /dev/zero | tr '\\0' x; echo END", nullptr, nullptr, CapturePrintf,
                  RUNNER_NO_LIMIT, 0),
        0);
    EXPECT_EQ(Captured().size(), 1000004u);
    EXPECT_EQ(Captured().substr(Captured().size() - 4), "END\n");
}

TEST(ShellOut, TimeOutKillsTheWholeGroup)
{
    Captured().clear();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(LinuxCallCmdAndWait("echo $$; sleep 60 & sleep 60", nullptr, nullptr, CapturePrintf, 300, 1), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    const pid_t pgid = static_cast<pid_t>(std::stol(Captured()));
    EXPECT_TRUE(GroupGone(pgid));
}

TEST(ShellOut, ShellThatClosesItsOutputStillHasItsLimit)
{
    Captured().clear();
    EXPECT_EQ(LinuxCallCmdAndWait("echo $$; exec >/dev/null 2>&1; sleep 60", nullptr, nullptr, CapturePrintf, 300, 0), -1);
    EXPECT_TRUE(GroupGone(static_cast<pid_t>(std::stol(Captured()))));
}

TEST(ShellOut, PcloseRefusalsAndImmediateKill)
{
    EXPECT_EQ(VEXOpclose(3, 0, 100, 1), -1);
    EXPECT_EQ(VEXOpclose(-1, 12345, 100, 1), -1);
    int pid = 0;
    const int fd = VEXOpopen("sleep 60", "r", &pid);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(VEXOpclose(fd, pid, 0, 1), -1);
    EXPECT_TRUE(GroupGone(pid));
    EXPECT_EQ(VEXOpopen("true", "rw", &pid), -1);
    EXPECT_EQ(VEXOpopen("true", "x", &pid), -1);
}

TEST(ShellOut, WriteModeFeedsStandardInput)
{
    int pid = 0;
    const int fd = VEXOpopen("cat > /tmp/fed", "W", &pid);
    ASSERT_GE(fd, 0);
    // The child waits for its input (its end blocks) rather than finding it empty.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(write(fd, "hello", 5), 5);
    EXPECT_EQ(VEXOpclose(fd, pid, 5000, 0), 0);
    EXPECT_EQ(kg::test::ReadFile("/tmp/fed"), "hello");
}

TEST(ShellOut, NoDescriptorLeaksIntoChildren)
{
    // What a child holds with nothing of ours open, then while another command's pipe is open: the same.
    Captured().clear();
    ASSERT_EQ(LinuxCallCmdAndWait("cd /proc/self/fd && echo *", nullptr, nullptr, CapturePrintf, 2000, 1), 0);
    const std::string baseline = Captured();
    int pidHeld = 0;
    const int fdHeld = VEXOpopen("cat >/dev/null", "w", &pidHeld);
    ASSERT_GE(fdHeld, 0);
    Captured().clear();
    EXPECT_EQ(LinuxCallCmdAndWait("cd /proc/self/fd && echo *", nullptr, nullptr, CapturePrintf, 2000, 1), 0);
    EXPECT_EQ(Captured(), baseline);
    EXPECT_EQ(VEXOpclose(fdHeld, pidHeld, 5000, 0), 0);
}

TEST(ShellOut, BufferedOutputIsWrittenBeforeTheChildStarts)
{
    // Standard output into a file, fully buffered: what was printed before the command must come first.
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int fd = open("/tmp/order", O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    dup2(fd, STDOUT_FILENO);
    close(fd);
    setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    printf("A");
    const int iResult = LinuxCallCmdAndWait("printf B >> /tmp/order", nullptr, nullptr, nullptr, 2000, 1);
    printf("C");
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    EXPECT_EQ(iResult, 0);
    EXPECT_EQ(kg::test::ReadFile("/tmp/order"), "ABC");
}

TEST(ShellOut, SelectReportsReadiness)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(VEXOSelect(fds[0], 1, 2, 1, 10), -1);
    EXPECT_EQ(VEXOSelect(fds[1], 2, 0, 0, 0), 0);
    EXPECT_EQ(VEXOSelect(fds[1], 4, 0, 0, 0), -1);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_EQ(VEXOSelect(fds[0], 3, 0, 0, 0), 0);
    close(fds[0]);
    close(fds[1]);
}

// The unit's journal: the world's lines per program, oldest first.
void SetJournal(const std::vector<std::string> &sshd)
{
    nlohmann::json world = nlohmann::json::parse(kg::test::ReadFile("/run/sim/world.json"));
    world["journal"] = {{"sshd", sshd}};
    kg::test::WriteFile("/run/sim/world.json", world.dump());
}

TEST(LastLogin, AddressOfTheNewestAcceptedLogin)
{
    const std::string ipv6(60, 'f');
    const std::string older = "Dec 12 09:58:31 kestrelgate sshd[812]: Accepted password for admin from 10.0.0.9 port 1 ssh2";
    // What sshd logs after a login: the session's end and the client's disconnect.
    const std::vector<std::string> logout = {
        "Dec 12 10:02:11 kestrelgate sshd[812]: Received disconnect from 10.0.0.9 port 1:11: disconnected by user",
        "Dec 12 10:02:11 kestrelgate sshd[812]: Disconnected from user admin 10.0.0.9 port 1",
        "Dec 12 10:02:11 kestrelgate sshd[812]: pam_unix(sshd:session): session closed for user admin"};
    // Older lines than a pipe holds: the query stops reading at the newest login, and what that does to the journal
    // reader must not reach the stored address.
    std::vector<std::string> longPast;
    for (int i = 0; i < 2000; ++i)
        longPast.push_back("Dec 11 10:03:00 kestrelgate sshd[" + std::to_string(1000 + i) +
                           "]: Connection closed by 10.0.0.7 port 4711 [preauth] padding padding padding padding");
    longPast.push_back(older);
    longPast.insert(longPast.end(), logout.begin(), logout.end());
    std::vector<std::string> loginThenLogout = {older};
    loginThenLogout.insert(loginThenLogout.end(), logout.begin(), logout.end());
    const struct {
        const char *pcName;
        std::vector<std::string> journal;
        int iResult;
        std::string expected;
    } cases[] = {
        {"the world's login", {"Dec 12 09:58:31 kestrelgate sshd[812]: Accepted password for admin from "
                                  "192.168.0.254 port 52514 ssh2"},
            1, "192.168.0.254"},
        {"newest of two", {older, "Dec 12 10:00:01 kestrelgate sshd[900]: Accepted publickey for admin from fd00::101 "
                                  "port 2 ssh2"},
            1, "fd00::101"},
        {"a login followed by its logout", loginThenLogout, 1, "10.0.0.9"},
        {"newest is a refusal", {older, "Dec 12 10:00:01 kestrelgate sshd[900]: Failed password for admin from 10.0.0.8 "
                                        "port 2 ssh2"},
            1, "10.0.0.9"},
        {"a long journal before the login", longPast, 1, "10.0.0.9"},
        {"cut to 47 characters", {"Dec 12 09:58:31 kestrelgate sshd[812]: Accepted password for admin from " + ipv6 +
                                     " port 1 ssh2"},
            1, ipv6.substr(0, 47)},
        {"only a refusal", {"Dec 12 10:00:01 kestrelgate sshd[900]: Failed password for admin from 10.0.0.8 port 2 ssh2"},
            0, ""},
        {"only a logout", logout, 0, ""},
        {"empty journal", {}, 0, ""},
    };
    for (const auto &c : cases) {
        SetJournal(c.journal);
        std::memset(acLastSshLoginIp, 'x', sizeof acLastSshLoginIp);
        std::memset(acLastSftpLoginIp, 'x', sizeof acLastSftpLoginIp);
        EXPECT_EQ(LinuxGetSshLastLoginIp(), c.iResult) << c.pcName;
        EXPECT_EQ(std::string(acLastSshLoginIp), c.expected) << c.pcName;
        EXPECT_EQ(LinuxGetSftpLastLoginIp(), c.iResult) << c.pcName;
        EXPECT_EQ(std::string(acLastSftpLoginIp), c.expected) << c.pcName;
    }
}

// A reader that finds no address says so in the debug log.
TEST(LastLogin, NoAddressIsAFailure)
{
    SetJournal({});
    EXPECT_EQ(LinuxGetSshLastLoginIp(), 0);
    EXPECT_EQ(LinuxGetSftpLastLoginIp(), 0);
    const std::string log = kg::test::ReadFile("/var/log/sysrec/cmdpost.log");
    EXPECT_NE(log.find("Failed to get last SSH login string!\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to get last SFTP login string!\r\n"), std::string::npos) << log;
}

TEST(LastLogin, FailingJournalGivesNothing)
{
    SetJournal({"Dec 12 09:58:31 kestrelgate sshd[812]: Accepted password for admin from 10.0.0.9 port 1 ssh2"});
    mkdir("/run/sim/fail", 0755);
    kg::test::WriteFile("/run/sim/fail/journalctl", "3");
    std::memset(acLastSshLoginIp, 'x', sizeof acLastSshLoginIp);
    EXPECT_EQ(LinuxGetSshLastLoginIp(), 0);
    EXPECT_EQ(std::string(acLastSshLoginIp), "");
}

TEST(LastLogin, StoreFunctionsClearAndCut)
{
    LinuxGetSshLoginStr("%s", std::string(100, 'a').c_str());
    EXPECT_EQ(std::string(acLastSshLoginIp), std::string(47, 'a'));
    LinuxGetSftpLoginStr("%d.%d", 1, 2);
    EXPECT_EQ(std::string(acLastSftpLoginIp), "1.2");
}

} // namespace
