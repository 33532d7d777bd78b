// Flash partitions by name. The partition table is read line by line; a partition's block device is opened for
// update around each 32-bit access, in the machine's byte order.
#include "board/flash.h"
#include "engine/cli.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "journalkit.h"
#include "vexoevents.h"

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE *)>;

constexpr const char *kProcMtd = "/proc/mtd";
constexpr const char *kCmdline = "/proc/cmdline";
// The table FindMtdBlockNumber reads. FlashSetPartitionTable stores the caller's pointer as given,
// so that text must stay alive while it is in use.
const char *g_pcMtdTable = kProcMtd;
constexpr const char *kBootStatus = "Boot Status";
// Equals BOOT_STATE_IDLE. It is written as the first word of the Boot Status partition.
constexpr DWORD kBootStatusNormal = 0xFFFFFFFF;

// Opened "r+" for both reading and writing. The File closes with fclose when dropped, so every
// word access opens and closes the device.
File OpenBlock(DWORD dwPartition)
{
    char acPath[16];
    snprintf(acPath, sizeof acPath, "/dev/mtdblock%u", static_cast<unsigned>(dwPartition));
    return File(fopen(acPath, "r+"), fclose);
}

// Opens the partition and moves to the offset; null (with its event) when either fails.
File OpenAt(PVOID pLMH, DWORD dwPartition, DWORD dwOffset)
{
    File f = OpenBlock(dwPartition);
    if (!f) {
        LogAsciiEvent(pLMH, EVT_SRC_GEN, EVT_FACTORY_WARN, "Failed to open MTD block #%d", static_cast<int>(dwPartition));
        return f;
    }
    // Offset 0 needs no seek, because a freshly opened stream already starts there.
    if (dwOffset != 0 && fseek(f.get(), static_cast<long>(dwOffset), SEEK_SET) != 0) {
        LogAsciiEvent(pLMH, EVT_SRC_GEN, EVT_FACTORY_WARN, "Failed to seek to offset 0x%08x in MTD block #%d",
                      static_cast<unsigned>(dwOffset), static_cast<int>(dwPartition));
        return File(nullptr, fclose);
    }
    return f;
}

} // namespace

// Byte 0 is least significant whatever the machine's order. Example: bytes FE CA FE CA give
// 0xCAFECAFE.
DWORD LittleEndianWord(const BYTE *pbyWord)
{
    return DWORD{pbyWord[0]} | DWORD{pbyWord[1]} << 8 | DWORD{pbyWord[2]} << 16 | DWORD{pbyWord[3]} << 24;
}

// The first line that contains pcName anywhere decides, because the match is a substring search.
// That line must start with "mtd", or the call answers -1 with an event.
int FindMtdBlockNumberIn(PVOID pLMH, const char *pcMtdFile, const char *pcName)
{
    File f(fopen(pcMtdFile, "r"), fclose);
    if (!f) {
        LogAsciiEvent(pLMH, EVT_SRC_GEN, EVT_FACTORY_WARN, "Failed to open /proc/mtd");
        return -1;
    }
    char acLine[1024];
    while (fgets(acLine, sizeof acLine, f.get()) != nullptr) {
        if (strstr(acLine, pcName) == nullptr) {
            continue;
        }
        if (strncmp(acLine, "mtd", 3) != 0) {
            LogAsciiEvent(pLMH, EVT_SRC_GEN, EVT_FACTORY_WARN, "Unknown MTD description format found: %s", acLine);
            return -1;
        }
        const char *pcNum = acLine + 3;
        // "mtd0:" is answered here because atoi's 0 below is treated as a conversion failure.
        if (pcNum[0] == '0') {
            return 0;
        }
        // One digit when a ':' follows it, otherwise two.
        char acDigits[3] = {pcNum[0], pcNum[0] != '\0' && pcNum[1] != ':' ? pcNum[1] : '\0', '\0'};
        // Example: "mtd7: …" gives the text "7" and 7. "mtd12: …" gives "12" and 12.
        int iNum = atoi(acDigits);
        // A non-digit after "mtd" converts to 0 and is reported.
        if (iNum == 0) {
            LogAsciiEvent(pLMH, EVT_SRC_GEN, EVT_FACTORY_WARN, "Failed to convert %s to a numerical value", acDigits);
            return -1;
        }
        return iNum;
    }
    // No line names the partition, or the table is empty: -1 with no event.
    return -1;
}

int FindMtdBlockNumber(PVOID pLMH, const char *pcName)
{
    return FindMtdBlockNumberIn(pLMH, g_pcMtdTable, pcName);
}

