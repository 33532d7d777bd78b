// The debug log's budget of level -1 lines and the sensor lock file.
#include "fakeenv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Fifty lines in fifty consecutive seconds all fit. After that, every line is refused until 86400
// s after the last accepted one; at tLast + 86399 lines are still refused.
TEST(LogBudget, FiftyLinesThenADayOfSilence)
{
    budget_log bl;
    const time_t t0 = 1'000'000;
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(CheckUpdateBudget(bl, t0 + i), LOG_BUDGET_WITHIN) << i;
    }
    const time_t tLast = t0 + 49;
    const std::pair<time_t, budgetstatus> later[] = {
        {tLast + 1, LOG_BUDGET_EXCEEDED},
        {tLast + 86399, LOG_BUDGET_EXCEEDED},
        {tLast + 86400, LOG_BUDGET_WITHIN}, // refilled: a day after the last line written
        {tLast + 86401, LOG_BUDGET_WITHIN},
    };
    for (const auto &[t, want] : later) {
        EXPECT_EQ(CheckUpdateBudget(bl, t), want) << t - tLast;
    }
    // The two lines accepted since the refill leave the counter at 48.
    EXPECT_EQ(bl.iBudget, 48);
}

TEST(SensorLock, SharedLockAndItsFailure)
{
    char acPath[] = "/tmp/thermwatch_lock.XXXXXX";
    int fdTmp = mkstemp(acPath);
    ASSERT_GE(fdTmp, 0);
    // Only the path is needed here; the file itself stays until the unlink at the end.
    close(fdTmp);
    FakeEnv env;
    EXPECT_EQ(ThermwatchAcquireLock(nullptr, env), 0) << "no lock file: nothing to hold";
    int fdReader = open(acPath, O_RDONLY);
    ASSERT_EQ(flock(fdReader, LOCK_SH), 0);
    EXPECT_EQ(ThermwatchAcquireLock(acPath, env), 0) << "readers share the lock";
    // With the reader's lock dropped, the only lock left on the file is the one the monitor took.
    close(fdReader);
    int fdWriter = open(acPath, O_RDONLY);
    // LOCK_NB makes the attempt fail at once instead of blocking the test.
    EXPECT_NE(flock(fdWriter, LOCK_EX | LOCK_NB), 0) << "the lock is held";
    ThermwatchReleaseLock();
    EXPECT_EQ(env.logs.back(), "4 Thermwatch released lock");
    EXPECT_EQ(flock(fdWriter, LOCK_EX), 0) << "released";
    // The writer holds an exclusive lock, so acquiring gives up after four tries and logs the
    // errno and the try count.
    EXPECT_EQ(ThermwatchAcquireLock(acPath, env), -1);
    EXPECT_EQ(env.logs.back(), "1 Errno: 11, unable to lock " + std::string(acPath) + " after 4 times");
    close(fdWriter);
    EXPECT_EQ(ThermwatchAcquireLock("/nonexistent/lock", env), -1);
    unlink(acPath);
}

} // namespace
