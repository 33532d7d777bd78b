// A fresh kernel for each case, started without threads: the cases tick it and run its scheduler by hand.
#ifndef CMDPOST_KERNEL_TESTS_KERNELFIXTURE_H
#define CMDPOST_KERNEL_TESTS_KERNELFIXTURE_H

#include "kernel/ossem.h"
#include "kernel/ostask.h"
#include "kernel/tsafe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// What the tasks of a case wrote, in order.
inline std::vector<std::string> &KernelLog()
{
    static std::vector<std::string> log;
    return log;
}

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OsTaskInitializeTables();
        KernelLog().clear();
    }

    static std::vector<std::string> &Log() { return KernelLog(); }

    // Runs ReqMgr until no task is ready.
    static void RunUntilIdle()
    {
        for (int i = 0; i < 10000 && OsReadyQMap != 0; ++i)
            OsTaskSchedule();
        ASSERT_EQ(OsReadyQMap, 0) << "tasks still ready";
    }

    static void Tick(int n = 1)
    {
        for (int i = 0; i < n; ++i)
            OsTimerTick();
        RunUntilIdle();
    }

    // Creates a task and makes it ready; the case fails when either step does.
    static OSTASKID Start(const char *pcName, DWORD dwPriority, OSTASKFUNC pfn, DWORD dwArg = 0)
    {
        const OSTASKID id = OsTaskCreate(pcName, dwPriority, nullptr, 16384, pfn, dwArg);
        EXPECT_GE(id, 0) << pcName;
        EXPECT_EQ(OsTaskReady(id, false), 0) << pcName;
        return id;
    }
};

#endif
