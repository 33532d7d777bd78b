// Handlers that keep a command's value as one row of the parameter table (the record's key), the validators many
// records share, and the answer of a command whose handler is not in this build.
#include "engine/cli.h"
#include "cfgvault.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

// Lets CString release the strings NVRDBGetStr answers with free when they go out of scope.
struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};
using CString = std::unique_ptr<char, FreeDeleter>;

// The classifier group whose rows name the Ethernet ports that CLIForEachPort walks.
constexpr const char *kNetSubsystem = "net";

// The command's own record, found again by the name it was typed with.
const char *CommandName(char **argv, PCLIDATA pThis)
{
    PCLI_CMD_TBL pCmd = CLICmdLookup(ppCLICmd, argv[0], pThis);
    return pCmd ? pCmd->pcCmdName : argv[0];
}

// The whole text must be consumed without a range error; null or empty text is refused and leaves
// *pValue unchanged.
bool IsNumber(const char *pcText, int iBase, unsigned long *pValue)
{
    if (pcText == nullptr || *pcText == '\0')
        return false;
    char *end = nullptr;
    errno = 0;
    *pValue = strtoul(pcText, &end, iBase);
    return errno == 0 && end != nullptr && *end == '\0';
}

} // namespace

// Opens the database on first use and keeps the handle in the session; a failed open answers null
// and is tried again on the next call.
sqlite3 *CLIDb(PCLIDATA pThis)
{
    if (pThis->pDbHandle == nullptr)
        pThis->pDbHandle = NVRDBInitialize();
    return pThis->pDbHandle;
}

// Walks the port names in sorted order, skipping empty ones; when fn answers false the walk stops
// and its statement is finalized here.
void CLIForEachPort(sqlite3 *pDb, const std::function<bool(const char *)> &fn)
{
    char acName[4096];
    for (sqlite3_stmt *it = NVRDBGetFirstClassifierSorted(pDb, kNetSubsystem); it != nullptr;
         it = NVRDBGetNextClassifier(pDb, it)) {
        acName[0] = '\0';
        NVRDBGetClassifierStr(pDb, it, acName, sizeof acName);
        if (acName[0] != '\0' && !fn(acName)) {
            sqlite3_finalize(it);
            return;
        }
    }
}

int CLIGenericSetPorts(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis)
{
    if (argc < 3 || CLIDb(pThis) == nullptr)
        return -1;
    // argv[1] is a port name or "all" (every port), argv[2] the value; any store failure answers
    // -1.
    VSTAT st = strcasecmp(argv[1], "all") == 0 ? NVRDBSetAll(pThis->pDbHandle, pcDbKey, argv[2])
                                                : NVRDBSetStr(pThis->pDbHandle, pcDbKey, argv[1], argv[2]);
    return st == SUCCESS ? 0 : -1;
}

int CLIGenericSetUnit(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis)
{
    if (argc < 2 || CLIDb(pThis) == nullptr)
        return -1;
    // The unit-wide row is stored under NVR_NOQUALIFIER.
    return NVRDBSetStr(pThis->pDbHandle, pcDbKey, NVR_NOQUALIFIER, argv[1]) == SUCCESS ? 0 : -1;
}

int CLIGenericSetNoArg(int, char **, const char *pcDbKey, PCLIDATA pThis)
{
    if (CLIDb(pThis) == nullptr)
        return -1;
    // Stores the NVR_NO_ARG marker as the value of a command that takes no words.
    return NVRDBSetStr(pThis->pDbHandle, pcDbKey, NVR_NOQUALIFIER, NVR_NO_ARG) == SUCCESS ? 0 : -1;
}

