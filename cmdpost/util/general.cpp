// General-purpose routines of cmdpost's runtime library.
#include "util/general.h"
#include "util/date.h"
#include "util/debug.h"
#include "util/timeofday.h"
#include "uniquefd.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr DWORD kSecondsPerDay = 86400;
constexpr DWORD kJulianDay1970 = 2440588;
constexpr DWORD kUioDevices = 1000;

// At most iMax characters from the start of a file, cut at the first CR or LF; false when it cannot be read.
bool ReadStart(const char *pcPath, size_t iMax, std::string *pOut)
{
    kg::UniqueFd fd(open(pcPath, O_RDONLY | O_CLOEXEC));
    if (!fd)
        return false;
    // There is a single read of at most iMax bytes: a longer file is cut, and a short read keeps
    // only what arrived.
    std::string text(iMax, '\0');
    const ssize_t n = read(fd.get(), text.data(), iMax);
    if (n < 0)
        return false;
    text.resize(static_cast<size_t>(n));
    // Using c_str makes strcspn stop at a NUL byte as well as at CR or LF.
    text.resize(std::strcspn(text.c_str(), "\r\n"));
    *pOut = text;
    return true;
}

// "0x" and a hexadecimal number at the start of the file's first iMax characters.
bool ReadHex(const char *pcPath, size_t iMax, unsigned long long *pullOut)
{
    std::string text;
    unsigned long long ull = 0;
    // The text must start with 0x; the iMax values that callers pass (18, 10, 6) cover 0x plus 16,
    // 8 or 4 hex digits.
    if (!ReadStart(pcPath, iMax, &text) || std::sscanf(text.c_str(), "0x%llx", &ull) != 1)
        return false;
    *pullOut = ull;
    return true;
}

bool OnlyStars(const char *pc)
{
    // Trailing stars match an empty rest of text, so the pattern ab** still matches ab.
    while (*pc == '*')
        ++pc;
    return *pc == '\0';
}

bool SameChar(char cPattern, char cText)
{
    // A ? in the pattern matches any one character; other characters compare without regard to
    // case.
    return cPattern == '?' ||
           std::toupper(static_cast<unsigned char>(cPattern)) == std::toupper(static_cast<unsigned char>(cText));
}

// 0 counts as one digit and 12345 as five.
DWORD Digits(QWORD qw)
{
    DWORD n = 1;
    while (qw >= 10) {
        qw /= 10;
        ++n;
    }
    return n;
}

std::string UioPath(DWORD dwDevice, DWORD dwMap, const char *pcFile)
{
    char ac[64];
    // Only the low byte of dwMap names the map.
    std::snprintf(ac, sizeof ac, "/sys/class/uio/uio%u/maps/map%u/%s", dwDevice, dwMap & 0xFF, pcFile);
    return ac;
}

} // namespace

int DNInCRetZeroNoPrint(void)
{
    return 0;
}

int VEXOstrncmp(const char *pcA, const char *pcB, DWORD dwLen)
{
    // memcmp compares all dwLen bytes, including any past a terminator; every difference answers
    // -1, so the result gives no ordering.
    return std::memcmp(pcA, pcB, dwLen) == 0 ? 0 : -1;
}

int ThermwatchSensorStatusValid(const char *pcStatus)
{
    // Any status except the exact text Missing counts as valid, including the empty text.
    return std::strcmp(pcStatus, "Missing") != 0;
}

DWORD xtoi(char *pcText)
{
    DWORD dwValue = 0;
    // The loop stops at the first character that is not a hex digit, and the digits it reads are
    // lowered in place, so pcText is changed. For 1aF, the value is 0x1af and the text becomes
    // 1af; past eight digits, only the last eight stay.
    for (char *pc = pcText; std::isxdigit(static_cast<unsigned char>(*pc)); ++pc) {
        *pc = static_cast<char>(std::tolower(static_cast<unsigned char>(*pc)));
        dwValue = dwValue << 4 | static_cast<DWORD>(*pc <= '9' ? *pc - '0' : *pc - 'a' + 10);
    }
    return dwValue;
}

DWORD SecondsSinceEpoch(void)
{
    return 0;
}

DWORD GetRtcTimeInSec(void)
{
    return 0;
}

