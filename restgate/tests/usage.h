// What the crowd tests measure of restgate and of the requests made beside a crowd: a process's threads and
// resident memory, whether they came back after a crowd, and a request made with curl from the network the unit is
// plugged into, with curl's own measure of its time.
#pragma once

#include "unitshell.h"

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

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

// AddressSanitizer's allocator keeps what is freed (its quarantine) and adds its own: there only the threads are
// looked at.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMemoryComesBack = false;
#else
inline constexpr bool kMemoryComesBack = true;
#endif

// Within a fifth of where it started.
inline bool Back(const Usage &before, const Usage &u)
{
    return u.threads * 5 <= before.threads * 6 && (!kMemoryComesBack || u.rssKb * 5 <= before.rssKb * 6);
}

// The process's threads and memory, waited for (at most a minute) to come back within a fifth of `before`.
inline Usage Settled(pid_t pid, const Usage &before)
{
    Usage after = UsageOf(pid);
    for (int i = 0; i < 600 && !Back(before, after); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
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

} // namespace restgate::test
