// A stand-in for a test's own process, for the tests of what ends with it: a child of the calling process that
// starts units or machines as a test does (through the fixtures), says how that went, and then waits until it is
// killed, as ctest's timeout kills a test's process.
#ifndef KG_TESTS_STARTER_H
#define KG_TESTS_STARTER_H

#include "uniquefd.h"

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>

namespace kg::test {

class Starter {
public:
    // In the child: start() makes what the test would make and answers a line of text for this process; then
    // hold() runs (it waits, or runs what the child is killed in the middle of) and the child waits to be killed.
    Starter(const std::function<std::string()> &start, const std::function<void()> &hold);
    ~Starter(); // kills the child if it still runs, and reaps it
    Starter(const Starter &) = delete;
    Starter &operator=(const Starter &) = delete;

    pid_t Pid() const { return m_pid; }
    // The line start() answered; empty when the child ended or said nothing within the limit.
    std::string Said(std::chrono::seconds limit);
    // SIGKILL, and the child reaped.
    void Kill();

private:
    pid_t m_pid = -1;
    UniqueFd m_said;
};

// What is looked at once the starter is gone. A pidfd of the process (invalid when it has ended and been reaped),
// and whether the process it refers to has ended (one that another has yet to reap, as a started unit's holder,
// reads as ended); whether a port of the host's loopback is free (nothing listens on it or holds it).
UniqueFd OpenPidfd(pid_t pid);
bool Ended(const UniqueFd &pidfd);
bool LoopbackPortFree(int port);

} // namespace kg::test
#endif
