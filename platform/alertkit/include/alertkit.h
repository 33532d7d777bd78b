/*
 * libalertkit: notifications by numeric id, handed to the notifier service through a spool.
 * Thread- and process-safe. Each notification is one line appended to /var/spool/alertkit/notify.log.
 */
#ifndef ALERTKIT_H
#define ALERTKIT_H

#include "nid.h"

#ifdef __cplusplus
extern "C" {
#endif

int NotifySend(int nid, const char *pcFmt, ...) __attribute__((format(printf, 2, 3)));
int NotifySendNid(int nid);
/* The last notification before the unit restarts: written and synced before it returns. */
int NotifySendNidFinal(int nid);

#ifdef __cplusplus
}
#endif
#endif
