// The hex dump: a header line, then lines of an offset column, the items and optionally their characters.
#include "board/hexdump.h"
#include "engine/cli.h"
#include "kernel/timer.h"

#include <cctype>
#include <cstdint>
#include <string>

namespace {

// The two variants differ only in the header's address field and in kicking the watchdog at every line.
struct Variant {
    // printf format for the header: the address as unsigned long long, then the count in hex and
    // in decimal.
    const char *pcAddressFormat;
    bool bKickWatchdog;
};

int Dump(const Variant &v, const char *pcName, const void *pData, QWORD qwAddress, DWORD dwCount, DWORD dwWidth,
         DWORD dwPerLine, DWORD dwFlags, CLI_PRINTF pfnPrint)
{
    // Refuses with 0 and prints nothing when: the per-line count is zero, the width is not 1, 2, 4
    // or 8, a line would exceed 64 bytes, or there is no printer.
    if (dwPerLine == 0 || (dwWidth != 1 && dwWidth != 2 && dwWidth != 4 && dwWidth != 8) || dwWidth * dwPerLine > 64 ||
        pfnPrint == nullptr)
        return 0;
    const auto *pbyData = static_cast<const BYTE *>(pData);
    pfnPrint("%s", pcName ? pcName : "");
    pfnPrint(v.pcAddressFormat, static_cast<unsigned long long>(qwAddress), dwCount, static_cast<int>(dwCount));
    if (dwWidth > 1)
        pfnPrint(" (%s Endian)", (dwFlags & HEXDUMP_BIG_ENDIAN) ? "Big" : "Little");
    pfnPrint("%s", "\r\n");

    // Example with dwCount 10, width 4 and 4 per line. Without HEXDUMP_WHOLE_LINES the unit is 4,
    // giving 12 bytes and 3 items. With it the unit is 16, giving 16 bytes and 4 items, where
    // bytes 10 to 15 show as zero.
    const QWORD qwUnit = (dwFlags & HEXDUMP_WHOLE_LINES) ? QWORD{dwWidth} * dwPerLine : dwWidth;
    const QWORD qwBytes = (QWORD{dwCount} + qwUnit - 1) / qwUnit * qwUnit;
    const QWORD qwItems = qwBytes / dwWidth;
    std::string chars;
    // dwCount 0 gives no items, so only the header and a final line break print.
    for (QWORD i = 0; i < qwItems; ++i) {
        const QWORD qwOffset = i * dwWidth;
        // Every line opens with the address (qwAddress plus offset, cut to unsigned long) and the
        // offset within the dump in at least 3 hex digits. The previous line's character column
        // closes that line first.
        if (i % dwPerLine == 0) {
            if (v.bKickWatchdog && pTimer != nullptr && pTimer->KickWatchDog != nullptr)
                pTimer->KickWatchDog(pTimer);
            if (i > 0) {
                if (dwFlags & HEXDUMP_CHARS)
                    pfnPrint(" %s", chars.c_str());
                pfnPrint("%s", "\r\n");
            }
            pfnPrint("%08lx [%0*x]", static_cast<unsigned long>(qwAddress + qwOffset), 3,
                     static_cast<unsigned>(qwOffset));
            chars.clear();
        }
        unsigned long long ullStored = 0, ullBig = 0;
        for (DWORD b = 0; b < dwWidth; ++b) {
            // Past the data (the dump was rounded up) the bytes show as zero.
            const BYTE by = qwOffset + b < dwCount && pbyData != nullptr ? pbyData[qwOffset + b] : 0;
            chars += isgraph(by) ? static_cast<char>(by) : '.';
            // ullBig takes the bytes in order, most significant first. ullStored puts byte 0
            // lowest. Example: bytes 12 34 give 0x1234 big and 0x3412 stored.
            ullBig = (ullBig << 8) | by;
            ullStored |= static_cast<unsigned long long>(by) << (8 * b); // this machine stores little endian
        }
        pfnPrint(" %0*llx", static_cast<int>(2 * dwWidth), (dwFlags & HEXDUMP_BIG_ENDIAN) ? ullBig : ullStored);
    }
    if ((dwFlags & HEXDUMP_CHARS) && qwItems > 0) {
        // Pads a short last line so its characters line up with full lines; each missing item is
        // 2*width digits plus a space. Example: 3 items of width 4 at 4 per line lack 1 item, so 9
        // spaces.
        const QWORD qwMissing = (dwPerLine - qwItems % dwPerLine) % dwPerLine;
        pfnPrint("%*s %s", static_cast<int>(qwMissing * (2 * dwWidth + 1)), "", chars.c_str());
    }
    pfnPrint("%s", "\r\n");
    return 1;
}

} // namespace

int GenericHexDumpLinux(const char *pcName, const void *pData, QWORD qwAddress, DWORD dwCount, DWORD dwWidth,
                        DWORD dwPerLine, DWORD dwFlags, CLI_PRINTF pfnPrint)
{
    return Dump({" at %016llx 0x%x=%d", false}, pcName, pData, qwAddress, dwCount, dwWidth, dwPerLine, dwFlags,
                pfnPrint);
}

int GenericHexDump(const char *pcName, const void *pData, DWORD dwCount, DWORD dwWidth, DWORD dwPerLine,
                   DWORD dwFlags, CLI_PRINTF pfnPrint)
{
    return Dump({" at %08llx 0x%x=%d", true}, pcName, pData, reinterpret_cast<uintptr_t>(pData), dwCount, dwWidth,
                dwPerLine, dwFlags, pfnPrint);
}
