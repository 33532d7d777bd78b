/*
 * Test helpers for the bindlink channel: pipes carry newline-ended text between the test process
 * and forked children, and Child forks, signals and reaps them. RegisterClient hands timeouts to
 * BindlinkRegister through the environment, and Ask runs one client request from acquire to
 * complete. RunToyServer is a server loop that writes each step to an events pipe and holds
 * kOpHold requests until a line arrives on a gate pipe, which lets tests stop or kill processes at
 * a chosen point.
 */
#include "testsupport.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace bltest {

Pipe::Pipe()
{
    // If pipe2 fails, both ends are set to -1, so the destructor and CloseWrite skip them.
    if (pipe2(m_afd, O_CLOEXEC) != 0) {
        m_afd[0] = m_afd[1] = -1;
    }
}

Pipe::~Pipe()
{
    for (int fd : m_afd) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// Once this and every child's copy of the write end are closed, ReadLine on the read end returns
// nullopt at once instead of waiting.
void Pipe::CloseWrite()
{
    if (m_afd[1] >= 0) {
        close(m_afd[1]);
        m_afd[1] = -1;
    }
}

void WriteLine(int fd, std::string_view line)
{
    std::string s(line);
    s += '\n';
    ssize_t n;
    // Each line goes out in a single write, so lines from several children do not mix while each
    // fits the pipe's atomic size. Only EINTR is retried; a short or failed write is dropped.
    do {
        n = write(fd, s.data(), s.size());
    } while (n < 0 && errno == EINTR);
}

// Reads one byte at a time, so nothing past the newline is consumed. The timeout applies to each
// byte, not to the whole line. On timeout, error or EOF, any partial line is discarded and nullopt
// is returned.
std::optional<std::string> ReadLine(int fd, int iTimeoutMs)
{
    std::string line;
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, iTimeoutMs);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            return std::nullopt;
        }
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::nullopt;
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
}

Child::Child(std::function<int()> fn)
{
    // The child runs fn and leaves through _exit, which skips static destructors and atexit
    // handlers copied from the parent. A failed fork leaves m_pid negative, and every other member
    // then does nothing.
    m_pid = fork();
    if (m_pid == 0) {
        int rc = fn();
        _exit(rc);
    }
}

Child::~Child()
{
    // An unreaped child is killed and reaped, so a failed test leaves no process behind.
    if (m_pid > 0 && !m_bReaped) {
        kill(m_pid, SIGKILL);
        Wait();
    }
}

void Child::Signal(int iSig) const
{
    // A child that was already reaped is not signalled, because its pid may have been given to
    // another process.
    if (m_pid > 0 && !m_bReaped) {
        kill(m_pid, iSig);
    }
}

