// Console output of this model: the descriptor srlPrintf writes to and the terminal's output operations.
#include "console/output.h"
#include "engine/cli.h"
#include "journalkit.h"
#include "vexoevents.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

int g_outputFd = STDOUT_FILENO;

void WriteAll(int fd, const char *p, size_t n)
{
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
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

// The descriptor the console terminal is started on, and the one a direct run, which starts no terminal, prints to.
int srlWriteQG6620(PTTYCONTROL, const char *pcText)
{
    const size_t n = std::strlen(pcText);
    WriteAll(g_outputFd, pcText, n);
    return static_cast<int>(n);
}

void PrintStringIQG6620(PTTYCONTROL, const char *pcText)
{
    LogAsciiEvent(SerialCliData.pLMHandle, EVT_SRC_GEN, EVT_FACTORY_WARN, "%s", pcText);
}

