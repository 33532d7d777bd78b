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

constexpr auto kLockWait = std::chrono::seconds(1);
// Turns at opening the log: another process may move it between our open and our lock a few times over.
constexpr int kTurns = 8;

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

// The log the path names, open for appending and locked. When the lock is not had in time the file opened is taken
// unlocked.
OpenLog OpenLocked(const std::string &path)
{
    OpenLog log;
    log.fd.reset(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!log.fd) {
        return log;
    }
    log.bLocked = kg::LockWithin(log.fd.get(), kLockWait);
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
    for (int turn = 1;; ++turn) {
        OpenLog log = OpenLocked(place.log);
        if (!log.fd) {
            return false;
        }
        // On the last turn the line goes into the file opened, whatever became of it, rather than nowhere.
        const bool bLastTurn = turn == kTurns;
        if (log.bMoved && !bLastTurn) {
            continue;
        }
        const bool bPast = log.size > 0 && log.size + static_cast<off_t>(line.size()) > place.bound;
        if (bPast && log.bLocked && !log.bMoved && !bLastTurn && MoveToArchive(place)) {
            continue; // the lock goes with the descriptor; the next turn appends to the new log
        }
        return kg::WriteAll(log.fd.get(), line);
    }
}

} // namespace cmdpost
