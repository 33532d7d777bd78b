/*
 * libjournalkit: the unit's event log. Thread- and process-safe; every call accepts a NULL handle.
 * Events are kept in /var/log/journalkit/events.log, one line per event.
 */
#ifndef JOURNALKIT_H
#define JOURNALKIT_H

#include "vexotypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Printer used by LogMgrDumpLog: printf-style, like a CLI session's SrlPrintf hook. */
typedef int (*LOGMGR_PRINT)(const char *pcFmt, ...);

PVOID LogMgrRegister(void);
void LogMgrRelease(PVOID hLog);
/* Appends one event: source number, code (group | level) and a printf-style text. */
int LogAsciiEvent(PVOID hLog, DWORD dwSource, DWORD dwCode, const char *pcFmt, ...)
    __attribute__((format(printf, 4, 5)));
/* 0 on success, non-zero on failure. */
int LogMgrClear(PVOID hLog);
/* Prints up to dwCount of the newest events, oldest first, through pfnPrint; -1 on failure. */
int LogMgrDumpLog(PVOID hLog, DWORD dwCount, LOGMGR_PRINT pfnPrint, PVOID hPrint);
int LogMgrFlush(PVOID hLog);
int LogMgrEnaDebug(PVOID hLog);
int LogMgrDisDebug(PVOID hLog);

#ifdef __cplusplus
}
#endif
#endif
