// The machine a test starts ends with the test's process, however that ends (ctest's timeout kills it with SIGKILL):
// QEMU, its forwarded iSCSI port, its state folder and its line in `sim/vm status`.
#include "guest.h"
#include "progutil.h"
#include "simunit.h"
#include "starter.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

using namespace std::chrono_literals;

namespace realkernel {
namespace {

bool Listed(const std::string &name)
{
    const kg::ProgResult r = kg::ProgRun({KG_SIM_VM, "status"}, {}, true);
    return ("\n" + r.out).find("\n" + name + ": ") != std::string::npos;
}

TEST(Life, AMachineATestStartsEndsWithItsProcess)
{
    const std::string skip = SkipReason();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    std::optional<Guest> guest; // the child's, which it holds until it is killed
    kg::test::Starter test(
        [&] {
            guest.emplace("life");
            return guest->Name() + " " + std::to_string(guest->Up()) + " " + std::to_string(guest->IscsiPort());
        },
        [] {});
    std::istringstream said(test.Said(300s));
    std::string name;
    int up = 0, port = 0;
    said >> name >> up >> port;
    struct Cleanup {
        const std::string &name;
        ~Cleanup()
        {
            if (!name.empty() && Listed(name))
                kg::ProgRun({KG_SIM_VM, "stop", "--name", name}, {}, true);
        }
    } cleanup{name};
    ASSERT_EQ(up, 1) << "the machine came up";
    pid_t pid = 0;
    std::ifstream("/run/kgvm/" + name + "/qemu.pid") >> pid;
    ASSERT_GT(pid, 0) << "the machine's state names its QEMU";
    const kg::UniqueFd qemu = kg::test::OpenPidfd(pid);
    ASSERT_TRUE(qemu);
    ASSERT_FALSE(kg::test::LoopbackPortFree(port)) << "the machine's iSCSI port is forwarded";

    test.Kill();
    kg::test::WaitFor(30s, [&] {
        return kg::test::Ended(qemu) && !Listed(name) && !std::filesystem::exists("/run/kgvm/" + name) &&
               kg::test::LoopbackPortFree(port);
    });
    EXPECT_TRUE(kg::test::Ended(qemu)) << "QEMU ended";
    EXPECT_TRUE(kg::test::LoopbackPortFree(port)) << "its forwarded port is free";
    EXPECT_FALSE(std::filesystem::exists("/run/kgvm/" + name)) << "its state folder is gone";
    EXPECT_FALSE(Listed(name)) << kg::ProgRun({KG_SIM_VM, "status"}, {}, true).out;
}

// sim/vm start itself may be killed (ctest's timeout kills a test's whole process group): a machine it was starting
// for a test still ends with the test. The start command here is killed just after QEMU has started.
TEST(Life, AMachineWhoseStartCommandIsKilledStillEndsWithTheTest)
{
    const std::string skip = SkipReason();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    std::optional<Guest> guest;
    kg::test::Starter test(
        [&] {
            ::setenv("KGSIM_KILL_AT", "qemu", 1);
            guest.emplace("killed");
            return guest->Name() + " " + std::to_string(guest->Up());
        },
        [] {});
    std::istringstream said(test.Said(300s));
    std::string name;
    int up = 1;
    said >> name >> up;
    struct Cleanup {
        const std::string &name;
        ~Cleanup()
        {
            if (name.empty())
                return;
            for (const pid_t pid : kg::test::HostProcessesNaming("/run/kgvm/" + name + "/"))
                ::kill(pid, SIGKILL);
            kg::ProgRun({KG_SIM_VM, "stop", "--name", name}, {}, true);
        }
    } cleanup{name};
    ASSERT_FALSE(name.empty()) << "the test's stand-in said nothing";
    EXPECT_EQ(up, 0) << "the start command was killed before the machine was up";
    pid_t pid = 0;
    std::ifstream("/run/kgvm/" + name + "/qemu.pid") >> pid;
    ASSERT_GT(pid, 0) << "QEMU was started";
    const kg::UniqueFd qemu = kg::test::OpenPidfd(pid);

    test.Kill();
    kg::test::WaitFor(30s, [&] { return kg::test::Ended(qemu) && !std::filesystem::exists("/run/kgvm/" + name); });
    EXPECT_TRUE(kg::test::Ended(qemu)) << "QEMU still runs";
    EXPECT_FALSE(std::filesystem::exists("/run/kgvm/" + name)) << "its state folder is left";
}

} // namespace
} // namespace realkernel
