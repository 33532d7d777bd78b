#include "boundedlog.h"

#include "fileat.h"
#include "uniquefd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>

namespace kg {

namespace {

using Clock = std::chrono::steady_clock;

struct OpenLog {
    UniqueFd fd;
    bool bLocked = false; // this process holds the flock of the file opened
    bool bMoved = false;  // the file opened was moved or removed while we waited for its lock
    off_t size = 0;
};

bool SameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A log is its writer's and its group's alone: an account that could open it could hold its lock, and every line
// of every writer would then wait for it.
constexpr mode_t kLogMode = 0640;

UniqueFd OpenForAppend(const std::string &path)
{
    return UniqueFd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLogMode));
}

// The log the path names, open for appending and locked, with its size. When the lock is not had by `until` the file
// is left unlocked; one moved before we got its lock is marked so.
OpenLog OpenLocked(const std::string &path, Clock::time_point until)
{
    OpenLog log;
    log.fd = OpenForAppend(path);
    if (!log.fd) {
        return log;
    }
    log.bLocked = LockWithin(log.fd.get(), until - Clock::now());
    struct stat held {};
    struct stat named {};
    if (fstat(log.fd.get(), &held) != 0) {
        log.fd.reset();
        return log;
    }
    log.size = held.st_size;
    if ((held.st_mode & 07777 & ~kLogMode) != 0 && held.st_uid == geteuid()) {
        fchmod(log.fd.get(), kLogMode); // a log made before logs were closed to others
    }
    // Only the holder of the lock moves or removes the log, so what the name gives now it gives until we close.
    log.bMoved = log.bLocked && (lstat(path.c_str(), &named) != 0 || !SameFile(held, named));
    return log;
}

std::string BaseName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Moves the log into the archive as its copy .1, the older copies up by one; the oldest kept is overwritten.
bool MoveToArchive(const LogPlace &place)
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

// Past the wait for the lock: the line goes without it into the log the name gives now.
LogAppendResult AppendUnlocked(const LogPlace &place, std::string_view line)
{
    const UniqueFd fd = OpenForAppend(place.log);
    if (!fd) {
        return LogAppendResult::kNotOpened;
    }
    return WriteAll(fd.get(), line) ? LogAppendResult::kWritten : LogAppendResult::kNotWritten;
}

} // namespace

LogPlace UnitLogPlace(std::string_view log)
{
    const size_t slash = log.rfind('/');
    std::string archive = slash == std::string_view::npos ? std::string() : std::string(log.substr(0, slash + 1));
    archive += "archive";
    return LogPlace{std::string(log), std::move(archive), kUnitLogBound, kUnitLogCopies};
}

LogAppendResult LogAppend(const LogPlace &place, std::string_view line)
{
    // One wait for all the turns: others may move the log between our open and our lock many times over while they
    // write, and each such move costs a turn, so the turns are bounded by the time they take, not by a count.
    const auto until = Clock::now() + place.lockWait;
    bool bMovedLate = false; // a log moved by us past the wait: once at most
    for (;;) {
        OpenLog log = OpenLocked(place.log, until);
        if (!log.fd) {
            return LogAppendResult::kNotOpened;
        }
        if (!log.bLocked) {
            return AppendUnlocked(place, line);
        }
        if (log.bMoved) {
            if (Clock::now() < until) {
                continue;
            }
            return AppendUnlocked(place, line);
        }
        if (log.size > 0 && log.size + static_cast<off_t>(line.size()) > place.bound) {
            const bool bInTime = Clock::now() < until;
            if (bInTime || !bMovedLate) {
                bMovedLate = !bInTime;
                if (MoveToArchive(place)) {
                    continue; // the lock goes with the descriptor; the next turn appends to the new log
                }
            }
        }
        return WriteAll(log.fd.get(), line) ? LogAppendResult::kWritten : LogAppendResult::kNotWritten;
    }
}

LogCleared LogClear(const LogPlace &place, std::string_view copies)
{
    const auto until = Clock::now() + place.lockWait;
    OpenLog log;
    for (;;) {
        // A log that is missing is made, to have a file to lock: no move can start while we hold it.
        log = OpenLocked(place.log, until);
        if (!log.bMoved) {
            break;
        }
        if (Clock::now() >= until) {
            log = OpenLog{}; // what we hold is gone already; the clear goes on without the lock
            break;
        }
    }
    LogCleared cleared;
    // The copies first: while we hold the log's lock nobody moves a log into the archive, and once the log is
    // removed the next line starts a new one, which may fill and move without waiting for us.
    std::unique_ptr<DIR, int (*)(DIR *)> archive(opendir(place.archive.c_str()), closedir);
    if (!archive) {
        cleared.iArchiveError = errno;
    } else {
        while (const struct dirent *entry = readdir(archive.get())) {
            const std::string_view name(entry->d_name);
            if (name == "." || name == ".." || name.substr(0, copies.size()) != copies) {
                continue;
            }
            if (unlinkat(dirfd(archive.get()), entry->d_name, 0) != 0 && errno != ENOENT) {
                cleared.bRemoved = false;
            }
        }
    }
    if (unlink(place.log.c_str()) != 0 && errno != ENOENT) {
        cleared.bRemoved = false;
    }
    return cleared;
}

} // namespace kg
