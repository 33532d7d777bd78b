// A random-number pool stirred with MD5 (signature "RNDM").
#ifndef CMDPOST_UTIL_RANDOM_H
#define CMDPOST_UTIL_RANDOM_H

#include "vexotypes.h"

typedef struct randompool RANDOM, *PRANDOM;

struct randompool {
    char acSignature[4]; /* "RNDM" */
    BYTE abyPool[16];
    DWORD dwCount;
    void (*Delete)(PRANDOM pThis);
    void (*Churn)(PRANDOM pThis, const void *pvData, DWORD dwLength);
    DWORD (*Fill)(PRANDOM pThis, void *pvOut, DWORD dwLength);
};

PRANDOM RandomNew(void);                 /* NULL when the kernel's random source fails */
int RandomInitialize(PRANDOM pThis);     /* 0, or -1 when the kernel's random source fails */
void RandomCleanup(PRANDOM pThis);
void RandomDelete(PRANDOM pThis);
void RandomChurn(PRANDOM pThis, const void *pvData, DWORD dwLength); /* the pool becomes MD5(pool, data) */
DWORD RandomFill(PRANDOM pThis, void *pvOut, DWORD dwLength);        /* dwLength */

#endif
