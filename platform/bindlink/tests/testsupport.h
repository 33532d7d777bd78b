// Processes, pipes and a toy bindery for the channel's tests. Every step between processes is a handshake over a
// pipe or an observed state (a stopped child, a semaphore count), never a guess at how long something takes.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bindlink.h"

namespace bltest {

// Opcodes of the toy server beyond the system's own test opcode 30.
constexpr DWORD kOpEcho = 40;     // acRsp "re: <text>", payload "echo:<text>"; status -2 when the text starts "refuse"
constexpr DWORD kOpHold = 41;     // as echo, after reporting "taken <text>" and waiting for a line on the gate
constexpr DWORD kOpShutdown = 2;  // the server answers, deletes its side and ends

class Pipe {
public:
    Pipe();
    ~Pipe();
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;
    int ReadFd() const { return m_afd[0]; }
    int WriteFd() const { return m_afd[1]; }
    void CloseWrite();

private:
    int m_afd[2];
};

// One line ("text\n") written at once, so that lines of several writers never mix.
void WriteLine(int fd, std::string_view line);
// The next line, or nothing when the writer closed the pipe or iTimeoutMs passed (a safety bound only).
std::optional<std::string> ReadLine(int fd, int iTimeoutMs = 20000);

// A forked process running fn; its result is the exit status. Killed and reaped when the object ends.
class Child {
public:
    explicit Child(std::function<int()> fn);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    pid_t Pid() const { return m_pid; }
    void Signal(int iSig) const;
    // Waits until the child is stopped (SIGSTOP from anyone, itself included); false if it ended or never stopped.
    bool WaitStopped();
    // Exit status, or -1000 - signal when killed.
    int Wait();

private:
    pid_t m_pid;
    bool m_bReaped = false;
};

// Sets the client waits in the environment and registers; the handle is released at the end of its scope.
struct HandleRelease {
    void operator()(PBINDLINK_HANDLE h) const { BindlinkRelease(h); }
};
using ClientHandle = std::unique_ptr<BINDLINK_HANDLE, HandleRelease>;
ClientHandle RegisterClient(int iExecMs = 20000, int iAcquireMs = 20000, int iLongMs = 60000);

struct Reply {
    bool bAcquired = false;
    int iStatus = MAP_STATUS_NO_ANSWER;
    std::string rsp;
    std::string payload;
};
// One request the way cmdpost sends it: acquire (5 attempts), clear the payload span, opcode and text, execute,
// copy the reply out, complete.
Reply Ask(PBINDLINK_HANDLE h, DWORD dwOpcode, std::string_view text, bool bLong = false);
// The parts of Ask, for tests that stop a client half-way.
void WriteRequest(PBINDLINK_HANDLE h, DWORD dwOpcode, std::string_view text);
Reply ReadReply(PBINDLINK_HANDLE h, int iStatus);

// The toy server: reports "ready", then per request "post <result> <text>" when bReportPosts, and "surplus <n>"
// whenever posts were drained. kOpHold reads its go-ahead from fdGate.
int RunToyServer(int fdEvents, int fdGate, bool bReportPosts);

// Waits until the semaphore counts at least n posts.
bool WaitForPosts(sem_t *pSem, int n);

} // namespace bltest
