// Inside a simulated unit: the stand-ins record every call exactly and answer from the unit's world.
#include <gtest/gtest.h>

#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "progutil.h"
#include "simunit.h"

// Passed to each spawned program so it inherits this test's environment, including the PATH that
// posix_spawnp searches.
extern char **environ;

namespace {

using kg::test::CallArgvs;
using kg::test::ReadCalls;

// Runs argv exactly as given (no shell) and returns its exit status.
int Spawn(const std::vector<std::string> &argv)
{
    // The const_cast only satisfies posix_spawnp's signature; the strings stay owned by `argv`,
    // which outlives the call.
    std::vector<char *> cargv;
    for (const auto &a : argv) cargv.push_back(const_cast<char *>(a.c_str()));
    cargv.push_back(nullptr);
    pid_t pid = -1;
    // A bare name such as "systemctl" is looked up on PATH, so the program found there is the one
    // that runs and records the call.
    if (::posix_spawnp(&pid, cargv[0], nullptr, nullptr, cargv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A failed spawn and a death by signal both give -1, so callers cannot tell them apart.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StandIn, RecordsArgvExactly)
{
    // Clearing first makes the log hold only this test's calls, which the index checks below rely
    // on.
    kg::test::ClearCalls();
    const std::vector<std::vector<std::string>> calls = {
        {"systemctl", "restart", "vexo_gui.service"},
        {"shutdown", "-r", "now"},
        {"modprobe", "it's \"quoted\"", "two  blanks ", "$(reboot) `id` $HOME", "", "line\nbreak", "tab\there"},
        {"/usr/sbin/halt"}, // called by path: recorded under its name, argv[0] as given
    };
    for (const auto &argv : calls) EXPECT_EQ(Spawn(argv), 0) << argv[0];
    // Through the shell, quoting decides the words and nothing inside single quotes is expanded.
    ASSERT_EQ(Spawn({"/bin/sh", "-c", "sysctl -w 'kernel.core_pattern=|/home/admin/apps/c.elf %e $(id)' >/dev/null"}),
              0);

    const auto log = ReadCalls();
    // The four direct calls plus the one sysctl that the shell ran give calls.size() + 1 records.
    ASSERT_EQ(log.size(), calls.size() + 1);
    // Comparing by index also checks that the records keep the order of the calls.
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(log[i].argv, calls[i]);
    // Entry 3 is the /usr/sbin/halt call, whose name is recorded without its path.
    EXPECT_EQ(log[3].prog, "halt");
    EXPECT_EQ(CallArgvs("sysctl"),
              (std::vector<std::vector<std::string>>{
                  {"sysctl", "-w", "kernel.core_pattern=|/home/admin/apps/c.elf %e $(id)"}}));
}

TEST(StandIn, ConcurrentCallsNeverInterleave)
{
    kg::test::ClearCalls();
    constexpr int kThreads = 8, kCalls = 25;
    const std::string big(6000, 'x'); // larger than a pipe's atomic write
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is copied into each thread, while `big` is shared read-only by reference.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) Spawn({"insmod", std::to_string(t), std::to_string(i), big});
        });
    }
    for (auto &th : threads) th.join();
    const auto argvs = CallArgvs("insmod"); // fails on any line that is not one whole record
    // 8 threads times 25 calls gives 200 whole records.
    ASSERT_EQ(argvs.size(), static_cast<size_t>(kThreads * kCalls));
    // at() throws if a record came back with fewer than four words.
    for (const auto &argv : argvs) EXPECT_EQ(argv.at(3), big);
}

TEST(StandIn, AnswersFromTheWorldAndFailMarkers)
{
    {
        // The marker's number is the exit status to give; the braces close the stream so its
        // contents are written before any spawn.
        std::ofstream marker("/run/sim/fail/netplan");
        marker << "3\n";
    }
    std::ofstream("/run/sim/fail/udhcpc").flush(); // empty marker: status 1
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{"netplan", "apply"}, 3},
        {{"udhcpc", "-n", "-i", "eth0"}, 1},
        {{"lighttpd", "-t", "-f", "/var/www/lighttpd.conf"}, 0},
        {{"sg_turs", "/dev/sg0"}, 0}, // a drive with a cartridge
        {{"sg_turs", "/dev/sg1"}, 2}, // a drive without one
        {{"sg_vpd", "--p=sn", "-q", "/dev/nosuch"}, 15},
    };
    for (const auto &[argv, status] : cases) EXPECT_EQ(Spawn(argv), status) << argv[0] << " " << argv[1];
    EXPECT_EQ(CallArgvs("netplan").size(), 1u) << "a failing stand-in still records its call";

    const auto out = kg::ProgRun({"sg_vpd", "--p=sn", "-q", "/dev/st0"}, {}, true);
    EXPECT_EQ(out.out, "  Unit serial number: 10WT004217\n");
    const auto mapped = kg::ProgRun({"sg_map26", "/dev/tape/by-path/"
                                                  "platform-3400000.pcie-pci-0000:01:00.0-sas-phy0-lun-0"},
                                    {}, true);
    EXPECT_EQ(mapped.out, "/dev/sg0\n");
    ASSERT_TRUE(kg::ProgRun({"sysctl", "-w", "net.ipv4.tcp_sack=0"}).Ok());
    EXPECT_EQ(kg::ProgRun({"sysctl", "-n", "net.ipv4.tcp_sack"}, {}, true).out, "0\n");
}

TEST(StandIn, UnitCannotSetTheClockOrLoadModules)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // Starting from all bits set means that a missing CapBnd line fails both checks below instead
    // of passing them.
    unsigned long long bounding = ~0ULL;
    while (std::getline(status, line))
        if (line.rfind("CapBnd:", 0) == 0) bounding = std::stoull(line.substr(7), nullptr, 16);
    // These are the kernel's capability numbers for CAP_SYS_MODULE and CAP_SYS_TIME.
    constexpr int kCapSysModule = 16, kCapSysTime = 25;
    EXPECT_EQ(bounding & (1ULL << kCapSysTime), 0u);
    EXPECT_EQ(bounding & (1ULL << kCapSysModule), 0u);
    // Setting the clock needs CAP_SYS_TIME, which the bounding set checked above excludes.
    EXPECT_NE(Spawn({"date", "-s", "2001-01-01"}), 0) << "setting the clock must fail inside the unit";
}

} // namespace
