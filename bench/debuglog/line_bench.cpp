// One debug-log line as cmdpost writes it (DebugLogAppend: a level-3 message of some 60 characters), timed over many
// lines: a process alone, then eight processes writing the same log at once (the time each line takes its writer).
// Each round starts from an empty scratch folder; the median round is reported, in microseconds a line.
#include "debuglog.h"

#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kRounds = 7;
constexpr int kLines = 20000;
constexpr int kWriters = 8;
constexpr const char *kMessage = "CLIProcessCmdLine: get ControllerName from the parameter table, 1 row";

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Microseconds a line over `lines` lines written by this process.
double WriteLines(const std::string &log, int lines)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < lines; ++i) {
        DebugLogAppend(log.c_str(), "cmdpost", 3, kMessage);
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / lines;
}

// The mean over the writers of the microseconds a line took each.
double Crowd(const std::string &log, int writers, int lines)
{
    auto *shared = static_cast<double *>(
        mmap(nullptr, sizeof(double) * writers, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (shared == MAP_FAILED) {
        std::perror("mmap");
        exit(1);
    }
    std::vector<pid_t> pids;
    for (int w = 0; w < writers; ++w) {
        const pid_t pid = fork();
        if (pid == 0) {
            shared[w] = WriteLines(log, lines);
            _exit(0);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        waitpid(pid, nullptr, 0);
    }
    double sum = 0;
    for (int w = 0; w < writers; ++w) {
        sum += shared[w];
    }
    munmap(shared, sizeof(double) * writers);
    return sum / writers;
}

} // namespace

int main()
{
    char acDir[] = "/tmp/debuglog_bench.XXXXXX";
    if (mkdtemp(acDir) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = acDir;
    const std::string log = dir + "/cmdpost.log";
    std::vector<double> alone, crowd;
    for (int round = 0; round < kRounds; ++round) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        alone.push_back(WriteLines(log, kLines));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        crowd.push_back(Crowd(log, kWriters, kLines));
    }
    std::filesystem::remove_all(dir);
    std::printf("one debug line, median of %d rounds of %d lines: %.2f us alone, %.2f us each of %d writers at once\n",
                kRounds, kLines, Median(alone), Median(crowd), kWriters);
    return 0;
}
