/*
 * libjournalkit: the unit's event log. Thread- and process-safe; every call accepts a NULL handle.
 * Events are kept in /home/admin/apps/vexoevlogdb.sqlite (the file the diagnostics archive collects; the name is the
 * unit's, the content this library's line format), one line per event:
 *     "<seq> <stamp> <source> 0x<CODE> <text>"
 * seq counts from 1 (and from 1 again after LogMgrClear); stamp is local time "YYYY-MM-DDTHH:MM:SS"; source is
 * decimal; CODE is upper-case hex, at least four digits; text is everything after the blank that follows the code,
 * with backslash, line feed and carriage return written as "\\", "\n" and "\r" so that one event stays one line.
 * Example: "12 2024-05-01T13:45:07 7 0xFFFF Device arrival ID 3, VENDOR MODEL SERIAL at PHY 2".
 * Each event is appended with one write under an exclusive flock of the file; readers take a shared flock.
 * The log keeps the newest JOURNALKIT_MAX_EVENTS events: once it holds a tenth more, the oldest are dropped by one
 * rewrite that replaces the file in one rename (numbers go on counting); a dump shows at most that many.
 */
#ifndef JOURNALKIT_H
#define JOURNALKIT_H

#include "vexotypes.h"

#define JOURNALKIT_DIR "/var/log/journalkit"
#define JOURNALKIT_EVENTS_PATH "/home/admin/apps/vexoevlogdb.sqlite"
#define JOURNALKIT_MAX_EVENTS 10000
/* The library's own debug lines (the shared debug-log line format), while switched on by LogMgrEnaDebug. */
#define JOURNALKIT_DEBUG_PATH JOURNALKIT_DIR "/debug.log"

#ifdef __cplusplus
extern "C" {
#endif

/* Printer used by LogMgrDumpLog: printf-style, like a CLI session's SrlPrintf hook. */
typedef int (*LOGMGR_PRINT)(const char *pcFmt, ...);

/* What a registration handle points at: opaque to its holders (a CLI session keeps a LOGMGR_HANDLE *). */
typedef void LOGMGR_HANDLE;

/* A handle for the program's whole run (NULL when out of memory); LogMgrRelease frees it. */
PVOID LogMgrRegister(void);
void LogMgrRelease(PVOID hLog);
/* Appends one event: source number, code (group | level) and a printf-style text. 0 on success, -1 on failure. */
int LogAsciiEvent(PVOID hLog, DWORD dwSource, DWORD dwCode, const char *pcFmt, ...)
    __attribute__((format(printf, 4, 5)));
/* 0 on success, non-zero on failure. */
int LogMgrClear(PVOID hLog);
/* Prints up to dwCount of the newest events, oldest first, through pfnPrint: one call per event, format "%s\r\n"
 * with the event's stored line. 0 on success (a missing log is an empty log), -1 when the log cannot be read or
 * pfnPrint is NULL. hPrint is not used: the printer carries its own context. */
int LogMgrDumpLog(PVOID hLog, DWORD dwCount, LOGMGR_PRINT pfnPrint, PVOID hPrint);
/* fsync of the log; 0 on success. */
int LogMgrFlush(PVOID hLog);
/* Switch the library's debug lines for this process on and off; 0. */
int LogMgrEnaDebug(PVOID hLog);
int LogMgrDisDebug(PVOID hLog);
/* The library's debug writer: one line at iLevel, in the shared debug-log line format, into JOURNALKIT_DEBUG_PATH,
 * written only while this process has the debug lines switched on (LogMgrEnaDebug). */
void evlogdebug(int iLevel, const char *pcFmt, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif
#endif
