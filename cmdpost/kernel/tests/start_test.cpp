// The kernel's start when the process cannot be pinned to CPU 0: it ends with a message instead of spinning.
#include "kernel/ostask.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace {

// Makes every later sched_setaffinity of this process fail with EPERM.
bool RefuseAffinity()
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_sched_setaffinity, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

TEST(KernelStartDeath, RefusedCpuAffinityEndsTheProcess)
{
    if (std::getenv("KG_EMULATED") != nullptr)
        GTEST_SKIP() << "system call filters are the emulator's own";
    EXPECT_DEATH(
        {
            if (!RefuseAffinity())
                std::exit(3);
            OsTaskInitialize();
        },
        "ERROR: Unable to change cpu affinity");
    EXPECT_FALSE(OsIsRunning()); // nothing of it reached this process
}

} // namespace
