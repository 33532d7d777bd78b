// The process's session record, its console printer and its start and clean-up in direct-command runs.
#include "clisession.h"
#include "bindlink.h"
#include "cfgvault.h"
#include "journalkit.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

CLIDATA SerialCliData;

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

int srlPrintf(const char *pcFmt, ...)
{
    char small[128];
    va_list ap;
    va_start(ap, pcFmt);
    va_list ap2;
    va_copy(ap2, ap);
    const int n = vsnprintf(small, sizeof small, pcFmt, ap);
    va_end(ap);
    if (n < 0) {
        va_end(ap2);
        return 0;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        WriteAll(g_outputFd, small, static_cast<size_t>(n));
    } else {
        std::vector<char> big(static_cast<size_t>(n) + 1);
        vsnprintf(big.data(), big.size(), pcFmt, ap2);
        WriteAll(g_outputFd, big.data(), static_cast<size_t>(n));
    }
    va_end(ap2);
    return n;
}

void CLIInitDirect(PCLIDATA pThis, DWORD dwModeFlags)
{
    *pThis = CLIDATA{};
    static TTYCONTROL tty{};
    pThis->pTty = &tty;
    pThis->dwCliId = 0;
    pThis->SrlPrintf = srlPrintf;
    pThis->POSTPrintf = srlPrintf;
    pThis->dwFlags = dwModeFlags;
    // The parameter database and the other handles are opened by the first command that needs them: a direct
    // run pays only for what its commands use.
    pThis->dwAccess = CLI_ACCESS_READ | CLI_ACCESS_WRITE;
    pThis->bVerboseFlag = 1;
}

void CLICleanup(PCLIDATA pThis)
{
    if (pThis->pDbHandle != nullptr) {
        NVRDBClose(pThis->pDbHandle);
        pThis->pDbHandle = nullptr;
    }
    if (pThis->pLMHandle != nullptr) {
        LogMgrRelease(pThis->pLMHandle);
        pThis->pLMHandle = nullptr;
    }
    if (pThis->pBLHandle != nullptr) {
        BindlinkRelease(static_cast<PBINDLINK_HANDLE>(pThis->pBLHandle));
        pThis->pBLHandle = nullptr;
    }
}
