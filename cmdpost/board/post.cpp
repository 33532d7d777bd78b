// The power-on self test's printers and the visual LED tests. A LED test with an empty LED part prints its steps
// without waiting: there is nothing to look at.
#include "board/post.h"
#include "board/ledmgr.h"
#include "console/clisession.h"
#include "console/tty.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Holds the text UsbPostPrintf last formatted. Output longer than 255 characters is cut off, but
// the returned count is the untruncated length.
char acUsbText[256];
// Holds the text ExtPostPrintf last formatted, under the same truncation rule as acUsbText.
char acEPPText[256];

constexpr DWORD kClearStallUs = 2000000;
constexpr DWORD kBlinkTimeUs = 5000000;
constexpr DWORD kBlinkPeriodUs = 250000;

// Stalls only where there are LEDs to watch.
void Stall(DWORD dwMicroseconds)
{
    // Without an LED part every stall returns at once, so a test only prints its steps and dots.
    if (LedPart() != nullptr)
        LedStall(dwMicroseconds);
}

// Blinks for five seconds: on and off for half a period each, a progress mark after each blink.
template <typename On, typename Off>
void Blink(PCLIDATA pThis, On on, Off off)
{
    // 5000000 / 250000 gives 20 blinks, each 125 ms on and 125 ms off, so the blink lasts about
    // five seconds when LEDs exist.
    for (DWORD i = 0; i < kBlinkTimeUs / kBlinkPeriodUs; ++i) {
        on();
        Stall(kBlinkPeriodUs / 2);
        off();
        Stall(kBlinkPeriodUs / 2);
        pThis->SrlPrintf("%s", ".");
    }
}

void BlinkGen(PCLIDATA pThis, enum LedGen which)
{
    Blink(pThis, [which] { LedGenSet(which); }, [which] { LedGenClear(which); });
}

void BlinkPortLed(PCLIDATA pThis, const LEDBASE LEDPORTCFG::*led, DWORD dwPort)
{
    const LED_CFG *pLc = LedPart();
    // With an LED part but no Ethernet LED table, the no-op blink still stalls and prints its
    // dots, keeping the timing.
    if (pLc == nullptr || pLc->pEthLed == nullptr) {
        Blink(pThis, [] {}, [] {});
        return;
    }
    // Indexes the port's entry, then the member pointer picks one of that entry's LEDs (1000 link,
    // 100 link or activity).
    const LEDBASE &lb = pLc->pEthLed[dwPort].*led;
    Blink(pThis, [&lb] { LedSet(lb); }, [&lb] { LedClear(lb); });
}

// The opening, the clearing and the ready and fault LEDs, common to the tests.
void ReadyAndFault(PCLIDATA pThis)
{
    pThis->SrlPrintf("%s", "LED tests. Visual confirmation required. \r\n\r\n");
    pThis->SrlPrintf("%s", "Clearing all LEDS \r\n\r\n");
    // ClearAll is optional in the LED part; the two-second stall still follows so the cleared
    // state can be seen.
    if (LED_CFG *pLc = LedPart(); pLc != nullptr && pLc->ClearAll != nullptr)
        pLc->ClearAll(pLc);
    Stall(kClearStallUs);
    pThis->SrlPrintf("%s", "Flashing Ready LED now \r\n");
    BlinkGen(pThis, LED_GEN_READY);
    pThis->SrlPrintf("%s", "\r\n");
    pThis->SrlPrintf("%s", "Flashing Fault LED now\r\n");
    BlinkGen(pThis, LED_GEN_FAULT);
}

int VPrint(char *pcBuf, size_t dwSize, const char *pcFmt, va_list ap)
{
    return vsnprintf(pcBuf, dwSize, pcFmt, ap);
}

} // namespace

int ExtendedPost(void)
{
    srlPrintf("\r\n");
    PostPrintf("Extended POST Test               ");
    TST_CFG *pTc = GetHwcTestPtr();
    // A test sub-record without an ExtendedPost operation counts as a pass (1).
    return pTc->ExtendedPost != nullptr ? pTc->ExtendedPost(pTc) : 1;
}

int ExtendedPostDoNothing(DWORD, const char *pcName, const char *pcDetail)
{
    PostPrintf("%s Passed %s\r\n", pcName, pcDetail);
    return 1;
}

int PostPrintf(const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    // The flush makes a partial line, such as the unterminated "Extended POST Test" label, appear
    // before a long test runs.
    const int n = vprintf(pcFmt, ap);
    va_end(ap);
    std::fflush(stdout);
    return n;
}

int UsbPostPrintf(const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    const int n = VPrint(acUsbText, sizeof acUsbText, pcFmt, ap);
    va_end(ap);
    if (ttyUsb.srlWrite != nullptr)
        ttyUsb.srlWrite(&ttyUsb, acUsbText);
    return n;
}

int PostPrintfLogOnly(const char *, ...)
{
    return 0;
}

void PostReportPassFail(int iResult, const char *pcName, const char *pcDetail)
{
    PostPrintf(iResult == 1 ? "%s Passed %s\r\n" : "%s Failed %s\r\n", pcName, pcDetail);
}

int ExtPostPrintf(const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    const int n = VPrint(acEPPText, sizeof acEPPText, pcFmt, ap);
    va_end(ap);
    // The text is always formatted, but it is written only while the verbose bit is set and the
    // main terminal has a writer.
    if ((dwExtPostSftJmpr & EXT_POST_VERBOSE) != 0 && ttyMain.srlWrite != nullptr)
        ttyMain.srlWrite(&ttyMain, acEPPText);
    return n;
}

void ExtPostReportPassFail(int iResult, const char *pcName, const char *pcDetail)
{
    if ((dwExtPostSftJmpr & EXT_POST_VERBOSE) != 0) {
        PostReportPassFail(iResult, pcName, pcDetail);
    } else if (iResult == 0) {
        PostPrintf("%s", pcName);
        PostPrintf("%s Failed %s\r\n", pcName, pcDetail);
    }
}

int EPLedTestVn9173N(PCLIDATA pThis)
{
    ReadyAndFault(pThis);
    return 1;
}

int EPLedTestDflt(PCLIDATA pThis)
{
    ReadyAndFault(pThis);
    // Each port takes three five-second blinks, about 15 seconds per port with LEDs.
    for (DWORD dwPort = 0; dwPort < LM_ETH_PORTS; ++dwPort) {
        pThis->SrlPrintf("Flashing Ethernet Port %d Link 1000 LED now\r\n", static_cast<int>(dwPort));
        BlinkPortLed(pThis, &LEDPORTCFG::lbLink1000, dwPort);
        pThis->SrlPrintf("Flashing Ethernet Port %d Link 100 LED now\r\n", static_cast<int>(dwPort));
        BlinkPortLed(pThis, &LEDPORTCFG::lbLink100, dwPort);
        pThis->SrlPrintf("Flashing Ethernet Port %d Activity LED now\r\n", static_cast<int>(dwPort));
        BlinkPortLed(pThis, &LEDPORTCFG::lbActivity, dwPort);
    }
    return 1;
}
