// The mapping database ("vexomap.sqlite": settings, targets, device assignments, access lists, CHAP) and the login
// database ("vexologin.sqlite": the initiators' sessions of this run). Every value reaches SQLite as a bound
// parameter; only table names, fixed by the mode, are part of a statement's text.
#pragma once

#include "bindlink.h"

#include <sqlite3.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

struct TGTMGR;
struct TGT;
struct TGTACL;
struct ST;
using PTGTMGR = TGTMGR *;
using PTGT = TGT *;

constexpr int kLoggedOutGen = 4096; // gen of a finished session
constexpr int kLoggedOutTgt = 16;   // tgtid of a finished session
constexpr int kMaxInactiveLogins = 100;

struct SqliteClose {
    void operator()(sqlite3 *p) const { sqlite3_close(p); }
};
using SqlitePtr = std::unique_ptr<sqlite3, SqliteClose>;

struct MapDbFinalize {
    void operator()(sqlite3_stmt *p) const { sqlite3_finalize(p); }
};
// A query on its current row; null once its rows are done.
using MapDbStmt = std::unique_ptr<sqlite3_stmt, MapDbFinalize>;

// A value bound to a statement: int, text, or NULL (nullptr).
struct MapDbValue {
    enum Kind { Null, Int, Text } kind;
    int i = 0;
    std::string_view s;
    MapDbValue(std::nullptr_t) : kind(Null) {}
    MapDbValue(int v) : kind(Int), i(v) {}
    MapDbValue(std::string_view v) : kind(Text), s(v) {}
    MapDbValue(const std::string &v) : kind(Text), s(v) {}
    MapDbValue(const char *v) : kind(Text), s(v) {}
};

// --- common helpers ---
// Runs the statement to its end, retrying while the database is busy: 1 on success, 0 on failure.
// *pChanges: rows changed.
int MapDbExecuteSql(sqlite3 *pDb, const std::string &sql, std::initializer_list<MapDbValue> values = {},
                    int *pChanges = nullptr);
// Prepares a query and steps it onto its first row; null when it has none or fails.
MapDbStmt MapDbQuery(sqlite3 *pDb, const std::string &sql, std::initializer_list<MapDbValue> values = {});
// Steps the query: the statement while it has a row; at its end (or on an error) it is finalized and null.
sqlite3_stmt *MapDbGetNext(MapDbStmt &stmt);
// The column's text into the cleared buffer, at most size - 1 characters; returns its length.
int MapDbGetString(sqlite3_stmt *pStmt, std::string &buf, size_t size, int iCol);
int MapDbIncrementGen(int iGen);

// The statements run between its making and Commit change the database together or not at all (a savepoint, so
// that one may hold another). Not committed when it ends: rolled back.
class MapDbTransaction {
public:
    explicit MapDbTransaction(sqlite3 *pDb);
    ~MapDbTransaction();
    MapDbTransaction(const MapDbTransaction &) = delete;
    MapDbTransaction &operator=(const MapDbTransaction &) = delete;
    // True when what was changed is kept; false (and rolled back) when it could not be written.
    bool Commit();

private:
    void Rollback();
    sqlite3 *m_pDb;
    bool m_bOuter;
    bool m_bOpen;
};

// --- operations ---
// Opens both files and reads the settings into the manager (writing defaults that are missing). 0 when the
// databases are unusable: the daemon then runs without persistence and settings stay at their defaults.
int MapDbInitialize(PTGTMGR pTm, const char *pcMapFile, const char *pcLoginFile);
void MapDbClose(PTGTMGR pTm);
int MapDbCfgSetMapMode(PTGTMGR pTm, int mode);
int MapDbCfgSetReservationMode(PTGTMGR pTm, int mode);
// The discovery CHAP settings of the manager.
int MapDbSetDiscChap(PTGTMGR pTm);

