// The critical-error report of the runtime library.
#include "util/critical.h"
#include "engine/session.h"

void ProcessCriticalError(DWORD, DWORD)
{
    if (SerialCliData.SrlPrintf != nullptr)
        SerialCliData.SrlPrintf("%s", "\r\nProcessCritialError called - not implemented\r\n");
}

void GenerateSWI(void)
{
}
