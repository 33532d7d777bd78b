// The kernel started as on the unit: pinned to CPU 0, its timer thread registered with the tick driver's file and
// ticked by signal 36. The driver is not part of the simulated unit; the case stands in for it.
#include "kernel/ossem.h"
#include "kernel/ostask.h"
#include "kernel/timer.h"
#include "kernel/tsafe.h"
#include "waitfor.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr const char *kReroTick = "/sys/kernel/debug/ReroTick";

bool g_woke = false;
std::atomic<bool> g_outputThreadRan{false};

void *OutputThread(void *)
{
    g_outputThreadRan = true;
    return nullptr;
}

void WaitThreeTicks(DWORD)
{
    OsTimerWait(3);
    g_woke = true;
}

std::string Read(const char *pcPath)
{
    std::ifstream in(pcPath, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Waits (up to 5 s) for a condition another thread makes true, looking every millisecond: a tick count is seen at
// each value it passes.
template <typename Cond>
bool Eventually(Cond cond)
{
    return kg::test::WaitFor(std::chrono::seconds(5), cond, std::chrono::milliseconds(1));
}

TEST(KernelUnit, TimerThreadTicksTasksOnCpu0)
{
    ASSERT_EQ(mkdir("/sys/kernel", 0755) == 0 || errno == EEXIST, true);
    ASSERT_EQ(mkdir("/sys/kernel/debug", 0755) == 0 || errno == EEXIST, true);
    std::ofstream(kReroTick).close();

    pfnOsStdoutThread = OutputThread;
    OsTaskInitialize();
    ASSERT_TRUE(OsIsRunning());
    EXPECT_TRUE(Eventually([] { return g_outputThreadRan.load(); })); // the console output thread was started
    EXPECT_EQ(GetCpuCount(), 1);
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_TRUE(CPU_ISSET(0, &set));
    ASSERT_NE(pTimer, nullptr); // the start made the tick timer

    // The timer thread writes its thread id with its terminating zero.
    ASSERT_TRUE(Eventually([] { return !Read(kReroTick).empty(); }));
    const std::string text = Read(kReroTick);
    ASSERT_EQ(text.back(), '\0');
    const pid_t tid = static_cast<pid_t>(std::stol(text));
    EXPECT_NE(tid, getpid());

    const OSTASKID id = OsTaskCreate("ticked", 4, nullptr, 16384, WaitThreeTicks, 0);
    ASSERT_GE(id, 0);
    OsTaskReady(id, false);
    OsTaskSchedule();
    ASSERT_EQ(OsTcbTable[id].tcbState, static_cast<DWORD>(OS_TASK_SUSPENDED));

    for (DWORD n = 1; n <= 3; ++n) {
        ASSERT_EQ(syscall(SYS_tgkill, getpid(), tid, 36), 0);
        ASSERT_TRUE(Eventually([n] { return pTimer->dwTicks == n; }));
        EXPECT_FALSE(g_woke);
        OsRunTSafeActions(0); // ReqMgr's side runs the tick
        OsTaskSchedule();
    }
    EXPECT_TRUE(g_woke);
    EXPECT_EQ(OsTaskGetByName("ticked"), -1);

    OsTaskInitialize(); // a second start changes nothing
    EXPECT_EQ(pTimer->dwTicks, 3u);
}

} // namespace
