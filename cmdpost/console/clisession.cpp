// The console printer and the session's start in direct-command runs.
#include "console/clisession.h"
#include "engine/cli.h"
#include "console/printers.h"
#include "console/tty.h"
#include "util/debug.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int srlPrintf(const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    const int n = CLIVFormat(SRL_PRINTF_FIRST, pcFmt, ap, VEXOprintf);
    va_end(ap);
    return n < 0 ? 0 : n;
}

void VEXOprintf(const char *pcText)
{
    if (ttyMain.srlWrite == nullptr) {
        ttyMain.acPad1[0] = static_cast<char>(static_cast<unsigned char>(ttyMain.acPad1[0]) + 1u);
        return;
    }
    ttyMain.srlWrite(&ttyMain, pcText);
}

void CLIInitDirect(PCLIDATA pThis, DWORD dwModeFlags)
{
    *pThis = CLIDATA{};
    static TTYControl tty{};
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
