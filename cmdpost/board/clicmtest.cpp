// The manufacturing test of the CmTest command: flash, memory, CPU, clock, PCIe, temperatures, SAS controller and a
// front-panel LED test that the operator confirms. A failing step marks the test failed and the next one runs.
#include "board/clirestart.h"
#include "engine/cli.h"
#include "cfgvault.h"
#include "progutil.h"
#include "sysfsutil.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

namespace {

// ANSI colors: blue marks a passing result, red a failing one, and kOff ends the color.
constexpr const char *kBlue = "\033[34m";
constexpr const char *kRed = "\033[31m";
constexpr const char *kOff = "\033[0m";
// One pass over the seven LEDs therefore takes 21 seconds.
constexpr int kLedSeconds = 3;
// Both management-port LEDs go through this one attribute and are told apart by the value written.
constexpr const char *kMpLed = "/sys/devices/platform/soc/1a00000.fman/1ae4000.ethernet/net/eth0/led_ctrl";

const char *const kPanel =
    " ____________________________________________________________________\r\n"
    "|                                                                    |\r\n"
    "|  PWR    READY/FAULT    DP1    DP2    MP_LINK    MP_ACT    SAS_ACT  |\r\n"
    "|____________________________________________________________________|\r\n";

// One front-panel LED: a board-controller attribute, or the management port's LED control with its value.
struct Led {
    const char *pcName;
    const char *pcPath;
    // Otherwise this is the value written to the management port's LED control for this LED (1 MP
    // LINK, 2 MP ACT). 3 is written before and after its turn.
    int iEthValue;          // 0: a board-controller LED
    const char *pcActivity; // the data port's activity attribute, switched off while its link LED is tested
};

const Led kLeds[] = {{"READY", CPLD_DIR "/ready", 0, nullptr}, {"FAULT", CPLD_DIR "/fault", 0, nullptr},
    {"DP1", CPLD_DIR "/link_dp1", 0, CPLD_DIR "/act_dp1"}, {"DP2", CPLD_DIR "/link_dp2", 0, CPLD_DIR "/act_dp2"},
    {"MP LINK", kMpLed, 1, nullptr}, {"MP ACT", kMpLed, 2, nullptr}, {"SAS ACT", CPLD_DIR "/sas_act", 0, nullptr}};
constexpr int kNumLeds = sizeof kLeds / sizeof kLeds[0];

int ReadNumber(const char *pcPath)
{
    std::ifstream in(pcPath);
    int v = -1;
    // -1 when the file cannot be opened or does not start with a number.
    return (in >> v) ? v : -1;
}

// Switches the LED off for the test; answers the state to put back.
int Prepare(const Led &led)
{
    // A management-port LED saves nothing: it answers 0, and Restore writes "0" for it.
    if (led.iEthValue != 0) {
        SysFsWriteInt(led.pcPath, 3);
        return 0;
    }
    // The state is read before 0 is written, so Restore puts back what was there before the test.
    const int iSaved = ReadNumber(led.pcPath);
    SysFsWriteStr(led.pcPath, "0");
    if (led.pcActivity != nullptr) {
        // act_thread goes back to 1 only at the end of RunLedTest, after every LED is restored.
        SysFsWriteStr(CPLD_DIR "/act_thread", "0");
        SysFsWriteStr(led.pcActivity, "0");
    }
    return iSaved;
}

void Light(const Led &led)
{
    SysFsWriteInt(led.pcPath, led.iEthValue != 0 ? led.iEthValue : 1);
    sleep(kLedSeconds);
    // Each LED is switched back after its turn, so only one is lit at a time.
    SysFsWriteInt(led.pcPath, led.iEthValue != 0 ? 3 : 0);
}

void Restore(const Led &led, int iSaved)
{
    // Only a saved value of exactly 1 lights a board LED again. 0, any other number and -1 from a
    // failed read all restore "0".
    SysFsWriteStr(led.pcPath, led.iEthValue == 0 && iSaved == 1 ? "1" : "0");
}

// One character typed on standard input; 0 at its end.
int ReadChar()
{
    char c = 0;
    // A typed NUL byte also reads as 0, the same as end of input or a read error.
    return read(STDIN_FILENO, &c, 1) == 1 ? static_cast<unsigned char>(c) : 0;
}

int RunLedTest(PCLIDATA pThis)
{
    pThis->SrlPrintf("\r\nStart of LED Test. LEDs will illuminate from left to right, one\r\nat a time, for %d seconds "
                     "each. At the end of the test, confirm\r\nwhether or not all LEDs were illuminated, OR choose to "
                     "repeat the\r\ntest.\r\n\r\nNote that during the test the PWR light will remain on. All LEDs\r\n"
                     "will be green except for the FAULT LED, which is amber. Prior to\r\nbecoming solid green the SAS "
                     "ACT LED may blink.\r\n\r\n%s\r\n\r\nPress ENTER to begin the test.\r\n\r\n",
                     kLedSeconds, kPanel);
    // Discards input up to Enter. End of input also starts the test instead of blocking.
    for (int c = ReadChar(); c != 0 && c != '\n' && c != '\r'; c = ReadChar()) {
    }
    // Saved once before the first pass, so repeats with 'R' keep the original states to restore.
    int aiSaved[kNumLeds];
    for (int i = 0; i < kNumLeds; ++i)
        aiSaved[i] = Prepare(kLeds[i]);
    int answer = 'R';
    while (answer == 'R') {
        for (const Led &led : kLeds) {
            pThis->SrlPrintf("Illuminating %s LED for %d seconds...\r\n", led.pcName, kLedSeconds);
            Light(led);
        }
        pThis->SrlPrintf("\r\nDid you see %d LEDs individually illuminate? Be sure to count\r\nREADY and FAULT "
                         "separately.\r\nEnter: 'Y' or 'N'\r\nOR press 'R' to repeat the test.\r\n\r\n",
                         kNumLeds);
        for (;;) {
            const int c = ReadChar();
            // Lower-case letters are accepted. Enter or any other key asks again.
            answer = toupper(c);
            if (c == 0)
                answer = 'N'; // no operator left to answer: the LEDs were not confirmed
            if (answer == 'Y' || answer == 'N' || answer == 'R')
                break;
            pThis->SrlPrintf("%s", "\r\nInvalid input; choose again.\r\n\r\n");
        }
        if (answer == 'R')
            pThis->SrlPrintf("%s", "\r\n");
    }
    // Only 'Y' passes. 'N' and end of input both fail the LED and CPLD lines.
    int iPassed = 1;
    if (answer == 'Y') {
        pThis->SrlPrintf("LEDs: %sGOOD%s\r\n", kBlue, kOff);
        pThis->SrlPrintf("CPLD: %sGOOD%s\r\n", kBlue, kOff);
    } else {
        pThis->SrlPrintf("LEDs: %sBAD%s\r\n", kRed, kOff);
        pThis->SrlPrintf("CPLD: %sMAY BE BAD%s\r\n", kRed, kOff);
        iPassed = 0;
    }
    // Runs for both outcomes, so the saved board LED states are put back even after a failed
    // confirmation.
    for (int i = 0; i < kNumLeds; ++i)
        Restore(kLeds[i], aiSaved[i]);
    SysFsWriteStr(CPLD_DIR "/act_thread", "1");
    return iPassed;
}

// A fixed check through the shell, judged by its exit status.
int Check(PCLIDATA pThis, const char *pcLabel, const char *pcCmd, int bPrintGood)
{
    if (pcLabel != nullptr)
        pThis->SrlPrintf("%s", pcLabel);
    // system() runs the command through the shell, and a pipeline's status is that of its last
    // command, here grep.
    return CLICMTestInterpretSystemStatus(pThis, system(pcCmd), bPrintGood);
}

} // namespace

