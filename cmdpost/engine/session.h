// The session record: one per process, the only way state reaches a command handler (pThis).
#ifndef CMDPOST_ENGINE_SESSION_H
#define CMDPOST_ENGINE_SESSION_H

#include <sqlite3.h>
#include <stdint.h>
#include "bindlink.h"
#include "journalkit.h"
#include "engine/image.h"
#include "engine/record.h"
#include "engine/terminal.h"

/* Session access bits (dwAccess). */
#define CLI_ACCESS_READ 0x1u
#define CLI_ACCESS_WRITE 0x2u
#define CLI_ACCESS_OEM 0x8u
#define CLI_ACCESS_DEBUG 0x10u
#define CLI_ACCESS_INBAND 0x20u

/* Session mode bits (dwFlags). */
#define CLI_FLAG_LAST_ERROR 0x1u
#define CLI_FLAG_AUTO_YES 0x2u
#define CLI_FLAG_NONINTERACTIVE 0x4u
#define CLI_FLAG_JSON 0x8u
#define CLI_FLAG_SSH 0x10u

#define CLI_MAX_ARGS 16        /* word vector of a line */
#define CLI_INPUT_LEN 513      /* acInputBuf */
#define CLI_ERRMSG_LEN 80      /* acErrMsg */


/* The session's printer: printf-style, answers the characters written. */
typedef int (*CLI_PRINTF)(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
/* The session's line reader: reads one line into pcBuf (at most iLen - 1 characters and a terminator) and answers
 * its length; 0 at the end of input. */
typedef int (*CLI_GETLINE)(pTTYControl pTty, char *pcBuf, int iLen);

/* One session: one per process (SerialCliData). */
struct clidata {
    NVRAM Nvram;
    /* Sub-records of Nvram; CLINvramAttach points them at this record's own image. */
    BR_NVRAM *pBridge;
    SP_NVRAM *pSPort;
    EP_NVRAM *apEPort[CLI_NUM_ETH_PORTS];
    IS_NVRAM *pIscsi;
    SAS_NVRAM *pSas;
    BOOL32 bNeedRebootAfterSaveCfg;
    BOOL32 bRebootNeededFlag;
    BOOL32 bRestoreConfigDefaults;
    DWORD dwUpdateTime;
    pTTYControl pTty;
    DWORD dwCliId;
    BOOL32 bVerboseFlag;
    DWORD dwAccess;
    char acInputBuf[CLI_INPUT_LEN];
    char acErrMsg[CLI_ERRMSG_LEN];
    DWORD dwFlags;
    DWORD dwDebugCmdFlags;
    DWORD dwNumCommandRunning;
    DWORD dwNumSasEntries;
    BOOL32 bNvrDefault;
    sqlite3 *pDbHandle;
    LOGMGR_HANDLE *pLMHandle;  /* event-log registration, taken on first use */
    PBINDLINK_HANDLE pBLHandle; /* bindlink registration, taken on first use */
    int iNumChars;
    CLI_PRINTF SrlPrintf;
    CLI_PRINTF POSTPrintf;
    CLI_GETLINE GetLine;
};

extern CLIDATA SerialCliData;

#ifdef __cplusplus
extern "C" {
#endif

/* This model's terminal control operation (the terminal's TTYIoctl, console/tty.cpp), codes 1 to 25 (10 is the
 * echo switch); answers 0 or the value asked for, -1 for an unknown code or no terminal. Settings are committed to
 * the terminal's descriptors at once. */
#define TTY_IOCTL_ECHO 10
intptr_t TTYIoctlQG6620(pTTYControl pTty, int iCode, intptr_t iArg);
/* Drops what is left unread of the line a read took only the beginning of, up to and including its line end (the
 * console's terminal implements it; nothing for a session without one). */
void TTYDropUnreadLine(pTTYControl pTty);

/* dwNumCommandRunning around a handler's run: up when the dispatcher starts a command, down (never below 0) when
 * it completes. */
void CLIIncNumCommandRunning(PCLIDATA pThis);
void CLIDecNumCommandRunning(PCLIDATA pThis);

/* Releases whatever handles the session holds (database, event log, bindlink) and clears them. CLITerm does the
 * same; CLITermSerial does it for SerialCliData. */
void CLICleanup(PCLIDATA pThis);
void CLITerm(PCLIDATA pThis);
void CLITermSerial(void);

/* Reads up to 8 bytes of the marker file at pcPath into pcOut (8 bytes, cleared first; no terminator when all 8 are
 * used); answers the bytes read, or -1 when the file cannot be read or is not root's own (marker.h). */
int GetSelftestStatusString(const char *pcPath, char *pcOut);
/* 1 when the self-test marker at pcPath holds exactly "Good" (of its first 8 bytes), else 0. */
int GetSelftestStatusVal(const char *pcPath);
#ifdef __cplusplus
}
#endif

#endif
