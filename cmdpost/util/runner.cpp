// cmdpost's own popen, pclose and select, the marker matcher, the command runner and the last-login readers.
#include "util/runner.h"
#include "util/debug.h"

#include "uniquefd.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

char acLastSshLoginIp[LAST_LOGIN_LEN];
char acLastSftpLoginIp[LAST_LOGIN_LEN];

namespace {

constexpr size_t kReadChunk = 255;
// The journal query of the last-login readers gets the time of the runner's quick checks: a journal search and
// its pipeline take longer than a fifth of a second on a busy unit.
constexpr DWORD kLastLoginLimit = 2000;
// The newest "Accepted" line of sshd, however many lines (disconnects, session ends) came after it. grep stops at
// the first match, which ends journalctl with a broken pipe: its complaint would join the output the reader
// stores, so its standard error goes nowhere.
constexpr const char *kLastLoginCmd = "journalctl _COMM=sshd -r 2>/dev/null                                | grep -i -m 1"
                                      " accepted | cut -d \" \" -f 11                                | tr -d '\\n'";

// Milliseconds of the monotonic clock.
long long NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SleepUs(long usec)
{
    timespec ts{usec / 1000000, (usec % 1000000) * 1000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// A deadline in milliseconds; none for RUNNER_NO_LIMIT.
struct Deadline {
    bool bNone;
    long long llEnd;
    explicit Deadline(DWORD dwLimit) : bNone(dwLimit == RUNNER_NO_LIMIT), llEnd(NowMs() + dwLimit) {}
    long long Left() const { return bNone ? -1 : std::max(0LL, llEnd - NowMs()); }
    bool Passed() const { return !bNone && NowMs() >= llEnd; }
};

// The child's side of VEXOpopen: reports its failure on standard error and ends without returning into the
// parent's code (no atexit handlers, no stdio buffers of the parent written twice).
[[noreturn]] void ChildFail(int fdOpen, const char *pcWhat, const char *pcCmd = nullptr)
{
    const int err = errno;
    if (pcCmd != nullptr)
        dprintf(STDERR_FILENO, "[%s] Command \"%s\" did not complete successfully. (%s)\r\n", "VEXOpopen", pcCmd,
            strerror(err));
    else
        dprintf(STDERR_FILENO, "[%s] %s (%s)\r\n", "VEXOpopen", pcWhat, strerror(err));
    if (fdOpen >= 0)
        close(fdOpen);
    _exit(255);
}

[[noreturn]] void Child(const char *pcCmd, bool bRead, int fdRead, int fdWrite)
{
    sigset_t all;
    sigfillset(&all);
    if (sigprocmask(SIG_BLOCK, &all, nullptr) != 0)
        ChildFail(-1, "ERROR: Failed to block all signals.");
    static const struct {
        int iSig;
        const char *pcText;
    } defaults[] = {{SIGQUIT, "ERROR: Failed to restore SIGQUIT handler."},
        {SIGINT, "ERROR: Failed to restore SIGINT handler."}, {SIGSEGV, "ERROR: Failed to restore SIGSEGV handler."},
        {SIGABRT, "ERROR: Failed to restore SIGABRT handler."}, {SIGTERM, "ERROR: Failed to restore SIGTERM handler."},
        {SIGBUS, "ERROR: Failed to restore SIGBUS handler."}, {SIGFPE, "ERROR: Failed to restore SIGFPE handler."}};
    for (const auto &d : defaults) {
        if (signal(d.iSig, SIG_DFL) == SIG_ERR)
            ChildFail(-1, d.pcText);
    }
    if (sigprocmask(SIG_UNBLOCK, &all, nullptr) != 0)
        ChildFail(-1, "ERROR: Failed to unblock all signals.");
    if (bRead) {
        if (close(fdRead) != 0)
            ChildFail(fdWrite, "Failed to close read pipe.");
        if (dup2(fdWrite, STDOUT_FILENO) < 0)
            ChildFail(fdWrite, "Failed to redirect write pipe to stdout.");
        if (dup2(fdWrite, STDERR_FILENO) < 0)
            ChildFail(fdWrite, "Failed to redirect write pipe to stderr.");
        if (close(fdWrite) != 0)
            ChildFail(-1, "Failed to close write pipe.");
    } else {
        if (close(fdWrite) != 0)
            ChildFail(fdRead, "Failed to close write pipe.");
        if (dup2(fdRead, STDIN_FILENO) < 0)
            ChildFail(fdRead, "Failed to redirect write pipe to stdin.");
        if (close(fdRead) != 0)
            ChildFail(-1, "Failed to close read pipe.");
    }
    if (setpgid(0, 0) != 0)
        ChildFail(-1, "ERROR: Failed to set the process group.");
    execl("/bin/sh", "/bin/sh", "-c", pcCmd, static_cast<char *>(nullptr));
    ChildFail(-1, nullptr, pcCmd);
}

// Kills the command's process group and reaps the shell if it is still there, so no zombie is left behind.
void KillGroup(int pid)
{
    if (kill(-pid, SIGKILL) != 0 && errno != ESRCH)
        cmdpostdebug0("Failed to send term signal to process group %d (%s)\r\n", pid, strerror(errno));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

using SlotArray = std::unique_ptr<const char *[], decltype(&free)>;

// The slots of one marker; empty (and bOk false) when the marker is given but not 1 to 512 characters long.
struct Marker {
    const char *pcText = nullptr;
    SlotArray slots{nullptr, &free};
    DWORD dwLen = 0;
    bool bSeen = false;
    bool Prepare(const char *pc)
    {
        pcText = pc;
        if (pc == nullptr)
            return true;
        const size_t len = strnlen(pc, RUNNER_MARKER_MAX + 1);
        if (len < 1 || len > RUNNER_MARKER_MAX)
            return false;
        const char **pp = nullptr;
        dwLen = AllocMultiPtStrStrMatchAry(pc, RUNNER_MARKER_MAX + 1, &pp);
        slots.reset(pp);
        return dwLen != 0;
    }
    void Look(const char *pcChunk)
    {
        if (pcText != nullptr && !bSeen)
            bSeen = MultiPtStrStr(pcChunk, pcText, slots.get(), dwLen) == 1;
    }
};

// The last-login readers: the newest accepted SSH login's address, through the store function; 1 only when an
// address was stored.
int LastLoginIp(char *pcGlobal, void (*pfStore)(const char *, ...), const char *pcFailure)
{
    std::memset(pcGlobal, 0, LAST_LOGIN_LEN);
    int pid = 0;
    const int fd = VEXOpopen(kLastLoginCmd, "r", &pid);
    if (fd >= 0) {
        const Deadline deadline(kLastLoginLimit);
        char acBuf[kReadChunk + 1];
        for (;;) {
            pollfd pfd{fd, POLLIN, 0};
            poll(&pfd, 1, static_cast<int>(deadline.Left()));
            const ssize_t n = read(fd, acBuf, kReadChunk);
            if (n > 0) {
                acBuf[n] = '\0';
                pfStore("%s", acBuf);
            } else if (n == 0) {
                const long long left = deadline.Left();
                // A journal without an accepted login stores nothing: that is no address, not a success.
                if (left > 0 && VEXOpclose(fd, pid, static_cast<DWORD>(left), 1) == 0 && pcGlobal[0] != '\0')
                    return 1;
                if (left <= 0)
                    VEXOpclose(fd, pid, 0, 1);
                break;
            } else if (errno != EAGAIN && errno != EINTR) {
                VEXOpclose(fd, pid, 0, 0);
                break;
            }
            if (deadline.Passed()) {
                VEXOpclose(fd, pid, 0, 0);
                break;
            }
        }
    }
    cmdpostdebug0("%s", pcFailure);
    return 0;
}

void LoginStr(char *pcGlobal, const char *pcFmt, va_list ap)
{
    std::memset(pcGlobal, 0, LAST_LOGIN_LEN);
    vsnprintf(pcGlobal, LAST_LOGIN_LEN, pcFmt, ap);
}

} // namespace

DWORD RunnerLimit(DWORD dwLimit)
{
    if (dwLimit == RUNNER_NO_LIMIT || dwLimit % 10 == 0)
        return dwLimit;
    const unsigned long long up = (static_cast<unsigned long long>(dwLimit) / 10 + 1) * 10;
    return up > 0xFFFFFFFFull ? 4294967290u : static_cast<DWORD>(up);
}

extern "C" {

int VEXOpopen(const char *pcCmd, const char *pcMode, int *pPid)
{
    if (pcCmd == nullptr || pcMode == nullptr || pPid == nullptr)
        return -1;
    const bool bRead = strcasecmp(pcMode, "r") == 0;
    if (!bRead && strcasecmp(pcMode, "w") != 0)
        return -1;
    // Both ends are closed on exec, so no other child started later inherits them; only the parent's end is
    // non-blocking: the child writes (or reads) its standard stream as any program expects to.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    kg::UniqueFd rd(fds[0]), wr(fds[1]);
    kg::UniqueFd &mine = bRead ? rd : wr;
    if (fcntl(mine.get(), F_SETFL, fcntl(mine.get(), F_GETFL) | O_NONBLOCK) != 0)
        return -1;
    // Whatever this process has buffered is written once, here, and not again by the child.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
        Child(pcCmd, bRead, rd.release(), wr.release());
    // The parent also makes the child a group leader, so that a kill of the group cannot come before it is one.
    setpgid(pid, pid);
    *pPid = pid;
    kg::UniqueFd &theirs = bRead ? wr : rd;
    if (close(theirs.release()) != 0) {
        kill(-pid, SIGKILL);
        return -1;
    }
    return mine.release();
}

int VEXOpclose(int fd, int pid, DWORD dwLimit, BOOL32 bGroup)
{
    if (pid <= 0 || fd < 0)
        return -1;
    if (close(fd) == 0 && dwLimit != 0) {
        const Deadline deadline(dwLimit);
        long usec = 50;
        for (;;) {
            int status = 0;
            const pid_t r = waitpid(bGroup ? -pid : pid, &status, WNOHANG);
            if (r < 0 && errno == ECHILD)
                return 0;
            if (r > 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
                break;
            if (r < 0 && errno != EINTR)
                break;
            if (r > 0) {
                usec = 50; // one member reaped: look for the next at once
                continue;
            }
            if (deadline.Passed())
                break;
            const long long left = deadline.Left();
            SleepUs(deadline.bNone ? usec : std::min<long long>(usec, left * 1000 + 1));
            usec = std::min(usec * 2, 5000L);
        }
    }
    KillGroup(pid);
    return -1;
}

int VEXOSelect(int fd, int iType, DWORD dwTries, BOOL32 bSleep, DWORD dwUsec)
{
    short events = 0;
    if (iType == 1)
        events = POLLIN;
    else if (iType == 2)
        events = POLLOUT;
    else if (iType == 3)
        events = POLLIN | POLLOUT;
    else
        return -1;
    for (DWORD dwTry = 0;; ++dwTry) {
        pollfd pfd{fd, events, 0};
        const int r = poll(&pfd, 1, 0);
        if (r > 0)
            return (pfd.revents & POLLNVAL) ? -1 : 0;
        if (r < 0 && errno != EAGAIN && errno != EINTR)
            return -1;
        if (dwTries != RUNNER_NO_LIMIT && dwTry >= dwTries)
            return -1;
        if (bSleep)
            SleepUs(static_cast<long>(dwUsec));
    }
}

int MultiPtStrStr(const char *pcText, const char *pcMarker, const char **ppSlots, DWORD n)
{
    if (pcText == nullptr || pcMarker == nullptr || ppSlots == nullptr || *pcText == '\0' || *pcMarker == '\0')
        return 0;
    const size_t len = strlen(pcMarker);
    if (len > n)
        return 0;
    for (const char *p = pcText; *p != '\0'; ++p) {
        const char c = *p;
        if (len == 1) {
            if (c == pcMarker[0])
                return 1;
            continue;
        }
        bool bStarted = false;
        for (DWORD i = 0; i < n; ++i) {
            const char *&slot = ppSlots[i];
            if (slot != nullptr) {
                if (*slot == c) {
                    if (*++slot == '\0')
                        return 1;
                    continue;
                }
                slot = nullptr;
            }
            if (!bStarted && c == pcMarker[0]) {
                slot = pcMarker + 1;
                bStarted = true;
            }
        }
    }
    return 0;
}

DWORD AllocMultiPtStrStrMatchAry(const char *pcMarker, DWORD dwMax, const char ***pppSlots)
{
    if (pcMarker == nullptr || pppSlots == nullptr)
        return 0;
    const size_t len = strnlen(pcMarker, dwMax);
    if (len >= dwMax || len == 0)
        return 0;
    *pppSlots = static_cast<const char **>(calloc(len, sizeof(const char *)));
    return *pppSlots != nullptr ? static_cast<DWORD>(len) : 0;
}

int LinuxCallCmdAndWait(const char *pcCmd, const char *pcSuccess, const char *pcFailure, RUNNER_OUTPUT_FN pfOutput,
    DWORD dwLimit, BOOL32 bGroup)
{
    dwLimit = RunnerLimit(dwLimit);
    Marker success, failure;
    if (pcCmd == nullptr || !success.Prepare(pcSuccess) || !failure.Prepare(pcFailure))
        return -1;
    char acBuf[kReadChunk + 1] = {};
    int pid = 0;
    const int fd = VEXOpopen(pcCmd, "r", &pid);
    if (fd < 0)
        return -1;
    const Deadline deadline(dwLimit);
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        poll(&pfd, 1, deadline.bNone ? -1 : static_cast<int>(std::min(deadline.Left(), 1LL << 30)));
        const ssize_t n = read(fd, acBuf, kReadChunk);
        if (n == 0)
            break;
        if (n > 0) {
            acBuf[n] = '\0';
            if (pfOutput != nullptr)
                pfOutput("%s", acBuf);
            success.Look(acBuf);
            failure.Look(acBuf);
        } else if (errno != EAGAIN && errno != EINTR) {
            VEXOpclose(fd, pid, 0, bGroup);
            return -1;
        }
        if (deadline.Passed()) {
            VEXOpclose(fd, pid, 0, bGroup);
            return -1;
        }
    }
    const long long left = deadline.Left();
    const DWORD dwLeft = deadline.bNone ? RUNNER_NO_LIMIT : static_cast<DWORD>(left);
    if (!deadline.bNone && left <= 0) {
        VEXOpclose(fd, pid, 0, bGroup);
        return -1;
    }
    const int iClose = VEXOpclose(fd, pid, dwLeft, bGroup);
    return iClose == 0 && !failure.bSeen && (pcSuccess == nullptr || success.bSeen) ? 0 : -1;
}

void LinuxGetSshLoginStr(const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    LoginStr(acLastSshLoginIp, pcFmt, ap);
    va_end(ap);
}

void LinuxGetSftpLoginStr(const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    LoginStr(acLastSftpLoginIp, pcFmt, ap);
    va_end(ap);
}

int LinuxGetSshLastLoginIp(void)
{
    return LastLoginIp(acLastSshLoginIp, LinuxGetSshLoginStr, "Failed to get last SSH login string!\r\n");
}

int LinuxGetSftpLastLoginIp(void)
{
    return LastLoginIp(acLastSftpLoginIp, LinuxGetSftpLoginStr, "Failed to get last SFTP login string!\r\n");
}

} // extern "C"