void CLIGenericGetPorts(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis)
{
    if (argc < 2 || CLIDb(pThis) == nullptr)
        return;
    const char *pcName = CommandName(argv, pThis);
    const bool all = strcasecmp(argv[1], "all") == 0;
    // In verbose mode "all" gets a heading line, a single port gets a "name = " prefix.
    if (pThis->bVerboseFlag) {
        if (all)
            CLIPrintf(pThis, "; Port %s\r\n;================================= \r\n", pcName);
        else
            CLIPrintf(pThis, "%q = ", pcName);
    }
    if (!all) {
        // A port without a stored value prints nothing after the prefix.
        if (CString v{NVRDBGetStr(pThis->pDbHandle, pcDbKey, argv[1])})
            pThis->SrlPrintf("%s", v.get());
        return;
    }
    // Each port prints its name and then its value, if it has one.
    CLIForEachPort(pThis->pDbHandle, [&](const char *pcPort) {
        pThis->SrlPrintf("  %s  ", pcPort);
        if (CString v{NVRDBGetStr(pThis->pDbHandle, pcDbKey, pcPort)})
            pThis->SrlPrintf("%s", v.get());
        return true;
    });
}

void CLIGenericGetUnit(int, char **argv, const char *pcDbKey, PCLIDATA pThis)
{
    CString v{CLIDb(pThis) ? NVRDBGetStr(pThis->pDbHandle, pcDbKey, NVR_NOQUALIFIER) : nullptr};
    // No database or no stored row prints "Unknown", without the verbose prefix.
    if (!v) {
        pThis->SrlPrintf("%s", "Unknown\r\n");
        return;
    }
    if (pThis->bVerboseFlag)
        CLIPrintf(pThis, "%q = ", CommandName(argv, pThis));
    pThis->SrlPrintf("%s", v.get());
}

int CheckEthPortName(PCLIDATA pThis, const char *pcName)
{
    // Only a three-character name can match a port.
    if (pcName == nullptr || std::strlen(pcName) != 3 || CLIDb(pThis) == nullptr)
        return 0;
    bool found = false;
    // The walk stops at the first case-insensitive match, so found keeps that result.
    CLIForEachPort(pThis->pDbHandle, [&](const char *pcPort) {
        found = strcasecmp(pcPort, pcName) == 0;
        return !found;
    });
    return found;
}

int ValidateEthPortNameOrAll(int argc, char **argv, PCLIDATA pThis)
{
    return argc == 2 && (strcasecmp(argv[1], "all") == 0 || CheckEthPortName(pThis, argv[1]));
}

int ValidateEnableDisable(int argc, char **argv, PCLIDATA)
{
    return argc == 2 && (strcasecmp(argv[1], "enabled") == 0 || strcasecmp(argv[1], "disabled") == 0);
}

int CLIRefuseOutsideConsole(PCLIDATA pThis)
{
    // Answers 0 for interactive console sessions; non-interactive or in-band sessions get the
    // in-band text and 1, which tells the caller to stop.
    if (!(pThis->dwFlags & CLI_FLAG_NONINTERACTIVE) && !(pThis->dwAccess & CLI_ACCESS_INBAND))
        return 0;
    pThis->SrlPrintf("%s", CLI_IN_BAND_TEXT);
    return 1;
}

int ValidateNoArgs(int argc, char **, PCLIDATA)
{
    return argc == 1;
}

int ValidateVerboseOrNoArgs(int argc, char **argv, PCLIDATA)
{
    return argc == 1 || (argc == 2 && strcasecmp(argv[1], "verbose") == 0);
}

int ValidateHexDump(int, char **, PCLIDATA)
{
    // Accepts any words; CLIGetHexDumpAddress and CLIGetHexDumpLength check them when the command
    // runs.
    return 1;
}

// Answers -1 unless argv[1] is exactly eight hex digits after an optional "0x": "0x0000ff00" gives
// 0xFF00, while "ff00" is refused.
long long CLIGetHexDumpAddress(char **argv)
{
    const char *pcWord = argv[1];
    if (pcWord == nullptr)
        return -1;
    if (std::strncmp(pcWord, "0x", 2) == 0)
        pcWord += 2;
    unsigned long v = 0;
    if (std::strlen(pcWord) != 8 || std::strspn(pcWord, "0123456789abcdefABCDEF") != 8 || !IsNumber(pcWord, 16, &v))
        return -1;
    return static_cast<long long>(v);
}

