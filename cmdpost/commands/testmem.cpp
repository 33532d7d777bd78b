// The engineering test command's window on physical memory: a kernel driver's device that reads or writes the
// physical address placed in the first word of the transfer buffer. hdump shows a range, halter changes one word
// and shows it again.
#include "commands/test.h"

#include "board/hexdump.h"
#include "engine/cli.h"
#include "uniquefd.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace cmdpost::test {

namespace {

constexpr DWORD kDumpWidth = 4;  // bytes a unit
constexpr DWORD kDumpPerLine = 4; // units a line
constexpr DWORD kWordBytes = 4;   // what halter moves

// The transfer buffer: the address (and for a write the value) in its first words, the bytes read after the
// transfer.
using Transfer = std::array<DWORD, TEST_HEXDUMP_BUFFER / sizeof(DWORD)>;

// Standard output, kept in order with the session's printer.
int StdoutPrintf(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
int StdoutPrintf(const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    const int n = std::vprintf(pcFmt, ap);
    va_end(ap);
    std::fflush(stdout);
    return n;
}

// The address and the size or value of "test hdump|halter <Addr> <Size|Value>"; the refusal printed when they do
// not pass, with the sub-command's answer in *piAnswer.
struct Window {
    DWORD dwAddress = 0;
    unsigned long ulSecond = 0; // as strtoul reads it
};
std::optional<Window> Arguments(int argc, char **argv, PCLIDATA pThis, const char *pcUsage, const char *pcExample,
                                int *piAnswer)
{
    if (argc != 4) {
        pThis->SrlPrintf("%s", "ERROR: Wrong number of arguments.\r\n");
        pThis->SrlPrintf("%s", pcUsage);
        *piAnswer = 0;
        return std::nullopt;
    }
    const std::optional<DWORD> address = Word(argv[2]);
    if (!address || *address == 0) {
        pThis->SrlPrintf("%s", "ERROR: Unable to convert the provided address\r\n");
        pThis->SrlPrintf("%s", pcExample);
        *piAnswer = -1;
        return std::nullopt;
    }
    return Window{*address, std::strtoul(argv[3], nullptr, 0)};
}

kg::UniqueFd OpenDevice(int iFlags)
{
    kg::UniqueFd fd(open(TEST_HEXDUMP_DEVICE, iFlags | O_CLOEXEC));
    if (!fd)
        cmdpostdebug0("HexDump device (%s) open returned an error Code:%d\r\n", TEST_HEXDUMP_DEVICE, errno);
    return fd;
}

// Reads up to size bytes from the address into the buffer: the bytes read, or -1 (also when the device cannot be
// opened: bOpened then says which).
ssize_t ReadWindow(DWORD dwAddress, size_t size, Transfer &buf, bool *pbOpened)
{
    const kg::UniqueFd fd = OpenDevice(O_RDONLY);
    *pbOpened = static_cast<bool>(fd);
    if (!fd)
        return -1;
    buf[0] = dwAddress;
    buf[1] = 0;
    return read(fd.get(), buf.data(), size);
}

// The bytes read twice, in two byte orders, a blank line between them through the session.
void DumpTwice(PCLIDATA pThis, const Transfer &buf, DWORD dwAddress, ssize_t n, DWORD dwFirstFlags,
               DWORD dwSecondFlags, CLI_PRINTF pfnPrint)
{
    const DWORD dwCount = n > 0 ? static_cast<DWORD>(n) : 0;
    GenericHexDumpLinux("Dump", buf.data(), dwAddress, dwCount, kDumpWidth, kDumpPerLine, dwFirstFlags, pfnPrint);
    pThis->SrlPrintf("%s", "\r\n\r\n");
    GenericHexDumpLinux("Dump", buf.data(), dwAddress, dwCount, kDumpWidth, kDumpPerLine, dwSecondFlags, pfnPrint);
}

} // namespace

std::optional<DWORD> Word(const char *pcText, int iBase)
{
    errno = 0;
    char *pcEnd = nullptr;
    const unsigned long ul = std::strtoul(pcText, &pcEnd, iBase);
    if (*pcText == '\0' || *pcText == '-' || *pcEnd != '\0' || errno != 0 || ul > 0xFFFFFFFFul)
        return std::nullopt;
    return static_cast<DWORD>(ul);
}

// Reads up to the transfer buffer's size from the address and dumps it, most significant byte first and then as
// stored.
int HDump(int argc, char **argv, PCLIDATA pThis)
{
    int iAnswer = 0;
    const std::optional<Window> w = Arguments(argc, argv, pThis, "USAGE: test hdump <Addr> <Size>\r\n",
                                              "Example Usage: test hdump 0x21c0000 0x10\r\n", &iAnswer);
    if (!w)
        return iAnswer;
    pThis->SrlPrintf("Converted address is: %08x\r\n", w->dwAddress);
    Transfer buf{};
    bool bOpened = false;
    const ssize_t n = ReadWindow(w->dwAddress, std::min<unsigned long>(w->ulSecond, TEST_HEXDUMP_BUFFER), buf, &bOpened);
    if (!bOpened)
        return 0;
    StdoutPrintf("Bytes Read = %d\r\n", static_cast<int>(n));
    DumpTwice(pThis, buf, w->dwAddress, n, HEXDUMP_BIG_ENDIAN, 0, pThis->SrlPrintf);
    return 0;
}

// Writes one word at the address, reads it back and dumps it.
int HAlter(int argc, char **argv, PCLIDATA pThis)
{
    int iAnswer = 0;
    const std::optional<Window> w = Arguments(argc, argv, pThis, "USAGE: test halter <Addr> <Value>\r\n",
                                              "Example Usage: test halter 0x21c0000 0x10\r\n", &iAnswer);
    if (!w)
        return iAnswer;
    Transfer buf{};
    {
        const kg::UniqueFd fd = OpenDevice(O_WRONLY);
        if (!fd)
            return 0;
        buf[0] = w->dwAddress;
        buf[1] = static_cast<DWORD>(w->ulSecond);
        (void)!write(fd.get(), buf.data(), kWordBytes);
    }
    bool bOpened = false;
    const ssize_t n = ReadWindow(w->dwAddress, kWordBytes, buf, &bOpened);
    if (!bOpened)
        return 0;
    DumpTwice(pThis, buf, w->dwAddress, n, 0, HEXDUMP_BIG_ENDIAN, StdoutPrintf);
    return 0;
}

} // namespace cmdpost::test
