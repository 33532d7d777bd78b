// The console's other printers and the standard-output queue, on recording terminal operations.
#include "capture.h"
#include "console/clisession.h"
#include "console/printers.h"
#include "console/tty.h"
#include "kernel/ostask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

using cmdpost::testing::CapturePrintf;
using cmdpost::testing::Captured;

std::mutex g_mainLock; // the queue's thread writes through the console terminal too
std::string g_main, g_usb, g_stringI;

int MainWrite(pTTYControl pTty, const char *pcText)
{
    EXPECT_EQ(pTty, &ttyMain);
    const std::lock_guard<std::mutex> lock(g_mainLock);
    g_main += pcText;
    return 0;
}
std::string Main()
{
    const std::lock_guard<std::mutex> lock(g_mainLock);
    return g_main;
}
void ClearMain()
{
    const std::lock_guard<std::mutex> lock(g_mainLock);
    g_main.clear();
}
int UsbWrite(pTTYControl pTty, const char *pcText)
{
    EXPECT_EQ(pTty, &ttyUsb);
    g_usb += pcText;
    return 0;
}
void StringI(pTTYControl pTty, const char *pcText)
{
    EXPECT_EQ(pTty, &ttyMain);
    g_stringI += pcText;
}

class Printers : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_main = ttyMain;
        m_usb = ttyUsb;
        ttyMain.srlWrite = MainWrite;
        ttyMain.PrintStringI = StringI;
        ttyUsb.srlWrite = UsbWrite;
        g_main.clear();
        g_usb.clear();
        g_stringI.clear();
    }
    void TearDown() override
    {
        FreeStdoutBuff();
        ttyMain = m_main;
        ttyUsb = m_usb;
    }
    TTYControl m_main{}, m_usb{};
};

std::string Letters(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>('a' + i % 26);
    return s;
}

// The console printer and its immediate twin print a text of any length whole: up to 127 characters from the first
// buffer, longer ones formatted again.
TEST_F(Printers, ConsolePrintersPrintWholeTexts)
{
    for (size_t n : {0u, 1u, 127u, 128u, 129u, 300u, 5000u}) {
        const std::string text = Letters(n);
        g_main.clear();
        EXPECT_EQ(srlPrintf("%s", text.c_str()), static_cast<int>(n));
        EXPECT_EQ(g_main, text) << n;
        g_main.clear();
        EXPECT_EQ(srlPrintfImm("%s", text.c_str()), static_cast<int>(n));
        EXPECT_EQ(g_main, text) << n;
    }
    EXPECT_EQ(srlPrintfImm("%d-%s", 42, "x"), 4);
    EXPECT_EQ(g_main.substr(g_main.size() - 4), "42-x");
    // Without the terminal's writer the console printer counts the dropped text; the immediate one does not.
    ttyMain.srlWrite = nullptr;
    ttyMain.acPad1[0] = 0;
    g_main.clear();
    srlPrintfImm("%s", "lost");
    EXPECT_EQ(ttyMain.acPad1[0], 0);
    srlPrintf("%s", "lost");
    EXPECT_EQ(ttyMain.acPad1[0], 1);
    EXPECT_EQ(g_main, "");
}

// The fixed-buffer printers cut their text: 254 characters to the terminal's PrintStringI, 255 to the USB console.
TEST_F(Printers, FixedBufferPrintersCutAtTheirLimit)
{
    const struct {
        int (*print)(const char *, ...);
        std::string *out;
        size_t limit;
    } printers[] = {{PrintStringIPrintf, &g_stringI, 254}, {usbsrlPrintf, &g_usb, 255}};
    for (const auto &p : printers) {
        for (size_t n : {p.limit - 1, p.limit, p.limit + 1, 2 * p.limit}) {
            const std::string text = Letters(n);
            p.out->clear();
            EXPECT_EQ(p.print("%s", text.c_str()), static_cast<int>(n));
            EXPECT_EQ(*p.out, text.substr(0, p.limit)) << n;
        }
    }
    EXPECT_EQ(g_main, "") << "neither reaches the console terminal's writer";
    ttyUsb.srlWrite = nullptr;
    ttyMain.PrintStringI = nullptr;
    g_usb.clear();
    EXPECT_EQ(usbsrlPrintf("%s", "x"), 1);
    EXPECT_EQ(PrintStringIPrintf("%s", "x"), 1);
    EXPECT_EQ(g_usb, "");
}