void EpochToTimeDate(DWORD dwSeconds, struct timeofday *pTime, struct date *pDate)
{
    // kJulianDay1970 is the Julian day of 1 January 1970. For 90061 seconds, day 1 gives 2 January
    // 1970, and the remaining 3661 seconds give 01:01:01, packed as 0x010101.
    DateJulianDayToDate(pDate, dwSeconds / kSecondsPerDay + kJulianDay1970);
    const DWORD dwOfDay = dwSeconds % kSecondsPerDay;
    TimeDwordToTime(pTime, BinToBcd(dwOfDay / 3600) << 16 | BinToBcd(dwOfDay / 60 % 60) << 8 | BinToBcd(dwOfDay % 60));
}

DWORD BinToBcd(DWORD dwBin)
{
    dwBin &= 0xFF;
    // 45 gives 0x45; 100 or more cannot fit in two BCD digits and gives 0.
    return dwBin >= 100 ? 0 : (dwBin / 10) << 4 | dwBin % 10;
}

DWORD BcdToBin(DWORD dwBcd)
{
    dwBcd &= 0xFF;
    // A nibble above 9 is not BCD, so 0x4A and 0xA0 both give 0.
    if (dwBcd >= 0xA0 || (dwBcd & 0x0F) >= 10)
        return 0;
    return (dwBcd >> 4) * 10 + (dwBcd & 0x0F);
}

// The match is case-blind, with * standing for any run and ? for any one character, and the answer
// is 1 or 0. dwLimit bounds the character steps; once it is passed, the answer is whether the rest
// of the pattern is stars only.
int Wildmatch(const char *pcPattern, const char *pcText, DWORD dwLimit)
{
    const char *pcWild = pcPattern;
    const char *pcStr = pcText;
    QWORD qwCompared = 0;
    // The pattern's leading characters, up to its first star, one for one.
    while (*pcStr != '\0' && *pcWild != '*') {
        // A pattern that ends before the text does fails here.
        if (!SameChar(*pcWild, *pcStr) || *pcWild == '\0')
            return 0;
        ++pcWild;
        ++pcStr;
        if (++qwCompared > dwLimit)
            return OnlyStars(pcWild);
    }
    // After the first loop, either the pattern sits on a star or the text is used up, so the star
    // branch always sets the retry points before the mismatch branch reads them.
    const char *pcRetryWild = nullptr;
    const char *pcRetryStr = pcStr;
    while (*pcStr != '\0') {
        if (*pcWild == '*') {
            if (*++pcWild == '\0')
                return 1;
            pcRetryWild = pcWild;
            pcRetryStr = pcStr + 1;
        } else if (*pcWild != '\0' && SameChar(*pcWild, *pcStr)) {
            ++pcWild;
            ++pcStr;
        } else {
            // On a mismatch, the last star takes one more character of text and the pattern after
            // it is tried again. For a*c against abc, c fails on b, the star takes b, and c then
            // matches c.
            pcWild = pcRetryWild;
            pcStr = pcRetryStr++;
        }
        if (++qwCompared > dwLimit)
            break;
    }
    return OnlyStars(pcWild);
}

DWORD MathRound(DWORD dwValue, DWORD dwMultiple)
{
    if (dwMultiple == 0)
        return 0;
    // Adding half the multiple rounds halves up: 1250 to a multiple of 100 gives 1300 and 1249
    // gives 1200. The 64-bit sum cannot overflow.
    return static_cast<DWORD>((QWORD{dwValue} + dwMultiple / 2) / dwMultiple * dwMultiple);
}

DWORD QwordToAscii(QWORD qwValue, char *pcOut, DWORD dwSize, BOOL32 bHex)
{
    char ac[24];
    int n;
    // Hexadecimal is written in lowercase without 0x, and the low half is padded to eight digits
    // so inner zeros are kept; for example, 0x100000000 gives 100000000.
    if (!bHex)
        n = std::snprintf(ac, sizeof ac, "%" PRIu64, qwValue);
    else if (qwValue >> 32 != 0)
        n = std::snprintf(ac, sizeof ac, "%" PRIx64 "%08" PRIx64, qwValue >> 32, qwValue & 0xFFFFFFFFu);
    else
        n = std::snprintf(ac, sizeof ac, "%" PRIx64, qwValue);
    if (pcOut == nullptr || dwSize == 0)
        return 0;
    // A buffer that is too small gets an empty string and 0, never a cut number.
    if (n < 0 || static_cast<DWORD>(n) >= dwSize) {
        pcOut[0] = '\0';
        return 0;
    }
    std::memcpy(pcOut, ac, static_cast<size_t>(n) + 1);
    return static_cast<DWORD>(n);
}

