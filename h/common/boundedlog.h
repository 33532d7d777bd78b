// A log file kept within a bound however fast it is written: the writer of every log of the unit under
// /var/log/sysrec, the programs' debug logs (debuglog.h) and cmdpost's command log alike. Many processes (and
// threads) write one log at once, each line with one write. A line that would take the log past its bound first
// moves the log into the archive folder as its newest copy (<name>.1; the older copies move up by one and the oldest
// beyond the kept number is dropped), and then starts a new log. The appending process holds the log's flock while it
// looks at the size, writes and moves the files, so that one process only moves a full log, once, and no line goes
// into a log that is being moved; a process that waited for the lock on a log that was moved or removed meanwhile
// opens the log anew. So a line goes into the file the log's name gives when it is written, never into a copy that
// later moves could drop.
#ifndef KG_BOUNDEDLOG_H
#define KG_BOUNDEDLOG_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

namespace kg {

struct LogPlace {
    std::string log;     // the log file
    std::string archive; // the folder of its copies, made when first needed
    off_t bound;         // the log's largest size in bytes
    int copies;          // copies kept: <archive>/<log's name>.1 (the newest) to .<copies>
    std::chrono::milliseconds lockWait{1000}; // the longest one append waits for the log's lock, over all its turns
};

// Every log of the unit: 1 MiB, three copies in the "archive" folder beside it, a second's wait. A log and its
// copies hold at most 4 MiB.
inline constexpr off_t kUnitLogBound = 1 << 20;
inline constexpr int kUnitLogCopies = 3;
LogPlace UnitLogPlace(std::string_view log);

enum class LogAppendResult {
    kWritten,
    kNotOpened, // the log could not be opened (its folder missing, say): nothing was written
    kNotWritten,
};

// Appends the line (its line end included) with one write, moving a log it would take past the bound into the
// archive first. A line longer than the bound still goes whole into an empty log. Where the lock cannot be had
// within the place's wait the line is appended without it, and without moving anything, into the file the log's name
// gives then (opened anew: the one opened before may have been moved meanwhile, and its copy be about to go): a line
// is never dropped for want of the lock, and the log may then pass its bound by that line.
LogAppendResult LogAppend(const LogPlace &place, std::string_view line);

struct LogCleared {
    bool bRemoved = true; // the log and every copy are gone
    int iArchiveError = 0; // errno of opening the archive folder (ENOENT: there is none), 0 when it was opened
};

// Removes the log and every file of the archive whose name begins with `copies`, holding the log's lock meanwhile
// (waiting for it as an append does), so that no move is half done and no line written is lost: a line appended
// before the clear took the lock is gone with its file, one appended after it went into the new log.
LogCleared LogClear(const LogPlace &place, std::string_view copies);

} // namespace kg

#endif
