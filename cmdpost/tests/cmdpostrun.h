// cmdpost.elf run as a whole process inside a unit, also when the command restarts the unit: a restart that starts
// never returns, so the run is ended once the stand-in shutdown has been called.
#ifndef CMDPOST_TEST_CMDPOSTRUN_H
#define CMDPOST_TEST_CMDPOSTRUN_H

#include "progutil.h"
#include "simunit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace cmdpost::testing {

inline constexpr const char *kCmdpost = "/home/admin/apps/cmdpost.elf";

// A case that runs in the programs' folder of a unit whose parameter database is in place.
class InProgramsFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(chdir("/home/admin/apps"), 0);
        ASSERT_TRUE(kg::ProgRun({"/usr/libexec/kgsim/nvrdbcheck"}).Ok());
    }
};

struct CmdpostRun {
    int status = -1;        // exit status; -1 when the run was ended after the restart
    std::string out;        // standard output
    bool restarted = false; // the stand-in shutdown was called
};

// Runs argv (cmdpost or a wrapper such as faketime) in the programs' folder with standard output to a file; waits
// until it ends, or until shutdown has been called (then it is killed). At most 60 seconds.
inline CmdpostRun RunUntilRestart(const std::vector<std::string> &argv)
{
    const char *pcOut = "/tmp/cmdpostrun.out";
    const size_t callsBefore = kg::test::ReadCalls("shutdown").size();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, pcOut, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    CmdpostRun run;
    pid_t pid = -1;
    if (chdir("/home/admin/apps") != 0 || posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int wstatus = 0;
    for (;;) {
        if (waitpid(pid, &wstatus, WNOHANG) == pid) {
            run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
            break;
        }
        if (kg::test::ReadCalls("shutdown").size() > callsBefore || std::chrono::steady_clock::now() > end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300)); // a came-back restart would end by now
            if (waitpid(pid, &wstatus, WNOHANG) == pid) {
                run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
                break;
            }
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.restarted = kg::test::ReadCalls("shutdown").size() > callsBefore;
    run.out = kg::test::ReadFile(pcOut);
    return run;
}

// A prefix that runs a program under faketime with a clock this many times faster (sleeps included). A program
// built with AddressSanitizer is told that faketime's library comes before the sanitizer's.
inline std::vector<std::string> FasterClock(int iRate)
{
    const char *pcAsan = getenv("ASAN_OPTIONS");
    return {"env", std::string("ASAN_OPTIONS=") + (pcAsan ? pcAsan : "") + ":verify_asan_link_order=0", "faketime",
            "-f", "+0 x" + std::to_string(iRate)};
}

// One direct run of cmdpost with these -n commands.
inline CmdpostRun RunDirect(const std::vector<std::string> &commands, const std::vector<std::string> &prefix = {})
{
    std::vector<std::string> argv = prefix;
    argv.push_back(kCmdpost);
    for (const auto &c : commands) {
        argv.push_back("-n");
        argv.push_back(c);
    }
    return RunUntilRestart(argv);
}

} // namespace cmdpost::testing
#endif
