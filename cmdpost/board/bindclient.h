// The client side of the request channel to bindery: one request at a time, in the same order for every command.
#ifndef CMDPOST_BINDCLIENT_H
#define CMDPOST_BINDCLIENT_H

#include "bindlink.h"
#include "engine/session.h"
#include "textcheck.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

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
/* The request's opcode and payload in the channel's shared block (the caller owns the channel). */
void BindlinkSetOpcode(PBINDLINK_HANDLE hBindlink, DWORD dwOpcode);
MAPPAYLOAD *BindlinkGetPayload(PBINDLINK_HANDLE hBindlink);
/* Up to 5 acquire attempts in a row; 1 when the channel is this session's, else 0. */
int CLIiSCSIBindlinkAcquireWithRetry(PCLIDATA pThis);
/* Prints bindery's reply text ("%s\r\n") unless the request went unanswered or the text is empty; answers its
 * length. */
int CLIiSCSIPrintRsp(PCLIDATA pThis, int iResult);
/* One request: acquire, clear the payload span, set the opcode, copy the request record in, execute (the long
 * wait when bLong), print the reply text (in JSON mode too), copy the reply record out on success and give the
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

/* Opcodes of the iSCSI requests (the tape requests are 26 to 28). */
enum {
    BL_OP_GET_MAPPING_CFG = 5, BL_OP_SET_PORT_MASK = 6, BL_OP_DEVICE_REPORT = 7, BL_OP_TARGET_REPORT = 8,
    BL_OP_CHANGE_SUFFIX = 9, BL_OP_TARGET_CREATE = 10, BL_OP_TARGET_DELETE = 11, BL_OP_MAP = 12, BL_OP_UNMAP = 13,
    BL_OP_ACTIVE_LOGINS = 14, BL_OP_INACTIVE_LOGINS = 15, BL_OP_LOGIN_PARAMS = 16, BL_OP_ACL_REPORT = 17,
    BL_OP_ACL_ADD = 18, BL_OP_ACL_REMOVE = 19, BL_OP_ACL_ENABLE = 20, BL_OP_ACL_STATUS = 21, BL_OP_CHAP_REPORT = 22,
    BL_OP_CHAP_IN = 23, BL_OP_CHAP_OUT = 24, BL_OP_CHAP_MODE = 25
};

/* The target number for no such target (lookups), and the last valid one. */
#define CLI_ISCSI_NO_TARGET 16

/* A record as the request or reply bytes of CLIiSCSIRequest. */
template <typename T> std::span<const BYTE> BindlinkBytes(const T &rec)
{
    return {reinterpret_cast<const BYTE *>(&rec), sizeof rec};
}
template <typename T> std::span<BYTE> BindlinkBytes(T &rec) { return {reinterpret_cast<BYTE *>(&rec), sizeof rec}; }
/* A text field of a reply: never trusted to be terminated. */
template <size_t N> std::string BindlinkText(const char (&ac)[N]) { return std::string(ac, strnlen(ac, N)); }
/* A text field that came from outside the unit (a device's or a cartridge's attributes, a host's initiator name, a
 * CHAP name a user typed), for a terminal: its control characters shown. */
template <size_t N> std::string BindlinkShown(const char (&ac)[N]) { return kg::VisibleText(BindlinkText(ac)); }
/* User text into a request field, cut to the field and terminated; never used as a format. */
template <size_t N> void BindlinkPut(char (&ac)[N], std::string_view text)
{
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(ac, text.data(), n);
    ac[n] = '\0';
}

/* CLIiSCSIRequest with the reply text printed only when bPrintRsp is set (the login report and the log page leave
 * it out of their JSON documents). */
BindlinkResult CLIiSCSIRequestPrint(PCLIDATA pThis, DWORD dwOpcode, std::span<const BYTE> request,
                                    std::span<BYTE> reply, bool bLong, const char *pcAcquireFail, bool bPrintRsp);

/* Validator of iSCSIUnMap, ShowCartridge and the tape commands' device: argc 2 and argv[1] one or two digits of
 * value 0 to 15; another word prints "Invalid device ID provided" (the engine's usage text follows) and answers 0. */
int CLIiSCSIValidateDevId(int argc, char **argv, PCLIDATA pThis);

/* The text padded with blanks to at least iMinLen characters (never cut). */
std::string CLIiSCSISpacePadString(std::string_view text, size_t iMinLen);
/* 1 when the text has 1 to iMaxDigits characters, each a decimal digit; else 0. */
int CLIiSCSIValidateNum(const char *pcText, int iMaxDigits);
/* The target number an argument names: one or two digits as a number (17 and above give 16), else the active
 * target whose whole name matches it in any letter case (the target report is fetched). 16 when none. */
int CLIiSCSIFindTgtIdFromCmdLnArg(PCLIDATA pThis, const char *pcArg);
/* The port mask of argv[2] onward: "all" (3) or "none" (0) alone, else data port names ("DP1" bit 0, "DP2" bit 1).
 * 1 when every word is valid (the mask in *piMask), else 0. */
int CLIiSCSIBuildPortMask(PCLIDATA pThis, int argc, char **argv, int *piMask);
/* The target report (opcode 8): 17 entries, the list ended by iId -1. Empty (its failure line printed) when the
 * request failed. */
std::unique_ptr<MAPTGTS[]> CLIiSCSIGetTargets(PCLIDATA pThis);
/* get iSCSIMappingMode, get iSCSIReservationMode (and the system information): the mapping and reservation modes. */
void CLIiSCSIGetMode(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
/* A set command's request without a reply record: 0 on success, else -1; a failure code (neither a refusal nor
 * success) prints pcCodeFmt with it, when given. */
int CLIiSCSISetRequest(PCLIDATA pThis, DWORD dwOpcode, std::span<const BYTE> request, const char *pcAcquireFail,
                       const char *pcCodeFmt);

#endif
