#include "engine/auditlog.h"

#include "fileat.h"
#include "uniquefd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace cmdpost {

namespace {

struct OpenLog {
    kg::UniqueFd fd;
    bool bLocked = false; // this process holds the flock of what the path names
    bool bMoved = false;  // the file opened was moved or removed while we waited for its lock
    off_t size = 0;
};

bool SameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The log the path names, open for appending and locked. When the lock is not had by `until` the file opened is
// taken unlocked.
OpenLog OpenLocked(const std::string &path, std::chrono::steady_clock::time_point until)
{
    OpenLog log;
    log.fd.reset(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!log.fd) {
        return log;
    }
    log.bLocked = kg::LockWithin(log.fd.get(), until - std::chrono::steady_clock::now());
    struct stat held {};
    struct stat named {};
    if (fstat(log.fd.get(), &held) != 0) {
        log.fd.reset();
        return log;
    }
    log.size = held.st_size;
    log.bMoved = log.bLocked && (lstat(path.c_str(), &named) != 0 || !SameFile(held, named));
    return log;
}

std::string BaseName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Moves the log into the archive as its copy .1, the older copies up by one; the oldest kept is overwritten.
bool MoveToArchive(const AuditLogPlace &place)
{
    if (mkdir(place.archive.c_str(), 0755) != 0 && errno != EEXIST) {
        return false;
    }
    const std::string copy = place.archive + "/" + BaseName(place.log) + ".";
    for (int n = place.copies; n >= 2; --n) {
        const std::string older = copy + std::to_string(n - 1);
        if (rename(older.c_str(), (copy + std::to_string(n)).c_str()) != 0 && errno != ENOENT) {
            return false;
        }
    }
    return rename(place.log.c_str(), (copy + "1").c_str()) == 0;
}

} // namespace

const AuditLogPlace &UnitAuditLog()
{
    static const AuditLogPlace place{"/var/log/sysrec/clicmd.log", "/var/log/sysrec/archive", 1 << 20, 3};
    return place;
}

bool AuditLogAppend(const AuditLogPlace &place, std::string_view line)
{
    // One wait for all the turns: others may move the log between our open and our lock many times over while
    // they write, and each such move costs a turn, so the turns are bounded by the time they take, not by a count.
    const auto until = std::chrono::steady_clock::now() + place.lockWait;
    for (;;) {
        OpenLog log = OpenLocked(place.log, until);
        if (!log.fd) {
            return false;
        }
        // Once the time is out the line goes into the file opened, whatever became of it, rather than nowhere.
        const bool bInTime = std::chrono::steady_clock::now() < until;
        if (log.bMoved && bInTime) {
            continue;
        }
        const bool bPast = log.size > 0 && log.size + static_cast<off_t>(line.size()) > place.bound;
        if (bPast && log.bLocked && !log.bMoved && bInTime && MoveToArchive(place)) {
            continue; // the lock goes with the descriptor; the next turn appends to the new log
        }
        return kg::WriteAll(log.fd.get(), line);
    }
}

} // namespace cmdpost
