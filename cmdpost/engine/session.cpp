// The session's handles: opened on first use by whoever needs them, released here.
#include "engine/session.h"
#include "bindlink.h"
#include "cfgvault.h"
#include "journalkit.h"

CLIDATA SerialCliData;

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
