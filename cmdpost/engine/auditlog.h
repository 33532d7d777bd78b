// The command audit log's file, kept within a bound however fast it is written. Many cmdpost processes write it at
// once (one per REST operation, the console, SSH sessions), each line with one write. A line that would take the log
// past its bound first moves the log into the archive folder as its newest copy (<name>.1; the older copies move up
// by one and the oldest beyond the kept number is dropped), and then starts a new log. The appending process holds
// the log's flock while it looks at the size and moves the files, so that one process only moves a full log, once;
// a process that waited for the lock on a log that was moved or removed meanwhile opens the log anew.
#ifndef CMDPOST_ENGINE_AUDITLOG_H
#define CMDPOST_ENGINE_AUDITLOG_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

namespace cmdpost {

struct AuditLogPlace {
    std::string log;     // the log file
    std::string archive; // the folder of its copies, made when first needed
    off_t bound;         // the log's largest size in bytes
    int copies;          // copies kept: <archive>/<log's name>.1 (the newest) to .<copies>
    std::chrono::milliseconds lockWait{1000}; // the longest one append waits for the log's lock, over all its turns
};

// The unit's: "/var/log/sysrec/clicmd.log", 1 MiB, three copies in "/var/log/sysrec/archive", a second's wait.
const AuditLogPlace &UnitAuditLog();

// Appends the line (its line end included) with one write, moving a log it would take past the bound into the
// archive first. A line longer than the bound still goes whole into an empty log. Where the lock cannot be had
// within the place's wait the line is appended without it (and without moving anything), into the file last
// opened even when it was moved meanwhile: a line is never dropped for want of the lock. False when the log cannot
// be opened or written.
bool AuditLogAppend(const AuditLogPlace &place, std::string_view line);

} // namespace cmdpost

#endif
