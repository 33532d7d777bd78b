// Reads what a console writes on the master side of its pty, for the tests that drive one, and puts a forked
// console on the slave side.
#pragma once

#include <poll.h>
#include <sys/ioctl.h>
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

// In a forked child: a session of its own whose controlling terminal and standard descriptors are the pty's slave
// side; both of the parent's descriptors closed.
inline void AttachToPtySlave(int iMaster, int iSlave)
{
    setsid();
    ioctl(iSlave, TIOCSCTTY, 0);
    dup2(iSlave, 0);
    dup2(iSlave, 1);
    dup2(iSlave, 2);
    close(iMaster);
    if (iSlave > 2)
        close(iSlave);
}

} // namespace kg::test
