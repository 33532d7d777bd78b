// Runs bindery inside a simulated unit the way systemd does (a notify socket played by the caller), for tests and
// benchmarks, and talks to it through the real bindlink channel.
#pragma once

#include "bindreq_client.h"
#include "waitfor.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace bindreq {

using kg::test::WaitFor;

// Every LUN link in the kernel target's configfs (iscsi/<target>/tpgt_1/lun/lun_<n>/<device>), sorted.
std::vector<std::string> LunLinks();

class Daemon {
public:
    Daemon() = default;
    ~Daemon();
    Daemon(const Daemon &) = delete;
    Daemon &operator=(const Daemon &) = delete;

    // Starts /home/admin/apps/bindery.elf without its settling wait, with the unit's world's settings for it (the
    // world's "bindery" object), and waits for READY=1 (at most 20 s).
    bool Start() { return Launch() && WaitReady(); }
    // Starts it and returns at once (the restore still running); WaitReady waits for READY=1.
    bool Launch();
    bool WaitReady();
    // Waits for the daemon to end: its exit status, 128 + N when signal N ended it, or -1 when it did not end in time.
    int Wait(std::chrono::milliseconds limit = std::chrono::seconds(10));
    int Signal(int sig);
    pid_t Pid() const { return m_pid; }
    Reply Send(DWORD op, const std::function<void(MAPPAYLOAD &)> &fill = {}) { return m_client.Send(op, fill); }
    // Opcode 2, then the end of the process.
    int Stop() { return Send(2).iStatus == MAP_STATUS_OK ? Wait() : -1; }

private:
    pid_t m_pid = -1;
    int m_sock = -1;
    Client m_client;
};

} // namespace bindreq
