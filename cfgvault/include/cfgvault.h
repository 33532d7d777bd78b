/*
 * cfgvault: the unit's parameter database.
 *
 * Every persistent setting is one row (subsystem, key, classifier, ..., value) of the table nvrdb in
 * "vexonvrdb.sqlite", opened by a name relative to the working directory (/home/admin/apps). A key's value lives
 * either in the table (flag NVR_FLAG_IN_TABLE) or outside it, read and written by the get and set commands that its
 * row names; those commands run through /bin/sh in the working directory. Callers open the file, work and close it;
 * the library keeps no state of its own, and processes meet only under SQLite's file locking.
 *
 * Buffers handed back (NVRDBGetStr, NVRDBGetStrNoCr, NVRDBGetAll, NVRDBDumpTable, NVRDBExecCommand) come from
 * malloc and are the caller's to free. A NULL handle, key, classifier, value or buffer where one is required is a
 * programming error that stops the program with a message naming the argument.
 */
#ifndef CFGVAULT_H
#define CFGVAULT_H

#include <sqlite3.h>
#include <stdint.h>

#include "vexotypes.h"

#define NVRDB_FILE "vexonvrdb.sqlite"
#define NVRDB_LOG_PATH "/var/log/sysrec/cfgvault.log"
/* Present: the next consistency check reconciles the table with the default table, then removes the marker. */
#define NVRDB_UPDATED_MARKER "/var/tmp/nvrdb_updated"

#define NVR_NOQUALIFIER "NOQUALIFIER" /* classifier of unit-wide keys */
#define NVR_NO_ARG "NVR_NO_ARG"       /* value that runs a set command with its stored words only */

#define NVR_VALUE_LEN 4096    /* NVRDBGetStr results; value buffers of NVRDBGetParamVal, GetDfltVal, GetDhcpPort */
#define NVR_GETALL_LEN 4100   /* NVRDBGetAll results */
#define NVR_DUMP_LEN 49152    /* NVRDBDumpTable and NVRDBExecCommand results */

/* Bits of the flags column. */
#define NVR_FLAG_CASE_SENSITIVE 0x1 /* look-ups use the caller's classifier as given, not upper-cased */
#define NVR_FLAG_IN_TABLE 0x2       /* the value is kept in paramvalue */
#define NVR_FLAG_OBSOLETE 0x4       /* set only while the table is reconciled */

