/*
 * bindlink: the request channel between cmdpost (clients, any number of processes) and bindery (the one server).
 *
 * One request at a time travels through the shared block map_shm: the client owns the channel
 * (BindlinkAcquireRequest), clears the first MAP_PAYLOAD_SPAN bytes of the payload, writes dwOpcode and its request
 * record, executes, copies the reply out and gives the channel up (BindlinkCompleteRequest). bindery and cmdpost
 * are built from this one declaration: every offset below is part of the format and checked at compile time.
 *
 * Plain C records (the header compiles as C and as C++); little-endian, natural alignment, the padding bytes are
 * part of the format.
 */
#ifndef BINDLINK_H
#define BINDLINK_H

#include <pthread.h>
#include <semaphore.h>
#include <stddef.h>

#include "vexotypes.h"

#ifdef __cplusplus
extern "C" {
#define BINDLINK_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define BINDLINK_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ---- sizes ---------------------------------------------------------------------------------------------------- */

#define MAP_SHM_SIZE 45752         /* the whole shared block */
#define MAP_LOCK_SIZE 48           /* room for the clients' mutex (48 bytes on the unit's platform) */
#define MAP_RSP_TEXT_SIZE 1020     /* acRsp of the reply */
#define MAP_PAYLOAD_OFFSET 1076    /* the payload union within the block */
#define MAP_PAYLOAD_SIZE 44676     /* the payload union (its largest member is aTgts) */
#define MAP_PAYLOAD_SPAN 15360     /* what a client clears before a request; the server before a text reply */

#define MAP_MAX_DEVICES 16         /* device ids 0-15 */
#define MAP_MAX_TARGETS 16         /* target ids 0-15 */
#define MAP_REPORT_ENTRIES 17      /* device and target reports: up to 16 entries and the iId -1 terminator */
#define MAP_LUN_ENTRIES 17         /* LUNs 0-16 per target */
#define MAP_MAX_LOGINS 32
#define MAP_LOGIN_ENTRIES 33       /* login reports: up to 32 entries and the iTgtid -1 terminator */
#define MAP_PARAM_ENTRIES 8        /* sessions in a negotiated-parameter report */
#define MAP_SESSION_PARAMS 11      /* negotiated values per session */
#define MAP_ACL_IQNS 9             /* up to 8 initiators and the empty-string terminator */
#define MAP_CHAP_ACL_ENTRIES 9
#define MAP_LOGPAGE_ENTRIES 64

#define MAP_NAME_SIZE 97           /* target IQN and its changeable suffix */
#define MAP_IQN_SIZE 224           /* initiator IQN, CHAP user names */
#define MAP_SECRET_SIZE 17         /* CHAP secrets */
#define MAP_LOCATION_SIZE 16
#define MAP_VENDOR_SIZE 32
#define MAP_MODEL_SIZE 48
#define MAP_SN_SIZE 48
#define MAP_TYPE_SIZE 8            /* "Drive  ", "Changer", "Disk   " */
#define MAP_DATE_SIZE 32
#define MAP_TEXT64_SIZE 64         /* tape status texts, cartridge fields, log-page names and values */
#define MAP_VOLNAME_SIZE 32
#define MAP_TCMD_OUTPUT_SIZE 4096

/* Request status as a client sees it: iStatus left by the server, or no answer from the Exec calls. */
#define MAP_STATUS_OK 0
#define MAP_STATUS_NO_ANSWER (-1)
#define MAP_STATUS_REFUSED (-2)

/* A target id of -1 in the CHAP records stands for the unit-wide discovery settings. */
#define MAP_DISCOVERY_TGT (-1)

/* ---- enumerations (32-bit) ------------------------------------------------------------------------------------ */

typedef enum mapmode { MAP_AUTO = 0, MAP_MANUAL = 1 } MAPMODE;
typedef enum resmode { MAP_RES_MANAGED = 0, MAP_RES_PASSTHROUGH = 1 } RESMODE;
typedef enum chapmode { CHAP_NONE = 0, CHAP_ONEWAY = 1, CHAP_TWOWAY = 2 } CHAPMODE;

/* ---- payload records ------------------------------------------------------------------------------------------ */

typedef struct iscsiparament {
    int iInUse;                          /* 1 = entry filled */
    char acTgtName[MAP_NAME_SIZE];
    char acIqn[MAP_IQN_SIZE];
    /* MaxConnections, InitialR2T, ImmediateData, MaxBurstLength, FirstBurstLength, DefaultTime2Wait,
     * DefaultTime2Retain, MaxOutstandingR2T, DataPDUInOrder, DataSequenceInOrder, ErrorRecoveryLevel */
    int aiParams[MAP_SESSION_PARAMS];
} ISCSIPARAMENT;

typedef struct iscsiparams {
    ISCSIPARAMENT ent[MAP_PARAM_ENTRIES];
} ISCSIPARAMS;

typedef struct mapdrives {
    int iId;                             /* device id; -1 ends the report */
    int iPhy;                            /* -1 when the device is absent */
    char acLocation[MAP_LOCATION_SIZE];
    int iLun;                            /* -1 unassigned */
    int iCleaningReq;
    char acSn[MAP_SN_SIZE];
    char acVendor[MAP_VENDOR_SIZE];
    char acModel[MAP_MODEL_SIZE];
    char acType[MAP_TYPE_SIZE];
    char acTgtName[MAP_NAME_SIZE];
    int iTcInProgress;
    char acTcStatus[MAP_TEXT64_SIZE];
    char acTcStartTime[MAP_TEXT64_SIZE];
} MAPDRIVES;

typedef struct mapdrv {
    int iId;                             /* device id; -1 ends the LUN list */
    int iLun;
    int iPresent;
    char acVendor[MAP_VENDOR_SIZE];
    char acModel[MAP_MODEL_SIZE];
    char acSn[MAP_SN_SIZE];
    char acType[MAP_TYPE_SIZE];
} MAPDRV;

typedef struct maptgts {
    int iId;                             /* target id; -1 ends the report */
    int iActive;
    char acName[MAP_NAME_SIZE];
    DWORD dwPortMask;
    MAPDRV aDrv[MAP_LUN_ENTRIES];
} MAPTGTS;

typedef struct mapportmask {
    int iId;
    int iPortMask;
} MAPPORTMASK;

typedef struct maptgtnch {
    int iId;
    char acName[MAP_NAME_SIZE];
} MAPTGTNCH;

typedef struct mapmodechange {
    union {
        MAPMODE newMode;
        RESMODE resMode;
    };
    int iForce;
    int iRestartNeeded;                  /* reply: 1 = the change waits for a restart */
} MAPMODECHG;

typedef struct mapcfg {
    MAPMODE curMode;
    char acCurModeStr[MAP_NAME_SIZE];
    MAPMODE nextMode;
    char acNextModeStr[MAP_NAME_SIZE];
    int iRestartNeeded;
    RESMODE resMode;
    char acCurResMode[MAP_NAME_SIZE];
} MAPCFG;

typedef struct maptgt {
    int iPortMask;
    int iTgtId;
    char acName[MAP_NAME_SIZE];
} MAPTGT;

typedef struct mapaddremtgtdrv {
    int iTgtId;
    int iDrvId;
    int iLun;
} MAPTGTDRV;

typedef struct loginentry {
    int iTgtid;                          /* -1 ends the report */
    int iTgtNameLen;
    char acTgtName[MAP_NAME_SIZE];
    char acIqn[MAP_IQN_SIZE];
    char acDateIn[MAP_DATE_SIZE];
    char acDateOut[MAP_DATE_SIZE];
} LOGINENT;

typedef struct logins {
    LOGINENT ent[MAP_LOGIN_ENTRIES];
} LOGINS;

typedef struct acle {
    int iTgtid;
    char acIqn[MAP_ACL_IQNS][MAP_IQN_SIZE]; /* request: an IQN or "all"; reply: the list, ended by "" */
    char acTgtName[MAP_NAME_SIZE];
    int iAclEna;
} ACLE;

typedef struct cartridge {
    int iId;
    int iPresent;
    char acLoadCount[MAP_TEXT64_SIZE];
    char acLifeWritten[MAP_TEXT64_SIZE];
    char acLifeRead[MAP_TEXT64_SIZE];
    char acVendor[MAP_TEXT64_SIZE];
    char acSn[MAP_TEXT64_SIZE];
    char acType[MAP_TEXT64_SIZE];
    char acBarcode[MAP_TEXT64_SIZE];
} CARTRIDGE;

typedef struct command {
    int iId;
    int iCmd;
    char acVolName[MAP_VOLNAME_SIZE];
    char acOutput[MAP_TCMD_OUTPUT_SIZE];
} TCOMMAND;

typedef struct logpageentry {
    char acName[MAP_TEXT64_SIZE];
    char acValue[MAP_TEXT64_SIZE];
} LPE;

typedef struct logpage {
    int iId;
    int iLpSelection;
    int iJson;
    int iNumEntries;
    LPE lpe[MAP_LOGPAGE_ENTRIES];
} LOGPAGE;

typedef struct aclchapent {
    char acIqn[MAP_IQN_SIZE];
    char acIUser[MAP_IQN_SIZE];
    char acIPasswd[MAP_SECRET_SIZE];
} ACLCHAPENT;

typedef struct chapreport {
    int iTgtid;
    char acTgtName[MAP_NAME_SIZE];
    CHAPMODE mode;
    char acTUser[MAP_IQN_SIZE];
    char acTPasswd[MAP_SECRET_SIZE];
    ACLCHAPENT aclchap[MAP_CHAP_ACL_ENTRIES];
} CHAPREPORT;

typedef struct chapset {
    int iTgtid;
    CHAPMODE mode;
} CHAPSET;

typedef struct chapcfgin {
    int iTgtid;
    ACLCHAPENT cred;
} CHAPCFGIN;

typedef struct chapcfgout {
    int iTgtid;
    char acTUser[MAP_IQN_SIZE];
    char acTPasswd[MAP_SECRET_SIZE];
} CHAPCFGOUT;

/* Request and reply data of the current opcode; every member starts at the payload's first byte. */
typedef union mappayload {
    BYTE abyPayload[MAP_PAYLOAD_SPAN];
    ISCSIPARAMS iscsiParams;
    MAPDRIVES aDrvs[MAP_REPORT_ENTRIES];
    MAPTGTS aTgts[MAP_REPORT_ENTRIES];
    MAPPORTMASK tgtport;
    MAPTGTNCH tgtnch;
    MAPMODECHG mode;
    MAPCFG cfg;
    MAPTGT mtgt;
    MAPTGTDRV mtgtdrv;
    LOGINS logins;
    ACLE acl;
    CARTRIDGE cart;
    TCOMMAND tcmd;
    LOGPAGE lp;
    CHAPREPORT chapreport;
    CHAPSET chapset;
    CHAPCFGIN cfgin;
    CHAPCFGOUT cfgout;
} MAPPAYLOAD, *PMAPPAYLOAD;

/* ---- the shared block ----------------------------------------------------------------------------------------- */

typedef struct maprsp {
    int iStatus;                         /* MAP_STATUS_OK or MAP_STATUS_REFUSED, set by the server */
    char acRsp[MAP_RSP_TEXT_SIZE];       /* reply text, empty when there is none */
} MAPRSP, *PMAPRSP;

/* The clients' exclusion: a robust, process-shared mutex taken and given up by the library only. */
typedef union maplock {
    pthread_mutex_t mutex;
    BYTE abyRaw[MAP_LOCK_SIZE];
} MAPLOCK;

typedef struct map_shm {
    MAPLOCK lock;
    DWORD dwOpcode;
    MAPRSP rsp;
    MAPPAYLOAD payload;
} MAPSHM, *PMAPSHM;

/* ---- handles -------------------------------------------------------------------------------------------------- */

typedef struct bindlink_handle {
    sem_t *pReqSem;
    sem_t *pRspSem;
    PMAPSHM pShm;
} BINDLINK_HANDLE, *PBINDLINK_HANDLE;

/* The server side. bindery reads only pHandle; its pShm is the server's private copy of the current request. */
typedef struct bindlink {
    char acSignature[16];
    PVOID pLMH;
    PVOID pDbHandle;
    PBINDLINK_HANDLE pHandle;
} BINDLINK, *PBINDLINK;

/* ---- operations ----------------------------------------------------------------------------------------------- */

#define BINDLINK_API __attribute__((visibility("default")))

/* Opens the server side (iServer 1; any other value gives NULL). Creates the channel when it does not exist yet and
 * never re-initialises one that clients already hold. NULL on failure. */
BINDLINK_API PBINDLINK BindlinkNew(int iServer);
/* Releases the server side. The channel itself stays for the clients and for the next server. */
BINDLINK_API void BindlinkDelete(PBINDLINK pBindlink);

/* Attaches a client; the channel is created when no server has run yet. NULL on failure; every operation below
 * accepts NULL and then answers busy or -1. The waits are read from the environment once per registration
 * (BINDLINK_ACQUIRE_TIMEOUT_MS, BINDLINK_EXEC_TIMEOUT_MS, BINDLINK_LONG_TIMEOUT_MS; milliseconds). */
BINDLINK_API PBINDLINK_HANDLE BindlinkRegister(void);
/* Detaches the client, giving the channel up first if it still owns it. */
BINDLINK_API void BindlinkRelease(PBINDLINK_HANDLE hBindlink);

/* 0 when this client now owns the channel (a client that died owning it is overcome, its request abandoned);
 * non-zero when the channel stayed busy for the whole bounded wait. The thread that acquires completes. */
BINDLINK_API int BindlinkAcquireRequest(PBINDLINK_HANDLE hBindlink);
/* Sends the request in the shared block and waits for its own reply (about 15 s; the Long variant about 300 s).
 * Returns the iStatus the server left, or MAP_STATUS_NO_ANSWER when no answer came in time (the request is then
 * abandoned: a late answer never reaches the block). */
BINDLINK_API int BindlinkExecRequest(PBINDLINK_HANDLE hBindlink);
BINDLINK_API int BindlinkExecLongRequest(PBINDLINK_HANDLE hBindlink);
/* Gives the channel up; 0, or -1 when this client did not own it. */
BINDLINK_API int BindlinkCompleteRequest(PBINDLINK_HANDLE hBindlink);

/* Server: waits for the next request and copies it into pBindlink->pHandle->pShm.
 * iTimeoutMs < 0 waits without bound; the wait also ends when a signal handler runs (with or without SA_RESTART), so
 * the caller can check its stop flag. Returns 1 with a request, 0 when the wait ended without one, -1 on a bad
 * argument.
 * *piSurplus (when not NULL) receives how many surplus request posts were drained; each request is served once. */
BINDLINK_API int BindlinkReceiveRequest(PBINDLINK pBindlink, int iTimeoutMs, int *piSurplus);
/* Server: hands the reply (rsp and payload of pHandle->pShm) to the client of the request last received and wakes
 * it, but only while that request is still the current one. Returns 1 when delivered, 0 when the client gave up or
 * died meanwhile (the reply is dropped), -1 when no request was pending. */
BINDLINK_API int BindlinkPostResponse(PBINDLINK pBindlink);

/* bindery's debug trace: one line in /var/log/sysrec/bindery.log; levels 0 and 1 always, 4 only while
 * /var/tmp/verboselog exists. */
BINDLINK_API void mappingdebug(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* ---- the format, checked -------------------------------------------------------------------------------------- */

BINDLINK_STATIC_ASSERT(sizeof(pthread_mutex_t) <= MAP_LOCK_SIZE, "the clients' mutex must fit its 48-byte field");
BINDLINK_STATIC_ASSERT(sizeof(MAPMODE) == 4 && sizeof(RESMODE) == 4 && sizeof(CHAPMODE) == 4, "32-bit enums");

BINDLINK_STATIC_ASSERT(sizeof(MAPSHM) == MAP_SHM_SIZE, "map_shm size");
BINDLINK_STATIC_ASSERT(offsetof(MAPSHM, lock) == 0, "map_shm.lock");
BINDLINK_STATIC_ASSERT(sizeof(MAPLOCK) == MAP_LOCK_SIZE, "map_shm.lock size");
BINDLINK_STATIC_ASSERT(offsetof(MAPSHM, dwOpcode) == 48, "map_shm.dwOpcode");
BINDLINK_STATIC_ASSERT(offsetof(MAPSHM, rsp) == 52, "map_shm.rsp");
BINDLINK_STATIC_ASSERT(offsetof(MAPSHM, payload) == MAP_PAYLOAD_OFFSET, "map_shm payload");
BINDLINK_STATIC_ASSERT(sizeof(MAPPAYLOAD) == MAP_PAYLOAD_SIZE, "payload size");

BINDLINK_STATIC_ASSERT(sizeof(MAPRSP) == 1024, "maprsp size");
BINDLINK_STATIC_ASSERT(offsetof(MAPRSP, iStatus) == 0 && offsetof(MAPRSP, acRsp) == 4, "maprsp fields");

BINDLINK_STATIC_ASSERT(sizeof(ISCSIPARAMENT) == 372, "iscsiparament size");
BINDLINK_STATIC_ASSERT(offsetof(ISCSIPARAMENT, iInUse) == 0 && offsetof(ISCSIPARAMENT, acTgtName) == 4 &&
                       offsetof(ISCSIPARAMENT, acIqn) == 101 && offsetof(ISCSIPARAMENT, aiParams) == 328,
                       "iscsiparament fields");
BINDLINK_STATIC_ASSERT(sizeof(ISCSIPARAMS) == 2976, "iscsiparams size");

BINDLINK_STATIC_ASSERT(sizeof(MAPDRIVES) == 400, "mapdrives size");
BINDLINK_STATIC_ASSERT(offsetof(MAPDRIVES, iId) == 0 && offsetof(MAPDRIVES, iPhy) == 4 &&
                       offsetof(MAPDRIVES, acLocation) == 8 && offsetof(MAPDRIVES, iLun) == 24 &&
                       offsetof(MAPDRIVES, iCleaningReq) == 28 && offsetof(MAPDRIVES, acSn) == 32 &&
                       offsetof(MAPDRIVES, acVendor) == 80 && offsetof(MAPDRIVES, acModel) == 112 &&
                       offsetof(MAPDRIVES, acType) == 160 && offsetof(MAPDRIVES, acTgtName) == 168 &&
                       offsetof(MAPDRIVES, iTcInProgress) == 268 && offsetof(MAPDRIVES, acTcStatus) == 272 &&
                       offsetof(MAPDRIVES, acTcStartTime) == 336,
                       "mapdrives fields");

BINDLINK_STATIC_ASSERT(sizeof(MAPDRV) == 148, "mapdrv size");
BINDLINK_STATIC_ASSERT(offsetof(MAPDRV, iId) == 0 && offsetof(MAPDRV, iLun) == 4 && offsetof(MAPDRV, iPresent) == 8 &&
                       offsetof(MAPDRV, acVendor) == 12 && offsetof(MAPDRV, acModel) == 44 &&
                       offsetof(MAPDRV, acSn) == 92 && offsetof(MAPDRV, acType) == 140,
                       "mapdrv fields");

BINDLINK_STATIC_ASSERT(sizeof(MAPTGTS) == 2628, "maptgts size");
BINDLINK_STATIC_ASSERT(offsetof(MAPTGTS, iId) == 0 && offsetof(MAPTGTS, iActive) == 4 &&
                       offsetof(MAPTGTS, acName) == 8 && offsetof(MAPTGTS, dwPortMask) == 108 &&
                       offsetof(MAPTGTS, aDrv) == 112,
                       "maptgts fields");
BINDLINK_STATIC_ASSERT(sizeof(((MAPPAYLOAD *)0)->aDrvs) == 6800, "device report size");
BINDLINK_STATIC_ASSERT(sizeof(((MAPPAYLOAD *)0)->aTgts) == MAP_PAYLOAD_SIZE, "target report size");

BINDLINK_STATIC_ASSERT(sizeof(MAPPORTMASK) == 8 && offsetof(MAPPORTMASK, iPortMask) == 4, "mapportmask");
BINDLINK_STATIC_ASSERT(sizeof(MAPTGTNCH) == 104 && offsetof(MAPTGTNCH, acName) == 4, "maptgtnch");

BINDLINK_STATIC_ASSERT(sizeof(MAPMODECHG) == 12, "mapmodechange size");
BINDLINK_STATIC_ASSERT(offsetof(MAPMODECHG, newMode) == 0 && offsetof(MAPMODECHG, resMode) == 0 &&
                       offsetof(MAPMODECHG, iForce) == 4 && offsetof(MAPMODECHG, iRestartNeeded) == 8,
                       "mapmodechange fields");

BINDLINK_STATIC_ASSERT(sizeof(MAPCFG) == 316, "mapcfg size");
BINDLINK_STATIC_ASSERT(offsetof(MAPCFG, curMode) == 0 && offsetof(MAPCFG, acCurModeStr) == 4 &&
                       offsetof(MAPCFG, nextMode) == 104 && offsetof(MAPCFG, acNextModeStr) == 108 &&
                       offsetof(MAPCFG, iRestartNeeded) == 208 && offsetof(MAPCFG, resMode) == 212 &&
                       offsetof(MAPCFG, acCurResMode) == 216,
                       "mapcfg fields");

BINDLINK_STATIC_ASSERT(sizeof(MAPTGT) == 108 && offsetof(MAPTGT, iPortMask) == 0 && offsetof(MAPTGT, iTgtId) == 4 &&
                       offsetof(MAPTGT, acName) == 8,
                       "maptgt");
BINDLINK_STATIC_ASSERT(sizeof(MAPTGTDRV) == 12 && offsetof(MAPTGTDRV, iTgtId) == 0 &&
                       offsetof(MAPTGTDRV, iDrvId) == 4 && offsetof(MAPTGTDRV, iLun) == 8,
                       "mapaddremtgtdrv");

BINDLINK_STATIC_ASSERT(sizeof(LOGINENT) == 396, "loginentry size");
BINDLINK_STATIC_ASSERT(offsetof(LOGINENT, iTgtid) == 0 && offsetof(LOGINENT, iTgtNameLen) == 4 &&
                       offsetof(LOGINENT, acTgtName) == 8 && offsetof(LOGINENT, acIqn) == 105 &&
                       offsetof(LOGINENT, acDateIn) == 329 && offsetof(LOGINENT, acDateOut) == 361,
                       "loginentry fields");
BINDLINK_STATIC_ASSERT(sizeof(LOGINS) == 13068, "logins size");

BINDLINK_STATIC_ASSERT(sizeof(ACLE) == 2124, "acle size");
BINDLINK_STATIC_ASSERT(offsetof(ACLE, iTgtid) == 0 && offsetof(ACLE, acIqn) == 4 && offsetof(ACLE, acTgtName) == 2020 &&
                       offsetof(ACLE, iAclEna) == 2120,
                       "acle fields");

BINDLINK_STATIC_ASSERT(sizeof(CARTRIDGE) == 456, "cartridge size");
BINDLINK_STATIC_ASSERT(offsetof(CARTRIDGE, iPresent) == 4 && offsetof(CARTRIDGE, acLoadCount) == 8 &&
                       offsetof(CARTRIDGE, acLifeWritten) == 72 && offsetof(CARTRIDGE, acLifeRead) == 136 &&
                       offsetof(CARTRIDGE, acVendor) == 200 && offsetof(CARTRIDGE, acSn) == 264 &&
                       offsetof(CARTRIDGE, acType) == 328 && offsetof(CARTRIDGE, acBarcode) == 392,
                       "cartridge fields");

BINDLINK_STATIC_ASSERT(sizeof(TCOMMAND) == 4136 && offsetof(TCOMMAND, iCmd) == 4 &&
                       offsetof(TCOMMAND, acVolName) == 8 && offsetof(TCOMMAND, acOutput) == 40,
                       "command");

BINDLINK_STATIC_ASSERT(sizeof(LPE) == 128 && offsetof(LPE, acValue) == 64, "logpageentry");
BINDLINK_STATIC_ASSERT(sizeof(LOGPAGE) == 8208 && offsetof(LOGPAGE, iLpSelection) == 4 &&
                       offsetof(LOGPAGE, iJson) == 8 && offsetof(LOGPAGE, iNumEntries) == 12 &&
                       offsetof(LOGPAGE, lpe) == 16,
                       "logpage");

BINDLINK_STATIC_ASSERT(sizeof(ACLCHAPENT) == 465 && offsetof(ACLCHAPENT, acIUser) == 224 &&
                       offsetof(ACLCHAPENT, acIPasswd) == 448,
                       "aclchapent");
BINDLINK_STATIC_ASSERT(sizeof(CHAPREPORT) == 4536, "chapreport size");
BINDLINK_STATIC_ASSERT(offsetof(CHAPREPORT, acTgtName) == 4 && offsetof(CHAPREPORT, mode) == 104 &&
                       offsetof(CHAPREPORT, acTUser) == 108 && offsetof(CHAPREPORT, acTPasswd) == 332 &&
                       offsetof(CHAPREPORT, aclchap) == 349,
                       "chapreport fields");
BINDLINK_STATIC_ASSERT(sizeof(CHAPSET) == 8 && offsetof(CHAPSET, mode) == 4, "chapset");
BINDLINK_STATIC_ASSERT(sizeof(CHAPCFGIN) == 472 && offsetof(CHAPCFGIN, cred) == 4, "chapcfgin");
BINDLINK_STATIC_ASSERT(sizeof(CHAPCFGOUT) == 248 && offsetof(CHAPCFGOUT, acTUser) == 4 &&
                       offsetof(CHAPCFGOUT, acTPasswd) == 228,
                       "chapcfgout");

#ifdef __cplusplus
}
#endif
#endif
