// Numbered MTD flash partitions: found by name in /proc/mtd and read or written through /dev/mtdblockN.
// Failures are recorded as warning events (source 0) through the caller's event-log handle.
#ifndef CMDPOST_FLASH_H
#define CMDPOST_FLASH_H

#include "vexotypes.h"

// Partition number of the partition whose /proc/mtd line names pcName, or -1.
int FindMtdBlockNumber(PVOID pLMH, const char *pcName);
// The partition table FindMtdBlockNumber reads: /proc/mtd, or (NULL restores it) a copy for a board whose kernel
// shows no table there, such as a simulated one.
void FlashSetPartitionTable(const char *pcMtdFile);
// The same over another copy of the table (tests, and any caller holding its own).
int FindMtdBlockNumberIn(PVOID pLMH, const char *pcMtdFile, const char *pcName);
// Marks the boot as normal: 0xFFFFFFFF at the start of the "Boot Status" partition; 0 or -1.
int SetBootStatusNormal(PVOID pLMH);

// Returned by ReadMtdBlockDword when the partition cannot be read.
constexpr DWORD MTD_READ_FAILED = 0x5D9E6CD7;
DWORD ReadMtdBlockDword(PVOID pLMH, DWORD dwPartition, DWORD dwOffset);
int WriteMtdBlockDword(PVOID pLMH, DWORD dwPartition, DWORD dwOffset, DWORD dwValue);

// The records at the start of the image partitions (32-bit little-endian words).
constexpr DWORD METADATA_COOKIE = 0xCAFECAFE; // a metadata record whose cookie holds this describes its side
typedef struct metadata {
    DWORD cookie;
    DWORD date;
    DWORD time;
} METADATA;
constexpr DWORD BOOT_STATE_IDLE = 0xFFFFFFFF; // no boot attempt pending
typedef struct bootstatus {
    DWORD boot_state;
    DWORD boot_oldest_image; // 1: the boot loader starts the older of the two images next
    DWORD restore_config;
    DWORD rootfs_update;
    DWORD fpga_enabled_state;
    DWORD bitstream_byte_len;
} BOOTSTATUS;
static_assert(sizeof(METADATA) == 12 && sizeof(BOOTSTATUS) == 24, "flash records are packed words");

// The image side the unit booted from: the character after the /proc/cmdline token that begins with pcParam (such
// as "bootside="), when it is 'a' or 'b'; else 'x' (also when the file cannot be read).
char GetCurrentSide(const char *pcParam);
// The 32-bit little-endian word at pbyWord.
DWORD LittleEndianWord(const BYTE *pbyWord);
// 0 when the metadata partition's record can be read and its cookie is METADATA_COOKIE, else -1 (logged).
int CLIValidateMetadataCookies(int iMtd);

#endif
