// Questions a command asks its user: a further line, yes or no, and the restart confirmation.
#include "cli.h"
#include "clirestart.h"

int CLIGetAnotherLine(PCLIDATA pThis, char *pcBuf, int iMax)
{
    if (pcBuf == nullptr || iMax <= 0)
        return 0;
    int n = pThis->GetLine != nullptr ? pThis->GetLine(pThis->pTty, pcBuf, iMax) : 0;
    // The reader may claim more than it was given room for, or fail: never index past the buffer.
    if (n < 0)
        n = 0;
    if (n > iMax - 1)
        n = iMax - 1;
    pcBuf[n] = '\0';
    return n;
}

int CLIConfirmYN(PCLIDATA pThis, const char *pcPrompt)
{
    if (pThis->dwFlags & CLI_FLAG_AUTO_YES)
        return 1;
    pThis->SrlPrintf("%s", pcPrompt);
    char answer[8];
    CLIGetAnotherLine(pThis, answer, sizeof answer);
    pThis->SrlPrintf("%s", "\r\n");
    return answer[0] == 'Y' || answer[0] == 'y';
}

int CLIResetPrompt(PCLIDATA pThis, const char *pcPrompt)
{
    if (!CLIConfirmYN(pThis, pcPrompt))
        return 0;
    pThis->SrlPrintf("%s", "\r\n");
    return IMDoFirmwareRestart(pThis, RESTART_FIRMWARE, 1);
}
