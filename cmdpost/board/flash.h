// Numbered MTD flash partitions: found by name in /proc/mtd and read or written through /dev/mtdblockN.
// Failures are recorded as warning events (source 0) through the caller's event-log handle.
#ifndef CMDPOST_FLASH_H
#define CMDPOST_FLASH_H

#include "vexotypes.h"

// Partition number of the partition whose /proc/mtd line names pcName, or -1.
int FindMtdBlockNumber(PVOID pLMH, const char *pcName);
// The same over another copy of the table (tests, and any caller holding its own).
int FindMtdBlockNumberIn(PVOID pLMH, const char *pcMtdFile, const char *pcName);
// Marks the boot as normal: 0xFFFFFFFF at the start of the "Boot Status" partition; 0 or -1.
int SetBootStatusNormal(PVOID pLMH);

// Returned by ReadMtdBlockDword when the partition cannot be read.
constexpr DWORD MTD_READ_FAILED = 0x5D9E6CD7;
DWORD ReadMtdBlockDword(PVOID pLMH, DWORD dwPartition, DWORD dwOffset);
int WriteMtdBlockDword(PVOID pLMH, DWORD dwPartition, DWORD dwOffset, DWORD dwValue);

#endif
