// One parameter operation as cmdpost does it for a REST request: open the database, read (or write) one table-kept
// value, close, exit. Exit 0 when the operation succeeded.
#include "cfgvault.h"

#include <cstdlib>

int main()
{
    sqlite3 *pDb = NVRDBInitialize();
    if (pDb == nullptr) {
        return 1;
    }
#ifdef BENCH_GET
    char *pcValue = NVRDBGetStr(pDb, "emailserveraddr", NVR_NOQUALIFIER);
    const bool bOk = pcValue != nullptr;
    free(pcValue);
#else
    const bool bOk = NVRDBSetStr(pDb, "emailserveraddr", NVR_NOQUALIFIER, "smtp.example.com") == SUCCESS;
#endif
    NVRDBClose(pDb);
    return bOk ? 0 : 1;
}
