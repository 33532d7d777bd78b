/*
 * The command engine of cmdpost: the command record, the session record, the command lists and their look-up,
 * line splitting and dispatch, formatted output, the generic parameter handlers and the shared validators.
 */
#ifndef CMDPOST_CLI_H
#define CMDPOST_CLI_H

#include <sqlite3.h>
#include <stdarg.h>

#include "cliimage.h"
#include "vexotypes.h"

struct clidata;
typedef struct clidata CLIDATA, *PCLIDATA;

/* Flag bits of a command record. */
#define ImmediateCmd 0x1u
#define HiddenCmd 0x2u
#define NoReservation 0x4u
#define DisableOnError 0x8u
#define NullCmd 0x10u
#define OemConfigAllowed 0x20u
#define SetOemOnly 0x40u
#define CmdFlag200 0x200u /* carried by some records; nothing tests it */
#define ImmediateROAllowed 0x400u
#define DebugAccessCmd 0x800u
#define DumpConfig 0x2000u
#define InBandCmd 0x4000u
#define CmdFlag8000 0x8000u /* carried by VerboseMode; nothing tests it */

/* Session access bits. */
#define CLI_ACCESS_READ 0x1u
#define CLI_ACCESS_WRITE 0x2u
#define CLI_ACCESS_OEM 0x8u
#define CLI_ACCESS_DEBUG 0x10u
#define CLI_ACCESS_INBAND 0x20u

/* Session mode bits. */
#define CLI_FLAG_LAST_ERROR 0x1u
#define CLI_FLAG_AUTO_YES 0x2u
#define CLI_FLAG_NONINTERACTIVE 0x4u
#define CLI_FLAG_JSON 0x8u
#define CLI_FLAG_SSH 0x10u

#define CLI_MAX_ARGS 16        /* word vector of a line */
#define CLI_INPUT_LEN 513      /* acInputBuf */
#define CLI_ERRMSG_LEN 80      /* acErrMsg */

