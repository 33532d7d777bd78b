/*
 * Runs the bindery executable as a child process the way a service manager would. Launch binds a
 * datagram socket at a fixed path, passes that path as NOTIFY_SOCKET and spawns the program with a
 * built environment. WaitReady reads that socket until a READY=1 message arrives, and Wait reaps
 * the child and closes the socket. The destructor kills and reaps any child still recorded, so a
 * dropped Daemon leaves no process behind.
 */
#include "bindery_harness.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace bindreq {

namespace {
constexpr const char *kBindery = "/home/admin/apps/bindery.elf";
constexpr const char *kNotifyPath = "/run/bindery-harness.notify";
constexpr const char *kIscsi = "/sys/kernel/config/target/iscsi";
constexpr const char *kWorld = "/run/sim/world.json";

// bindery's environment from the unit's world: "bindery": {"pass_linger_seconds": S} lets the device-watch thread
// linger S seconds (at most 60) after it takes a pass that was asked for.
std::vector<std::string> WorldEnvironment()
{
    std::ifstream in(kWorld);
    // With exceptions off, a missing file or bad JSON gives a discarded value instead of throwing,
    // and the daemon then gets no linger setting.
    const nlohmann::json world = nlohmann::json::parse(in, nullptr, false);
    const auto linger = nlohmann::json::json_pointer("/bindery/pass_linger_seconds");
    if (world.is_discarded() || !world.contains(linger) || !world[linger].is_number()) {
        return {};
    }
    // Seconds become milliseconds clamped to 0..60000: 2.5 gives 2500, 90 gives 60000, and -1
    // gives 0.
    const double ms = std::clamp(world[linger].get<double>() * 1000.0, 0.0, 60000.0);
    return {"KG_BINDERY_PASS_LINGER_MS=" + std::to_string(std::lround(ms))};
}

// The entries of a folder; none when it cannot be read (a target may go while it is walked).
std::vector<std::filesystem::directory_entry> Entries(const std::filesystem::path &dir)
{
    std::error_code ec;
    std::vector<std::filesystem::directory_entry> out;
    // Stops at the first error but keeps the entries read before it.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        out.push_back(*it);
    }
    return out;
}

} // namespace

std::vector<std::string> LunLinks()
{
    std::vector<std::string> links;
    for (const auto &tgt : Entries(kIscsi)) {
        for (const auto &lun : Entries(tgt.path() / "tpgt_1" / "lun")) {
            for (const auto &dev : Entries(lun.path())) {
                std::error_code ec;
                if (dev.is_symlink(ec)) {
                    links.push_back(dev.path().string());
                }
            }
        }
    }
    // Directory order is unspecified, so sorting makes two listings comparable.
    std::sort(links.begin(), links.end());
    return links;
}

Daemon::~Daemon()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_sock >= 0) {
        close(m_sock);
    }
}

bool Daemon::Launch()
{
    // A socket file left by an earlier run would make bind fail.
    unlink(kNotifyPath);
    m_sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    strcpy(sa.sun_path, kNotifyPath);
    if (m_sock < 0 || bind(m_sock, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        return false;
    }
    std::vector<std::string> env = {std::string("NOTIFY_SOCKET=") + kNotifyPath, "KG_BINDERY_RESTORE_WAIT_MS=0",
                                    "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"};
    for (auto &e : WorldEnvironment()) {
        env.push_back(std::move(e));
    }
    // Of the caller's environment, only sanitizer options pass through.
    for (char **e = environ; *e; ++e) {
        for (const char *keep : {"ASAN_OPTIONS=", "UBSAN_OPTIONS=", "LSAN_OPTIONS="}) {
            if (strncmp(*e, keep, strlen(keep)) == 0) {
                env.emplace_back(*e);
            }
        }
    }
    std::vector<char *> envp;
    for (auto &e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    char *argv[] = {const_cast<char *>(kBindery), nullptr};
    // posix_spawn returns an error number rather than setting errno, and m_pid is reset so the
    // destructor signals nothing.
    if (posix_spawn(&m_pid, kBindery, nullptr, nullptr, argv, envp.data()) != 0) {
        m_pid = -1;
        return false;
    }
    return true;
}

bool Daemon::WaitReady()
{
    // The 20 s timeout applies to each recv, so other messages that keep arriving keep the wait
    // going.
    timeval tv{20, 0};
    setsockopt(m_sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char ac[256];
    for (;;) {
        ssize_t n = recv(m_sock, ac, sizeof ac - 1, 0);
        if (n < 0) {
            return false;
        }
        ac[n] = '\0';
        if (strstr(ac, "READY=1")) {
            return true;
        }
    }
}

int Daemon::Wait(std::chrono::milliseconds limit)
{
    int status = 0;
    if (!WaitFor(limit, [&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; })) {
        return -1;
    }
    // Clearing m_pid after reaping keeps the destructor from killing a pid that may have been
    // reused.
    m_pid = -1;
    close(m_sock);
    m_sock = -1;
    // For example, SIGTERM (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int Daemon::Signal(int sig)
{
    kill(m_pid, sig);
    return Wait();
}

} // namespace bindreq