DWORD PrintDataSize(QWORD qwBytes, char *pcOut, DWORD dwSize)
{
    // dwDigits is the largest number of decimal digits of the byte count that each unit is chosen
    // for: up to 3 in bytes, up to 6 in KB, and so on.
    static const struct {
        const char *pcUnit;
        QWORD qwDivisor;
        DWORD dwDigits;
    } kUnits[] = {{"B ", 1, 3},
                  {"KB", 1024, 6},
                  {"MB", 1048576, 9},
                  {"GB", 1073741824, 12},
                  {"TB", 1099511627776ULL, 15},
                  {"PB", 1125899906842624ULL, 18}};
    if (pcOut == nullptr || dwSize == 0)
        return 0;
    pcOut[0] = '\0';
    // Buffers of 8 bytes or less are refused and left with an empty string.
    if (dwSize <= 8)
        return 0;
    const DWORD dwDigits = Digits(qwBytes);
    for (const auto &u : kUnits) {
        if (u.dwDigits < dwDigits)
            continue;
        const QWORD qwWhole = qwBytes / u.qwDivisor;
        const DWORD dwWholeDigits = Digits(qwWhole);
        std::string text = std::to_string(qwWhole);
        // A fraction is added only when the whole part has fewer digits than the count and the
        // buffer is not exactly whole part plus unit plus terminator. It has at most 2 digits and
        // never more than the room left. For 1536 bytes in a 16-byte buffer: unit KB, whole part
        // 1, min(3, 2) = 2 digits, 0.5 scaled to 50, so the text is 1.50KB and the answer is 6.
        if (dwWholeDigits != dwDigits && dwSize != dwWholeDigits + 3) {
            const SDWORD iRoom = static_cast<SDWORD>(dwSize) - static_cast<SDWORD>(dwWholeDigits) - 3;
            const DWORD dwCap = iRoom < 3 ? static_cast<DWORD>(iRoom > 0 ? iRoom : 0) : 2;
            const DWORD dwFraction = std::min(dwDigits - dwWholeDigits, dwCap);
            long double ldF = static_cast<long double>(qwBytes % u.qwDivisor) / static_cast<long double>(u.qwDivisor);
            // Fractions below 0.05 become zero and those from 0.05 up to 0.1 become 0.1; digits
            // beyond dwFraction are cut, not rounded.
            if (ldF < 0.05L)
                ldF = 0;
            else if (ldF < 0.1L)
                ldF = 0.1L;
            for (DWORD i = 0; i < dwFraction; ++i)
                ldF *= 10;
            text += "." + std::to_string(static_cast<QWORD>(ldF)).substr(0, dwFraction);
        }
        text += u.pcUnit;
        // snprintf cuts the text to dwSize, and the answer is the length actually written.
        std::snprintf(pcOut, dwSize, "%s", text.c_str());
        return static_cast<DWORD>(std::strlen(pcOut));
    }
    return 0; // more than 18 digits
}

int ReadHexQwordFromFile(const char *pcPath, QWORD *pqwOut)
{
    unsigned long long ull = 0;
    // 18 characters is 0x plus 16 hex digits.
    if (!ReadHex(pcPath, 18, &ull))
        return 0;
    *pqwOut = ull;
    return 1;
}

int ReadHexDwordFromFile(const char *pcPath, DWORD *pdwOut)
{
    unsigned long long ull = 0;
    if (!ReadHex(pcPath, 10, &ull))
        return 0;
    *pdwOut = static_cast<DWORD>(ull);
    return 1;
}

int ReadHexWordFromFile(const char *pcPath, WORD *pwOut)
{
    unsigned long long ull = 0;
    if (!ReadHex(pcPath, 6, &ull))
        return 0;
    *pwOut = static_cast<WORD>(ull);
    return 1;
}

