// Shell commands for the end-to-end tests inside a simulated unit. The command texts are the tests' own, never
// values taken from a reply.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>

namespace restgate::test {

// Standard output of /bin/sh -c command (empty when it cannot be started).
inline std::string Shell(const std::string &command)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) {
        return out;
    }
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    while ((n = fread(buf.data(), 1, buf.size(), pipe.get())) > 0) {
        out.append(buf.data(), n);
    }
    return out;
}

} // namespace restgate::test