#ifdef __cplusplus
extern "C" {
#endif

/* One default row: the text columns 0 to 14 of nvrdb in column order (NULL where the column is NULL), then the
 * flags. nvramDefaultTbl ends with a record whose subsystem is "End". */
typedef struct nvrdefault {
    const char *subsystem;
    const char *key;
    const char *classifier;
    const char *getparam1;
    const char *getparam2;
    const char *getparam3;
    const char *getparam4;
    const char *setparam1;
    const char *setparam2;
    const char *setparam3;
    const char *setparam4;
    const char *getscript;
    const char *setscript;
    const char *paramvalue;
    const char *dflt;
    int32_t flags;
} NVR_TBL, *PNVR_TBL;

extern const NVR_TBL nvramDefaultTbl[];

/* Opens "vexonvrdb.sqlite" and makes sure the table exists; NULL only when the file cannot be opened. */
sqlite3 *NVRDBInitialize(void);
/* Closes the handle (NULL is harmless); 1. */
int NVRDBClose(sqlite3 *pDb);
/* Removes the database file; 1. */
int NVRDBDeleteDbFile(void);

/* The key's value for the classifier, ending in a line feed, in a 4096-byte buffer; NULL when it cannot be read. */
char *NVRDBGetStr(sqlite3 *pDb, const char *pcKey, const char *pcClassifier);
/* The same, cut at its first line feed. */
char *NVRDBGetStrNoCr(sqlite3 *pDb, const char *pcKey, const char *pcClassifier);
/* Applies a new value through the key's set command (the value reaches it as exactly one argument; a value
 * written as '...' counts as its inner text) and, for table-kept keys, stores it. */
VSTAT NVRDBSetStr(sqlite3 *pDb, const char *pcKey, const char *pcClassifier, const char *pcValue);
/* NVRDBSetStr for every classifier of the key, in table order; stops at the first failure. */
VSTAT NVRDBSetAll(sqlite3 *pDb, const char *pcKey, const char *pcValue);

/* paramvalue or dflt of one row (classifier used as given) into a 4096-byte buffer, always terminated. */
VSTAT NVRDBGetParamVal(sqlite3 *pDb, const char *pcKey, const char *pcClassifier, char *pcValue);
VSTAT NVRDBGetDfltVal(sqlite3 *pDb, const char *pcKey, const char *pcClassifier, char *pcValue);
VSTAT NVRDBSetDfltVal(sqlite3 *pDb, const char *pcKey, const char *pcClassifier, const char *pcValue);

/* Rows in nvrdb; 0 for a NULL handle or when the table cannot be read. */
int NVRDBGetCount(sqlite3 *pDb);
/* Rows of the key; -1 when the table cannot be read. */
int NVRDBGetKeyCount(sqlite3 *pDb, const char *pcKey);

/* Walks: the iterator is positioned on a row, NULL at the end (the walk then has freed it); a walk left early
 * must be finalised with sqlite3_finalize. Classifiers come in table order, or sorted. */
sqlite3_stmt *NVRDBGetFirstClassifier(sqlite3 *pDb, const char *pcSubsystem);
sqlite3_stmt *NVRDBGetFirstClassifierSorted(sqlite3 *pDb, const char *pcSubsystem);
sqlite3_stmt *NVRDBGetNextClassifier(sqlite3 *pDb, sqlite3_stmt *pIter);
/* Copies the current classifier (at most iLen - 1 characters, terminated); "NOQUALIFIER" gives "" and 0. */
int NVRDBGetClassifierStr(sqlite3 *pDb, sqlite3_stmt *pIter, char *pcBuf, int iLen);
sqlite3_stmt *NVRDBGetFirstKey(sqlite3 *pDb, const char *pcSubsystem);
sqlite3_stmt *NVRDBGetNextKey(sqlite3 *pDb, sqlite3_stmt *pIter);
int NVRDBGetKeyStr(sqlite3 *pDb, sqlite3_stmt *pIter, char *pcBuf, int iLen);

/* Every classifier's value of the key as lines "<prefix><classifier>  <value>\r"; characters written plus 1, or
 * 0 when nothing was written. */
int NVRDBGetAllBuf(sqlite3 *pDb, const char *pcKey, const char *pcPrefix, char *pcBuf, int iLen);
char *NVRDBGetAll(sqlite3 *pDb, const char *pcKey, const char *pcPrefix);

/* A table's rows (16 values each), or the list of tables for NULL. */
char *NVRDBDumpTable(sqlite3 *pDb, const char *pcTable);
/* Runs one SQL statement of the engineer's and returns its rows, or an error line. */
char *NVRDBExecCommand(sqlite3 *pDb, const char *pcCommand);

/* Brings the table in line with the default table: rebuilds an empty or broken table, reconciles when
 * NVRDB_UPDATED_MARKER exists, and checks that every default row is there. */
VSTAT NVRDBConsistencyCheck(sqlite3 *pDb);
/* Writes every key's default (network daemon stopped meanwhile); SUCCESS. */
VSTAT NVRDBRestoreDefaults(sqlite3 *pDb);
/* Gives each port of the key (callers pass "ethhwaddr") its address derived from /etc/wwn. */
VSTAT NVRDBSetGlobalHwAddress(sqlite3 *pDb, const char *pcKey);
/* The Linux interface of a port name ("MP1", "dp2", ...) into a 4096-byte buffer. */
VSTAT NVRDBGetDhcpPort(sqlite3 *pDb, const char *pcPortName, char *pcIfName);

/* The library's debug log, /var/log/sysrec/cfgvault.log, named after the program that loaded the library. */
void nvramdebug(int iLevel, const char *pcFmt, ...) __attribute__((format(printf, 2, 3)));
/* Non-zero while /var/tmp/verboselog exists. */
int GetVerboseLogging(void);

#ifdef __cplusplus
}
#endif
#endif
