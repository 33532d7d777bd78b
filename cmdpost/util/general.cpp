// General-purpose routines of cmdpost's runtime library.
#include "util/general.h"

DWORD SecondsSinceEpoch(void)
{
    return 0;
}
