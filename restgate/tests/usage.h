// What the crowd tests measure of restgate and of the requests made beside a crowd: a process's threads, resident
// memory and processor time, whether they came back after a crowd, the report archives it holds open that have been
// removed, and a request made with curl from the network the unit is plugged into, with curl's own measure of its
// time.
#pragma once

#include "unitshell.h"

#include "shadowfile.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace restgate::test {

struct Usage {
    long threads = 0;
    long rssKb = 0;
};

inline Usage UsageOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    Usage u;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name;
        words >> name;
        if (name == "Threads:") {
            words >> u.threads;
        } else if (name == "VmRSS:") {
            words >> u.rssKb;
        }
    }
    return u;
}

// The processor time a process has used (its own, not its children's), in seconds.
inline double CpuSeconds(pid_t pid)
{
    // Read by descriptor: a stream's read of a process that has just ended throws (ESRCH).
    const std::string text = kg::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
    const std::size_t close = text.rfind(')'); // the name may hold blanks
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i) {
        if (i == 14 || i == 15) { // utime, stime
            ticks += std::stod(field);
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Files under `folder` that have been removed but that the process still holds open: how many, and their bytes.
struct Removed {
    std::size_t files = 0;
    std::size_t bytes = 0;
};

inline Removed RemovedFilesHeld(pid_t pid, const std::string &folder)
{
    Removed r;
    std::set<std::pair<dev_t, ino_t>> seen;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code lec;
        const std::string target = std::filesystem::read_symlink(entry.path(), lec).string();
        struct stat st {};
        if (lec || !target.starts_with(folder) || !target.ends_with(" (deleted)") ||
            stat(entry.path().c_str(), &st) != 0 || !seen.insert({st.st_dev, st.st_ino}).second) {
            continue;
        }
        ++r.files;
        r.bytes += static_cast<std::size_t>(st.st_size);
    }
    return r;
}

// AddressSanitizer's allocator keeps what is freed (its quarantine) and adds its own: there only the threads are
// looked at.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMemoryComesBack = false;
#else
inline constexpr bool kMemoryComesBack = true;
#endif

// The sanitizers' checks make each of restgate's steps dearer (two to three times the processor time): a bound on its
// processor time is that much wider there. A socket that fires again and again keeps whole cores busy in either build.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr double kProcessorScale = 3;
#else
inline constexpr double kProcessorScale = 1;
#endif

// Within a fifth of where it started.
inline bool Back(const Usage &before, const Usage &u)
{
    return u.threads * 5 <= before.threads * 6 && (!kMemoryComesBack || u.rssKb * 5 <= before.rssKb * 6);
}

// The process's threads and memory, waited for (at most a minute) to come back within a fifth of `before`.
// `meanwhile`, when given, runs every 6 s while they have not: a request of the administrator's, as restgate meets
// them in its life after a crowd. (restgate gives back what a burst left when one of its core threads that has
// worked makes way for a fresh one; on a busy machine the burst's own threads may still be ending when the first
// fresh thread gives memory back, and what they free later waits for the next thread that has worked.)
inline Usage Settled(pid_t pid, const Usage &before, const std::function<void()> &meanwhile = {})
{
    Usage after = UsageOf(pid);
    for (int i = 1; i <= 600 && !Back(before, after); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (meanwhile && i % 60 == 0) {
            meanwhile();
        }
        after = UsageOf(pid);
    }
    return after;
}

struct Answer {
    std::string what;
    std::string status;
    double seconds = -1;
};

// A request made by curl (`args`) from the hosts' network: its status and time.
inline Answer FromHosts(const std::string &what, const std::string &args)
{
    std::string out = Shell("ip netns exec hosts curl -s --max-time 20 -o /dev/null -w '%{http_code} %{time_total}' " + args);
    Answer a{what, "", -1};
    std::istringstream(out) >> a.status >> a.seconds;
    return a;
}

// What the machine itself adds to the time of these requests in this run: the slowest answer of `rounds` runs of
// them made before the load under test (answers that failed do not count). A time bound of restgate's is held as
// the bound plus this: a busy machine then makes no verdict of its own, and on an idle one the bound stands as it is.
inline double MachineSeconds(const std::function<std::vector<Answer>()> &requests, int rounds = 3)
{
    double slowest = 0;
    for (int i = 0; i < rounds; ++i) {
        for (const Answer &a : requests()) {
            if (!a.status.empty() && (a.status[0] == '2' || a.status[0] == '3')) {
                slowest = std::max(slowest, a.seconds);
            }
        }
    }
    return slowest;
}

} // namespace restgate::test
