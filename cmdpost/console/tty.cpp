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
#include "board/hwcfg.h"
#include "journalkit.h"
#include "vexoevents.h"

#include <poll.h>
#include <pthread.h>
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

} // namespace

void TTYResetTTYConfigQG6620(void)
{
    for (SavedTerminal &t : g_saved) {
        if (t.saved) {
            tcsetattr(t.fd, TCSAFLUSH, &t.cfg);
            t.saved = false;
        }
    }
}

void TTYHandleTermSignalQG6620(int) {}

void TTYInstallTermSignals(void)
{
    struct sigaction sa {};
    sa.sa_handler = TTYHandleTermSignalQG6620;
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int sig : {SIGQUIT, SIGSEGV, SIGABRT, SIGTERM, SIGBUS, SIGFPE})
        sigaction(sig, &sa, nullptr);
}

int TTYWriteQG6620(pTTYControl t, const char *pcText, int iLen)
{
    if (t->iTermOutFD < 0)
        return -1;
    int iDone = 0;
    while (iDone < iLen) {
        const ssize_t w = write(t->iTermOutFD, pcText + iDone, static_cast<size_t>(iLen - iDone));
        if (w < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                usleep(100);
                continue;
            }
            break;
        }
        iDone += static_cast<int>(w);
    }
    return iDone;
}

int TTYWriteStringQG6620(pTTYControl t, const char *pcText)
{
    return TTYWriteQG6620(t, pcText, static_cast<int>(std::strlen(pcText)));
}

int EchoRawCharQG6620(pTTYControl t, char c)
{
    return TTYWriteQG6620(t, &c, 1);
}

int TTYPutCharQG6620(pTTYControl t, char c)
{
    while (t->iTermOutFD >= 0) {
        if (write(t->iTermOutFD, &c, 1) == 1)
            return 1;
        if (errno == EINTR || errno == EAGAIN) {
            usleep(100);
            continue;
        }
        const char *pcName = GetHwcUartFileName(GetHwcUartPtr(), t->dwTTYId);
        LogAsciiEvent(SerialCliData.pLMHandle, EVT_SRC_GEN, EVT_FACTORY_WARN, "TTY error writing to \"%s\". %s.",
                      pcName != nullptr ? pcName : "", std::strerror(errno));
        return 0;
    }
    return 0;
}

