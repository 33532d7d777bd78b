// The moving in-memory print buffer: text formatted one piece after another into an area that whoever sets
// pbyDramDbgBuffer provides, with the room left behind it in dwDramDbgRoom.
#ifndef CMDPOST_UTIL_DRAMDBG_H
#define CMDPOST_UTIL_DRAMDBG_H

#include "vexotypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Where the next text goes; NULL while there is no area. */
extern PBYTE pbyDramDbgBuffer;
/* Bytes left at pbyDramDbgBuffer, the terminator of the last text included. */
extern DWORD dwDramDbgRoom;
/* Bytes written since the count was last set to 0. */
extern DWORD dwMemDumpAccum;

/* Points the buffer at an area of dwSize bytes and sets the count to 0. */
void DramDbgSetBuffer(PBYTE pbyArea, DWORD dwSize);
/* Formats at pbyDramDbgBuffer (cut to the room left, always terminated), moves the buffer on by the length
 * written and adds it to dwMemDumpAccum; answers that length (0 without an area). */
int DramPrintf(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
/* The length the text would take, written nowhere. */
int DramPrintfGetCount(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
/* Copies bytes to pbyDramDbgBuffer as DramPrintf places text (cut to the room left, no terminator); answers the
 * count copied. */
DWORD DramCopy(const void *pData, DWORD dwCount);

#ifdef __cplusplus
}
#endif

#endif
