/*
 * The debug-log line shared by every program of the unit except the REST service:
 *     "<ctime stamp> <program>[<level>][<pid>]: <message>\r\n"
 * appended to one text file per program under /var/log/sysrec/, the file opened, written and closed per line, and
 * kept within the bound of every log of the unit (boundedlog.h: 1 MiB, three copies in /var/log/sysrec/archive).
 * Each program keeps its own writer (message length, stripping, extra echo) on top of these two calls.
 */
#ifndef DEBUGLOG_H
#define DEBUGLOG_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DEBUGLOG_DIR "/var/log/sysrec"
#define VERBOSE_MARKER "/var/tmp/verboselog"

/* 1 while the verbose marker is set (a regular file of root's: marker.h): level 4 lines are written only then. */
int DebugLogVerbose(void);
/* The same; a marker that does not count is reported once, at level 1, into the log at pcPath. */
int DebugLogVerboseFor(const char *pcPath, const char *pcProgram);

/* Appends one line with the message as given (no formatting of the message itself), moving a full log into the
 * archive folder beside it first (kg::LogAppend). Creates the log's folder when missing. A file that cannot be opened
 * produces no line and no error message; the result is 1 when the file was opened, 0 when it could not be. */
int DebugLogAppend(const char *pcPath, const char *pcProgram, int iLevel, const char *pcMsg);

/* Formats into at most cbMax - 1 characters, drops level 4 unless verbose, and appends the line. */
void DebugLogV(const char *pcPath, const char *pcProgram, int iLevel, size_t cbMax, const char *pcFmt, va_list ap)
    __attribute__((format(printf, 5, 0)));

#ifdef __cplusplus
}
#endif
#endif