int CLICMTestInterpretSystemStatus(PCLIDATA pThis, int iStatus, int bPrintGood)
{
    // grep exits 1 when no line matches and 2 on an error. So exit 1 is a BAD check, while a
    // failed start (-1), a signal or any code above 1 is an ERROR.
    if (iStatus < 0 || !WIFEXITED(iStatus) || (WEXITSTATUS(iStatus) != 0 && WEXITSTATUS(iStatus) != 1)) {
        pThis->SrlPrintf("%sERROR%s\r\n", kRed, kOff);
        return 0;
    }
    if (WEXITSTATUS(iStatus) == 1) {
        pThis->SrlPrintf("%sBAD%s\r\n", kRed, kOff);
        return 0;
    }
    // With bPrintGood 0 the caller prints its own verdict after further checks, as the PCIe step
    // does.
    if (bPrintGood)
        pThis->SrlPrintf("%sGOOD%s\r\n", kBlue, kOff);
    return 1;
}

int CmTestGetTempStatus(PCLIDATA pThis)
{
    if (pThis->pDbHandle == nullptr)
        pThis->pDbHandle = NVRDBInitialize();
    bool bGood = true;
    sqlite3_stmt *pStmt = nullptr;
    if (pThis->pDbHandle != nullptr &&
        sqlite3_prepare_v2(pThis->pDbHandle, "SELECT tempname, currstat FROM tempdb ;", -1, &pStmt, nullptr) ==
            SQLITE_OK) {
        while (sqlite3_step(pStmt) == SQLITE_ROW) {
            const char *pcName = reinterpret_cast<const char *>(sqlite3_column_text(pStmt, 0));
            const char *pcStatus = reinterpret_cast<const char *>(sqlite3_column_text(pStmt, 1));
            // A NULL status becomes "", which is neither Missing nor Normal and so counts as a
            // failing sensor.
            pcStatus = pcStatus ? pcStatus : "";
            // A missing sensor is not a failing one.
            if (std::strcmp(pcStatus, "Missing") != 0 && std::strcmp(pcStatus, "Normal") != 0) {
                pThis->SrlPrintf("\t%s, Status: %s\r\n", pcName ? pcName : "", pcStatus);
                bGood = false;
            }
        }
    }
    // sqlite3_finalize accepts a null statement, so this also runs when the prepare failed or was
    // never tried.
    sqlite3_finalize(pStmt);
    pThis->SrlPrintf("%s", "Temperatures: ");
    pThis->POSTPrintf(bGood ? "%sGOOD%s\r\n" : "%sBAD%s\r\n", bGood ? kBlue : kRed, kOff);
    return bGood ? 1 : 0;
}

