// The test process keeps its own /dev/shm, /var/log and /var/tmp in a private mount namespace: the channel's shared
// memory, bindery's log and the verbose marker of one test run never meet another run's, inside a simulated unit
// or beside one.
#include "isolation.h"

#include <sched.h>
#include <sys/mount.h>

#include <initializer_list>

namespace bltest {
namespace {

bool Isolate()
{
    if (unshare(CLONE_NEWNS) != 0) {
        return false;
    }
    // Nothing mounted from here on may propagate to the namespace this process came from.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return false;
    }
    for (const char *pcDir : {"/dev/shm", "/var/log", "/var/tmp"}) {
        if (mount("bindlinktest", pcDir, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

bool Isolated()
{
    static const bool bIsolated = Isolate();
    return bIsolated;
}

} // namespace bltest