// PrintStringIPrintf hands its text on under the interrupt lock: another thread that asks for the lock meanwhile
// gets it only once the text is handed on.
std::atomic<bool> g_handedOn{false};
std::thread g_other;
bool g_otherWaited = false;
void StringIStartsAnotherLocker(pTTYControl, const char *)
{
    g_other = std::thread([] {
        DisableInterrupts();
        g_otherWaited = g_handedOn.load();
        EnableInterrupts();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    g_handedOn = true;
}

TEST_F(Printers, PrintStringIPrintfHoldsTheInterruptLock)
{
    UlosSetupInterruptMutex();
    ttyMain.PrintStringI = StringIStartsAnotherLocker;
    PrintStringIPrintf("%s", "locked");
    g_other.join();
    EXPECT_TRUE(g_otherWaited);
}

// The generic variant's writer prints on standard output, whatever the terminal.
TEST_F(Printers, GenericWriterPrintsOnStandardOutput)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    const int n = srlWrite(&ttyUsb, "plain %s text\r\n");
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(fds[1]);
    char buf[64] = {};
    EXPECT_EQ(read(fds[0], buf, sizeof buf - 1), 15);
    close(fds[0]);
    EXPECT_EQ(n, 15);
    EXPECT_STREQ(buf, "plain %s text\r\n");
    EXPECT_EQ(g_main + g_usb, "");
}

TEST_F(Printers, StubPrintsNothing)
{
    EXPECT_EQ(srlPrintfStub("%s %d", "text", 5), 0);
    EXPECT_EQ(g_main + g_usb + g_stringI, "");
}

TEST(UartRegisters, LineStatusRegisterIsTheFifthByte)
{
    const struct {
        uintptr_t base, lsr;
    } cases[] = {{0, 5}, {0x1000, 0x1005}, {0xFFFFFFF0u, 0xFFFFFFF5u}};
    for (const auto &c : cases)
        EXPECT_EQ(UART_LSRB(c.base), c.lsr) << c.base;
}

// The hex dumps of this printer family: 4-byte items, four to a line, whole lines; the big-endian one with the
// character column. The lines are labelled with the data's own address.
TEST(SrlHexDump, LittleAndBigEndian)
{
    alignas(16) static const unsigned char kData[16] = {0x01, 0x02, 0x03, 0x04, 'A', 'b', ' ', '~',
                                                        0x7f, 'z',  '0',  '1',  '2', '3', '4', '5'};
    char acAddr[32];
    std::snprintf(acAddr, sizeof acAddr, "%08llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(kData)));
    const std::string addr = acAddr;
    Captured().clear();
    EXPECT_EQ(srlHexDump("t", kData, 16, CapturePrintf), 1);
    EXPECT_EQ(Captured(), "t at " + addr + " 0x10=16 (Little Endian)\r\n" + addr +
                              " [000] 04030201 7e206241 31307a7f 35343332\r\n");
    Captured().clear();
    EXPECT_EQ(srlHexDumpBigEndian("t", kData, 16, CapturePrintf), 1);
    EXPECT_EQ(Captured(), "t at " + addr + " 0x10=16 (Big Endian)\r\n" + addr +
                              " [000] 01020304 4162207e 7f7a3031 32333435 ....Ab.~.z012345\r\n");
    // Ten bytes: the line is made whole with zero items.
    Captured().clear();
    EXPECT_EQ(srlHexDump("t", kData, 10, CapturePrintf), 1);
    EXPECT_EQ(Captured(), "t at " + addr + " 0xa=10 (Little Endian)\r\n" + addr +
                              " [000] 04030201 7e206241 00007a7f 00000000\r\n");
}

// The queue of standard-output messages: written oldest first through the console terminal, each once.
TEST_F(Printers, StdoutQueueDumpsEachMessageOnce)
{
    EXPECT_EQ(PutBuffStdout("before"), -1) << "no queue yet";
    EXPECT_EQ(DumpBuffStdout(), 0);
    ASSERT_EQ(InitStdoutBuff(), 0);
    EXPECT_EQ(DumpBuffStdout(), 0);
    for (const char *m : {"one\r\n", "two\r\n", "three\r\n"})
        EXPECT_EQ(PutBuffStdout(m), 0);
    EXPECT_EQ(g_main, "") << "nothing is written before the dump";
    EXPECT_EQ(DumpBuffStdout(), 3);
    EXPECT_EQ(g_main, "one\r\ntwo\r\nthree\r\n");
    EXPECT_EQ(DumpBuffStdout(), 0);
    EXPECT_EQ(g_main, "one\r\ntwo\r\nthree\r\n");
    FreeStdoutBuff();
    EXPECT_EQ(PutBuffStdout("after"), -1);
}

TEST_F(Printers, StdoutThreadDrainsUntilTheQueueGoes)
{
    // Without a queue the thread ends at once.
    StdoutThread(nullptr);
    EXPECT_EQ(Main(), "Stdio Thread| ERROR - END");
    ClearMain();
    ASSERT_EQ(InitStdoutBuff(), 0);
    std::thread drain(StdoutThread, nullptr);
    PutBuffStdout("first ");
    PutBuffStdout("second ");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Main() != "first second " && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    FreeStdoutBuff();
    drain.join();
    EXPECT_EQ(Main(), "first second Stdio Thread| ERROR - END");
}

} // namespace
