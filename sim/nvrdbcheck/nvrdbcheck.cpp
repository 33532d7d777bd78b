// Runs the parameter table's consistency check in the programs' working directory and reports "pass" or "fail"
// (exit 0 or 1). The unit's boot runs it before firstlight and the services; test fixtures run it to get a unit
// whose table holds every default row.
#include "cfgvault.h"

#include <unistd.h>

#include <cstdio>

namespace {

constexpr const char *kAppsDir = "/home/admin/apps";

// Closes the handle on every way out.
struct DbHandle {
    sqlite3 *pDb = NVRDBInitialize();
    ~DbHandle() { NVRDBClose(pDb); }
};

} // namespace

int main()
{
    VSTAT result = FAILURE;
    if (chdir(kAppsDir) != 0) {
        perror(kAppsDir);
    } else {
        DbHandle db;
        result = NVRDBConsistencyCheck(db.pDb);
    }
    puts(result == SUCCESS ? "pass" : "fail");
    return result == SUCCESS ? 0 : 1;
}
