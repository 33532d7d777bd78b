// A fixed-size circular buffer of equal-sized entries (signature "CRCB").
#ifndef CMDPOST_UTIL_CIRCBUFF_H
#define CMDPOST_UTIL_CIRCBUFF_H

#include "vexotypes.h"

typedef struct circbuff CIRCBUFF, *PCIRCBUFF;

struct circbuff {
    char acSignature[4]; /* "CRCB" */
    WORD wCount;         /* entries held, as the adds and fetches count them */
    WORD wNumEntries;    /* capacity */
    WORD wEntrySize;     /* bytes per entry */
    WORD wHead;          /* byte offset of the next write */
    WORD wTail;          /* byte offset of the next read */
    BOOL32 bOverflow;    /* the last add overwrote the oldest entry */
    PBYTE pbyBuffer;     /* capacity x entry size bytes */
    PCIRCBUFF (*New)(DWORD dwEntries, DWORD dwEntrySize);
    void (*Delete)(PCIRCBUFF pThis);
    void (*Clear)(PCIRCBUFF pThis);
    BOOL32 (*Add)(PCIRCBUFF pThis, const void *pvEntry);
    int (*Fetch)(PCIRCBUFF pThis, void *pvOut);
    WORD (*FetchBlock)(PCIRCBUFF pThis, void *pvOut, WORD wEntries);
};

/* Head equal to tail means empty, so a buffer keeps at most one entry less than its capacity. The buffer's bytes
 * are addressed by 16-bit offsets: entries and entry size must be 1 to 65,535 and their product at most 65,536. */
PCIRCBUFF CircBuffNew(DWORD dwEntries, DWORD dwEntrySize);          /* NULL when refused */
int CircBuffInitialize(PCIRCBUFF pThis, DWORD dwEntries, DWORD dwEntrySize); /* 0, or -1 when refused */
void CircBuffCleanup(PCIRCBUFF pThis);                               /* frees the buffer only */
void CircBuffDelete(PCIRCBUFF pThis);                                /* frees buffer and record */
void CircBuffClear(PCIRCBUFF pThis);
BOOL32 CircBuffAdd(PCIRCBUFF pThis, const void *pvEntry);           /* the overflow flag */
int CircBuffFetch(PCIRCBUFF pThis, void *pvOut);                     /* 1, or 0 when empty */
WORD CircBuffFetchBlock(PCIRCBUFF pThis, void *pvOut, WORD wEntries); /* entries fetched */

#endif