long long CLIGetHexDumpLength(char **argv)
{
    unsigned long v = 0;
    // argv[2] is read in hex, so "10" gives 16; leading blanks, tabs or signs are refused before
    // strtoul could accept them, and values above 32 bits answer -1.
    if (argv[1] == nullptr || argv[2] == nullptr || std::strspn(argv[2], " \t+-") != 0 || !IsNumber(argv[2], 16, &v)
        || v > 0xFFFFFFFFul)
        return -1;
    return static_cast<long long>(v);
}

int ValidateLinuxArg(int argc, char **argv, PCLIDATA)
{
    // A single word holding no ";" or backslash passes.
    return argc == 2 && std::strpbrk(argv[1], ";\\") == nullptr;
}

int ValidatePercent(int argc, char **argv, PCLIDATA)
{
    unsigned long v = 0;
    // Base 0 takes decimal, "0x" hex and leading-zero octal, so "0x10" gives 16 and "010" gives 8;
    // 100 itself is refused.
    return argc == 2 && IsNumber(argv[1], 0, &v) && v < 100;
}

int ValidateFlashImages(int argc, char **argv, PCLIDATA)
{
    return argc == 1 || (argc == 2 && strcasecmp(argv[1], "Validate") == 0);
}

int ValidatePhyNumber(int argc, char **argv, PCLIDATA pThis)
{
    unsigned long v = 0;
    if (argc == 2 && IsNumber(argv[1], 10, &v))
        return 1;
    // Leaves its own message, so ValidationFailed prints it instead of the usage text.
    CLISetLastError(pThis, "%s", "ERROR  Invalid PHY number.");
    return 0;
}

int ConvertIP(const char *pcText, BYTE *pbyAddress)
{
    // Exactly three dots are required before any part is read.
    if (pcText == nullptr || std::count(pcText, pcText + std::strlen(pcText), '.') != 3)
        return 0;
    BYTE aby[4];
    const char *p = pcText;
    for (BYTE &b : aby) {
        const size_t n = std::strspn(p, "0123456789");
        unsigned long v = 0;
        if (n == 0 || n > 9 || !IsNumber(std::string(p, n).c_str(), 10, &v))
            return 0;
        b = static_cast<BYTE>(v % 256);
        p += n;
        if (*p == '.')
            ++p;
    }
    if (*p != '\0')
        return 0;
    // pbyAddress is written only when the whole text parsed.
    std::memcpy(pbyAddress, aby, sizeof aby);
    return 1;
}

int CLIIsIPV4Address(const char *pcText, PCLIDATA)
{
    if (pcText == nullptr || std::strspn(pcText, "0123456789.") != std::strlen(pcText))
        return 0;
    const char *p = pcText;
    for (int part = 0; part < 4; ++part) {
        if (*p < '0' || *p > '9')
            return 0;
        unsigned v = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + static_cast<unsigned>(*p++ - '0');
            if (++digits > 3 || v > 255)
                return 0;
        }
        if (part < 3) {
            if (*p != '.')
                return 0;
            ++p;
        }
    }
    return *p == '\0';
}

int CLIIsIPV6Address(const char *pcText, PCLIDATA)
{
    if (pcText == nullptr)
        return 0;
    // Only the first 60 characters are examined.
    const std::string t(pcText, strnlen(pcText, 60));
    if (t.find_first_not_of("0123456789abcdefABCDEF:") != std::string::npos)
        return 0;
    int groups = 0;
    size_t i = 0;
    // Counts non-empty groups between colons: "fe80::1" gives 2, and "::" gives 0, which passes.
    while (i <= t.size()) {
        size_t colon = t.find(':', i);
        if (colon == std::string::npos)
            colon = t.size();
        if (colon > i)
            ++groups;
        i = colon + 1;
    }
    return groups <= 8;
}

// Answers -1, so the set form logs a failure and CLIProcessInputLine prints its error line.
int CLIUnsupported(int, char **, const char *, PCLIDATA pThis)
{
    pThis->SrlPrintf("%s", CLI_UNSUPPORTED_TEXT);
    return -1;
}

// The get form only prints the text: its handler answers nothing.
void CLIGetUnsupported(int, char **, const char *, PCLIDATA pThis)
{
    pThis->SrlPrintf("%s", CLI_UNSUPPORTED_TEXT);
}
