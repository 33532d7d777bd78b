// Reads what a console writes on the master side of its pty, for the tests that drive one.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace kg::test {

// Everything written on `iMaster` until `until` appears, the pty closes or `wait` passes.
inline std::string ReadPtyUntil(int iMaster, const std::string &until, std::chrono::seconds wait)
{
    std::string out;
    const auto end = std::chrono::steady_clock::now() + wait;
    while (out.find(until) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{iMaster, POLLIN, 0};
        if (poll(&p, 1, 50) == 1) {
            char buf[4096];
            const ssize_t n = read(iMaster, buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, static_cast<size_t>(n));
        }
    }
    return out;
}

} // namespace kg::test