void FlashSetPartitionTable(const char *pcMtdFile)
{
    g_pcMtdTable = pcMtdFile != nullptr ? pcMtdFile : kProcMtd;
}

// Only the first line of /proc/cmdline is read and split on whitespace. The first word starting
// with pcParam decides. Example: with pcParam "bootside=", "bootside=b" gives 'b' and a bare
// "bootside=" gives 'x'.
char GetCurrentSide(const char *pcParam)
{
    std::ifstream in(kCmdline);
    std::string line;
    if (!in || !std::getline(in, line))
        return 'x';
    std::istringstream words(line);
    const std::string name = pcParam;
    for (std::string word; words >> word;) {
        if (word.compare(0, name.size(), name) != 0)
            continue;
        const char c = word.size() > name.size() ? word[name.size()] : '\0';
        return c == 'a' || c == 'b' ? c : 'x';
    }
    return 'x';
}

// Opens read-only and reads the full 12-byte METADATA record, but only its first word, the cookie,
// is checked. That word is decoded as little endian, not read directly into a DWORD.
int CLIValidateMetadataCookies(int iMtd)
{
    char acPath[24];
    snprintf(acPath, sizeof acPath, "/dev/mtdblock%d", iMtd);
    cmdpostdebug1("Validating cookie in:[%s]", acPath);
    File f(fopen(acPath, "r"), fclose);
    if (!f) {
        cmdpostdebug1("Could not open %s", acPath);
        return -1;
    }
    BYTE abyRecord[sizeof(METADATA)];
    const size_t n = fread(abyRecord, 1, sizeof abyRecord, f.get());
    if (n != sizeof abyRecord) {
        cmdpostdebug1("Unable to read %d bytes from %s, returned %d", static_cast<int>(sizeof abyRecord), acPath,
                      static_cast<int>(n));
        return -1;
    }
    const DWORD dwCookie = LittleEndianWord(abyRecord);
    if (dwCookie != METADATA_COOKIE) {
        cmdpostdebug1("Cookie in %s contained %08x, expected %08x", acPath, static_cast<unsigned>(dwCookie),
                      static_cast<unsigned>(METADATA_COOKIE));
        return -1;
    }
    return 0;
}

int SetBootStatusNormal(PVOID pLMH)
{
    // The partition is looked up by name in the current table, and the normal value goes to offset
    // 0.
    int iPart = FindMtdBlockNumber(pLMH, kBootStatus);
    if (iPart < 0) {
        LogAsciiEvent(pLMH, EVT_SRC_GEN, EVT_FACTORY_WARN, "Unable to find MTD block named %s", kBootStatus);
        return -1;
    }
    if (WriteMtdBlockDword(pLMH, static_cast<DWORD>(iPart), 0, kBootStatusNormal) != 0) {
        LogAsciiEvent(pLMH, EVT_SRC_GEN, EVT_FACTORY_WARN, "Failed to write to boot status in flash");
        return -1;
    }
    return 0;
}

// Reads the word in the machine's own byte order, unlike LittleEndianWord. Callers detect failure
// only by comparing the result with MTD_READ_FAILED; the reason is in the event log.
DWORD ReadMtdBlockDword(PVOID pLMH, DWORD dwPartition, DWORD dwOffset)
{
    File f = OpenAt(pLMH, dwPartition, dwOffset);
    if (!f) {
        return MTD_READ_FAILED;
    }
    DWORD dwValue = 0;
    if (fread(&dwValue, sizeof dwValue, 1, f.get()) != 1) {
        LogAsciiEvent(pLMH, EVT_SRC_GEN, EVT_FACTORY_WARN, "Failed to read from MTD block #%d", static_cast<int>(dwPartition));
        return MTD_READ_FAILED;
    }
    return dwValue;
}

int WriteMtdBlockDword(PVOID pLMH, DWORD dwPartition, DWORD dwOffset, DWORD dwValue)
{
    File f = OpenAt(pLMH, dwPartition, dwOffset);
    if (!f) {
        return -1;
    }
    // fflush is checked so that a buffered write the device refuses is reported here. The close's
    // result is discarded by File's deleter.
    if (fwrite(&dwValue, sizeof dwValue, 1, f.get()) != 1 || fflush(f.get()) != 0) {
        LogAsciiEvent(pLMH, EVT_SRC_GEN, EVT_FACTORY_WARN, "Failed to write to MTD block #%d", static_cast<int>(dwPartition));
        return -1;
    }
    return 0;
}