/* Command identifiers: the product line's numbering; the gaps belong to commands no record here carries. */
enum {
    CLI_AUTO_MAP = 0, CLI_AUTO_MAP_ON_BOOT = 1, CLI_AUTO_MAP_ON_BOOT_DELAY = 2, CLI_ALLOW_PYTHON2_ZBD = 3,
    CLI_BRIDGE_NAME = 12, CLI_EXIT = 19, CLI_IP_ADDRESS = 29, CLI_IPV6_ADDRESS = 30, CLI_IPV6_PREFIX = 31,
    CLI_IP_DHCP = 32, CLI_IPV6_DHCP = 33, CLI_FORCE_DHCP = 34, CLI_IP_GATEWAY = 35, CLI_IP_SUBNET_MASK = 36,
    CLI_DNS_NAME_SERVER = 38, CLI_DNS_DOMAIN = 39, CLI_IPV6 = 40, CLI_IPV6_GATEWAY = 41,
    CLI_ISCSI_CHANGE_SUFFIX = 43, CLI_ISCSI_LOGINS = 44, CLI_ISCSI_MAP = 45, CLI_ISCSI_MAP_MODE = 46,
    CLI_ISCSI_RESERVATION_MODE = 47, CLI_ISCSI_SHOW_DEVICES = 48, CLI_ISCSI_SHOW_CARTRIDGE = 49,
    CLI_ISCSI_SHOW_MAPS = 50, CLI_ISCSI_SET_TARGET_PORTS = 51, CLI_ISCSI_TARGET_CREATE = 52,
    CLI_ISCSI_TARGET_DELETE = 53, CLI_ISCSI_UNMAP = 54, CLI_ISCSI_CHAP_MODE = 55, CLI_ISCSI_CHAP = 56,
    CLI_ISCSI_LATENCY = 57, CLI_ISCSI_TARGET_IQN = 58, CLI_ISCSI_TAPE_COMMAND = 59, CLI_ISCSI_TAPE_LOGPAGE = 60,
    CLI_OEM_CONFIG_FILE = 64, CLI_PASSWORD = 65, CLI_PASSWORD_NON_INTERACTIVE = 66, CLI_READ_ONLY_PASSWORD = 67,
    CLI_MAX_SKEW = 70, CLI_SERIAL_PORT_BAUD_RATE = 138, CLI_SERIAL_PORT_ECHO = 139, CLI_SPEED_WRITE = 147,
    CLI_SPEED_WRITE_EOMDE = 149, CLI_USERNAME = 151, CLI_READ_ONLY_USERNAME = 152, CLI_EMAIL_NOTIFY = 153,
    CLI_EMAIL_NOTIFY_ADDRESS = 154, CLI_EMAIL_FROM_ADDRESS = 155, CLI_EMAIL_SERVER_ADDRESS = 156,
    CLI_EMAIL_SERVER_PORT = 157, CLI_EMAIL_SERVER_TLS = 158, CLI_EMAIL_SERVER_STARTTLS = 159,
    CLI_EMAIL_USERNAME = 160, CLI_EMAIL_PASSWORD = 161, CLI_EMAIL_TEST = 162, CLI_EMAIL_DELAY = 163,
    CLI_PASS_THROUGH_MODE = 165, CLI_PASS_THROUGH_PERSISTENT = 166, CLI_FLASH_IMAGES = 201,
    CLI_FLASH_STATUS = 202, CLI_BOOT_OLDEST_IMAGE = 203, CLI_READ_CACHE = 207, CLI_DATE = 209,
    CLI_FIRMWARE_RESTART = 210, CLI_IDENTIFY_OTHER_UNIT = 211, CLI_IDENTIFY_BRIDGE = 212, CLI_TEMPERATURE = 218,
    CLI_SFP_INFO = 219, CLI_TIMESYNC = 221, CLI_TIMESYNC_SERVER = 222, CLI_CM_TEST = 223, CLI_TIME_ZONE = 224,
    CLI_TIME_ZONE_LIST = 225, CLI_EPOCH_OFFSET = 226, CLI_VOLTAGE = 227, CLI_OVERALL_VOLTAGE_STATUS = 228,
    CLI_AUTOBOOT_HALT = 234, CLI_CLEAR_EVENT_LOG = 235, CLI_DUMP_EVENT_LOG = 237, CLI_CLEAR_CLI_LOG = 238,
    CLI_DUMP_CLI_LOG = 239, CLI_HELP = 240, CLI_INFO = 241, CLI_IS_RESERVED = 242, CLI_RESERVE = 243,
    CLI_CLEAR_CLI_RESERVATION = 244, CLI_RESTORE_CONFIGURATION = 245, CLI_RESTORE_CREDENTIALS = 246,
    CLI_SAVE_CONFIGURATION = 247, CLI_VERBOSE_MODE = 248, CLI_QUERY_DB = 249, CLI_READ_SPD = 250,
    CLI_VENDOR_ID = 251, CLI_PRODUCT_ID = 252, CLI_MODEL_NUMBER = 253, CLI_DP_CONFIG = 257, CLI_OEMPASSD = 258,
    CLI_OEM_RO_PASSD = 259, CLI_REMOVE_LUN_FROM_CDB = 275, CLI_EXTPOWER = 277, CLI_CONNCONFIG = 278, CLI_SN = 280,
    CLI_ETH_HW_ADDR = 281, CLI_FF_DIR = 282, CLI_FF_DUMP = 284, CLI_HEXDUMP = 286, CLI_MEMPOOL = 287,
    CLI_WRITEZERO = 288, CLI_HEXALTER = 289, CLI_TEST = 292, CLI_DEBUG_CMD = 293, CLI_DELETE_OEM_CONFIG_FILE = 295,
    CLI_DISPLAY_OEM_CONFIG_FILE = 296, CLI_EXTENDED_POST = 297, CLI_RUN_EXT_POST = 298, CLI_EXTENDED_DRAM = 299,
    CLI_PING = 300, CLI_FF_DEL = 301, CLI_PBPOOL = 304, CLI_WD_TEST = 306, CLI_LED_TEST = 307, CLI_DUMP_HWC = 308,
    CLI_DELETE_SWIFT_PILOT_FILES = 312, CLI_OEM_USERN = 314, CLI_OEM_READ_ONLY_USERN = 315,
    CLI_UPDATE_DISK_UA_LIST = 318, CLI_DIAG = 332, CLI_JSON = 333, CLI_OEM_ID = 334, CLI_SSDP_SERVER = 335,
    CLI_IN_BAND_CLI_SUPPORT = 336, CLI_AUTO_LOG_SENSE = 337, CLI_SERIAL_NUMBER = 338, CLI_ACCESS_CONTROL = 349,
    CLI_ACCESS_ENTRY = 350, CLI_DUMP_CONFIGURATION = 390, CLI_SERIAL_CONFIG_PAGE = 398, CLI_BOOT_DELAY = 400,
    CLI_SAS_PORT_LIST = 402, CLI_SETUP_COMPASS = 404, CLI_DOC_GEN = 410, CLI_EV_PROFILE = 417, CLI_UPTIME = 419,
    CLI_LOCAL_TRS = 428, CLI_CORE_DUMP_INFO = 435, CLI_CORE_DUMP_GENERATE = 436, CLI_TAPE_PERF_OPTIMIZE = 437,
    CLI_FAN_CONFIG = 439, CLI_FAN_INFO = 440, CLI_ALL_LOGGING = 446, CLI_TO_DRAM = 450, CLI_SAS_CABLE_INFO = 452,
    CLI_SAS_CONNECTOR_INFO = 453, CLI_SAS_CONNECTOR_STATS = 454, CLI_ACCEL_STATS = 455,
    CLI_CORE_DUMP_DELETE = 467, CLI_AT_SYS_INFO = 468, CLI_BIG_ENDIAN = 475, CLI_LITTLE_ENDIAN = 476,
    CLI_DUMP_IDENT = 477, CLI_DUMP_IDENT_HEX = 478, CLI_ETH_FLOW_CONTROL = 481, CLI_ETH_MTU = 482,
    CLI_ETH_PORT_LIST = 485, CLI_ETH_ROCEV2CC = 486, CLI_ETH_STATS = 487, CLI_ETH_CONN = 488,
    CLI_TASK_READY_Q = 490, CLI_TASKS = 491, CLI_TARGET_ALIASING = 514, CLI_CMD = 515,
    CLI_HTTPS_CERTATTRIBUTES = 517, CLI_CERTINFO = 518, CLI_HTTPS_DELCERT = 519, CLI_CERTGEN = 520,
    CLI_HTTPS_GENDHPARAM = 521, CLI_CONGESTION_ALGORITHM = 529, CLI_USER_ACCESS = 530,
    CLI_MAX_FTP_RX_BUF_SZ = 531, CLI_HTTP_AUTH_TIMEOUT = 532, CLI_SOURCE_ROUTING = 533, CLI_ROOT_ACCESS = 534,
    CLI_LICENSES = 535, CLI_ETH_SACK = 536, CLI_ENCRYPTION_KEY = 537, CLI_IPERF3 = 538,
    /* Commands of this product family that only the hidden-command list names. */
    CLI_DATA_MOVER = 360, CLI_DATA_MOVER_MAX_COMMANDS = 361, CLI_DATA_MOVER_MAX_IO_SIZE = 362,
    CLI_DATA_MOVER_MAX_WRSM_SIZE = 363, CLI_DISPLAY_EVENT_LOG = 364, CLI_DISPLAY_REMOTE = 365, CLI_DUMP_PB = 366,
    CLI_LAST_RESTORE = 367, CLI_NF_DIR = 368, CLI_NF_DUMP = 369, CLI_PCI_ARM = 370, CLI_PCI_CLEAR_TRIG = 371,
    CLI_PCI_DUMP_REGS = 372, CLI_PCI_DUMP_TRACE = 373, CLI_PCI_SET_RAW_DN_TRIG = 374, CLI_PCI_SET_RAW_TRIG_PT = 375,
    CLI_PCI_SET_RAW_UP_TRIG = 376, CLI_PCI_SET_TRIGGER = 377, CLI_SAS_NCQ = 378, CLI_SEND_EMAIL = 379,
    CLI_SNMP_SEND_TRAP = 380, CLI_SUBSYSTEM_TRACE = 381, CLI_SUBSYSTEM_TRACE_INFO = 382, CLI_TAIL_EVENT_LOG = 383,
    CLI_WD_DISABLED = 384,
    CLI_NUMBER_OF_COMMANDS = 539
};

