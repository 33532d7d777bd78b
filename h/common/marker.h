/*
 * Marker files: /var/tmp/verboselog, /var/tmp/selftest, /var/tmp/reboot_required, /var/tmp/nvrdb_updated,
 * /tmp/crittemp, /tmp/zbd_success and /tmp/zbd_failure, in the folders every account may write. Those folders are
 * sticky and root's: an entry there can be removed or renamed only by its owner (or root). So a marker counts only
 * as a regular file of root's (or of this process's own account), looked at without following a link: nobody else
 * made it, and nobody else can take it away or swap it while root acts on it. Anything else under the name (a file
 * of another account, a link, a FIFO) counts for nothing, as if the name were free: it is reported once per process
 * and path, never opened in a way that could wait on it, and never removed by its path. One fstatat per look, cheap
 * enough for the verbose marker that every debug line looks at. C++ only.
 */
#ifndef MARKER_H
#define MARKER_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "uniquefd.h"

namespace kg {

// True for what a marker's stat shows when it counts: a regular file of root's or of this process's own account.
inline bool MarkerCounts(const struct stat &st)
{
    return S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == geteuid());
}

// The text a marker that does not count is reported with, the first time this process meets it; empty afterwards.
inline std::string MarkerFirstReport(const char *pcPath)
{
    static std::mutex mutex;
    static std::vector<std::string> reported;
    try {
        const std::lock_guard lock(mutex);
        for (const std::string &path : reported) {
            if (path == pcPath) {
                return {};
            }
        }
        reported.emplace_back(pcPath);
        return std::string("Marker ") + pcPath + " ignored: not a regular file of root's";
    } catch (...) {
        return {};
    }
}

// True while the marker is set. `report(const char *text)` gets the line for the program's log the first time the
// name holds something that does not count.
template <class Report> bool MarkerSet(const char *pcPath, Report &&report)
{
    struct stat st {};
    if (fstatat(AT_FDCWD, pcPath, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    if (MarkerCounts(st)) {
        return true;
    }
    if (const std::string text = MarkerFirstReport(pcPath); !text.empty()) {
        report(text.c_str());
    }
    return false;
}

// The marker opened for reading its text: only when it counts, never through a link and never waiting on a FIFO.
// Invalid when it is not set (and `report` as for MarkerSet when something else has the name).
template <class Report> UniqueFd OpenMarker(const char *pcPath, Report &&report)
{
    UniqueFd fd(open(pcPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd && errno == ENOENT) {
        return fd;
    }
    if (fd && fstat(fd.get(), &st) == 0 && MarkerCounts(st)) {
        return fd;
    }
    if (const std::string text = MarkerFirstReport(pcPath); !text.empty()) {
        report(text.c_str());
    }
    return UniqueFd();
}

} // namespace kg

#endif
