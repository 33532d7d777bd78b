#include "bindery_harness.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace bindreq {

namespace {
constexpr const char *kBindery = "/home/admin/apps/bindery.elf";
constexpr const char *kNotifyPath = "/run/bindery-harness.notify";
constexpr const char *kIscsi = "/sys/kernel/config/target/iscsi";

// The entries of a folder; none when it cannot be read (a target may go while it is walked).
std::vector<std::filesystem::directory_entry> Entries(const std::filesystem::path &dir)
{
    std::error_code ec;
    std::vector<std::filesystem::directory_entry> out;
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
    if (posix_spawn(&m_pid, kBindery, nullptr, nullptr, argv, envp.data()) != 0) {
        m_pid = -1;
        return false;
    }
    return true;
}

bool Daemon::WaitReady()
{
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
    m_pid = -1;
    close(m_sock);
    m_sock = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int Daemon::Signal(int sig)
{
    kill(m_pid, sig);
    return Wait();
}

} // namespace bindreq