DWORD UioFindDeviceByName(const char *pcName)
{
    // The loop scans uio0 to uio999, comparing the first line of each name file (at most 50
    // characters) with pcName; the first match wins. When nothing matches, the answer is
    // kUioDevices (1000), which callers must test for.
    for (DWORD i = 0; i < kUioDevices; ++i) {
        const std::string path = "/sys/class/uio/uio" + std::to_string(i) + "/name";
        std::string name;
        if (ReadStart(path.c_str(), 50, &name) && name == pcName)
            return i;
    }
    cmdpostdebug0("Failed to find UIO Device for %s\r\n", pcName);
    return kUioDevices;
}

int UioGetPhysAddr(DWORD dwDevice, DWORD dwMap, QWORD *pqwAddr)
{
    unsigned long long ull = 0;
    if (ReadHex(UioPath(dwDevice, dwMap, "addr").c_str(), 10, &ull))
        *pqwAddr = ull;
    return 1;
}

void *UioMapRegion(DWORD dwDevice, DWORD dwMap)
{
    const std::string dev = "/dev/uio" + std::to_string(dwDevice);
    kg::UniqueFd fd(open(dev.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd)
        return nullptr;
    unsigned long long ullSize = 0;
    ReadHex(UioPath(dwDevice, dwMap, "size").c_str(), 10, &ullSize);
    // Under the UIO convention, map N is mapped at an offset of N pages.
    const off_t offset = static_cast<off_t>(dwMap & 0xFF) * sysconf(_SC_PAGESIZE);
    // The mapping stays valid after fd closes at the end of the function. An mmap failure is
    // answered as MAP_FAILED, while a device that cannot be opened answers nullptr.
    void *p = mmap(nullptr, static_cast<size_t>(ullSize), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), offset);
    if (p == MAP_FAILED)
        cmdpostdebug0("Failed to MMap UIO %d %d errno %x\r\n", static_cast<int>(dwDevice),
                      static_cast<int>(dwMap & 0xFF), static_cast<unsigned>(errno));
    return p;
}

int IsStringInProcCmdLine(const char *pcPattern, UTILPRINTF pfPrint)
{
    static constexpr const char *kWho = "IsStringInProcCmdLine";
    static constexpr const char *kPath = "/proc/cmdline";
    FILE *pf = std::fopen(kPath, "re");
    if (pf == nullptr) {
        if (pfPrint != nullptr)
            pfPrint("[%s] Error: Unable to open '%s'\r\n", kWho, kPath);
        return 0;
    }
    char *pcLine = nullptr;
    size_t cap = 0;
    // errno is cleared so that the value read after getline belongs to getline, and it is saved
    // before fclose can change it.
    errno = 0;
    const ssize_t n = getline(&pcLine, &cap, pf);
    const int iErr = errno;
    std::fclose(pf);
    const std::string line = n >= 0 ? std::string(pcLine, static_cast<size_t>(n)) : std::string();
    std::free(pcLine);
    if (n < 0) {
        if (pfPrint != nullptr && iErr == ENOMEM)
            pfPrint("[%s] Error: Cannot allocate buffer %s'\r\n", kWho, kPath);
        else if (pfPrint != nullptr)
            pfPrint("[%s] Error: Unable to read from '%s'\r\n", kWho, kPath);
        return 0;
    }
    // Only the first line is searched, as a plain substring, so quiet also matches quietboot.
    return line.find(pcPattern) != std::string::npos;
}

int ConvertCdbToHexStr(const BYTE *pbyCdb, char *pcOut)
{
    static constexpr DWORD kLengthByGroup[8] = {6, 10, 10, 6, 16, 12, 6, 6};
    // The top three bits of the SCSI opcode, its group code, give the CDB length. Opcode 0x28 is
    // group 1, so 10 bytes become 20 hex characters; pcOut needs 2 x length + 1 bytes, at most 33.
    const DWORD dwLen = kLengthByGroup[pbyCdb[0] / 32];
    for (DWORD i = 0; i < dwLen; ++i)
        std::snprintf(pcOut + 2 * i, 3, "%02X", pbyCdb[i]);
    pcOut[2 * dwLen] = '\0';
    return 2;
}
