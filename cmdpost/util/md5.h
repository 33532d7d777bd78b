// The MD5 message digest (RFC 1321).
#ifndef CMDPOST_UTIL_MD5_H
#define CMDPOST_UTIL_MD5_H

#include "vexotypes.h"

#define MD5_DIGEST_LEN 16

/* Digest of iLength bytes at pvData into abyOut: 0, or -1 (output untouched) for a negative length or no data. */
int MD5digest(const void *pvData, int iLength, BYTE abyOut[MD5_DIGEST_LEN]);
/* The block function: folds one 64-byte block into the four state words. */
void MD5Transform(DWORD adwState[4], const BYTE abyBlock[64]);

#endif
