// The console's other printers and the queue of standard-output messages.
#include "console/printers.h"
#include "board/hexdump.h"
#include "console/clisession.h"
#include "console/tty.h"
#include "kernel/ostask.h"
#include "journalkit.h"
#include "vexoevents.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// CLIVFormat clamps any larger dwFirst to this, so the first attempt never formats into more than
// 256 bytes on the stack.
constexpr size_t kMaxFirst = 256; // the largest first buffer, on the stack
// logPrintf's first buffer: a text of up to 79 characters fits here, and one of 80 or more is
// formatted again on the heap.
constexpr size_t kLogFirst = 80;
// Room for 254 characters plus the terminator; a longer text is cut.
constexpr size_t kIPrintfLen = 255;
constexpr size_t kUsbLen = 256;

// Formats into a fixed buffer of n characters (the text cut there); answers what vsnprintf answers.
template <size_t N>
int FixedFormat(char (&acBuf)[N], const char *pcFmt, va_list ap)
{
    // N counts the terminator. When the text is cut, the answer is the full length it would have
    // had, so callers can return more than they printed.
    return vsnprintf(acBuf, N, pcFmt, ap);
}

std::mutex g_queueLock;
// An empty optional means there is no queue, which is not the same as an empty one. PutBuffStdout
// fails and StdoutThread stops only in the first case.
std::optional<std::deque<std::string>> g_queue; // the standard-output messages while the queue exists

} // namespace

int CLIVFormat(size_t dwFirst, const char *pcFmt, va_list ap, void (*pfnSink)(const char *pcText))
{
    char acFirst[kMaxFirst];
    const size_t dwSize = dwFirst < sizeof acFirst ? dwFirst : sizeof acFirst;
    va_list again;
    // The first vsnprintf uses up ap, so the second pass needs its own copy.
    va_copy(again, ap);
    int n = vsnprintf(acFirst, dwSize, pcFmt, ap);
    // The text fits with its terminator. For example, with dwFirst 128, a 200-character text gives
    // n = 200, so a 201-byte vector is filled from the copy.
    if (n >= 0 && static_cast<size_t>(n) < dwSize) {
        pfnSink(acFirst);
    } else if (n >= 0) {
        try {
            std::vector<char> text(static_cast<size_t>(n) + 1);
            vsnprintf(text.data(), text.size(), pcFmt, again);
            pfnSink(text.data());
        } catch (const std::bad_alloc &) {
            n = -1; // no room for the text: nothing is printed
        }
    }
    va_end(again);
    return n;
}

int srlWrite(pTTYControl, const char *pcText)
{
    const int n = printf("%s", pcText);
    fflush(stdout);
    return n;
}

int srlPrintfImm(const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    // A lambda without captures converts to the plain function pointer CLIVFormat takes. With no
    // srlWrite set, the text is dropped but its length is still returned.
    const int n = CLIVFormat(SRL_PRINTF_FIRST, pcFmt, ap, [](const char *pcText) {
        if (ttyMain.srlWrite != nullptr)
            ttyMain.srlWrite(&ttyMain, pcText);
    });
    va_end(ap);
    return n;
}

int PrintStringIPrintf(const char *pcFmt, ...)
{
    char acText[kIPrintfLen];
    va_list ap;
    va_start(ap, pcFmt);
    const int n = FixedFormat(acText, pcFmt, ap);
    va_end(ap);
    if (n < 0)
        return n;
    DisableInterrupts();
    if (ttyMain.PrintStringI != nullptr)
        ttyMain.PrintStringI(&ttyMain, acText);
    EnableInterrupts();
    return n;
}

int logPrintf(const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    const int n = CLIVFormat(kLogFirst, pcFmt, ap, [](const char *pcText) {
        LogAsciiEvent(SerialCliData.pLMHandle, EVT_SRC_GEN, EVT_FACTORY_WARN, "%s", pcText);
    });
    va_end(ap);
    return n;
}

int usbsrlPrintf(const char *pcFmt, ...)
{
    char acText[kUsbLen];
    va_list ap;
    va_start(ap, pcFmt);
    const int n = FixedFormat(acText, pcFmt, ap);
    va_end(ap);
    // The text is handed on even when cut at 255 characters, and n keeps the uncut length.
    if (n >= 0 && ttyUsb.srlWrite != nullptr)
        ttyUsb.srlWrite(&ttyUsb, acText);
    return n;
}

int srlPrintfStub(const char *, ...)
{
    return 0;
}

int srlHexDump(const char *pcTitle, const void *pArea, DWORD dwLength, CLI_PRINTF pfnPrint)
{
    return GenericHexDump(pcTitle, pArea, dwLength, 4, 4, HEXDUMP_WHOLE_LINES, pfnPrint);
}

int srlHexDumpBigEndian(const char *pcTitle, const void *pArea, DWORD dwLength, CLI_PRINTF pfnPrint)
{
    return GenericHexDump(pcTitle, pArea, dwLength, 4, 4, HEXDUMP_WHOLE_LINES | HEXDUMP_BIG_ENDIAN | HEXDUMP_CHARS,
                          pfnPrint);
}

uintptr_t UART_LSRB(uintptr_t uBase)
{
    return uBase + UART_LSR_OFFSET;
}

int InitStdoutBuff(void)
{
    try {
        const std::lock_guard<std::mutex> lock(g_queueLock);
        // A second call keeps the messages already queued.
        if (!g_queue)
            g_queue.emplace();
        return 0;
    } catch (const std::exception &) {
        LogAsciiEvent(SerialCliData.pLMHandle, EVT_SRC_GEN, EVT_FACTORY_WARN, "%s",
                      "CLI error creating message buffer.");
        return -1;
    }
}

int PutBuffStdout(const char *pcText)
{
    try {
        const std::lock_guard<std::mutex> lock(g_queueLock);
        if (!g_queue)
            return -1;
        // The text is copied, so the caller's buffer may be reused at once; a failed allocation
        // gives -1.
        g_queue->emplace_back(pcText);
        return 0;
    } catch (const std::exception &) {
        return -1;
    }
}

int DumpBuffStdout(void)
{
    std::deque<std::string> messages;
    {
        const std::lock_guard<std::mutex> lock(g_queueLock);
        if (!g_queue)
            return 0;
        // The messages are taken out under the lock and written outside it, so PutBuffStdout is
        // not held up while srlWrite runs. Texts put in meanwhile wait for the next dump.
        messages.swap(*g_queue);
    }
    for (const std::string &m : messages) {
        if (ttyMain.srlWrite != nullptr)
            ttyMain.srlWrite(&ttyMain, m.c_str());
    }
    // Counts the messages taken even when no srlWrite was set to write them.
    return static_cast<int>(messages.size());
}

void FreeStdoutBuff(void)
{
    const std::lock_guard<std::mutex> lock(g_queueLock);
    // Dropping the queue loses any unwritten messages and ends StdoutThread at its next check.
    g_queue.reset();
}

void *StdoutThread(void *)
{
    for (;;) {
        {
            const std::lock_guard<std::mutex> lock(g_queueLock);
            // If the queue is released after this check, DumpBuffStdout finds none and answers 0,
            // and the loop ends on the next pass.
            if (!g_queue)
                break;
        }
        DumpBuffStdout();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    srlPrintf("%s", "Stdio Thread| ERROR - END");
    return nullptr;
}
