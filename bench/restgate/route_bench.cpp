// Benchmark helper, run inside a booted unit: "restgate_route_bench USER PASSWORD [ROUNDS]". Each round makes one
// GET /api/1.0/EthernetInterfaces/MP1 from the unit's own restgate (the real cmdpost behind it) over a kept-alive
// connection, and runs the five cmdpost commands that request makes, each started alone as restgate starts it
// (argument vector, working folder /home/admin/apps, standard input and output on /dev/null) and timed from its
// start to its end. The two halves of a round alternate which goes first, so a change of the machine's load hits
// both; the ratio judged is the median over the rounds of (route time / that round's sum of the five runs).
#include <httplib.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

const char *const kCommands[] = {"get;ipdhcp;MP1", "get;ipsubnetmask;MP1", "get;ipgateway;MP1", "get;ethmtu;all",
                                 "get;ethport"};
constexpr std::size_t kRuns = std::size(kCommands);

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// One cmdpost run in milliseconds; negative when it could not be started or failed.
double TimeRun(const char *command)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, "/home/admin/apps");
    std::string program = "/home/admin/apps/cmdpost.elf";
    std::string n = "-n";
    std::string cmd = command;
    char *argv[] = {program.data(), n.data(), cmd.data(), nullptr};
    auto start = Clock::now();
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    double ms = Ms(Clock::now() - start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s USER PASSWORD [ROUNDS]\n", argv[0]);
        return 2;
    }
    int rounds = argc > 3 ? std::atoi(argv[3]) : 200;
    httplib::SSLClient client("192.168.0.1", 443);
    client.enable_server_certificate_verification(false);
    client.set_basic_auth(argv[1], argv[2]);
    client.set_keep_alive(true);
    const char *path = "/api/1.0/EthernetInterfaces/MP1";
    for (int i = 0; i < 5; ++i) { // warm-up: the connection, the remembered login, the page cache
        auto res = client.Get(path);
        if (!res || res->status != 200) {
            std::fprintf(stderr, "GET %s failed (%d)\n", path, res ? res->status : -1);
            return 1;
        }
    }
    std::vector<double> route, sum, ratio, longest;
    std::vector<std::vector<double>> runs(kRuns);
    for (int r = 0; r < rounds; ++r) {
        double routeMs = 0;
        double runsMs = 0;
        double maxMs = 0;
        for (int half = 0; half < 2; ++half) {
            if ((half == 0) == (r % 2 == 0)) {
                auto start = Clock::now();
                auto res = client.Get(path);
                routeMs = Ms(Clock::now() - start);
                if (!res || res->status != 200) {
                    std::fprintf(stderr, "GET %s failed\n", path);
                    return 1;
                }
            } else {
                for (std::size_t i = 0; i < kRuns; ++i) {
                    double ms = TimeRun(kCommands[i]);
                    if (ms < 0) {
                        std::fprintf(stderr, "cmdpost -n %s failed\n", kCommands[i]);
                        return 1;
                    }
                    runs[i].push_back(ms);
                    runsMs += ms;
                    maxMs = std::max(maxMs, ms);
                }
            }
        }
        route.push_back(routeMs);
        sum.push_back(runsMs);
        longest.push_back(maxMs);
        ratio.push_back(routeMs / runsMs);
    }
    std::printf("cmdpost runs alone (medians of %d): ", rounds);
    for (std::size_t i = 0; i < kRuns; ++i) {
        std::printf("%s%s %.2f ms", i ? ", " : "", kCommands[i], Median(runs[i]));
    }
    std::printf("\nGET EthernetInterfaces/MP1 with the real cmdpost: median %.2f ms; the sum of its %zu cmdpost runs, "
                "each started alone in the same round: median %.2f ms (the longest run alone: %.2f ms)\n",
                Median(route), kRuns, Median(sum), Median(longest));
    std::printf("ratio route / sum of its runs: %.2f (median of %d rounds' ratios; goal <= 1.1)\n", Median(ratio),
                rounds);
    return 0;
}
