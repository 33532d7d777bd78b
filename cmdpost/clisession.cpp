// The process's session record, its console printer and its start and clean-up in direct-command runs.
#include "clisession.h"
#include "bindlink.h"
#include "cfgvault.h"
#include "journalkit.h"
#include "tty.h"
#include "vexoevents.h"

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
        VEXOprintf(small);
    } else {
        std::vector<char> big(static_cast<size_t>(n) + 1);
        vsnprintf(big.data(), big.size(), pcFmt, ap2);
        VEXOprintf(big.data());
    }
    va_end(ap2);
    return n;
}

void VEXOprintf(const char *pcText)
{
    if (ttyMain.srlWrite == nullptr) {
        ttyMain.acPad1[0] = static_cast<char>(static_cast<unsigned char>(ttyMain.acPad1[0]) + 1u);
        return;
    }
    ttyMain.srlWrite(&ttyMain, pcText);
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
