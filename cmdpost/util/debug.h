// cmdpost's debug log (util/debug.cpp): one line per message in /var/log/sysrec/cmdpost.log; and the small debug
// aids beside it: output pacing, the call-stack placeholder and the event-log debug line.
#ifndef CMDPOST_UTIL_DEBUG_H
#define CMDPOST_UTIL_DEBUG_H

#include <stdarg.h>

#include "util/console.h"
#include "vexotypes.h"

#ifdef __cplusplus
extern "C" {
#endif
void cmdpostdebug0(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
void cmdpostdebug1(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
void cmdpostdebug2(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
void cmdpostdebug3(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
void cmdpostdebug4(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
/* The same for a level given at run time; levels above 3 are written only while the verbose marker exists. */
void cmdpostdebug(int iLevel, const char *pcFmt, va_list ap) __attribute__((format(printf, 2, 0)));

/* Cuts trailing white space off in place; answers the first character that is not white space. */
char *strstrip(char *pcText);

/* Slows a long output down to a share (percent, at most 99) of the time since dwStartTick: waits percent x elapsed
 * / (100 - percent) ticks of the tick timer and answers the tick count after the wait, or dwStartTick when there
 * is nothing to wait. */
DWORD PaceOutput(DWORD dwStartTick, DWORD dwPercent);

/* This build cannot walk the call stack: says so through pfPrint ("WalkCallStack is not implemented." and a line
 * end), or, without one, as an information event. Answers dwResult. */
DWORD WalkCallStack(PVOID pFrame, UTILPRINTF pfPrint, DWORD dwResult);

/* Records the formatted text (at most 79 characters) as a warning event. */
void DebugEventlog(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
#ifdef __cplusplus
}

#include "marker.h"

/* A marker file (marker.h) counts only as root's own; anything else under its name is reported once, at level 1. */
inline bool CmdpostMarkerSet(const char *pcPath)
{
    return kg::MarkerSet(pcPath, [](const char *pcText) { cmdpostdebug1("%s", pcText); });
}
inline kg::UniqueFd CmdpostOpenMarker(const char *pcPath)
{
    return kg::OpenMarker(pcPath, [](const char *pcText) { cmdpostdebug1("%s", pcText); });
}
#endif

#endif