typedef int (*CLI_DOCMD)(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
typedef int (*CLI_VALIDATE)(int argc, char **argv, PCLIDATA pThis);
typedef void (*CLI_GETCMD)(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);

typedef struct clicmdtable {
    CLI_DOCMD DoCmd;
    CLI_VALIDATE Validate;
    CLI_VALIDATE ValidateGet;
    CLI_GETCMD GetCmd;
    DWORD dwFlags;
    const char *pcCmdName;
    const char *pcDbKey;
    const char *pcUsage;
    const char *pcGetUsage;
    const char *pcHelpText;
    DWORD dwIdentifier;
} CLI_CMD_TBL, *PCLI_CMD_TBL, **PPCLI_CMD_TBL;

/* The console terminal: its descriptors and the input ring that also keeps the line history (tty.cpp). */
#define TTY_RING_LEN 513
typedef struct ttycontrol {
    int InputCount;
    int InputHead;
    int InputTail;
    char InputBuf[TTY_RING_LEN];
    int InputBufBackIdx;
    int InputHeadSaved;
    int EscapeState;
    BOOL32 InputEcho;
    BOOL32 InputCrLfFlag;
    BOOL32 bCloseTelnetSession;
    BOOL32 bEndOfInput; /* the input ended or failed for good: the session is over */
    int iTermInFD;
    int iTermOutFD;
    char acPad1[3]; /* [0] counts console texts dropped while srlWrite was not set yet */
    /* The model's console output operations, filled by TTYClassInit (tty.cpp). */
    int (*srlWrite)(struct ttycontrol *pTty, const char *pcText);
    void (*PrintStringI)(struct ttycontrol *pTty, const char *pcText);
} TTYCONTROL, *PTTYCONTROL;

typedef int (*CLI_PRINTF)(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
typedef int (*CLI_GETLINE)(PTTYCONTROL pTty, char *pcBuf, int iLen);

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
    PTTYCONTROL pTty;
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
    void *pLMHandle; /* event-log registration, taken on first use */
    void *pBLHandle; /* bindlink registration, taken on first use */
    int iNumChars;
    CLI_PRINTF SrlPrintf;
    CLI_PRINTF POSTPrintf;
    CLI_GETLINE GetLine;
};

extern CLIDATA SerialCliData;

#ifdef __cplusplus
extern "C" {
#endif

/* --- command lists (clitable.cpp) --- */
extern PPCLI_CMD_TBL ppCLICmd;
extern const PCLI_CMD_TBL CliCmdNULLPtr;
/* The model's enabled list, the list of every record, and the identifiers hidden on this model (ended by 539). */
PPCLI_CMD_TBL GetHwcCliEnCmdList(void);
PPCLI_CMD_TBL GetHwCliAllCmdsPtr(void);
DWORD GetHwcCLINumCommands(void);
int CLICmdCount(PPCLI_CMD_TBL ppList);
/* The engine's current list becomes the model's enabled list (the hardware configuration's start calls it). */
void CLIHwInit(void);
PCLI_CMD_TBL CLICmdLookup(PPCLI_CMD_TBL ppList, const char *pcName, PCLIDATA pThis);
PCLI_CMD_TBL CLICmdLookupWithDebug(const char *pcName);
const char *CLICmdGetName(PPCLI_CMD_TBL ppList, DWORD dwId);
const char *CLICmdGetHelpText(PPCLI_CMD_TBL ppList, DWORD dwId);
DWORD CLICmdGetFlags(PPCLI_CMD_TBL ppList, DWORD dwId);
int CLIGetEnabledCmd(PPCLI_CMD_TBL ppList, DWORD dwId);
const char *CLICmdEntryGetName(PCLI_CMD_TBL pCmd);
void CLIMakeCmdHidden(PPCLI_CMD_TBL ppList, DWORD dwId);
void CLIMakeCmdNull(PPCLI_CMD_TBL ppList, DWORD dwId);
int CLIIsCommandSet(const char *pcWord);
int CLIIsCommandGet(const char *pcWord);
void CLIInitMemory(void);
void CLISortCmdList(void);
const char *CliTabComplete(const char *pcPrefix, DWORD *pdwNumChars);

/* --- parsing and dispatch (cliparse.cpp, clidispatch.cpp) --- */
enum eCliCmdLineStatus {
    CLI_CMD_LINE_VALID_CMD = 0,
    CLI_CMD_LINE_INVALID_CMD = -1,
    CLI_CMD_LINE_USAGE_ERR = -2,
    CLI_CMD_LINE_EOF = -3
};
extern int iCritError;
int CLIParseCmdLine(char *pcCmd, int *piArgc, char **argv, PCLIDATA pThis);
int CLIProcessCmdLine(int argc, char **argv, PCLIDATA pThis);
void CLISetLastError(PCLIDATA pThis, const char *pcFmt, ...) __attribute__((format(printf, 2, 3)));
const char *CLIGetLastError(PCLIDATA pThis);
int CLICmpArg(int argc, char **argv, int n, const char *pcWord);
void CliLogCommand(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
const char *CliGetSessionTypeStr(PCLIDATA pThis);

/* --- formatted output (cliprintf.cpp) --- */
void CLIPrintf(PCLIDATA pThis, const char *pcFmt, ...);
void CLIPrintQuotedString(PCLIDATA pThis, const char *pcText);

/* --- answers to questions (cliprompt.cpp) --- */
/* Reads a further line through the session's GetLine into room for iMax - 1 characters and terminates it;
 * answers its length. */
int CLIGetAnotherLine(PCLIDATA pThis, char *pcBuf, int iMax);
/* 1 for yes, else 0. Direct commands answer yes without printing the question. */
int CLIConfirmYN(PCLIDATA pThis, const char *pcPrompt);
/* On yes restarts the unit (never returns then); answers the confirmation's or the restart's result. */
int CLIResetPrompt(PCLIDATA pThis, const char *pcPrompt);

/* --- generic handlers and shared validators (cligeneric.cpp) --- */
int CLIGenericSetPorts(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
int CLIGenericSetUnit(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
int CLIGenericSetNoArg(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
void CLIGenericGetPorts(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
void CLIGenericGetUnit(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
int ValidateEnableDisable(int argc, char **argv, PCLIDATA pThis);
int ValidateNoArgs(int argc, char **argv, PCLIDATA pThis);
int ValidateVerboseOrNoArgs(int argc, char **argv, PCLIDATA pThis);
int ValidateHexDump(int argc, char **argv, PCLIDATA pThis);
int ValidateLinuxArg(int argc, char **argv, PCLIDATA pThis);
int ValidatePercent(int argc, char **argv, PCLIDATA pThis);
int ValidateFlashImages(int argc, char **argv, PCLIDATA pThis);
int ValidatePhyNumber(int argc, char **argv, PCLIDATA pThis);
int ValidateEthPortNameOrAll(int argc, char **argv, PCLIDATA pThis);
int CheckEthPortName(PCLIDATA pThis, const char *pcName);
int CLIIsIPV4Address(const char *pcText, PCLIDATA pThis);
int CLIIsIPV6Address(const char *pcText, PCLIDATA pThis);

/* --- the parameter image (cliimage.cpp) --- */
/* Points the session's sub-record pointers at its own image; every accessor does it first, so a copied session
 * never reaches into the record it was copied from. */
void CLINvramAttach(PCLIDATA pThis);
BYTE CLINvramGetBootDelay(PCLIDATA pThis);
void CLINvramSetBootDelay(PCLIDATA pThis, BYTE byValue);
BOOL32 CLINvramGetTapePerfOptimize(PCLIDATA pThis);
void CLINvramSetTapePerfOptimize(PCLIDATA pThis, BOOL32 bValue);
DWORD CLINvramGetFanWarnRPMThresh(PCLIDATA pThis);
void CLINvramSetFanWarnRPMThresh(PCLIDATA pThis, DWORD dwValue);
DWORD CLINvramGetFanCritRPMThresh(PCLIDATA pThis);
void CLINvramSetFanCritRPMThresh(PCLIDATA pThis, DWORD dwValue);
DWORD CLINvramGetFanPPRParm(PCLIDATA pThis);
void CLINvramSetFanPPRParm(PCLIDATA pThis, DWORD dwValue);
DWORD CLINvramGetFanQuantity(PCLIDATA pThis);
void CLINvramSetFanQuantity(PCLIDATA pThis, DWORD dwValue);
void CLINvramSetIPV6Gateway(PCLIDATA pThis, const char *pcValue);
SDWORD CLINvramGetDpConfig(PCLIDATA pThis);
void CLINvramSetDpConfig(PCLIDATA pThis, SDWORD sdwValue);
DWORD CLINvramGetPassThroughMode(PCLIDATA pThis);
BYTE CLINvramGetAutoLogSense(PCLIDATA pThis);
void CLINvramSetAutoLogSense(PCLIDATA pThis, BYTE byValue);
BOOL32 CLINvramGetAutoMapOnBoot(PCLIDATA pThis);
void CLINvramSetAutoMapOnBoot(PCLIDATA pThis, BOOL32 bValue);
WORD CLINvramGetAMBootDelayTime(PCLIDATA pThis);
void CLINvramSetAMBootDelayTime(PCLIDATA pThis, WORD wValue);
BYTE CLINvramGetSerialConfig(PCLIDATA pThis);
void CLINvramSetSerialConfig(PCLIDATA pThis, BOOL32 bValue);
BOOL32 CLINvramGetLocalTRS(PCLIDATA pThis);
void CLINvramSetLocalTRS(PCLIDATA pThis, BOOL32 bValue);
BOOL32 CLINvramGetTargetAliasing(PCLIDATA pThis);
void CLINvramSetTargetAliasing(PCLIDATA pThis, BOOL32 bValue);
DWORD CLINvramGetHttpAuthTimeout(PCLIDATA pThis);
void CLINvramSetHttpAuthTimeout(PCLIDATA pThis, DWORD dwValue);
void CLINvramSetPKICountry(PCLIDATA pThis, const char *pcValue);
void CLINvramSetPKIState(PCLIDATA pThis, const char *pcValue);
void CLINvramSetPKILocalityName(PCLIDATA pThis, const char *pcValue);
void CLINvramSetPKIOrgName(PCLIDATA pThis, const char *pcValue);
void CLINvramSetPKIOrgUnitName(PCLIDATA pThis, const char *pcValue);
void CLINvramSetPKICommonName(PCLIDATA pThis, const char *pcValue);
BYTE CLINvramGetSPBaudRate(PCLIDATA pThis);
void CLINvramSetSPBaudRate(PCLIDATA pThis, BYTE byValue);
BYTE CLINvramGetSPEchoBit(PCLIDATA pThis);
void CLINvramSetSPEchoBit(PCLIDATA pThis, BYTE byValue);
BOOL32 CLINvramGetSetupCompass(PCLIDATA pThis);
void CLINvramSetSetupCompass(PCLIDATA pThis, BOOL32 bValue);
BOOL32 CLINvramGetRemoveLunFromCDB(PCLIDATA pThis);
void CLINvramSetRemoveLunFromCDB(PCLIDATA pThis, BOOL32 bValue);
BYTE *CLINvramGetEPIpAddressPtr(PCLIDATA pThis, int iPort);
BYTE *CLINvramGetEPIpSubnetMaskPtr(PCLIDATA pThis, int iPort);
BYTE CLINvramGetEPDhcpControl(PCLIDATA pThis, int iPort);
/* 1 (and the last error set) when the new address (iIpOrMask 0) or mask (1) of the port shares a network with
 * another port of the image that has a different mask; else 0. */
int CLIIsIPv4SubnetConflict(PCLIDATA pThis, int iIpOrMask, int iPort, const char *pcText);
/* Handlers of settings kept in the image. */
void CLIGetBootDelay(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
int CLITapePerfOptimize(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
void CLIGetTapePerfOptimize(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
int CLIFanConfigTC655(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
void CLIGetFanConfigTC655(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
int CLIIPV6Gateway(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
int ValidateIPAddressExt(int argc, char **argv, PCLIDATA pThis);
int ValidateFanConfigTC655(int argc, char **argv, PCLIDATA pThis);
int ValidateRouteSas(int argc, char **argv, PCLIDATA pThis);
/* The trace subsystem number of word 1, -1 when it names none. */
int CLIGetSubsystem(int argc, char **argv);

/* A command whose handler is not in this build yet: says so and fails. */
int CLIUnsupported(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
void CLIGetUnsupported(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
#define CLI_UNSUPPORTED_TEXT "ERROR  Command not supported in this firmware.\r\n"

/* --- debug log (debug.cpp) --- */
void cmdpostdebug0(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
void cmdpostdebug1(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
void cmdpostdebug2(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
void cmdpostdebug3(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
void cmdpostdebug4(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif

/* CLIPrintf's own conversion %q is not printf's: let the compiler check nothing there. */
#endif
