// The diagnostics' turn on a lock file of the test's own: one holder at a time, a wait with and without a limit,
// and a turn handed down to a process the holder starts.
#include "diagturn.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

namespace {

using namespace std::chrono_literals;

class DiagTurnTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "diagturn-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
        m_lock = m_dir + "/diag.lck";
        unsetenv(kg::kDiagTurnFdVar);
    }
    void TearDown() override
    {
        unsetenv(kg::kDiagTurnFdVar);
        std::filesystem::remove_all(m_dir);
    }

    // The exit status of a forked child that tries the turn without waiting: 0 had, 1 timed out, 2 no lock.
    int InChild(const std::function<void()> &before)
    {
        pid_t pid = fork();
        if (pid == 0) {
            before();
            kg::DiagTurn turn = kg::DiagTurnTake(0ms, m_lock);
            _exit(turn ? 0 : turn.bTimedOut ? 1 : 2);
        }
        int status = -1;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string m_dir;
    std::string m_lock;
};

TEST_F(DiagTurnTest, OneHolderAtATime)
{
    kg::DiagTurn first = kg::DiagTurnTake(0ms, m_lock);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first.bTimedOut);
    EXPECT_NE(fcntl(first.fd.get(), F_GETFD) & FD_CLOEXEC, 0);
    kg::DiagTurn second = kg::DiagTurnTake(100ms, m_lock);
    EXPECT_FALSE(second);
    EXPECT_TRUE(second.bTimedOut);
    EXPECT_EQ(InChild([] {}), 1);

    // Without a limit the wait lasts until the holder lets go.
    auto waiting = std::async(std::launch::async, [this] { return kg::DiagTurnTake(std::nullopt, m_lock); });
    EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
    first.fd.reset();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    kg::DiagTurn third = waiting.get();
    EXPECT_TRUE(third);
    third.fd.reset();
    EXPECT_TRUE(kg::DiagTurnTake(0ms, m_lock));
}

// A process started by the holder, with the descriptor named in its environment, takes the turn at once; naming
// anything else (another file, a descriptor it does not have, no number) makes it wait as anybody else does.
TEST_F(DiagTurnTest, HandedDownToTheRunItStarts)
{
    kg::DiagTurn held = kg::DiagTurnTake(0ms, m_lock);
    ASSERT_TRUE(held);
    const std::string fd = std::to_string(held.fd.get());
    EXPECT_EQ(InChild([&] { setenv(kg::kDiagTurnFdVar, fd.c_str(), 1); }), 0);
    const int other = open("/dev/null", O_RDONLY);
    ASSERT_GE(other, 0);
    for (const std::string &named : {std::to_string(other), std::string("999"), std::string("x"), std::string()}) {
        EXPECT_EQ(InChild([&] { setenv(kg::kDiagTurnFdVar, named.c_str(), 1); }), 1) << named;
    }
    close(other);
    // A separate opening of the lock file is not the holder's: it waits.
    const int again = open(m_lock.c_str(), O_RDWR);
    ASSERT_GE(again, 0);
    const std::string againText = std::to_string(again);
    EXPECT_EQ(InChild([&] { setenv(kg::kDiagTurnFdVar, againText.c_str(), 1); }), 1);
    close(again);
    // Once the holder lets go, anyone has it.
    held.fd.reset();
    EXPECT_EQ(InChild([] {}), 0);
}

TEST_F(DiagTurnTest, NoLockFileNoTurn)
{
    kg::DiagTurn turn = kg::DiagTurnTake(0ms, m_dir + "/missing/diag.lck");
    EXPECT_FALSE(turn);
    EXPECT_FALSE(turn.bTimedOut);
}

} // namespace
