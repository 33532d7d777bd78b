// The client side of the request channel to bindery: one request at a time, in the same order for every command.
#ifndef CMDPOST_BINDCLIENT_H
#define CMDPOST_BINDCLIENT_H

#include "bindlink.h"
#include "engine/session.h"

#include <span>

/* Opcodes of the requests cmdpost sends. */
enum { BL_OP_BOOT_COMPLETE = 1, BL_OP_SET_MAPPING_MODE = 3, BL_OP_SET_RESERVATION_MODE = 4 };

/* What became of a request. bAcquired false: the channel stayed busy and nothing was sent. Otherwise iResult is
 * MAP_STATUS_NO_ANSWER when bindery did not answer, else the reply's iStatus (0 success, -2 refused with the reason
 * in the reply text, another value a failure code). */
struct BindlinkResult {
    bool bAcquired;
    int iResult;
};

/* The session's channel handle, registered on first use (NULL when the channel cannot be reached). */
PBINDLINK_HANDLE CLIiSCSIHandle(PCLIDATA pThis);
/* Up to 5 acquire attempts in a row; 1 when the channel is this session's, else 0. */
int CLIiSCSIBindlinkAcquireWithRetry(PCLIDATA pThis);
/* Prints bindery's reply text ("%s\r\n") unless the request went unanswered or the text is empty; answers its
 * length. */
int CLIiSCSIPrintRsp(PCLIDATA pThis, int iResult);
/* One request: acquire, clear the payload span, set the opcode, copy the request record in, execute (the long
 * wait when bLong), print the reply text (not in JSON mode), copy the reply record out on success and give the
 * channel up exactly once. Without the channel pcAcquireFail is printed and nothing is touched. The caller prints
 * its rendering of the reply afterwards. */
BindlinkResult CLIiSCSIRequest(PCLIDATA pThis, DWORD dwOpcode, std::span<const BYTE> request, std::span<BYTE> reply,
                               bool bLong, const char *pcAcquireFail);
/* Ask bindery for another mapping ("automatic", "manual") or reservation ("managed", "passthrough") mode, taking
 * effect at its next start; iForce discards the mode's maps (or saved reservations) even when the mode is current.
 * 0 on success, -1 otherwise (also for another word, without a request). *piRestartNeeded, when given, says whether
 * the change waits for a restart. */
int CLIiSCSISetMappingMode(PCLIDATA pThis, const char *pcMode, int iForce, int *piRestartNeeded);
int CLIiSCSISetReservationMode(PCLIDATA pThis, const char *pcMode, int iForce, int *piRestartNeeded);
/* Tells bindery that the unit's boot is complete (interactive, SSH and configuration-file starts). */
void CLIiSCSIBootComplete(PCLIDATA pThis);

#endif
