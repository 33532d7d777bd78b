// TEST reboot restarts the machine at once. Run only inside a unit of its own: there the restart ends that unit's
// PID namespace and nothing else. A second unit running at the same time lives on, and so does this machine.
#include "simunit.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

namespace {

std::string Slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(TestReboot, SyncsThenEndsItsUnitOnly)
{
    char acDir[] = "/tmp/kg-testreboot-XXXXXX";
    ASSERT_NE(mkdtemp(acDir), nullptr);
    const std::string bootId = Slurp("/proc/sys/kernel/random/boot_id");
    ASSERT_FALSE(bootId.empty());

    auto other = std::async(std::launch::async, [] { return kg::test::RunShellInUnit("sleep 6; echo alive"); });
    // The script refuses to go on unless it is in a PID namespace of its own (the first namespace's inode number is
    // fixed), so a unit that was not made can never restart this machine.
    const kg::test::UnitResult r = kg::test::RunShellInUnit(
        "[ \"$(stat -L -c %i /proc/self/ns/pid)\" != 4026531836 ] || exit 99; "
        "cd /home/admin/apps && /usr/libexec/kgsim/nvrdbcheck >/dev/null && "
        "printf 'TEST reboot\\r\\nTEST crittemp\\r\\n' | "
        "strace -f -qq -e trace=sync,reboot -e signal=none -o /run/sim/share/trace ./cmdpost.elf >/dev/null",
        {.shareDir = acDir});
    KG_SKIP_WITHOUT_UNIT(r);
    EXPECT_EQ(r.status, 129) << r.err;
    EXPECT_NE(r.err.find("the unit restarted (reboot(2) inside it)"), std::string::npos) << r.err;

    // What the file systems hold in memory is written out before the restart.
    const std::string trace = Slurp(std::string(acDir) + "/trace");
    const size_t sync = trace.find(" sync()");
    const size_t restart = trace.find(" reboot(LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2, LINUX_REBOOT_CMD_RESTART");
    ASSERT_NE(sync, std::string::npos) << trace;
    ASSERT_NE(restart, std::string::npos) << trace;
    EXPECT_LT(sync, restart) << trace;

    const kg::test::UnitResult o = other.get();
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "alive\n");
    EXPECT_EQ(Slurp("/proc/sys/kernel/random/boot_id"), bootId);
    std::filesystem::remove_all(acDir);
}

} // namespace
