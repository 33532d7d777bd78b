// The hardware watchdog. Stopping it needs the magic close; once started its descriptor stays open for the rest
// of the process, so the unit restarts unless the reboot that follows comes first.
#include "board/clirestart.h"
#include "engine/cli.h"
#include "uniquefd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr const char *kWatchdogPath = "/dev/watchdog";

kg::UniqueFd &WatchdogFd()
{
    static kg::UniqueFd fd;
    return fd;
}

} // namespace

void StopWatchdog(void)
{
    kg::UniqueFd &fd = WatchdogFd();
    if (!fd)
        fd.reset(open(kWatchdogPath, O_WRONLY | O_CLOEXEC));
    if (!fd) {
        cmdpostdebug0("INFO: Can't open watchdog device.");
        return;
    }
    if (write(fd.get(), "V", 1) != 1)
        cmdpostdebug0("Write of Magic Close character failed");
    fd.reset();
}

void StartWatchdog(void)
{
    printf("Starting Watchdog Timer");
    fflush(stdout);
    kg::UniqueFd &fd = WatchdogFd();
    fd.reset(open(kWatchdogPath, O_WRONLY | O_CLOEXEC));
    if (!fd) {
        printf("ERROR: Can't open watchdog device\r");
        fflush(stdout);
    }
}
