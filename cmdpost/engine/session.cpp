// The session's handles: opened on first use by whoever needs them, released here.
#include "engine/session.h"
#include "bindlink.h"
#include "cfgvault.h"
#include "journalkit.h"
#include "util/console.h"
#include "util/debug.h"
#include "uniquefd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

CLIDATA SerialCliData;

namespace {

// The runtime library prints on the console session, whatever printer that session has at the time.
UTILPRINTF SerialConsole()
{
    return SerialCliData.SrlPrintf;
}
[[maybe_unused]] const bool g_bConsoleFound = (UtilSetConsoleFinder(SerialConsole), true);

} // namespace

void CLIIncNumCommandRunning(PCLIDATA pThis)
{
    ++pThis->dwNumCommandRunning;
}

void CLIDecNumCommandRunning(PCLIDATA pThis)
{
    if (pThis->dwNumCommandRunning > 0)
        --pThis->dwNumCommandRunning;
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
        BindlinkRelease(pThis->pBLHandle);
        pThis->pBLHandle = nullptr;
    }
}

void CLITerm(PCLIDATA pThis)
{
    CLICleanup(pThis);
}

void CLITermSerial(void)
{
    CLICleanup(&SerialCliData);
}

int GetSelftestStatusString(const char *pcPath, char *pcOut)
{
    constexpr size_t kLen = 8;
    std::memset(pcOut, 0, kLen);
    // The marker is in /var/tmp, which every account may write: only root's own counts, and nothing under its name
    // is waited on (marker.h).
    const kg::UniqueFd fd = CmdpostOpenMarker(pcPath);
    if (!fd)
        return -1;
    size_t n = 0;
    while (n < kLen) {
        const ssize_t r = read(fd.get(), pcOut + n, kLen - n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        n += static_cast<size_t>(r);
    }
    return static_cast<int>(n);
}

int GetSelftestStatusVal(const char *pcPath)
{
    char acStatus[8];
    return GetSelftestStatusString(pcPath, acStatus) == 4 && std::memcmp(acStatus, "Good", 4) == 0;
}
