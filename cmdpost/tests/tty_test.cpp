// The terminal's control operation over a pseudo-terminal: what each code does to the settings the terminal holds
// (inside a unit).
#include "console/output.h"
#include "console/tty.h"
#include "board/hwcfg.h"
#include "console/printers.h"
#include "journalkit.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>
#include <iterator>
#include <string>

namespace {

struct Bits {
    tcflag_t lose, gain;
};

struct IoctlCase {
    const char *name;
    int code;
    intptr_t arg;
    intptr_t result;
    Bits i, o, l, c; // per flag word: bits the code clears, bits it sets
};

constexpr tcflag_t kCrtscts = CRTSCTS;

const IoctlCase kCases[] = {
    {"raw", 1, 0, 0, {0x1EB, 0}, {0x1, 0}, {0x804B, 0}, {0x130, 0x30}},
    {"cooked", 2, 0, 0, {0x1EB, 0x5}, {0x5, 0}, {0x805B, 0}, {0x130, 0x30}},
    {"no_editing", 3, 0, 0, {0x1EB, 0x4}, {0x5, 0}, {0x825B, 0}, {0x130, 0x30}},
    {"cr_to_lf", 4, 1, 0, {0x100, 0}, {}, {}, {}},
    {"erase", 5, 1, 0, {}, {}, {0x10, 0}, {}},
    {"flow_hardware", 7, 'h', 0, {0x1400, 0}, {}, {}, {0, kCrtscts}},
    {"flow_software", 7, 's', 0, {0, 0x1400}, {}, {}, {kCrtscts, 0}},
    {"flow_none", 7, 0, 0, {0x1400, 0}, {}, {}, {kCrtscts, 0}},
    {"echo", 10, 0, 0, {}, {}, {0x8, 0}, {}},
    {"echo_control", 11, 0, 0, {}, {}, {0x200, 0}, {}},
    {"crlf_on", 12, 1, 0, {}, {0, 0x5}, {}, {}},
    {"crlf_off", 12, 0, 0, {}, {0x4, 0}, {}, {}},
    {"crlf_other", 12, 2, -1, {}, {}, {}, {}},
    {"one_stop_bit", 21, 1, 0, {}, {}, {}, {0x40, 0}},
    {"two_stop_bits", 21, 2, 0, {}, {}, {}, {0, 0x40}},
    {"stop_bits_other", 21, 3, 0, {}, {}, {}, {}},
    {"backspace_echo", 24, 1, 0, {}, {}, {0x10, 0}, {}},
    {"erase_char", 6, 8, 0, {}, {}, {}, {}},
    {"delete_char", 25, 127, 0, {}, {}, {}, {}},
    {"unknown_16", 16, 0, -1, {}, {}, {}, {}},
    {"unknown_23", 23, 0, -1, {}, {}, {}, {}},
    {"unknown_26", 26, 0, -1, {}, {}, {}, {}},
};

class TtyIoctl : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(openpty(&m_master, &m_slave, nullptr, nullptr, nullptr), 0);
        m_tty.iTermInFD = m_tty.iTermOutFD = m_slave;
    }
    void TearDown() override
    {
        close(m_master);
        close(m_slave);
    }
    // Puts these flag words on the terminal and into the record's working settings.
    termios Start(tcflag_t i, tcflag_t o, tcflag_t l, tcflag_t c)
    {
        termios t{};
        EXPECT_EQ(tcgetattr(m_slave, &t), 0);
        t.c_iflag = i;
        t.c_oflag = o;
        t.c_lflag = l;
        t.c_cflag = (t.c_cflag & CBAUD) | c;
        EXPECT_EQ(tcsetattr(m_slave, TCSANOW, &t), 0);
        EXPECT_EQ(tcgetattr(m_slave, &m_tty.termCfg), 0);
        return m_tty.termCfg;
    }
    termios Now()
    {
        termios t{};
        EXPECT_EQ(tcgetattr(m_slave, &t), 0);
        return t;
    }

    int m_master = -1, m_slave = -1;
    TTYControl m_tty{};
};

