// The critical-error report of the runtime library.
#include "util/critical.h"
#include "util/console.h"

void ProcessCriticalError(DWORD, DWORD)
{
    if (UTILPRINTF pfConsole = UtilConsole(); pfConsole != nullptr)
        pfConsole("%s", "\r\nProcessCritialError called - not implemented\r\n");
}

void GenerateSWI(void)
{
}
