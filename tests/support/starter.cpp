#include "starter.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kg::test {

Starter::Starter(const std::function<std::string()> &start, const std::function<void()> &hold)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    UniqueFd said(fds[0]), say(fds[1]);
    m_pid = ::fork();
    if (m_pid == 0) {
        said.reset();
        try {
            const std::string line = start() + "\n";
            if (::write(say.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
                say.reset();
                hold();
            }
        } catch (...) {
        }
        for (;;) ::pause();
    }
    m_said = std::move(said);
}

Starter::~Starter() { Kill(); }

std::string Starter::Said(std::chrono::seconds limit)
{
    std::string text;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (m_said && text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{m_said.get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
        char buf[256];
        const ssize_t n = ::read(m_said.get(), buf, sizeof buf);
        if (n <= 0) return {};
        text.append(buf, static_cast<size_t>(n));
    }
    return text.substr(0, text.find('\n'));
}

void Starter::Kill()
{
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

// Through syscall(2): the C library's declaration of pidfd_open lacks C linkage in some versions.
UniqueFd OpenPidfd(pid_t pid) { return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

bool Ended(const UniqueFd &pidfd)
{
    pollfd p{pidfd.get(), POLLIN, 0};
    return !pidfd || (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0);
}

bool LoopbackPortFree(int port)
{
    UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return s && ::bind(s.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
}

} // namespace kg::test
