// bindery's costs inside a simulated unit: the time from start to READY=1 on a first start (16 automatic targets
// built and saved) and on a restart (16 targets restored); the time from a restart to a restored configuration
// whose devices are all found and linked as LUNs (opcode 1 starts the device watch); and the round trip of one
// bindlink request (opcode 5, a report answered inline, and opcode 8, the target report of 16 targets). Prints
// the minimum, median, 99th percentile and maximum of each.
//   bindery_bench [STARTS] [REQUESTS] [DEVICES]
// DEVICES (default 0: the linked figures are left out) is how many LUN links the world's devices make.
#include "bindery_harness.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::time_point from) { return std::chrono::duration<double, std::micro>(Clock::now() - from).count(); }

void Report(const char *what, std::vector<double> us)
{
    if (us.empty()) {
        return;
    }
    std::sort(us.begin(), us.end());
    double median = us[us.size() / 2];
    double p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    printf("%-48s n=%-6zu min %10.1f  median %10.1f  p99 %10.1f  max %10.1f us\n", what, us.size(), us.front(), median,
           p99, us.back());
}

// One start to READY=1 and its orderly stop; the start time in microseconds, or a negative number on failure.
double TimedStart()
{
    bindreq::Daemon d;
    auto t0 = Clock::now();
    if (!d.Start()) {
        return -1;
    }
    double us = Micros(t0);
    return d.Stop() == 0 ? us : -1;
}

// The devices the target report (opcode 8) lists as present at a LUN of their target.
int ListedPresent(bindreq::Daemon &d)
{
    bindreq::Reply r = d.Send(8);
    int n = 0;
    for (int t = 0; r.iStatus == MAP_STATUS_OK && t < MAP_REPORT_ENTRIES && r.Payload().aTgts[t].iId != -1; ++t) {
        for (int l = 0; l < MAP_MAX_DEVICES && r.Payload().aTgts[t].aDrv[l].iId != -1; ++l) {
            n += r.Payload().aTgts[t].aDrv[l].iPresent == 1 ? 1 : 0;
        }
    }
    return n;
}

// One restart until all devices are linked: from the start, and from opcode 1. The target report is polled (a
// round trip of about 0.1 ms, and it waits for a device pass under way to end); once it lists every device, the
// links in configfs are checked outside the timed span. False on failure.
bool TimedLinkedStart(int devices, double *pFromStart, double *pFromOp1)
{
    bindreq::Daemon d;
    auto t0 = Clock::now();
    if (!d.Start()) {
        return false;
    }
    auto t1 = Clock::now();
    if (d.Send(1).iStatus != MAP_STATUS_OK) {
        return false;
    }
    auto limit = t1 + std::chrono::seconds(30);
    for (int listed; (listed = ListedPresent(d)) < devices;) {
        if (Clock::now() > limit) {
            fprintf(stderr, "bindery_bench: %d of %d devices listed after 30 s\n", listed, devices);
            return false;
        }
    }
    *pFromStart = Micros(t0);
    *pFromOp1 = Micros(t1);
    size_t links = bindreq::LunLinks().size();
    if (links != static_cast<size_t>(devices)) {
        fprintf(stderr, "bindery_bench: %zu LUN links in configfs for %d devices listed\n", links, devices);
        return false;
    }
    return d.Stop() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    int starts = argc > 1 ? atoi(argv[1]) : 20;
    int requests = argc > 2 ? atoi(argv[2]) : 5000;
    int devices = argc > 3 ? atoi(argv[3]) : 0;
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

    if (devices > 0) {
        std::vector<double> fromStart, fromOp1;
        for (int i = 0; i < starts; ++i) {
            double a = 0, b = 0;
            if (!TimedLinkedStart(devices, &a, &b)) {
                fprintf(stderr, "bindery_bench: the devices were not all linked, or bindery did not stop\n");
                return 1;
            }
            fromStart.push_back(a);
            fromOp1.push_back(b);
        }
        std::string what = "restart to " + std::to_string(devices) + " devices linked";
        Report(what.c_str(), fromStart);
        what = "opcode 1 to " + std::to_string(devices) + " devices linked";
        Report(what.c_str(), fromOp1);
    }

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
            us.push_back(Micros(t0));
        }
        Report(op == 5 ? "round trip, opcode 5 (configuration)" : "round trip, opcode 8 (16-target report)", us);
    }
    return d.Stop() == 0 ? 0 : 1;
}
