// The unit's notifier service consumes the spool in order and keeps what it sent, bounded like the event log.
#include "alertkit.h"
#include "lockedfile.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace lf = kg::lockedfile;
using namespace std::chrono_literals;
using kg::test::WaitFor;

extern char **environ;

namespace {

constexpr const char *kSent = "/var/log/kgsim/notifier-sent.log";

// The notifier as a child process, stopped (SIGTERM) at the end of the case.
class NotifierProcess {
public:
    NotifierProcess()
    {
        char *argv[] = {const_cast<char *>(KG_NOTIFIER), nullptr};
        if (posix_spawn(&m_pid, KG_NOTIFIER, nullptr, nullptr, argv, environ) != 0) {
            m_pid = -1;
        }
    }
    ~NotifierProcess()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool Running() const { return m_pid > 0; }
    int Stop()
    {
        int status = 0;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
};

std::vector<std::string> Read(const char *path)
{
    std::vector<std::string> lines;
    lf::ReadLines(path, lines);
    return lines;
}

// A line without its number and time stamp (the first two words).
std::string Body(const std::string &line, int words)
{
    size_t pos = 0;
    for (int i = 0; i < words && pos != std::string::npos; ++i) {
        pos = line.find(' ', pos);
        pos = pos == std::string::npos ? pos : pos + 1;
    }
    return pos == std::string::npos ? "" : line.substr(pos);
}

// Each case starts without a spool and without a sent log.
class Notifier : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::remove(kSent);
        std::remove(ALERTKIT_SPOOL_PATH);
    }
};

TEST_F(Notifier, ConsumesTheSpoolInOrder)
{
    NotifierProcess n;
    ASSERT_TRUE(n.Running());
    NotifySend(NID_TEMP_WARNING, "%s", "cpu_thermal");
    NotifySendNid(NID_BOOT);
    NotifySendNidFinal(NID_FW_RESTART);
    ASSERT_TRUE(WaitFor(5s, [] { return Read(kSent).size() == 3; }));
    EXPECT_TRUE(WaitFor(5s, [] { return Read(ALERTKIT_SPOOL_PATH).empty(); }));
    std::vector<std::string> sent = Read(kSent);
    // Sent lines: number and time of sending, then the spooled line without its number (its time, id, name ...).
    const std::vector<std::string> want = {"5 NID_TEMP_WARNING - cpu_thermal", "14 NID_BOOT - ", "19 NID_FW_RESTART final "};
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(sent[i].substr(0, 2), std::to_string(i + 1) + " ");
        EXPECT_EQ(Body(sent[i], 3), want[i]) << sent[i];
    }
    NotifySendNid(NID_TEST);
    ASSERT_TRUE(WaitFor(5s, [] { return Read(kSent).size() == 4; }));
    EXPECT_EQ(Body(Read(kSent)[3], 3), "1 NID_TEST - ");
    EXPECT_EQ(n.Stop(), 0);
}

TEST_F(Notifier, KeepsTheNewestTenThousandSent)
{
    for (int i = 1; i <= 11001; ++i) {
        NotifySend(NID_GENERIC_INFO, "n%d", i);
    }
    NotifierProcess n;
    ASSERT_TRUE(n.Running());
    ASSERT_TRUE(WaitFor(20s, [] { return Read(ALERTKIT_SPOOL_PATH).empty(); }));
    EXPECT_EQ(n.Stop(), 0);
    std::vector<std::string> sent = Read(kSent);
    ASSERT_EQ(sent.size(), 10000u); // rewritten at the 11,001st to the newest 10,000
    EXPECT_EQ(sent.front().substr(0, 5), "1002 ");
    EXPECT_EQ(Body(sent.front(), 3), "13 NID_GENERIC_INFO - n1002");
    EXPECT_EQ(Body(sent.back(), 3), "13 NID_GENERIC_INFO - n11001");
}

} // namespace
