// Shell commands for the end-to-end tests inside a simulated unit. The command texts are the tests' own, never
// values taken from a reply.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

extern char **environ;

namespace restgate::test {

// Standard output of /bin/sh -c command (empty when it cannot be started). A command that has not ended within
// `limit` fails the test: it is killed (with all it started in its process group) and what it printed is answered.
inline std::string Shell(const std::string &command, std::chrono::seconds limit = std::chrono::seconds(300))
{
    std::string out;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return out;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP); // a group of its own, ended whole at the limit
    posix_spawnattr_setpgroup(&attr, 0);
    const char *argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, "/bin/sh", &actions, &attr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    bool late = false;
    if (spawned == 0) {
        char buf[4096];
        for (const auto until = std::chrono::steady_clock::now() + limit;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{fds[0], POLLIN, 0};
            const int ready = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0) {
                late = true;
                kill(-pid, SIGKILL);
                break;
            }
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            out.append(buf, static_cast<std::size_t>(n));
        }
        // Its output has ended: the shell itself ends now (or was killed).
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    close(fds[0]);
    if (late) {
        ADD_FAILURE() << "a shell command did not end within " << limit.count() << " s: " << command;
    }
    return out;
}

} // namespace restgate::test
