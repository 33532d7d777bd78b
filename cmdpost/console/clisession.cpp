// The console printer and the session's start in direct-command runs.
#include "console/clisession.h"
#include "engine/cli.h"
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
