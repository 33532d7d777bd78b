// thermwatch in a simulated unit: a temperature raised while it runs, and the /tmp/crittemp hook. Each case runs
// in a fresh unit; the monitor is started by the test and ended with it.
#include "tempdb.h"
#include "vexoubootenv.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "simunit.h"

using kg::test::ReadFile;
using kg::test::WriteFile;
using kg::test::Lines;
using kg::test::WaitFor;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char *kApps = "/home/admin/apps";
constexpr const char *kZone0Temp = "/sys/class/thermal/thermal_zone0/temp";
constexpr const char *kCpld = "/sys/bus/platform/devices/2180000.i2c/i2c-3/3-0030/cpld";
constexpr const char *kNotifyLog = "/var/spool/alertkit/notify.log";
constexpr const char *kEventLog = "/home/admin/apps/vexoevlogdb.sqlite";
constexpr const char *kDdr = "DDR Controller 1 Temperature";
// How long the test's own connections wait for a write of the monitor's to end (a matter of milliseconds).
constexpr int kDbWaitMs = 15000;

// The sensor's state in tempdb; a write of the monitor's that is being committed is waited for.
std::string TempDbState(const char *pcSensor)
{
    sqlite3 *pDb = nullptr;
    std::string state;
    if (sqlite3_open_v2("/home/admin/apps/vexonvrdb.sqlite", &pDb, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(pDb, kDbWaitMs);
        for (sqlite3_stmt *p = TempDbGetFirstSensor(pDb); p != nullptr; p = TempDbGetNextSensor(p)) {
            char acName[64], acStat[16];
            TempDbGetSensorName(p, acName, sizeof acName);
            TempDbGetSensorCurrStat(p, acStat, sizeof acStat);
            if (state.empty() && std::string(acName) == pcSensor) {
                state = acStat;
            }
        }
    }
    sqlite3_close(pDb);
    return state;
}

std::string RebootReason()
{
    char acValue[UBOOTENV_VAL_MAX] = {};
    return GetUbootEnvVal("RebootReason", acValue) ? acValue : "";
}

// thermwatch running in /home/admin/apps for as long as the object lives.
class Monitor {
public:
    Monitor()
    {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addchdir_np(&fa, kApps);
        char *argv[] = {const_cast<char *>("/home/admin/apps/thermwatch.elf"), nullptr};
        if (posix_spawn(&m_pid, argv[0], &fa, nullptr, argv, environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Monitor()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool Running() const { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }

private:
    pid_t m_pid = -1;
};

// The protection's visible steps: everything but the power-down is done by the time the notification is there.
void ExpectProtectedBeforePowerDown()
{
    EXPECT_EQ(ReadFile("/var/tmp/selftest"), "BAD");
    EXPECT_EQ(ReadFile("/sys/kernel/config/target/speedwrite"), "0");
    EXPECT_EQ(ReadFile("/sys/kernel/config/target/readahead"), "0");
    EXPECT_EQ(RebootReason(), "OverTemperature");
    EXPECT_NE(ReadFile(std::string(kCpld) + "/over_temp"), "1");
}

// When a file was last written: the notification's own time is that of the spool's write, the power-down's that
// of the board controller's attribute, whenever the test gets to look.
std::chrono::nanoseconds WrittenAt(const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return std::chrono::nanoseconds(-1);
    }
    return std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
}

// The power-down follows the critical notification (the spool's last write) after the 4 s wait.
void ExpectPowerDownAfterTheWait()
{
    const auto tNotified = WrittenAt(kNotifyLog);
    const std::string overTemp = std::string(kCpld) + "/over_temp";
    ASSERT_TRUE(WaitFor(15s, [&] { return ReadFile(overTemp) == "1"; }));
    EXPECT_EQ(WrittenAt(kNotifyLog), tNotified) << "nothing was notified after the critical notification";
    const auto waited = WrittenAt(overTemp) - tNotified;
    // File times come from the kernel's coarse clock (a tick, a few milliseconds): that much is allowed below 4 s.
    EXPECT_GE(waited, 4s - 20ms);
    EXPECT_LT(waited, 5s);
}

TEST(ThermwatchUnit, CriticalReadingProtectsTheUnitWhileTheDatabaseIsLocked)
{
    Monitor monitor;
    ASSERT_TRUE(WaitFor(30s, [] { return TempDbState(kDdr) == "Normal"; })) << "monitor did not start";

    // Another process holds the database for the whole over-temperature: protection must not wait for it.
    sqlite3 *pHolder = nullptr;
    ASSERT_EQ(sqlite3_open("/home/admin/apps/vexonvrdb.sqlite", &pHolder), SQLITE_OK);
    sqlite3_busy_timeout(pHolder, kDbWaitMs); // the monitor may be in the middle of a write of its own
    ASSERT_EQ(sqlite3_exec(pHolder, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);

    WriteFile(kZone0Temp, "100000\n");
    ASSERT_TRUE(WaitFor(40s, [] { return !Lines(kNotifyLog, {"NID_TEMP_CRITICAL"}).empty(); }));
    ExpectProtectedBeforePowerDown();
    ExpectPowerDownAfterTheWait();

    auto critical = Lines(kNotifyLog, {" 2 NID_TEMP_CRITICAL - DDR Controller 1 Temperature"});
    EXPECT_EQ(critical.size(), 1u);
    EXPECT_EQ(Lines(kNotifyLog, {" 5 NID_TEMP_WARNING - DDR Controller 1 Temperature"}).size(), 1u)
        << "a jump past critical passes through warning";
    EXPECT_EQ(Lines(kEventLog, {" 9 0xFFFC Sensor DDR Controller 1 Temperature critical at temp 100 C"}).size(), 1u);
    EXPECT_EQ(Lines(kEventLog, {" 9 0xFFFE Sensor DDR Controller 1 Temperature warning at temp 100 C"}).size(), 1u);

    // Once the database is free again, tempdb catches up.
    sqlite3_exec(pHolder, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(pHolder);
    EXPECT_TRUE(WaitFor(20s, [] { return TempDbState(kDdr) == "Critical"; }));
    EXPECT_TRUE(monitor.Running());
}

TEST(ThermwatchUnit, CritTempHookRunsTheProtectionWithoutASensor)
{
    Monitor monitor;
    ASSERT_TRUE(WaitFor(30s, [] { return TempDbState(kDdr) == "Normal"; })) << "monitor did not start";
    EXPECT_EQ(ReadFile("/etc/vexoversions/thermwatch.vsn"), "          thermwatch   2.07.0f6\n");

    WriteFile("/tmp/crittemp", "");
    ASSERT_TRUE(WaitFor(20s, [] { return !Lines(kNotifyLog, {"NID_TEMP_CRITICAL"}).empty(); }));
    EXPECT_NE(access("/tmp/crittemp", F_OK), 0) << "the hook is used up";
    ExpectProtectedBeforePowerDown();
    ExpectPowerDownAfterTheWait();

    EXPECT_EQ(Lines(kNotifyLog, {" 2 NID_TEMP_CRITICAL - Over temperature test"}).size(), 1u);
    EXPECT_TRUE(Lines(kEventLog, {"0xFFFC"}).empty()) << "no sensor went critical";
    EXPECT_EQ(TempDbState(kDdr), "Normal");
    EXPECT_TRUE(monitor.Running());
}

} // namespace
