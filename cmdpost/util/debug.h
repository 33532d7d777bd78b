// cmdpost's debug log (util/debug.cpp): one line per message in /var/log/sysrec/cmdpost.log.
#ifndef CMDPOST_UTIL_DEBUG_H
#define CMDPOST_UTIL_DEBUG_H

#ifdef __cplusplus
extern "C" {
#endif
void cmdpostdebug0(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
void cmdpostdebug1(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
void cmdpostdebug2(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
void cmdpostdebug3(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
void cmdpostdebug4(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
#ifdef __cplusplus
}
#endif

#endif
