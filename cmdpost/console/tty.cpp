// The console terminal: non-canonical settings on the session's descriptors, and the program's own line editing
// over a 513-character input ring (echo, erase, history recall with the arrow keys, tab completion). Consumed
// lines stay in the ring and are the history. The settings found at start are put back at exit, on each
// descriptor that is a terminal and only those.
#include "console/tty.h"
#include "engine/cli.h"
#include "console/output.h"
#include "engine/cmdtable.h"
#include "engine/dispatch.h"
#include "util/debug.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

constexpr int kRing = TTY_RING_LEN;
constexpr int kMaxUnread = 512;
constexpr char kBell = 7, kBackspace = 8, kDel = 127, kEsc = 27;

struct SavedTerminal {
    int fd = -1;
    bool saved = false;
    termios cfg{};
};
SavedTerminal g_saved[2];

void RestoreAll()
{
    for (SavedTerminal &t : g_saved) {
        if (t.saved) {
            tcsetattr(t.fd, TCSAFLUSH, &t.cfg);
            t.saved = false;
        }
    }
}

extern "C" void IgnoreOnce(int) {}

} // namespace

void TTYInstallTermSignals(void)
{
    struct sigaction sa {};
    sa.sa_handler = IgnoreOnce;
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int sig : {SIGQUIT, SIGSEGV, SIGABRT, SIGTERM, SIGBUS, SIGFPE})
        sigaction(sig, &sa, nullptr);
}

namespace {

// The editing mode of the console: cooked input read one character at a time, no echo by the terminal, CR kept,
// no flow control, no signals from the keyboard, output line ends as CR LF.
void ApplyConsoleSettings(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return;
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    t.c_iflag |= IGNBRK | IGNPAR;
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHOE | ECHONL | ECHOCTL | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CRTSCTS | CSTOPB);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    std::memset(t.c_cc, 0, sizeof t.c_cc);
    t.c_cc[VEOF] = 4;
    t.c_cc[VMIN] = 1;
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    tcsetattr(fd, TCSADRAIN, &t);
}

int Next(int i, int dir = 1)
{
    return ((i + dir) % kRing + kRing) % kRing;
}