namespace {

int Next(int i, int dir = 1)
{
    return ((i + dir) % kRing + kRing) % kRing;
}

void Echo(pTTYControl t, char c)
{
    if (!t->InputEcho)
        return;
    if ((c == '\r' || c == '\n') && t->EchoCrLf) {
        TTYWriteStringQG6620(t, "\r\n");
    } else if (static_cast<unsigned char>(c) < 32 && t->EchoCntl) {
        const char caret[2] = {'^', static_cast<char>(c + 64)};
        TTYWriteQG6620(t, caret, 2);
    } else {
        TTYPutCharQG6620(t, c);
    }
}

void Store(pTTYControl t, char c)
{
    const int old = t->InputHead;
    t->InputBuf[old] = c;
    t->InputHead = Next(old);
    ++t->InputCount;
    if (t->InputHeadSaved == old)
        t->InputHeadSaved = t->InputHead;
}

void Erase(pTTYControl t)
{
    if (t->InputCount == 0)
        return;
    t->InputHead = Next(t->InputHead, -1);
    --t->InputCount;
    if (!t->InputEcho)
        return;
    const bool twoWide = static_cast<unsigned char>(t->InputBuf[t->InputHead]) < 32 && t->EchoCntl;
    for (int i = twoWide ? 2 : 1; i > 0; --i)
        TTYWriteQG6620(t, "\b \b", t->InputBSEcho ? 3 : 1);
}

void EraseUnread(pTTYControl t)
{
    while (t->InputCount > 0)
        Erase(t);
}

bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

// Up (-1) or down (+1) through the lines kept in the ring.
void Recall(pTTYControl t, int dir)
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
        TTYPutCharQG6620(t, kBell);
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

std::string Unread(pTTYControl t)
{
    std::string s;
    for (int i = 0, q = t->InputTail; i < t->InputCount; ++i, q = Next(q))
        s += t->InputBuf[q];
    return s;
}

// Tab completion of the unread text: a command word from the command table, or "enabled" / "disabled" as a
// command's third word.
void ttyHandleTab(pTTYControl t)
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
        TTYPutCharQG6620(t, kBell);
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
bool Process(pTTYControl t, char c)
{
    bool full = false;
    if (t->InputCount >= kMaxUnread) {
        t->InputHead = Next(t->InputHead, -1);
        --t->InputCount;
        full = true;
    }
    if (t->InputMode == 'r') {
        Store(t, c);
        t->InputHeadSaved = t->InputTail;
        return true;
    }
    if (c == '\r' && t->InputCrLf) {
        c = '\n';
        t->InputCrLfFlag = 1;
    } else if (c == '\n' && t->InputCrLfFlag) {
        t->InputCrLfFlag = 0;
        return false;
    } else {
        t->InputCrLfFlag = 0;
    }
    if (t->InputMode == 'k') {
        Store(t, c);
        Echo(t, c);
        return true;
    }
    if (t->InputErase && (c == t->InputEraseChar || c == t->InputDelChar)) {
        Erase(t);
        return false;
    }
    if (full) {
        TTYPutCharQG6620(t, kBell);
        if (t->InputEcho)
            TTYPutCharQG6620(t, kBackspace);
    }
    if (t->InputEcho) {
        if (t->EscapeState == 2) {
            t->EscapeState = 0;
            if (c == 'A' || c == 'B')
                Recall(t, c == 'A' ? -1 : 1);
            else
                TTYPutCharQG6620(t, kBell);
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
            ttyHandleTab(t);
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

TTYControl ttyMain;
TTYControl ttyUsb;

namespace {
// The operations that have nothing to do on this model.
void TTYDoNothingQG6620(pTTYControl) {}
} // namespace

void TTYClassInitQG6620(UART_CFG *, pTTYControl t)
{
    t->TTYInterrupt = TTYDoNothingQG6620;
    t->TTYIoctl = TTYIoctlQG6620;
    t->TTYCommitChanges = TTYCommitChangesQG6620;
    t->TTYPutChar = TTYPutCharQG6620;
    t->TTYWriteString = TTYWriteStringQG6620;
    t->TTYWrite = TTYWriteQG6620;
    t->TTYRead = TTYDoNothingQG6620;
    t->TTYInit = CLIInitTTYQG6620;
    t->TTYGetLine = TTYGetLineQG6620;
    t->TTYDisableReceiveInterrupts = TTYDoNothingQG6620;
    t->srlWrite = srlWriteQG6620;
    t->PrintStringI = PrintStringIQG6620;
    t->Cleanup = TTYCleanupQG6620;
    t->EchoRawChar = EchoRawCharQG6620;
    t->bResetVarezOzevav = 0;
}

int TTYInitQG6620(pTTYControl t, int inFd, int outFd)
{
    *t = TTYControl{};
    TTYClassInitQG6620(nullptr, t);
    t->iTermInFD = inFd;
    t->iTermOutFD = outFd;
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
        atexit(TTYResetTTYConfigQG6620);
        registered = true;
    }
    TTYInstallTermSignals();
    if (tcgetattr(outFd, &t->initTermCfg) != 0)
        tcgetattr(inFd, &t->initTermCfg);
    t->termCfg = t->initTermCfg;
    TTYIoctlQG6620(t, 17, 6);
    TTYIoctlQG6620(t, 10, 1);
    std::memset(t->termCfg.c_cc, 0, sizeof t->termCfg.c_cc);
    t->termCfg.c_cc[VEOF] = 4;
    t->termCfg.c_cc[VMIN] = 1;
    t->termCfg.c_cflag |= CLOCAL | CREAD;
    // One stop bit, cooked input, CR read as LF, backspace and DEL erase with backspace-blank-backspace, no flow
    // control (start and stop characters 2 and 3), control characters echoed as they are, line ends as CR LF.
    static const int kInit[][2] = {{21, 1}, {2, 0}, {4, 1}, {5, 1}, {24, 1}, {6, 8}, {25, 127}, {7, 0}, {8, 2},
                                   {9, 3}, {11, 0}, {12, 1}};
    for (const auto &code : kInit)
        TTYIoctlQG6620(t, code[0], code[1]);
    t->OutputWaitTimer = 2048;
    t->InitFlag = TTY_INIT_DONE;
    return 1;
}

void TTYSetEcho(pTTYControl t, int bOn)
{
    TTYIoctlQG6620(t, TTY_IOCTL_ECHO, bOn);
}

void TTYCommitChangesQG6620(pTTYControl t)
{
    if (t->iTermInFD >= 0 && isatty(t->iTermInFD))
        tcsetattr(t->iTermInFD, TCSADRAIN, &t->termCfg);
    if (t->iTermOutFD >= 0 && t->iTermOutFD != t->iTermInFD && isatty(t->iTermOutFD))
        tcsetattr(t->iTermOutFD, TCSADRAIN, &t->termCfg);
}

intptr_t TTYIoctlQG6620(pTTYControl t, int iCode, intptr_t iArg)
{
    if (t == nullptr)
        return -1;
    termios &cfg = t->termCfg;
    const auto lose = [](tcflag_t &flags, tcflag_t bits) { flags &= ~bits; };
    const char c = static_cast<char>(iArg);
    switch (iCode) {
    case 1:
    case 2:
    case 3: {
        static const struct {
            char mode;
            tcflag_t iGain, oLose, lLose;
        } kModes[] = {{'r', 0, 0x1, 0x804B}, {'c', 0x5, 0x5, 0x805B}, {'k', 0x4, 0x5, 0x825B}};
        const auto &m = kModes[iCode - 1];
        t->InputMode = m.mode;
        lose(cfg.c_iflag, 0x1EB);
        cfg.c_iflag |= m.iGain;
        lose(cfg.c_oflag, m.oLose);
        lose(cfg.c_lflag, m.lLose);
        lose(cfg.c_cflag, CSIZE | PARENB);
        cfg.c_cflag |= CS8;
        break;
    }
    case 4: t->InputCrLf = c; lose(cfg.c_iflag, ICRNL); break;
    case 5: t->InputErase = c; lose(cfg.c_lflag, ECHOE); break;
    case 6: t->InputEraseChar = c; break;
    case 7:
        t->OutputFlowMode = c;
        if (c == 'h') {
            lose(cfg.c_iflag, IXON | IXOFF);
            cfg.c_cflag |= CRTSCTS;
        } else if (c == 's') {
            cfg.c_iflag |= IXON | IXOFF;
            lose(cfg.c_cflag, CRTSCTS);
        } else {
            lose(cfg.c_iflag, IXON | IXOFF);
            lose(cfg.c_cflag, CRTSCTS);
        }
        break;
    case 8: t->OutputFlowStartChar = c; cfg.c_cc[VSTART] = static_cast<cc_t>(c); break;
    case 9: t->OutputFlowStopChar = c; cfg.c_cc[VSTOP] = static_cast<cc_t>(c); break;
    case 10: t->InputEcho = static_cast<BOOL32>(iArg); lose(cfg.c_lflag, ECHO); break;
    case 11: t->EchoCntl = c; lose(cfg.c_lflag, ECHOCTL); break;
    case 12:
        if (iArg == 1)
            cfg.c_oflag |= OPOST | ONLCR;
        else if (iArg == 0)
            lose(cfg.c_oflag, ONLCR);
        else
            return -1;
        t->EchoCrLf = c;
        break;
    case 13: t->InputFunc = reinterpret_cast<void (*)(void *)>(iArg); return 0;
    case 14: return reinterpret_cast<intptr_t>(t->InputFunc);
    case 15: t->pInputStore = reinterpret_cast<void *>(iArg); return 0;
    case 17: {
        static const speed_t kRates[] = {B2400, B9600, B19200, B38400, B57600, B115200};
        if (iArg < 1 || iArg > 6)
            return -1;
        cfsetispeed(&cfg, kRates[iArg - 1]);
        cfsetospeed(&cfg, kRates[iArg - 1]);
        t->UartBaudRate = static_cast<int>(iArg);
        break;
    }
    case 18: return t->UartBaudRate;
    case 20: return 8;
    case 21:
        if (iArg == 1)
            lose(cfg.c_cflag, CSTOPB);
        else if (iArg == 2)
            cfg.c_cflag |= CSTOPB;
        else
            return 0;
        t->StopBits = c;
        break;
    case 22: return t->StopBits;
    case 24: t->InputBSEcho = c; lose(cfg.c_lflag, ECHOE); break;
    case 25: t->InputDelChar = c; break;
    default: return -1;
    }
    TTYCommitChangesQG6620(t);
    return 0;
}

void TTYDropUnreadLine(pTTYControl t)
{
    while (t != nullptr && t->InputCount > 0) {
        const char c = t->InputBuf[t->InputTail];
        t->InputBuf[t->InputTail] = '\0'; // never recalled as history either
        t->InputTail = Next(t->InputTail);
        --t->InputCount;
        if (IsLineEnd(c))
            break;
    }
}

void TTYCleanupQG6620(pTTYControl t)
{
    TTYResetTTYConfigQG6620();
    t->iTermInFD = -1;
    t->iTermOutFD = -1;
}

namespace {
int (*g_pfnInterrupted)(void) = nullptr;
int g_iInterruptSignal = 0;

// Waits until the terminal has input. With an interrupt check set, its signal is held back while the check is made
// and let through only inside the wait itself, so a signal that comes between the check and the wait still ends the
// wait: true when the check says the wait was interrupted.
bool InterruptedBeforeInput(pTTYControl t)
{
    if (g_pfnInterrupted == nullptr)
        return false;
    sigset_t held, old;
    sigemptyset(&held);
    sigaddset(&held, g_iInterruptSignal);
    pthread_sigmask(SIG_BLOCK, &held, &old);
    bool bInterrupted = g_pfnInterrupted() != 0;
    if (!bInterrupted) {
        pollfd pfd{t->iTermInFD, POLLIN, 0};
        if (ppoll(&pfd, 1, nullptr, &old) < 0 && errno == EINTR)
            bInterrupted = g_pfnInterrupted() != 0;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return bInterrupted;
}
} // namespace

void TTYSetInterruptCheck(int (*pfnInterrupted)(void), int iSignal)
{
    g_pfnInterrupted = pfnInterrupted;
    g_iInterruptSignal = iSignal;
}

int TTYGetLineQG6620(pTTYControl t, char *pcBuf, int iLen)
{
    for (;;) {
        if (t->bEndOfInput)
            break;
        char c = 0;
        ssize_t r = -1;
        if (InterruptedBeforeInput(t))
            errno = EINTR; // acted on below, as a read the signal cut short
        else
            r = read(t->iTermInFD, &c, 1);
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
