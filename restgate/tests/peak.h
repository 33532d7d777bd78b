// The most a count reaches while something runs, looked at every millisecond (for the pools the listeners hold).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <thread>

namespace restgate::test {

inline std::size_t PeakWhile(const std::function<std::size_t()> &look, const std::function<void()> &run)
{
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> peak{0};
    std::thread sampler([&] {
        while (!stop) {
            peak = std::max(peak.load(), look());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    run();
    stop = true;
    sampler.join();
    return peak;
}

} // namespace restgate::test