// The target's row as the target stands (name and alias without the prefix).
int MapDbAddTarget(PTGTMGR pTm, PTGT pTgt);
// The next four: 1 only when exactly the target's row changed. The port mask stored is the target's, or the one
// given (which a request stores before the target takes it).
int MapDbSetPortMask(PTGTMGR pTm, PTGT pTgt);
int MapDbSetPortMask(PTGTMGR pTm, PTGT pTgt, DWORD dwPortMask);
int MapDbSetTgtChap(PTGTMGR pTm, PTGT pTgt);
int MapDbSetAclEna(PTGTMGR pTm, PTGT pTgt);
// The alias part of the target row of an id (automatic mode; empty: none), which a rename stores first.
int MapDbSetAlias(PTGTMGR pTm, int iTgtId, std::string_view alias);
int MapDbGetRowCount(PTGTMGR pTm);
MapDbStmt MapDbGetFirstTgt(PTGTMGR pTm);
MapDbStmt MapDbGetFirstDrv(PTGTMGR pTm);
// The device's assignment: its target and LUN as the device slot holds them.
int MapDbAddDrvToTgt(PTGTMGR pTm, const ST *pSt);
int MapDbRemoveDrvFromTgt(PTGTMGR pTm, int iTgtId, int iDevId);
int MapDbDeleteTgt(PTGTMGR pTm, int iTgtId);
int MapDbResetMapTable(PTGTMGR pTm, int mode);

int MapDbAddAcl(PTGTMGR pTm, PTGT pTgt, const TGTACL *pEntry);
int MapDbRemAcl(PTGTMGR pTm, PTGT pTgt, std::string_view iqn);
int MapDbRemAllAcl(PTGTMGR pTm, int iTgtId);
// New CHAP credentials of one entry, rewritten in place so that the list keeps its order.
int MapDbSetAclChap(PTGTMGR pTm, PTGT pTgt, const TGTACL *pEntry);
MapDbStmt MapDbGetFirstAcl(PTGTMGR pTm, int iTgtId);
int MapDbDropAclTable(PTGTMGR pTm);

// Login database. The two below take dbLiMutex themselves; the readers' callers hold it.
// A session seen in this pass: a name not yet known at this target is a new login.
void MapDbUpdateLogin(PTGT pTgt, const std::string &iqn);
// Sessions of the previous generation that were not seen again have ended.
void MapDbPurgeLogin(PTGT pTgt);
MapDbStmt MapDbGetFirstLogin(PTGTMGR pTm, int iGen, int iTgtId);
// Rows: iqn, din.
MapDbStmt MapDbGetFirstActiveTgtLogin(PTGTMGR pTm, int iTgtId);
// Rows: tgtname, iqn, din, dout, oldest first.
MapDbStmt MapDbGetFirstInactiveTgtLogin(PTGTMGR pTm);
int MapDbGetInactiveTgtLoginCount(PTGTMGR pTm);
int MapDbDeleteInactiveTgtLogins(PTGTMGR pTm);

// --- column readers: a target row (columns by mode), a device row, an access list row ---
int MapDbGetTgtId(PTGTMGR pTm, sqlite3_stmt *pStmt);
int MapDbGetPhy(PTGTMGR pTm, sqlite3_stmt *pStmt); // automatic mode only; 0 in manual mode
int MapDbGetAclEna(PTGTMGR pTm, sqlite3_stmt *pStmt);
std::string MapDbGetTgtUName(PTGTMGR pTm, sqlite3_stmt *pStmt);
std::string MapDbGetAlias(PTGTMGR pTm, sqlite3_stmt *pStmt); // automatic mode only; empty: none
int MapDbGetPortMask(PTGTMGR pTm, sqlite3_stmt *pStmt);
int MapDbGetChapMode(PTGTMGR pTm, sqlite3_stmt *pStmt);
std::string MapDbGetTUser(PTGTMGR pTm, sqlite3_stmt *pStmt);
std::string MapDbGetTPasswd(PTGTMGR pTm, sqlite3_stmt *pStmt);
int MapDbGetDrvId(sqlite3_stmt *pStmt);
std::string MapDbGetDrvVendor(sqlite3_stmt *pStmt);
std::string MapDbGetDrvModel(sqlite3_stmt *pStmt);
std::string MapDbGetDrvSn(sqlite3_stmt *pStmt);
int MapDbGetDrvType(sqlite3_stmt *pStmt);
int MapDbGetDrvPhy(sqlite3_stmt *pStmt);
int MapDbGetDrvLun(sqlite3_stmt *pStmt);
std::string MapDbGetAclIqn(sqlite3_stmt *pStmt);
void MapDbGetAclChap(sqlite3_stmt *pStmt, std::string &user, std::string &pswd);
