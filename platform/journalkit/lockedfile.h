// File plumbing shared by the outside libraries (event log, notification spool, boot environment):
// descriptors that close themselves, flock that survives signals, whole reads and writes, and the
// "sequenced line log" that the event log and the spool are made of.
//
// A sequenced line log is a text file of lines "<seq> <stamp> <rest>\n". Every append opens the file, takes an
// exclusive flock, reads the last sequence number from the file's tail and appends the new line with one write(2),
// so threads and processes neither interleave nor reuse a number. Readers take a shared flock.
#ifndef KG_LOCKEDFILE_H
#define KG_LOCKEDFILE_H

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "uniquefd.h"

namespace kg::lockedfile {

using Fd = kg::UniqueFd;

// Creates the folder and its missing parents (mode 0755), never through a link; true when it exists afterwards.
bool MakeDirs(const std::string &dir);
// The file at an absolute path, opened (O_CLOEXEC) through its folder's descriptor, the folder reached without
// following a link (fileat.h's OpenIn): never through a link itself (O_NOFOLLOW), never waiting on a FIFO, and kept
// only when it is a regular file (else errno EINVAL). When O_CREAT is asked and the folder is missing, creates the
// folder and retries.
Fd Open(const std::string &path, int flags, unsigned mode = 0644);
// flock(2), repeated when a signal interrupts the wait.
bool Lock(int fd, int op);
// Reads from the current offset to the end.
bool ReadAll(int fd, std::string &out);
// Writes everything, continuing after short writes and interrupted calls.
bool WriteAll(int fd, std::string_view data);
// fsync(2) of a folder, so that a rename or a new name in it is on the disk.
bool SyncDir(const std::string &dir);

// vsnprintf into a string; a NULL format gives an empty text.
std::string FormatV(const char *pcFmt, va_list ap) __attribute__((format(printf, 1, 0)));
// Keeps a text on one line: '\\' becomes "\\\\", a line feed "\\n", a carriage return "\\r".
std::string EscapeLine(std::string_view text);
// Inverse of EscapeLine (an unknown escape is kept as it is).
std::string UnescapeLine(std::string_view text);
// Local time as "YYYY-MM-DDTHH:MM:SS".
std::string LocalStamp();

// A log is only ever appended to and rewritten whole: it has no holes. A file with more than 1 MiB of holes (a
// sparse file someone put under a log's name, of any length on little disk) is not read, appended to or taken: a
// log is read only as far as what it holds on the disk.

// Opens the file and takes the flock (op LOCK_SH or LOCK_EX) on the file that the path names once the lock is
// held: a log rewritten by another process while this one waited is opened again. An empty Fd on failure.
Fd OpenLocked(const std::string &path, int flags, int op);

// Appends "<seq> <stamp> <rest>\n" (rest must already be one line) and answers the new sequence number, or 0 on
// failure. bSync: fsync before the lock is released. A bounded log (maxLines above 0) that has grown past
// maxLines + maxLines / 10 lines is then rewritten with its newest maxLines lines, in order, and put in place of
// the old file by one rename before the lock is released; readers see the old file or the new one, never a mix.
// The last sequence number is looked for in the file's last 1 MiB at most.
uint64_t AppendSequenced(const std::string &path, std::string_view rest, bool bSync, size_t maxLines = 0);
// Takes every complete line out of the log under its exclusive lock: consumer(lines) is called with them, oldest
// first, and the log is emptied only when it returns true. False when the log cannot be read or emptied.
bool TakeLines(const std::string &path, const std::function<bool(const std::vector<std::string> &)> &consumer);
// The complete lines of a sequenced log, oldest first. A missing file is an empty log.
bool ReadLines(const std::string &path, std::vector<std::string> &lines);
// Empties the log under its exclusive lock; a missing file is already empty.
bool Truncate(const std::string &path);
// fsync of the log; a missing file has nothing to sync.
bool Sync(const std::string &path);

// Runs fn and turns any exception into the given result, for the C entry points.
template <class R, class F> R NoThrow(R failure, F &&fn) noexcept
{
    try {
        return fn();
    } catch (...) {
        return failure;
    }
}

} // namespace kg::lockedfile

#endif