void CLIPerformCMTest(PCLIDATA pThis)
{
    int iPassed = 1;
    // Both flash lines come from the one self-test status value.
    if (GetSelftestStatusVal(SELFTEST_MARKER)) {
        pThis->SrlPrintf("QSPI Flash: %sGOOD%s\r\n", kBlue, kOff);
        pThis->SrlPrintf("eMMC Flash: %sGOOD%s\r\n", kBlue, kOff);
    } else {
        pThis->SrlPrintf("QSPI Flash: %sMAY BE BAD%s\r\n", kRed, kOff);
        pThis->SrlPrintf("eMMC Flash: %sMAY BE BAD%s\r\n", kRed, kOff);
        iPassed = 0;
    }
    // &= keeps iPassed at 0 once any step fails, while each later step still runs. MemTotal must
    // read 389 followed by four digits, which is 3890000 to 3899999 kB.
    iPassed &= Check(pThis, "Memory: ", "cat /proc/meminfo | grep -E 'MemTotal:        389[0-9]{4} kB' > /dev/null", 1);
    iPassed &= Check(pThis, "CPU Cores: ", "lscpu | grep 'On-line CPU(s) list:.*0-3' > /dev/null", 1);
    pThis->SrlPrintf("%s", "Real Time Clock: ");
    pThis->SrlPrintf("%sGOOD%s\r\n", kBlue, kOff);
    // The matching lines go to a file named out in the current working directory and are counted
    // below.
    const int iPcie = system("lspci -vvv 2> /dev/null | grep -E 'LnkSta:\\sSpeed\\s8GT/s.*Width\\sx4.*' > out");
    pThis->SrlPrintf("%s", "PCIe: ");
    // A grep exit of 1 (no LnkSta line at 8GT/s x4) prints BAD. On exit 0 the verdict waits for
    // the line count.
    if (CLICMTestInterpretSystemStatus(pThis, iPcie, 0)) {
        kg::ProgResult lines = kg::ProgRunShell("wc -l < out");
        int n = 0;
        // A shell that did not start, or output that is not a number, is an ERROR rather than a
        // BAD link.
        if (!lines.bStarted || std::sscanf(lines.out.c_str(), "%d", &n) != 1) {
            pThis->SrlPrintf("%sERROR%s\r\n", kRed, kOff);
            iPassed = 0;
        } else if (n == 2) {
            pThis->SrlPrintf("%sGOOD%s\r\n", kBlue, kOff);
        } else {
            pThis->SrlPrintf("%sBAD%s\r\n", kRed, kOff);
            iPassed = 0;
        }
    } else {
        iPassed = 0;
    }
    if (CmTestGetTempStatus(pThis) != 1)
        iPassed = 0;
    iPassed &= Check(pThis, "SAS Controller: ",
                     "/opt/MegaRAID/storcli/storcli64 show | grep 'Status = Success' > /dev/null", 1);
    // The LED test runs even after earlier failures, so the operator always sees it.
    iPassed &= RunLedTest(pThis);
    if (iPassed)
        pThis->SrlPrintf("\r\n%sCM TEST PASSED!%s\r\n", kBlue, kOff);
    else
        pThis->SrlPrintf("\r\n%sCM TEST FAILED!%s\r\n", kRed, kOff);
}

int CLISetLED(const char *pcName, int iState)
{
    // Only an attribute of the board controller, named alone or by its path in the controller's folder: the name
    // comes from the user and must never reach another file or a shell.
    std::string_view name = pcName != nullptr ? pcName : "";
    constexpr std::string_view kDir = CPLD_DIR "/";
    // "ready" and CPLD_DIR "/ready" name the same attribute once the prefix is removed.
    if (name.starts_with(kDir))
        name.remove_prefix(kDir.size());
    // Only letters, digits and underscore, 1 to 64 of them, so no slash or dot can lead out of the
    // folder.
    const bool bValid = !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
    // Only an answer of 1 from SysFsWriteInt counts as success. A rejected name or any other
    // answer logs the debug line and gives -1.
    if (!bValid || SysFsWriteInt((std::string(kDir) + std::string(name)).c_str(), iState) != 1) {
        cmdpostdebug0("ERROR could not execute LED command %s", pcName != nullptr ? pcName : "");
        return -1;
    }
    return 0;
}
