// Console output of this model: the descriptor srlPrintf writes to and the terminal's output operations.
#include "console/output.h"
#include "board/hwcfg.h"
#include "util/debug.h"
#include "engine/cli.h"
#include "journalkit.h"
#include "vexoevents.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

int g_outputFd = STDOUT_FILENO;
constexpr DWORD kSecondUart = 1;

void SerialPortEvent(int iErr)
{
    LogAsciiEvent(SerialCliData.pLMHandle, EVT_SRC_GEN, EVT_FACTORY_WARN,
                  "TTY error writing to default serial port. error %s.", std::strerror(iErr));
}

// The first UART's device, opened for one text and put back as it was.
class DefaultSerialPort {
public:
    explicit DefaultSerialPort(const char *pcName)
        : m_fd(pcName != nullptr ? open(pcName, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1)
    {
        if (m_fd < 0)
            return;
        m_saved = tcgetattr(m_fd, &m_cfg) == 0;
        if (m_saved) {
            termios t = m_cfg;
            t.c_cflag = B115200 | CS8 | CREAD | CLOCAL;
            tcsetattr(m_fd, TCSADRAIN, &t);
        }
    }
    ~DefaultSerialPort()
    {
        if (m_fd < 0)
            return;
        if (m_saved)
            tcsetattr(m_fd, TCSADRAIN, &m_cfg);
        close(m_fd);
    }
    DefaultSerialPort(const DefaultSerialPort &) = delete;
    DefaultSerialPort &operator=(const DefaultSerialPort &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
    bool m_saved = false;
    termios m_cfg{};
};

// Writes the whole text to a console descriptor, waiting up to 2 ms at a time for it to take more. A write that
// fails for good is recorded as an event (when bEvent) and ends the text; so does a failed wait, with a debug
// line. Answers the characters written.
int WriteToConsole(int fd, const char *pcText, size_t n, bool bEvent)
{
    size_t done = 0;
    while (done < n) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 2) < 0 && errno != EINTR && errno != EAGAIN) {
            cmdpostdebug0("Error in TTY Reader poll %d error %s.\r\n", errno, std::strerror(errno));
            break;
        }
        const ssize_t w = write(fd, pcText + done, n - done);
        if (w < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                usleep(10);
                continue;
            }
            if (bEvent)
                SerialPortEvent(errno);
            break;
        }
        done += static_cast<size_t>(w);
    }
    return static_cast<int>(done);
}

// Output before the console terminal is set up: a notice on standard error, then the text straight to the first
// UART's device.
int WriteBeforeTerminal(const char *pcText, size_t n)
{
    (void)!write(STDERR_FILENO, "UART not initialized yet", 24);
    const UART_CFG *pUc = GetHwcUartPtr();
    const DefaultSerialPort port(GetHwcUartFileName(pUc, 0));
    if (port.fd() < 0) {
        SerialPortEvent(errno);
        return 0;
    }
    return WriteToConsole(port.fd(), pcText, n, true);
}

} // namespace

void CLISetOutputDescriptor(int fd)
{
    g_outputFd = fd;
}

int CLIGetOutputDescriptor(void)
{
    return g_outputFd;
}

// Once the terminal is set up: the descriptor the console terminal is started on (the output file of a
// configuration-file run, standard output of a direct run).
int srlWriteQG6620(pTTYControl pTty, const char *pcText)
{
    const size_t n = std::strlen(pcText);
    if (pTty == nullptr || pTty->InitFlag != TTY_INIT_DONE)
        return WriteBeforeTerminal(pcText, n);
    // The second UART's failures are not recorded.
    return WriteToConsole(g_outputFd, pcText, n, pTty->dwTTYId != kSecondUart);
}

void PrintStringIQG6620(pTTYControl, const char *pcText)
{
    LogAsciiEvent(SerialCliData.pLMHandle, EVT_SRC_GEN, EVT_FACTORY_WARN, "%s", pcText);
}

