// The moving in-memory print buffer.
#include "util/dramdbg.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

PBYTE pbyDramDbgBuffer = nullptr;
DWORD dwDramDbgRoom = 0;
DWORD dwMemDumpAccum = 0;

namespace {

void Advance(DWORD dwCount)
{
    // The three values move together: every byte written is taken from the room and added to the
    // count.
    pbyDramDbgBuffer += dwCount;
    dwDramDbgRoom -= dwCount;
    dwMemDumpAccum += dwCount;
}

} // namespace

void DramDbgSetBuffer(PBYTE pbyArea, DWORD dwSize)
{
    pbyDramDbgBuffer = pbyArea;
    // Without an area the room is 0, so nothing can be written until another area is set.
    dwDramDbgRoom = pbyArea != nullptr ? dwSize : 0;
    dwMemDumpAccum = 0;
}

int DramPrintf(const char *pcFmt, ...)
{
    if (pbyDramDbgBuffer == nullptr || dwDramDbgRoom == 0)
        return 0;
    va_list ap;
    va_start(ap, pcFmt);
    const int n = std::vsnprintf(reinterpret_cast<char *>(pbyDramDbgBuffer), dwDramDbgRoom, pcFmt, ap);
    va_end(ap);
    if (n <= 0)
        return 0;
    // The terminator stays in the area: the room left is never used up by text.
    const DWORD dwWritten = static_cast<DWORD>(n) < dwDramDbgRoom ? static_cast<DWORD>(n) : dwDramDbgRoom - 1;
    Advance(dwWritten);
    return static_cast<int>(dwWritten);
}

int DramPrintfGetCount(const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    // A null buffer of size 0 makes vsnprintf count without writing.
    const int n = std::vsnprintf(nullptr, 0, pcFmt, ap);
    va_end(ap);
    return n > 0 ? n : 0;
}

DWORD DramCopy(const void *pData, DWORD dwCount)
{
    if (pbyDramDbgBuffer == nullptr)
        return 0;
    if (dwCount > dwDramDbgRoom)
        dwCount = dwDramDbgRoom;
    std::memcpy(pbyDramDbgBuffer, pData, dwCount);
    Advance(dwCount);
    return dwCount;
}
