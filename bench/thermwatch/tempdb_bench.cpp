// One TempDbPublisher::Service call while another connection holds the database (an exclusive transaction), with
// every sensor's thresholds and state due: what the call costs the monitor, which makes it between its readings.
// Each round marks everything again, holds the database, times one call (and a second one a second later, when the
// statements that did not run in the first are due), then lets the database go and writes what waits.
#include "tempdb.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kRounds = 9;

double Millis(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double TimedService(TempDbPublisher &pub, time_t now)
{
    const auto t0 = std::chrono::steady_clock::now();
    pub.Service(now);
    return Millis(std::chrono::steady_clock::now() - t0);
}

} // namespace

int main()
{
    char acDir[] = "/tmp/tempdb_bench.XXXXXX";
    if (mkdtemp(acDir) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = acDir;
    const std::string file = dir + "/" + TEMPDB_FILE;
    ThermwatchLogOpen((dir + "/thermwatch.log").c_str());

    std::vector<TEMP_SENSE_TBL> sensors = ThermwatchSensorTable(81);
    TempDbPublisher pub(file, sensors);
    if (!pub.Service(0)) {
        std::fprintf(stderr, "the table could not be built\n");
        return 1;
    }
    std::vector<double> first, second, free;
    time_t now = 100;
    for (int round = 0; round < kRounds; ++round, now += 100) {
        for (auto &s : sensors) {
            pub.MarkThresholds(s);
            pub.MarkState(s);
        }
        sqlite3 *pHolder = nullptr;
        sqlite3_open(file.c_str(), &pHolder);
        if (sqlite3_exec(pHolder, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "the database could not be held\n");
            return 1;
        }
        first.push_back(TimedService(pub, now));
        second.push_back(TimedService(pub, now + 1));
        sqlite3_exec(pHolder, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(pHolder);
        // Free again: everything that waits is written, a call at a time.
        for (time_t t = now + 2; pub.Pending() && t < now + 50; ++t) {
            pub.Service(t);
        }
        for (auto &s : sensors) {
            pub.MarkThresholds(s);
            pub.MarkState(s);
        }
        free.push_back(TimedService(pub, now + 50));
    }
    std::printf("thermwatch tempdb Service, %zu sensors, thresholds and state due for each (%zu statements), "
                "%d rounds; busy timeout 250 ms\n",
                sensors.size(), 2 * sensors.size(), kRounds);
    std::printf("  held database, first call:           median %8.1f ms, max %8.1f ms\n", Median(first),
                *std::max_element(first.begin(), first.end()));
    std::printf("  held database, call a second later:  median %8.1f ms, max %8.1f ms\n", Median(second),
                *std::max_element(second.begin(), second.end()));
    std::printf("  free database:                       median %8.1f ms, max %8.1f ms\n", Median(free),
                *std::max_element(free.begin(), free.end()));
    std::filesystem::remove_all(dir);
    return 0;
}
