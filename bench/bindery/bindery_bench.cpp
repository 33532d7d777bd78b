// bindery's costs inside a simulated unit: the time from start to READY=1 on a first start (16 automatic targets
// built and saved) and on a restart (16 targets restored), and the round trip of one bindlink request (opcode 5,
// a report answered inline, and opcode 8, the target report of 16 targets). Prints medians and the 99th percentile.
//   bindery_bench [STARTS] [REQUESTS]
#include "bindery_harness.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void Report(const char *what, std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    double median = us[us.size() / 2];
    double p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    printf("%-44s n=%-6zu median %10.1f us   p99 %10.1f us\n", what, us.size(), median, p99);
}

// One start to READY=1 and its orderly stop; the start time in microseconds, or a negative number on failure.
double TimedStart()
{
    bindreq::Daemon d;
    auto t0 = Clock::now();
    if (!d.Start()) {
        return -1;
    }
    double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    return d.Stop() == 0 ? us : -1;
}

} // namespace

int main(int argc, char **argv)
{
    int starts = argc > 1 ? atoi(argv[1]) : 20;
    int requests = argc > 2 ? atoi(argv[2]) : 5000;
    std::vector<double> first, restart;
    for (int i = 0; i < starts; ++i) {
        unlink("/home/admin/apps/vexomap.sqlite");
        double a = TimedStart();
        double b = TimedStart();
        if (a < 0 || b < 0) {
            fprintf(stderr, "bindery_bench: bindery did not start or stop cleanly\n");
            return 1;
        }
        first.push_back(a);
        restart.push_back(b);
    }
    Report("start to READY=1, first start (16 built)", first);
    Report("start to READY=1, restart (16 restored)", restart);

    bindreq::Daemon d;
    if (!d.Start()) {
        fprintf(stderr, "bindery_bench: bindery did not start\n");
        return 1;
    }
    for (DWORD op : {5u, 8u}) {
        std::vector<double> us;
        for (int i = 0; i < requests; ++i) {
            auto t0 = Clock::now();
            if (d.Send(op).iStatus != MAP_STATUS_OK) {
                fprintf(stderr, "bindery_bench: opcode %u failed\n", op);
                return 1;
            }
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        Report(op == 5 ? "round trip, opcode 5 (configuration)" : "round trip, opcode 8 (16-target report)", us);
    }
    return d.Stop() == 0 ? 0 : 1;
}