TEST_F(TtyIoctl, EachCodeChangesOnlyItsBitsOnTheTerminal)
{
    // Every bit the codes touch set, then none of them: a cleared bit and a set bit both show.
    const tcflag_t fullI = 0x1EB | IGNPAR | INPCK | IXON | IXOFF, fullO = OPOST | ONLCR,
                   fullL = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | IEXTEN,
                   fullC = CS8 | PARENB | CSTOPB | CREAD | CLOCAL | kCrtscts;
    for (const IoctlCase &k : kCases) {
        for (bool full : {true, false}) {
            const termios before = full ? Start(fullI, fullO, fullL, fullC) : Start(0, 0, 0, CS7 | CREAD);
            EXPECT_EQ(TTYIoctlQG6620(&m_tty, k.code, k.arg), k.result) << k.name;
            const termios after = Now();
            const auto expect = [&](tcflag_t was, Bits b) { return k.result == -1 ? was : (was & ~b.lose) | b.gain; };
            EXPECT_EQ(after.c_iflag, expect(before.c_iflag, k.i)) << k.name << (full ? " full" : " empty");
            EXPECT_EQ(after.c_oflag, expect(before.c_oflag, k.o)) << k.name << (full ? " full" : " empty");
            EXPECT_EQ(after.c_lflag, expect(before.c_lflag, k.l)) << k.name << (full ? " full" : " empty");
            EXPECT_EQ(after.c_cflag & ~CBAUD, expect(before.c_cflag, k.c) & ~CBAUD)
                << k.name << (full ? " full" : " empty");
        }
    }
}

TEST_F(TtyIoctl, BaudCodesFlowCharactersAndAnswers)
{
    Start(0, 0, 0, CS8 | CREAD);
    const struct {
        intptr_t code;
        speed_t speed;
    } rates[] = {{1, B2400}, {2, B9600}, {3, B19200}, {4, B38400}, {5, B57600}, {6, B115200}};
    for (const auto &r : rates) {
        EXPECT_EQ(TTYIoctlQG6620(&m_tty, 17, r.code), 0) << r.code;
        EXPECT_EQ(cfgetospeed(&m_tty.termCfg), r.speed) << r.code;
        EXPECT_EQ(TTYIoctlQG6620(&m_tty, 18, 0), r.code);
    }
    EXPECT_EQ(TTYIoctlQG6620(&m_tty, 17, 0), -1);
    EXPECT_EQ(TTYIoctlQG6620(&m_tty, 17, 7), -1);
    EXPECT_EQ(TTYIoctlQG6620(&m_tty, 18, 0), 6); // unchanged by a refused code
    EXPECT_EQ(TTYIoctlQG6620(&m_tty, 8, 2), 0);
    EXPECT_EQ(TTYIoctlQG6620(&m_tty, 9, 3), 0);
    EXPECT_EQ(Now().c_cc[VSTART], 2);
    EXPECT_EQ(Now().c_cc[VSTOP], 3);
    EXPECT_EQ(TTYIoctlQG6620(&m_tty, 20, 0), 8);
    EXPECT_EQ(TTYIoctlQG6620(&m_tty, 21, 2), 0);
    EXPECT_EQ(TTYIoctlQG6620(&m_tty, 22, 0), 2);
    int store = 0;
    EXPECT_EQ(TTYIoctlQG6620(&m_tty, 15, reinterpret_cast<intptr_t>(&store)), 0);
    EXPECT_EQ(m_tty.pInputStore, &store);
    EXPECT_EQ(TTYIoctlQG6620(nullptr, 10, 1), -1);
}

