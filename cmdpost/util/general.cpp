// General-purpose routines of cmdpost's runtime library.
#include "util/general.h"

DWORD SecondsSinceEpoch(void)
{
    return 0;
}

DWORD BinToBcd(DWORD dwBin)
{
    dwBin &= 0xFF;
    return dwBin >= 100 ? 0 : (dwBin / 10) << 4 | dwBin % 10;
}

DWORD BcdToBin(DWORD dwBcd)
{
    dwBcd &= 0xFF;
    if (dwBcd >= 0xA0 || (dwBcd & 0x0F) >= 10)
        return 0;
    return (dwBcd >> 4) * 10 + (dwBcd & 0x0F);
}