void Out(PTTYCONTROL t, const char *p, size_t n)
{
    while (n > 0 && t->iTermOutFD >= 0) {
        const ssize_t w = write(t->iTermOutFD, p, n);
        if (w < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                usleep(100);
                continue;
            }
            return;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void OutChar(PTTYCONTROL t, char c)
{
    Out(t, &c, 1);
}

void Echo(PTTYCONTROL t, char c)
{
    if (!t->InputEcho)
        return;
    if (c == '\r' || c == '\n')
        Out(t, "\r\n", 2);
    else
        OutChar(t, c); // control characters are echoed as they are
}

void Store(PTTYCONTROL t, char c)
{
    const int old = t->InputHead;
    t->InputBuf[old] = c;
    t->InputHead = Next(old);
    ++t->InputCount;
    if (t->InputHeadSaved == old)
        t->InputHeadSaved = t->InputHead;
}

void Erase(PTTYCONTROL t)
{
    if (t->InputCount == 0)
        return;
    t->InputHead = Next(t->InputHead, -1);
    --t->InputCount;
    if (t->InputEcho)
        Out(t, "\b \b", 3);
}

void EraseUnread(PTTYCONTROL t)
{
    while (t->InputCount > 0)
        Erase(t);
}

bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

// Up (-1) or down (+1) through the lines kept in the ring.
void Recall(PTTYCONTROL t, int dir)
{
    int p = t->InputBufBackIdx;
    int start = -1;
    if (dir < 0) {
        bool text = false;
        for (int steps = 0; steps < kRing; ++steps) {
            const int q = Next(p, -1);
            const unsigned char c = static_cast<unsigned char>(t->InputBuf[q]);
            if (q == t->InputHeadSaved || q == t->InputHead) {
                break; // the oldest history kept, or a whole turn of the ring
            }
            if (c == 0 || c >= 128 || IsLineEnd(static_cast<char>(c))) {
                if (text) {
                    start = p;
                    break;
                }
                if (c == 0 || c >= 128)
                    break;
            } else {
                text = true;
            }
            p = q;
        }
    } else {
        // past the rest of the line at the history position, then past its line end
        while (p != t->InputTail && !IsLineEnd(t->InputBuf[p]))
            p = Next(p);
        while (p != t->InputTail && IsLineEnd(t->InputBuf[p]))
            p = Next(p);
        if (p != t->InputTail)
            start = p;
    }
    if (start < 0) {
        OutChar(t, kBell);
        return;
    }
    std::string line;
    for (int q = start; q != t->InputTail && !IsLineEnd(t->InputBuf[q]) && line.size() < kMaxUnread; q = Next(q))
        line += t->InputBuf[q];
    t->InputBufBackIdx = start;
    EraseUnread(t);
    for (char c : line) {
        Store(t, c);
        Echo(t, c);
    }
}

std::string Unread(PTTYCONTROL t)
{
    std::string s;
    for (int i = 0, q = t->InputTail; i < t->InputCount; ++i, q = Next(q))
        s += t->InputBuf[q];
    return s;
}

void Complete(PTTYCONTROL t)
{
    std::string line = Unread(t);
    std::string words = line + "\r";
    char *argv[128] = {};
    int argc = 0;
    std::string add;
    if (CLIParseCmdLine(words.data(), &argc, argv, nullptr) == 0 && argc <= 3) {
        if (argc == 3) {
            const size_t n = std::strlen(argv[2]);
            for (const char *full : {"enabled", "disabled"}) {
                if (n >= 3 && n <= std::strlen(full) && strncasecmp(argv[2], full, n) == 0) {
                    add = full + n;
                    break;
                }
            }
        } else {
            size_t k = line.size();
            while (k > 0 && isalnum(static_cast<unsigned char>(line[k - 1])))
                --k;
            const std::string prefix = line.substr(k);
            DWORD n = 0;
            if (const char *rest = CliTabComplete(prefix.c_str(), &n))
                add.assign(rest, n);
        }
    }
    if (add.empty()) {
        OutChar(t, kBell);
        return;
    }
    for (char c : add) {
        if (t->InputCount >= kMaxUnread)
            break;
        Store(t, c);
        Echo(t, c);
    }
}

// One character from the terminal; true when it completed a line.
bool Process(PTTYCONTROL t, char c)
{
    bool full = false;
    if (t->InputCount >= kMaxUnread) {
        t->InputHead = Next(t->InputHead, -1);
        --t->InputCount;
        full = true;
    }
    if (c == '\r') {
        c = '\n';
        t->InputCrLfFlag = 1;
    } else if (c == '\n' && t->InputCrLfFlag) {
        t->InputCrLfFlag = 0;
        return false;
    } else {
        t->InputCrLfFlag = 0;
    }
    if (c == kBackspace || c == kDel) {
        Erase(t);
        return false;
    }
    if (full) {
        OutChar(t, kBell);
        if (t->InputEcho)
            OutChar(t, kBackspace);
    }
    if (t->InputEcho) {
        if (t->EscapeState == 2) {
            t->EscapeState = 0;
            if (c == 'A' || c == 'B')
                Recall(t, c == 'A' ? -1 : 1);
            else
                OutChar(t, kBell);
            return false;
        }
        if (t->EscapeState == 1) {
            t->EscapeState = 0;
            if (c == '[') {
                t->EscapeState = 2;
                return false;
            }
            // Not an arrow key: the ESC stays in the line and the character is taken as it comes.
            if (t->InputCount < kMaxUnread)
                Store(t, kEsc);
        }
        if (c == kEsc) {
            t->EscapeState = 1;
            return false;
        }
        if (c == '\t') {
            Complete(t);
            return false;
        }
    } else {
        t->InputHeadSaved = t->InputTail; // text typed unseen (a password) never comes back as history
    }
    if ((c >= 32 && c <= 126) || IsLineEnd(c)) {
        Echo(t, c);
        Store(t, c);
    }
    if (IsLineEnd(c)) {
        t->InputBufBackIdx = t->InputHead;
        return true;
    }
    return false;
}

} // namespace

TTYCONTROL ttyMain;
TTYCONTROL ttyUsb;

void TTYClassInit(PTTYCONTROL t)
{
    t->srlWrite = srlWriteQG6620;
    t->PrintStringI = PrintStringIQG6620;
}

int TTYInit(PTTYCONTROL t, int inFd, int outFd)
{
    *t = TTYCONTROL{};
    TTYClassInit(t);
    t->iTermInFD = inFd;
    t->iTermOutFD = outFd;
    t->InputEcho = 1;
    const int fds[2] = {inFd, outFd};
    for (int i = 0; i < 2; ++i) {
        if (i == 1 && outFd == inFd)
            break;
        if (isatty(fds[i]) && tcgetattr(fds[i], &g_saved[i].cfg) == 0) {
            g_saved[i].fd = fds[i];
            g_saved[i].saved = true;
        }
    }
    static bool registered = false;
    if (!registered) {
        atexit(RestoreAll);
        registered = true;
    }
    TTYInstallTermSignals();
    for (const SavedTerminal &s : g_saved) {
        if (s.saved)
            ApplyConsoleSettings(s.fd);
    }
    return 1;
}

void TTYSetEcho(PTTYCONTROL t, int bOn)
{
    t->InputEcho = bOn;
}

int TTYIoctl(PTTYCONTROL t, int iCode, int iArg)
{
    if (t == nullptr)
        return -1;
    switch (iCode) {
    case TTY_IOCTL_ECHO:
        TTYSetEcho(t, iArg);
        return 0;
    default:
        return -1;
    }
}

void TTYRestore(void)
{
    RestoreAll();
}

namespace {
int (*g_pfnInterrupted)(void) = nullptr;
} // namespace

void TTYSetInterruptCheck(int (*pfnInterrupted)(void))
{
    g_pfnInterrupted = pfnInterrupted;
}

int TTYGetLine(PTTYCONTROL t, char *pcBuf, int iLen)
{
    for (;;) {
        if (t->bEndOfInput)
            break;
        char c = 0;
        const ssize_t r = read(t->iTermInFD, &c, 1);
        if (r == 1) {
            if (Process(t, c))
                break;
            continue;
        }
        if (r < 0 && errno == EINTR && g_pfnInterrupted != nullptr && g_pfnInterrupted()) {
            if (iLen > 0)
                pcBuf[0] = '\0';
            return 0; // what was typed so far stays for the next read
        }
        if (r < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // End of input, or an error that will not pass: the session is over, and every later question gets an
        // empty answer instead of a loop at full speed.
        t->bEndOfInput = 1;
        t->bCloseTelnetSession = 1;
        break;
    }
    if (t->bEndOfInput && (t->InputCount == 0 || iLen <= 0))
        return 0;
    if (t->InputCount == 0 || iLen <= 0)
        return 0;
    int n = 0;
    while (t->InputCount > 0 && n < iLen - 1) {
        const char c = t->InputBuf[t->InputTail];
        pcBuf[n++] = c;
        t->InputTail = Next(t->InputTail);
        --t->InputCount;
        if (IsLineEnd(c))
            break;
    }
    pcBuf[n] = '\0';
    return n; // never more than the buffer holds, terminator included
}