// A read that took only the beginning of a line; the rest of that line dropped, the next line read whole.
TEST_F(TtyIoctl, DroppingTheRestOfACutLine)
{
    const std::string typed = "abcdefgh\nnext\n";
    ASSERT_EQ(write(m_master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    char buf[16] = {};
    EXPECT_EQ(TTYGetLineQG6620(&m_tty, buf, 4), 3);
    EXPECT_STREQ(buf, "abc");
    TTYDropUnreadLine(&m_tty);
    EXPECT_EQ(m_tty.InputCount, 0);
    TTYDropUnreadLine(&m_tty); // nothing unread: nothing happens
    TTYDropUnreadLine(nullptr);
    EXPECT_EQ(TTYGetLineQG6620(&m_tty, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "next\n");
}

// The terminal's clean-up puts back the settings the start found and marks the descriptors closed, leaving them
// open for the process; a new start takes them again.
TEST_F(TtyIoctl, CleanupRestoresTheStartSettings)
{
    const termios before = Now();
    TTYControl t{};
    ASSERT_EQ(TTYInitQG6620(&t, m_slave, m_slave), 1);
    EXPECT_EQ(t.Cleanup, TTYCleanupQG6620);
    EXPECT_NE(Now().c_lflag, before.c_lflag); // the console's editing mode
    t.Cleanup(&t);
    const termios after = Now();
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(t.iTermInFD, -1);
    EXPECT_EQ(t.iTermOutFD, -1);
    EXPECT_NE(fcntl(m_slave, F_GETFD), -1) << "the descriptor stays open";
    ASSERT_EQ(TTYInitQG6620(&t, m_slave, m_slave), 1);
    EXPECT_NE(Now().c_lflag, before.c_lflag);
    TTYResetTTYConfigQG6620();
}

// The start fills the terminal's operations with this model's and keeps the settings it found; the operations that
// have nothing to do here are one shared do-nothing operation, and the input call-back is set only by control code 13.
TEST_F(TtyIoctl, StartFillsTheOperationsAndKeepsTheStartSettings)
{
    const termios before = Now();
    TTYControl t{};
    ASSERT_EQ(TTYInitQG6620(&t, m_slave, m_slave), 1);
    EXPECT_EQ(t.TTYIoctl, TTYIoctlQG6620);
    EXPECT_EQ(t.TTYCommitChanges, TTYCommitChangesQG6620);
    EXPECT_EQ(t.TTYPutChar, TTYPutCharQG6620);
    EXPECT_EQ(t.TTYWriteString, TTYWriteStringQG6620);
    EXPECT_EQ(t.TTYWrite, TTYWriteQG6620);
    EXPECT_EQ(t.TTYInit, CLIInitTTYQG6620);
    EXPECT_EQ(t.TTYGetLine, TTYGetLineQG6620);
    EXPECT_EQ(t.srlWrite, srlWriteQG6620);
    EXPECT_EQ(t.PrintStringI, PrintStringIQG6620);
    EXPECT_EQ(t.Cleanup, TTYCleanupQG6620);
    EXPECT_EQ(t.EchoRawChar, EchoRawCharQG6620);
    EXPECT_EQ(t.SetInputFunc, nullptr);
    ASSERT_NE(t.TTYInterrupt, nullptr);
    EXPECT_EQ(t.TTYRead, t.TTYInterrupt);
    EXPECT_EQ(t.TTYDisableReceiveInterrupts, t.TTYInterrupt);
    const termios started = Now();
    t.TTYInterrupt(&t);
    EXPECT_EQ(Now().c_lflag, started.c_lflag);
    EXPECT_EQ(t.initTermCfg.c_iflag, before.c_iflag);
    EXPECT_EQ(t.initTermCfg.c_oflag, before.c_oflag);
    EXPECT_EQ(t.initTermCfg.c_lflag, before.c_lflag);
    EXPECT_EQ(t.initTermCfg.c_cflag, before.c_cflag);
    EXPECT_NE(t.termCfg.c_lflag, t.initTermCfg.c_lflag);
    EXPECT_EQ(t.UartBase, nullptr);
    EXPECT_EQ(t.bResetVarezOzevav, 0);
    EXPECT_EQ(t.OutputWaitTimer, 2048);
    EXPECT_EQ(t.InitFlag, TTY_INIT_DONE);
    TTYResetTTYConfigQG6620();
}

// The restore button's kind of signal: its handler only records it; the read answers 0 when the record says so.
volatile sig_atomic_t g_signalled = 0;
int Signalled()
{
    return g_signalled;
}
extern "C" void RecordSignal(int)
{
    g_signalled = 1;
}

class TtyInterrupt : public TtyIoctl {
protected:
    void SetUp() override
    {
        TtyIoctl::SetUp();
        struct sigaction sa {};
        sa.sa_handler = RecordSignal;
        sigemptyset(&sa.sa_mask);
        ASSERT_EQ(sigaction(SIGUSR2, &sa, &m_saved), 0);
        g_signalled = 0;
        TTYSetInterruptCheck(Signalled, SIGUSR2);
    }
    void TearDown() override
    {
        TTYSetInterruptCheck(nullptr, 0);
        sigaction(SIGUSR2, &m_saved, nullptr);
        TtyIoctl::TearDown();
    }
    // Types the text into the terminal after the delay, from another thread.
    std::thread TypeLater(std::string text, std::chrono::milliseconds delay)
    {
        return std::thread([this, text, delay] {
            std::this_thread::sleep_for(delay);
            (void)!write(m_master, text.data(), text.size());
        });
    }
    struct sigaction m_saved {};
};

// A signal recorded before the read began (between the session's check and its wait) ends the read at once; the
// line typed afterwards is read whole by the next call.
TEST_F(TtyInterrupt, SignalRecordedBeforeTheWaitEndsIt)
{
    g_signalled = 1;
    std::thread typist = TypeLater("late\n", std::chrono::milliseconds(1500));
    char buf[16] = "x";
    const int iFirst = TTYGetLineQG6620(&m_tty, buf, sizeof buf);
    typist.join();
    ASSERT_EQ(iFirst, 0) << "the read waited for input";
    EXPECT_STREQ(buf, "");
    g_signalled = 0;
    EXPECT_EQ(TTYGetLineQG6620(&m_tty, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "late\n");
}

// A signal during the wait ends it as well; the characters typed before it stay for the next read.
TEST_F(TtyInterrupt, SignalDuringTheWaitEndsItAndKeepsWhatWasTyped)
{
    const pthread_t reader = pthread_self();
    ASSERT_EQ(write(m_master, "ab", 2), 2);
    std::thread presser([reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pthread_kill(reader, SIGUSR2);
    });
    termios raw = Now();
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    ASSERT_EQ(tcsetattr(m_slave, TCSANOW, &raw), 0); // "ab" readable without its line end
    char buf[16] = "x";
    const int iFirst = TTYGetLineQG6620(&m_tty, buf, sizeof buf);
    presser.join();
    ASSERT_EQ(iFirst, 0) << "the signal did not end the read";
    g_signalled = 0;
    ASSERT_EQ(write(m_master, "c\n", 2), 2);
    EXPECT_EQ(TTYGetLineQG6620(&m_tty, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "abc\n");
}

} // namespace

namespace {

std::string FileText(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Standard error of this process, captured into a file while the object lives.
class StderrCapture {
public:
    StderrCapture() : m_saved(dup(STDERR_FILENO))
    {
        const int fd = open(kPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~StderrCapture() { Release(); }
    std::string Release()
    {
        if (m_saved >= 0) {
            dup2(m_saved, STDERR_FILENO);
            close(m_saved);
            m_saved = -1;
        }
        return FileText(kPath);
    }

private:
    static constexpr const char *kPath = "/tmp/stderr.txt";
    int m_saved;
};

// Text for a terminal not set up yet goes to the first UART's device after a notice on standard error; once set up,
// to the console's output descriptor only.
TEST(ConsoleOutput, BeforeTheTerminalIsSetUpTextGoesToTheFirstUart)
{
    GetHwcPtr();
    const char *uart = "/dev/ttyS0";
    {
        std::ofstream(uart, std::ios::trunc);
        TTYControl raw{};
        StderrCapture err;
        EXPECT_EQ(srlWriteQG6620(&raw, "early text\r\n"), 12);
        EXPECT_EQ(err.Release(), "UART not initialized yet");
        EXPECT_EQ(FileText(uart), "early text\r\n");
    }
    {
        unlink(uart);
        TTYControl raw{};
        StderrCapture err;
        EXPECT_EQ(srlWriteQG6620(&raw, "lost\r\n"), 0);
        EXPECT_EQ(err.Release(), "UART not initialized yet");
        EXPECT_NE(access(uart, F_OK), 0);
    }
    {
        std::ofstream(uart, std::ios::trunc);
        const int out = open("/tmp/console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int savedOut = CLIGetOutputDescriptor();
        CLISetOutputDescriptor(out);
        TTYControl ready{};
        ready.InitFlag = TTY_INIT_DONE;
        StderrCapture err;
        EXPECT_EQ(srlWriteQG6620(&ready, "late text\r\n"), 11);
        EXPECT_EQ(err.Release(), "");
        CLISetOutputDescriptor(savedOut);
        close(out);
        EXPECT_EQ(FileText("/tmp/console.txt"), "late text\r\n");
        EXPECT_EQ(FileText(uart), "");
    }
}

// A console write that fails for good, once the terminal is set up: the event names the default serial port and the
// error, except for the second UART; a text for a terminal not set up whose UART device cannot be opened, too.
TEST(ConsoleOutput, AWriteThatFailsIsRecorded)
{
    GetHwcPtr();
    const struct {
        const char *name;
        DWORD dwTTYId;
        bool bReady;
        const char *pcOut; // the console's output descriptor
        int written;
        const char *event; // nullptr: none
    } cases[] = {
        {"console_full", 0, true, "/dev/full", 0,
         " 0 0xFFFE TTY error writing to default serial port. error No space left on device.\n"},
        {"second_uart_full", 1, true, "/dev/full", 0, nullptr},
        {"console_writes", 0, true, "/tmp/console.txt", 6, nullptr},
        {"uart_missing", 0, false, "/tmp/console.txt", 0,
         " 0 0xFFFE TTY error writing to default serial port. error No such file or directory.\n"},
    };
    const int savedOut = CLIGetOutputDescriptor();
    for (const auto &c : cases) {
        unlink(JOURNALKIT_EVENTS_PATH);
        unlink("/dev/ttyS0");
        const int out = open(c.pcOut, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(out, 0) << c.name;
        CLISetOutputDescriptor(out);
        TTYControl t{};
        t.InitFlag = c.bReady ? TTY_INIT_DONE : 0;
        t.dwTTYId = c.dwTTYId;
        {
            StderrCapture err; // the notice of a terminal not set up
            EXPECT_EQ(srlWriteQG6620(&t, "text\r\n"), c.written) << c.name;
        }
        CLISetOutputDescriptor(savedOut);
        close(out);
        const std::string events = FileText(JOURNALKIT_EVENTS_PATH);
        if (c.event == nullptr) {
            EXPECT_EQ(events, "") << c.name;
        } else {
            EXPECT_NE(events.find(c.event), std::string::npos) << c.name << ": " << events;
            EXPECT_EQ(events.find('\n'), events.size() - 1) << c.name << ": one event";
        }
    }
}

// The echo of each typed character that cannot be written is an event naming the terminal's UART device; the line
// end's echo is a text, whose failure only ends it. The line is read all the same.
TEST(TtyEcho, AnEchoThatFailsIsRecordedWithTheUartName)
{
    GetHwcPtr();
    unlink(JOURNALKIT_EVENTS_PATH);
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    TTYControl t{};
    t.iTermInFD = in[0];
    t.iTermOutFD = full;
    t.InputMode = 'c';
    t.InputEcho = 1;
    t.EchoCrLf = 1;
    t.InputCrLf = 1;
    ASSERT_EQ(write(in[1], "ab\r", 3), 3);
    char buf[16] = {};
    EXPECT_EQ(TTYGetLineQG6620(&t, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "ab\n");
    const std::string one = " 0 0xFFFE TTY error writing to \"/dev/ttyS0\". No space left on device.\n";
    const std::string events = FileText(JOURNALKIT_EVENTS_PATH);
    EXPECT_NE(events.find(one), std::string::npos) << events;
    EXPECT_NE(events.find(one, events.find(one) + 1), std::string::npos) << "one for each character: " << events;
    EXPECT_EQ(std::count(events.begin(), events.end(), '\n'), 2) << events;
    close(in[0]);
    close(in[1]);
    close(full);
}

// The event-log printer: the whole text as one factory warning, however long.
TEST(ConsoleOutput, LogPrintfWritesAWarningEvent)
{
    for (size_t n : {1u, 79u, 80u, 81u, 400u}) {
        unlink(JOURNALKIT_EVENTS_PATH);
        const std::string text(n, 'w');
        EXPECT_EQ(logPrintf("%s", text.c_str()), static_cast<int>(n));
        const std::string events = FileText(JOURNALKIT_EVENTS_PATH);
        EXPECT_NE(events.find(" 0 0xFFFE " + text + "\n"), std::string::npos) << n << ": " << events;
        EXPECT_EQ(std::count(events.begin(), events.end(), '\n'), 1) << n;
    }
}

// The terminal's writers answer what they wrote: the whole text, nothing after a failure that will not pass, and -1
// (0 for one character) without an output descriptor. Only the one-character writer records its failure.
TEST_F(TtyIoctl, WritersAnswerTheCountWritten)
{
    GetHwcPtr();
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    const struct {
        const char *name;
        int fd; // -2: the pseudo-terminal
        int (*write)(pTTYControl);
        int answer;
        const char *shown;
        bool event;
    } cases[] = {
        {"write", -2, [](pTTYControl t) { return TTYWriteQG6620(t, "abcdef", 4); }, 4, "abcd", false},
        {"write_none", -1, [](pTTYControl t) { return TTYWriteQG6620(t, "ab", 2); }, -1, "", false},
        {"write_full", full, [](pTTYControl t) { return TTYWriteQG6620(t, "ab", 2); }, 0, "", false},
        {"string", -2, [](pTTYControl t) { return TTYWriteStringQG6620(t, "xyz"); }, 3, "xyz", false},
        {"string_none", -1, [](pTTYControl t) { return TTYWriteStringQG6620(t, "xyz"); }, -1, "", false},
        {"echo_raw", -2, [](pTTYControl t) { return EchoRawCharQG6620(t, 'q'); }, 1, "q", false},
        {"echo_raw_full", full, [](pTTYControl t) { return EchoRawCharQG6620(t, 'q'); }, 0, "", false},
        {"put_char", -2, [](pTTYControl t) { return TTYPutCharQG6620(t, 'p'); }, 1, "p", false},
        {"put_char_none", -1, [](pTTYControl t) { return TTYPutCharQG6620(t, 'p'); }, 0, "", false},
        {"put_char_full", full, [](pTTYControl t) { return TTYPutCharQG6620(t, 'p'); }, 0, "", true},
    };
    for (const auto &c : cases) {
        unlink(JOURNALKIT_EVENTS_PATH);
        m_tty.iTermOutFD = c.fd == -2 ? m_slave : c.fd;
        EXPECT_EQ(c.write(&m_tty), c.answer) << c.name;
        std::string shown;
        pollfd pfd{m_master, POLLIN, 0};
        char buf[16];
        while (poll(&pfd, 1, 100) == 1) {
            const ssize_t n = read(m_master, buf, sizeof buf);
            if (n <= 0)
                break;
            shown.append(buf, static_cast<size_t>(n));
        }
        EXPECT_EQ(shown, c.shown) << c.name;
        EXPECT_EQ(FileText(JOURNALKIT_EVENTS_PATH).empty(), !c.event) << c.name;
    }
    close(full);
}

} // namespace
