// The limits the unit's programs run with, as systemd gives them on the unit: a service's file's Limit* lines, else
// systemd's defaults (open files: soft 1,024, hard 524,288, or the machine's own hard limit where that is lower);
// commands and the serial console get the defaults too.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "progutil.h"
#include "startedunit.h"

using namespace kg::test;

namespace {

// The machine's hard limit of open files (this test's own, as the machine gave it), and whether a process here may
// go above it.
rlim_t MachineHard()
{
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    return files.rlim_max;
}

bool MayRaiseHard()
{
    const pid_t pid = fork();
    if (pid == 0) {
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_max += 1;
        _exit(setrlimit(RLIMIT_NOFILE, &files) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// systemd's default hard limit of open files, as a unit on this machine can give it.
std::string DefaultHard()
{
    constexpr rlim_t kSystemd = 524288;
    return std::to_string(MayRaiseHard() ? kSystemd : std::min(kSystemd, MachineHard()));
}

std::string Repo()
{
    const std::string sim = SimUnitPath().substr(0, SimUnitPath().rfind('/'));
    return sim.substr(0, sim.rfind('/'));
}

} // namespace

// A process started as its service has the limits of the service's file, or systemd's defaults; a hard limit past
// the machine's is the machine's; a line that is not a limit is refused.
TEST(ServiceLimits, AProcessStartedAsItsServiceHasItsFilesLimits)
{
    const std::string machine = std::to_string(MachineHard());
    const std::string past = std::to_string(MachineHard() + 1);
    const bool capped = !MayRaiseHard();
    struct Row {
        std::string file;  // the [Service] section's lines
        std::string label; // the line of /proc/self/limits
        std::string want;  // its soft and hard limit; empty: the file is refused
        bool onlyCapped = false; // a row of the machine's own hard limit, where a process cannot go past it
    };
    const std::vector<Row> rows = {
        {"", "Max open files", "1024 " + DefaultHard()},
        {"LimitNOFILE=4096\n", "Max open files", "4096 4096"},
        {"LimitNOFILE=100:2000\n", "Max open files", "100 2000"},
        {"LimitNOFILE=2000:2000\n", "Max open files", "2000 2000"},
        {"LimitNOFILE=2001:2000\n", "Max open files", ""},
        {"LimitNOFILE=many\n", "Max open files", ""},
        {"LimitNOFILE=1\nLimitNOFILE=300\n", "Max open files", "300 300"},
        {"LimitNOFILE=100:" + machine + "\n", "Max open files", "100 " + machine, true},
        {"LimitNOFILE=100:" + past + "\n", "Max open files", "100 " + machine, true},
        {"LimitNOFILE=" + past + "\n", "Max open files", machine + " " + machine, true},
        {"LimitNOFILE=100:infinity\n", "Max open files", "100 " + machine, true},
        {"LimitSTACK=8M\n", "Max stack size", "8388608 8388608"},
        {"LimitCORE=0:infinity\n", "Max core file size", "0 unlimited"},
        {"LimitNOFILE=50\nLimitSTACK=8M\n", "Max open files", "50 50"},
    };
    char folder[] = "/tmp/kg-limits-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/probe.service";
    for (const auto &row : rows) {
        if (row.onlyCapped && !capped) continue;
        std::ofstream(file) << "[Service]\nType=simple\n" << row.file << "ExecStart=/bin/true\n";
        auto argv = AsItsService(file);
        argv.insert(argv.end(), {"awk", "/^" + row.label + " / {print $(NF-2), $(NF-1)}", "/proc/self/limits"});
        const auto res = kg::ProgRun(argv, {}, true);
        if (row.want.empty()) {
            EXPECT_FALSE(res.Ok()) << row.file << "refused";
        } else {
            EXPECT_TRUE(res.Ok()) << row.file;
            EXPECT_EQ(res.out, row.want + "\n") << row.file;
        }
    }
    // A service that is not one of the unit's is refused; the unit's own file is read.
    auto unknown = AsItsService("no_such.service");
    unknown.push_back("/bin/true");
    EXPECT_FALSE(kg::ProgRun(unknown).Ok());
    // restgate's file sets what restgate may hold; thermwatch's sets nothing and gets the defaults.
    const std::pair<const char *, std::string> own[] = {{"vexo_gui.service", "7236 7236"},
                                                        {"thermwatch.service", "1024 " + DefaultHard()}};
    for (const auto &[service, want] : own) {
        auto argv = AsItsService(service);
        argv.insert(argv.end(), {"awk", "/^Max open files / {print $4, $5}", "/proc/self/limits"});
        EXPECT_EQ(kg::ProgRun(argv, {}, true).out, want + "\n") << service;
    }
    std::filesystem::remove_all(folder);
}

// In a started unit: the services without Limit* lines (sshd has no file of the unit's; restgate is left out, as it
// sets its own soft limit), a command (sim/unit exec) and the serial console's session get systemd's defaults; services whose files give LimitNOFILE get those, at boot and when they are started again.
TEST(ServiceLimits, TheUnitsServicesCommandsAndConsoleRunWithTheirLimits)
{
    const StartedUnit unit("limits");
    KG_SKIP_WITHOUT_UNIT(unit.Started());
    ASSERT_TRUE(unit.Up()) << unit.Started().err;
    const std::string show =
        "nofile() { awk '/^Max open files / {print $4, $5}' /proc/$1/limits; };"
        "for p in thermwatch.elf bindery.elf sshd; do echo \"${p%.elf} $(nofile $(pidof -s $p))\"; done;"
        // the console's session (not a cmdpost that restgate runs)
        "echo \"cmdpost $(nofile $(pgrep -x -P \"$(pgrep -o -f kgsim-console)\" cmdpost.elf))\";"
        "echo \"command $(nofile $$)\"";
    const std::string defaults = "1024 " + DefaultHard();
    const auto before = unit.Shell(show);
    EXPECT_EQ(before.out, "thermwatch " + defaults + "\nbindery " + defaults + "\nsshd " + defaults +
                              "\ncmdpost " + defaults + "\ncommand " + defaults + "\n")
        << before.err;

    // The service files with limits of their own, from the next boot on (as systemd reads them).
    const std::string systemd = Repo() + "/systemd";
    const auto changed = unit.Shell(
        "set -e; mkdir -p /home/admin/limits;"
        "sed 's/^\\[Service\\]$/&\\nLimitNOFILE=333:777/' " + systemd + "/thermwatch.service"
        " > /home/admin/limits/thermwatch.service;"
        "sed 's/^\\[Service\\]$/&\\nLimitNOFILE=555/' " + systemd + "/bindery.service > /home/admin/limits/bindery.service;"
        "for s in thermwatch bindery; do mount --bind /home/admin/limits/$s.service " + systemd + "/$s.service; done;"
        "grep -h LimitNOFILE " + systemd + "/thermwatch.service " + systemd + "/bindery.service");
    ASSERT_EQ(changed.out, "LimitNOFILE=333:777\nLimitNOFILE=555\n") << changed.err;
    const auto rebooted = unit.Command("reboot");
    ASSERT_EQ(rebooted.status, 0) << rebooted.err;
    const auto after = unit.Shell(show);
    EXPECT_EQ(after.out, "thermwatch 333 777\nbindery 555 555\nsshd " + defaults + "\ncmdpost " + defaults +
                             "\ncommand " + defaults + "\n")
        << after.err;

    // thermwatch (Restart=always) killed: started again with its limits, within 30 s.
    const auto restarted = unit.Shell(
        "old=$(pidof thermwatch.elf); kill -9 $old; t0=$(date +%s);"
        "until new=$(pidof thermwatch.elf) && [ \"$new\" != \"$old\" ]; do"
        " [ $(($(date +%s) - t0)) -ge 30 ] && break; sleep 0.05; done;"
        "[ \"$new\" != \"$old\" ] && awk '/^Max open files / {print $4, $5}' /proc/$new/limits");
    EXPECT_EQ(restarted.out, "333 777\n") << restarted.err;
}
