// The session's handles: opened on first use by whoever needs them, released here.
#include "engine/session.h"
#include "bindlink.h"
#include "cfgvault.h"
#include "journalkit.h"
#include "util/console.h"

CLIDATA SerialCliData;

namespace {

// The runtime library prints on the console session, whatever printer that session has at the time.
UTILPRINTF SerialConsole()
{
    return SerialCliData.SrlPrintf;
}
[[maybe_unused]] const bool g_bConsoleFound = (UtilSetConsoleFinder(SerialConsole), true);

} // namespace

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

void CLITerm(PCLIDATA pThis)
{
    CLICleanup(pThis);
}

void CLITermSerial(void)
{
    CLICleanup(&SerialCliData);
}
