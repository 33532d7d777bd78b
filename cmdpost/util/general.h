// General-purpose routines of cmdpost's runtime library: text and number conversions, a wildcard matcher, readers
// of small hexadecimal values from sysfs-style files, user-space I/O device mapping, a kernel command-line probe
// and a SCSI command-block printer.
#ifndef CMDPOST_UTIL_GENERAL_H
#define CMDPOST_UTIL_GENERAL_H

#include "util/console.h"
#include "vexotypes.h"

struct date;
struct timeofday;

/* A hook value that does nothing: 0. (Typed hooks of the hardware record have their own DoNothingInC.) */
int DNInCRetZeroNoPrint(void);

/* Compares exactly dwLen characters, not stopping at a terminator: 0 when equal, -1 at the first difference. */
int VEXOstrncmp(const char *pcA, const char *pcB, DWORD dwLen);

/* 0 only for the sensor status "Missing" that the temperature monitor writes, else 1. */
int ThermwatchSensorStatusValid(const char *pcStatus);

/* The value of the leading hexadecimal digits (no "0x"), up to the first other character; each digit read is
 * turned to lower case in the text. */
DWORD xtoi(char *pcText);

/* Seconds since 1 January 1970 as the unit's clock gives them: this build has no clock, so 0. */
DWORD SecondsSinceEpoch(void);
DWORD GetRtcTimeInSec(void);

/* Sets the date (from the day number) and the time of day (seconds of the day) of dwSeconds since 1 January 1970. */
void EpochToTimeDate(DWORD dwSeconds, struct timeofday *pTime, struct date *pDate);

/* A number 0..99 as two BCD digits (tens in the high nibble); 100 and more give 0. Only the low byte is used. */
DWORD BinToBcd(DWORD dwBin);
/* Two BCD digits as a number; a byte of at least 0xA0 or with a low nibble of 10 or more gives 0. */
DWORD BcdToBin(DWORD dwBcd);

/* 1 when the text matches the pattern ('*' any run, '?' any one character, others without regard to case). After
 * more than dwLimit compared characters the rest of the pattern decides: 1 when it is only stars. */
int Wildmatch(const char *pcPattern, const char *pcText, DWORD dwLimit);

/* dwValue rounded to the nearest multiple of dwMultiple, halves up; 0 for a multiple of 0. */
DWORD MathRound(DWORD dwValue, DWORD dwMultiple);

/* The value in decimal, or in lower-case hexadecimal: its length, or 0 and an empty text when it does not fit. */
DWORD QwordToAscii(QWORD qwValue, char *pcOut, DWORD dwSize, BOOL32 bHex);

/* A byte count with a unit ("B ", "KB" ... "PB") and up to two fraction digits ("1.50KB"): its length. An output of
 * 8 characters or less, or a value of more than 18 digits, gives an empty text and 0. */
DWORD PrintDataSize(QWORD qwBytes, char *pcOut, DWORD dwSize);

/* "0x" and a hexadecimal number at the start of a file (its first line): 1 when read into the destination. */
int ReadHexQwordFromFile(const char *pcPath, QWORD *pqwOut);
int ReadHexDwordFromFile(const char *pcPath, DWORD *pdwOut);
int ReadHexWordFromFile(const char *pcPath, WORD *pwOut);

/* The number of the user-space I/O device of that name (uio0 to uio999), 1000 when there is none. */
DWORD UioFindDeviceByName(const char *pcName);
/* The physical address of a device's map into *pqwAddr (left as it is when unreadable); always 1. */
int UioGetPhysAddr(DWORD dwDevice, DWORD dwMap, QWORD *pqwAddr);
/* Maps a device's map shared, readable and writable: the address, NULL when the device cannot be opened,
 * MAP_FAILED when the mapping fails. */
void *UioMapRegion(DWORD dwDevice, DWORD dwMap);

/* 1 when the pattern occurs in the first line of /proc/cmdline; errors go through pfPrint when given. */
int IsStringInProcCmdLine(const char *pcPattern, UTILPRINTF pfPrint);

/* The command block as upper-case hex digits, its length by its group code (6, 10, 12 or 16 bytes); answers 2.
 * pcOut needs room for 33 characters. */
int ConvertCdbToHexStr(const BYTE *pbyCdb, char *pcOut);

#endif
