// Waiting for a state, in tests and benchmarks: the condition is checked at once, then once per poll interval until
// it holds or the limit has passed. A test waits for the state it needs this way, never for a fixed time.
#pragma once

#include <chrono>
#include <thread>

namespace kg::test {

template <class Cond>
bool WaitFor(std::chrono::milliseconds limit, Cond &&cond,
             std::chrono::milliseconds poll = std::chrono::milliseconds(20))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (cond()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(poll);
    }
}

} // namespace kg::test
