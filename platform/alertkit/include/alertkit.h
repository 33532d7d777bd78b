/*
 * libalertkit: notifications by numeric id, handed to the notifier service through a spool.
 * Thread- and process-safe. Each notification is one line appended to /var/spool/alertkit/notify.log:
 *     "<seq> <stamp> <nid> <name> <mark> <detail>"
 * seq counts from 1; stamp is local time "YYYY-MM-DDTHH:MM:SS"; nid is decimal; name is the id's enumerator
 * ("NID_TEMP_CRITICAL", ..., "NID_UNKNOWN" for a number outside the enumeration); mark is "final" for
 * NotifySendNidFinal and "-" otherwise; detail is everything after the blank that follows the mark (empty for the
 * two calls without a text), with backslash, line feed and carriage return written as "\\", "\n" and "\r".
 * Example: "3 2024-05-01T13:45:07 2 NID_TEMP_CRITICAL - cpu_thermal".
 * Each line is appended with one write under an exclusive flock of the spool.
 */
#ifndef ALERTKIT_H
#define ALERTKIT_H

#include "nid.h"

#define ALERTKIT_SPOOL_DIR "/var/spool/alertkit"
#define ALERTKIT_SPOOL_PATH ALERTKIT_SPOOL_DIR "/notify.log"

#ifdef __cplusplus
extern "C" {
#endif

/* Results: 0 when the notification is in the spool, -1 otherwise (callers do not examine them). */
int NotifySend(int nid, const char *pcFmt, ...) __attribute__((format(printf, 2, 3)));
int NotifySendNid(int nid);
/* The last notification before the unit restarts: written and synced before it returns. */
int NotifySendNidFinal(int nid);

#ifdef __cplusplus
}
#endif
#endif