bool Child::WaitStopped()
{
    // Bounded, so that a child that never stops fails the test instead of hanging it.
    for (int i = 0; i < 20000; ++i) {
        int st = 0;
        // WNOHANG polls once per millisecond, up to 20000 times. A child that exited instead of
        // stopping is reaped here and reported as false.
        pid_t r = waitpid(m_pid, &st, WUNTRACED | WNOHANG);
        if (r == m_pid) {
            if (WIFSTOPPED(st)) {
                return true;
            }
            m_bReaped = true;
            return false;
        }
        if (r < 0 && errno != EINTR) {
            return false;
        }
        const timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

// Returns the exit status, -1000 minus the signal number for a killed child (SIGKILL 9 gives
// -1009), or -1 when there is nothing to wait for or waitpid fails.
int Child::Wait()
{
    if (m_pid <= 0 || m_bReaped) {
        return -1;
    }
    int st = 0;
    pid_t r;
    do {
        r = waitpid(m_pid, &st, 0);
    } while (r < 0 && errno == EINTR);
    m_bReaped = true;
    if (r != m_pid) {
        return -1;
    }
    if (WIFEXITED(st)) {
        return WEXITSTATUS(st);
    }
    return WIFSIGNALED(st) ? -1000 - WTERMSIG(st) : -1;
}

ClientHandle RegisterClient(int iExecMs, int iAcquireMs, int iLongMs)
{
    // The variables are set only around BindlinkRegister and removed afterwards, so later
    // registrations in this process do not see them.
    setenv("BINDLINK_EXEC_TIMEOUT_MS", std::to_string(iExecMs).c_str(), 1);
    setenv("BINDLINK_ACQUIRE_TIMEOUT_MS", std::to_string(iAcquireMs).c_str(), 1);
    setenv("BINDLINK_LONG_TIMEOUT_MS", std::to_string(iLongMs).c_str(), 1);
    ClientHandle h(BindlinkRegister());
    unsetenv("BINDLINK_EXEC_TIMEOUT_MS");
    unsetenv("BINDLINK_ACQUIRE_TIMEOUT_MS");
    unsetenv("BINDLINK_LONG_TIMEOUT_MS");
    return h;
}

void WriteRequest(PBINDLINK_HANDLE h, DWORD dwOpcode, std::string_view text)
{
    PMAPSHM pShm = h->pShm;
    // The whole payload is cleared and at most span minus 1 bytes are copied, so the text always
    // ends with a NUL and longer text is cut.
    memset(pShm->payload.abyPayload, 0, sizeof(pShm->payload.abyPayload));
    pShm->dwOpcode = dwOpcode;
    memcpy(pShm->payload.abyPayload, text.data(), std::min(text.size(), sizeof(pShm->payload.abyPayload) - 1));
}

namespace {
std::string Text(const char *pc, size_t cbMax)
{
    // Stops at the first NUL or at cbMax, so an unterminated field is not read past its end.
    return std::string(pc, strnlen(pc, cbMax));
}
} // namespace

Reply ReadReply(PBINDLINK_HANDLE h, int iStatus)
{
    Reply reply;
    reply.bAcquired = true;
    reply.iStatus = iStatus;
    // With no answer, shared memory is not read and both text parts stay empty.
    if (iStatus != MAP_STATUS_NO_ANSWER) {
        reply.rsp = Text(h->pShm->rsp.acRsp, sizeof(h->pShm->rsp.acRsp));
        reply.payload = Text(reinterpret_cast<const char *>(h->pShm->payload.abyPayload), MAP_PAYLOAD_SPAN);
    }
    return reply;
}

Reply Ask(PBINDLINK_HANDLE h, DWORD dwOpcode, std::string_view text, bool bLong)
{
    bool bAcquired = false;
    // Makes up to five acquire attempts. If all fail, a default Reply with bAcquired false is
    // returned and nothing is written.
    for (int i = 0; i < 5 && !bAcquired; ++i) {
        bAcquired = BindlinkAcquireRequest(h) == 0;
    }
    if (!bAcquired) {
        return Reply{};
    }
    WriteRequest(h, dwOpcode, text);
    int iStatus = bLong ? BindlinkExecLongRequest(h) : BindlinkExecRequest(h);
    Reply reply = ReadReply(h, iStatus);
    // Complete runs even after no answer, so the channel is given up; its result is ignored.
    BindlinkCompleteRequest(h);
    return reply;
}

namespace {

void Answer(PMAPSHM pWork, DWORD dwOpcode, const std::string &text)
{
    BYTE *pby = pWork->payload.abyPayload;
    memset(pby, 0, MAP_PAYLOAD_SPAN);
    // Opcode 30 and unknown opcodes fill only the payload, and shutdown leaves it empty. Status
    // and rsp keep the values RunToyServer set before calling.
    if (dwOpcode == 30) {
        snprintf(reinterpret_cast<char *>(pby), MAP_PAYLOAD_SPAN, "Test Response, GOOD");
    } else if (dwOpcode == kOpEcho || dwOpcode == kOpHold) {
        snprintf(pWork->rsp.acRsp, sizeof(pWork->rsp.acRsp), "re: %s", text.c_str());
        snprintf(reinterpret_cast<char *>(pby), MAP_PAYLOAD_SPAN, "echo:%s", text.c_str());
        // Any text starting with "refuse" gets MAP_STATUS_REFUSED; the echo text is filled in all
        // the same.
        pWork->rsp.iStatus = text.rfind("refuse", 0) == 0 ? MAP_STATUS_REFUSED : MAP_STATUS_OK;
    } else if (dwOpcode != kOpShutdown) {
        snprintf(reinterpret_cast<char *>(pby), MAP_PAYLOAD_SPAN, "Unknown opcode %u", dwOpcode);
    }
}

} // namespace

int RunToyServer(int fdEvents, int fdGate, bool bReportPosts)
{
    PBINDLINK pBl = BindlinkNew(1);
    if (pBl == nullptr) {
        WriteLine(fdEvents, "BindlinkNew failed");
        return 10;
    }
    WriteLine(fdEvents, "ready");
    for (bool bActive = true; bActive;) {
        int iSurplus = 0;
        int r = BindlinkReceiveRequest(pBl, -1, &iSurplus);
        // Drained posts are reported before r is checked, so they show up even when no request
        // follows or the receive fails.
        if (iSurplus > 0) {
            WriteLine(fdEvents, "surplus " + std::to_string(iSurplus));
        }
        if (r < 0) {
            return 11;
        }
        // Zero means the wait ended without a request, so the loop waits again.
        if (r == 0) {
            continue;
        }
        PMAPSHM pWork = pBl->pHandle->pShm;
        const DWORD dwOpcode = pWork->dwOpcode;
        const std::string text(reinterpret_cast<const char *>(pWork->payload.abyPayload),
                               strnlen(reinterpret_cast<const char *>(pWork->payload.abyPayload), MAP_PAYLOAD_SPAN));
        // Resets the previous reply's status and text, so they never carry over into opcodes that
        // Answer leaves untouched.
        pWork->rsp.iStatus = MAP_STATUS_OK;
        pWork->rsp.acRsp[0] = '\0';
        if (dwOpcode == kOpHold) {
            // The "taken" line tells the test the request is in hand; the server then blocks with
            // no timeout until the test writes to the gate.
            WriteLine(fdEvents, "taken " + text);
            ReadLine(fdGate, -1);
        } else if (dwOpcode == kOpShutdown) {
            bActive = false;
        }
        Answer(pWork, dwOpcode, text);
        // The tests read 1 here for a reply that reached its client, and 0 for one whose client
        // gave up or was killed.
        int iPosted = BindlinkPostResponse(pBl);
        if (bReportPosts) {
            WriteLine(fdEvents, "post " + std::to_string(iPosted) + " " + text);
        }
    }
    BindlinkDelete(pBl);
    WriteLine(fdEvents, "stopped");
    return 0;
}

// Checks the semaphore value once per millisecond, up to 20000 times. It is used while the server
// is stopped, so no one takes posts in the meantime.
bool WaitForPosts(sem_t *pSem, int n)
{
    for (int i = 0; i < 20000; ++i) {
        int iValue = 0;
        if (sem_getvalue(pSem, &iValue) == 0 && iValue >= n) {
            return true;
        }
        const timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

} // namespace bltest
