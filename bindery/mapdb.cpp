// The mapping and login databases. Busy or locked databases are retried 20 times a second apart per statement.
#include "mapdb.h"

#include "alertkit.h"
#include "nid.h"
#include "tgtmgr.h"
#include "vexoevents.h"

#include <unistd.h>

namespace {

// Step retries at most this many times with a one-second sleep between tries; each try also waits
// up to kBusyTimeoutMs inside SQLite before it reports busy.
constexpr int kBusyRetries = 20;
constexpr int kBusyTimeoutMs = 1000;

// map_cfg holds one row per setting, keyed by attr, with generic text columns s1 to s4 and integer
// columns i1 to i4.
constexpr const char *kCreateCfg = "CREATE TABLE IF NOT EXISTS 'map_cfg' ('attr' INTEGER,'s1' TEXT,'s2' TEXT,"
                                   "'s3' TEXT,'s4' TEXT,'i1' INTEGER,'i2' INTEGER,'i3' INTEGER,'i4' INTEGER);";
constexpr const char *kCreateAuto = "CREATE TABLE IF NOT EXISTS 'map_auto' ('tgtid' INTEGER,'phy' INTEGER,"
                                    "'acl' INTEGER,'tgtiqn' TEXT,'tgtalias' TEXT,'portmask' INTEGER,'chap' INTEGER,"
                                    "'userm' TEXT,'pswdm' TEXT);";
// map_man holds two kinds of rows: target rows with tgtiqn set, and device rows with tgtiqn NULL
// that name their target by tgtid.
constexpr const char *kCreateMan = "CREATE TABLE IF NOT EXISTS 'map_man' ('tgtid' INTEGER,'acl' INTEGER,"
                                   "'tgtiqn' TEXT,'portmask' INTEGER,'stid' INTEGER,'stvendor' TEXT,"
                                   "'stmodel' TEXT,'stsn' TEXT,'sttype' TEXT,'stphy' INTEGER,'lun' INTEGER,"
                                   "'chap' INTEGER,'userm' TEXT,'pswdm' TEXT);";
constexpr const char *kCreateAcl = "CREATE TABLE IF NOT EXISTS 'map_acl' ('mode' INTEGER,'tgtid' INTEGER,"
                                   "'iqn' TEXT,'user' TEXT,'pswd' TEXT);";
// This has no IF NOT EXISTS because MapDbInitialize drops the table just before it creates it.
constexpr const char *kCreateLogin = "CREATE TABLE 'logindb' ('gen' INTEGER,'tgtid' INTEGER,'tgtname' TEXT,"
                                     "'iqn' TEXT,'din' TEXT,'dout' TEXT);";

enum Attr { kAttrMode = 1, kAttrPort = 3, kAttrDiscChap = 4, kAttrResMode = 5 };

// Any mode other than MAP_MANUAL names the automatic table.
const char *MapTable(int mode) { return mode == MAP_MANUAL ? "map_man" : "map_auto"; }

MapDbStmt Prepare(sqlite3 *pDb, const std::string &sql, std::initializer_list<MapDbValue> values)
{
    sqlite3_stmt *pRaw = nullptr;
    // sqlite3_finalize accepts a null statement, so the failure path can call it whether or not
    // prepare made one.
    if (pDb == nullptr || sqlite3_prepare_v2(pDb, sql.c_str(), -1, &pRaw, nullptr) != SQLITE_OK) {
        mappingdebug(0, "SQL error. Cmd: %s Err: %s", sql.c_str(), pDb ? sqlite3_errmsg(pDb) : "no database");
        sqlite3_finalize(pRaw);
        return nullptr;
    }
    MapDbStmt stmt(pRaw);
    // Values bind in order to parameters 1, 2 and so on; SQLITE_TRANSIENT makes SQLite copy the
    // text, so a temporary string can be passed in.
    int i = 1;
    for (const auto &v : values) {
        int rc = SQLITE_OK;
        switch (v.kind) {
        case MapDbValue::Null: rc = sqlite3_bind_null(pRaw, i); break;
        case MapDbValue::Int: rc = sqlite3_bind_int(pRaw, i, v.i); break;
        case MapDbValue::Text:
            rc = sqlite3_bind_text(pRaw, i, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
            break;
        }
        if (rc != SQLITE_OK) {
            mappingdebug(0, "SQL bind error. Cmd: %s Rc: %d", sql.c_str(), rc);
            // A failed bind returns an empty statement, so no caller ever steps a statement that
            // is only partly bound.
            return nullptr;
        }
        ++i;
    }
    return stmt;
}

// Steps once, waiting out a busy or locked database.
int Step(sqlite3_stmt *pStmt)
{
    int rc = sqlite3_step(pStmt);
    // Example: the first retry logs "retry: 19" and the last logs "retry: 0"; after 20 tries the
    // busy code goes back to the caller.
    for (int retries = 0; (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && retries < kBusyRetries; ++retries) {
        sleep(1);
        // The reset is needed before the statement can run again after a busy result.
        sqlite3_reset(pStmt);
        rc = sqlite3_step(pStmt);
        mappingdebug(1, "retry: %d", kBusyRetries - retries - 1);
    }
    return rc;
}

SqlitePtr OpenDb(const char *pcFile)
{
    sqlite3 *pRaw = nullptr;
    int rc = sqlite3_open(pcFile, &pRaw);
    // Wrapped before rc is checked, because sqlite3_open can hand back a handle even when it
    // fails, and that handle must still be released.
    SqlitePtr db(pRaw);
    if (rc != SQLITE_OK) {
        return nullptr;
    }
    sqlite3_busy_timeout(pRaw, kBusyTimeoutMs);
    return db;
}

// A row's text of at most size - 1 characters.
std::string ColText(sqlite3_stmt *pStmt, int iCol, size_t size)
{
    // Example: with size 97 at most 96 characters are kept.
    std::string s;
    MapDbGetString(pStmt, s, size, iCol);
    return s;
}

bool Manual(PTGTMGR pTm) { return pTm->mode == MAP_MANUAL; }

// The name part of a target's name or alias: the text after the prefix.
std::string Suffix(PTGTMGR pTm, const std::string &name) { return name.substr(pTm->acTgtIqnPrefix.size()); }

} // namespace

int MapDbExecuteSql(sqlite3 *pDb, const std::string &sql, std::initializer_list<MapDbValue> values, int *pChanges)
{
    // Prepare and bind failures count as failure, like a failing step; every row a statement
    // yields is stepped through and dropped.
    MapDbStmt stmt = Prepare(pDb, sql, values);
    if (!stmt) {
        return 0;
    }
    int rc = Step(stmt.get());
    while (rc == SQLITE_ROW) {
        rc = Step(stmt.get());
    }
    if (rc != SQLITE_DONE) {
        mappingdebug(0, "SQL error. Cmd: %s Rc: %d Err: %s", sql.c_str(), rc, sqlite3_errmsg(pDb));
        return 0;
    }
    // sqlite3_changes counts the rows changed by the last INSERT, UPDATE or DELETE on this
    // connection; callers use this to insist on exactly one row.
    if (pChanges) {
        *pChanges = sqlite3_changes(pDb);
    }
    return 1;
}

MapDbStmt MapDbQuery(sqlite3 *pDb, const std::string &sql, std::initializer_list<MapDbValue> values)
{
    // The statement comes back already on its first row; if there is no row, MapDbGetNext empties
    // it, so testing the result tells whether any row exists.
    MapDbStmt stmt = Prepare(pDb, sql, values);
    if (stmt) {
        MapDbGetNext(stmt);
    }
    return stmt;
}

// On SQLITE_DONE or an error the statement is released and emptied, which is what ends a loop of
// the form "for (s = first; s; MapDbGetNext(s))".
sqlite3_stmt *MapDbGetNext(MapDbStmt &stmt)
{
    int rc = Step(stmt.get());
    if (rc == SQLITE_ROW) {
        return stmt.get();
    }
    if (rc != SQLITE_DONE) {
        mappingdebug(0, "MapDbGetNext error %d", rc);
    }
    stmt.reset();
    return nullptr;
}

int MapDbGetString(sqlite3_stmt *pStmt, std::string &buf, size_t size, int iCol)
{
    // A NULL column reads as an empty string.
    const unsigned char *p = sqlite3_column_text(pStmt, iCol);
    buf = p ? reinterpret_cast<const char *>(p) : "";
    // A size of 0 means no limit; otherwise the text is cut to size - 1 characters.
    if (size > 0 && buf.size() > size - 1) {
        buf.resize(size - 1);
    }
    return static_cast<int>(buf.size());
}

// Generations run from 0 to kLoggedOutGen - 1 and then wrap to 0, so this never yields
// kLoggedOutGen, which stays free as the logged-out mark.
int MapDbIncrementGen(int iGen) { return (iGen + 1) % kLoggedOutGen; }

// m_bOuter is true when no transaction is open yet, so this SAVEPOINT starts one; inside an open
// transaction it nests instead. A null database fails the SAVEPOINT and leaves m_bOpen false.
MapDbTransaction::MapDbTransaction(sqlite3 *pDb)
    : m_pDb(pDb), m_bOuter(pDb && sqlite3_get_autocommit(pDb)), m_bOpen(MapDbExecuteSql(pDb, "SAVEPOINT kg;") == 1)
{
}

MapDbTransaction::~MapDbTransaction()
{
    // Any transaction still open here is rolled back, so a short-circuited chain of statements
    // leaves no partial change.
    if (m_bOpen) {
        Rollback();
    }
}

bool MapDbTransaction::Commit()
{
    if (!m_bOpen) {
        return false;
    }
    // A statement that met a full disk may have rolled the whole transaction back already.
    if (m_bOuter && sqlite3_get_autocommit(m_pDb)) {
        m_bOpen = false;
        return false;
    }
    // Releasing the outermost savepoint commits; if the release fails, everything is rolled back.
    if (MapDbExecuteSql(m_pDb, "RELEASE kg;")) {
        m_bOpen = false;
        return true;
    }
    Rollback();
    return false;
}

void MapDbTransaction::Rollback()
{
    m_bOpen = false;
    // The outer case ends with a plain ROLLBACK, and only while SQLite still has the transaction
    // open; it may already have rolled back on its own.
    if (m_bOuter) {
        if (!sqlite3_get_autocommit(m_pDb)) {
            MapDbExecuteSql(m_pDb, "ROLLBACK;");
        }
        return;
    }
    // ROLLBACK TO undoes the changes but keeps the savepoint, so RELEASE is still needed to remove
    // it from the stack.
    MapDbExecuteSql(m_pDb, "ROLLBACK TO kg;");
    MapDbExecuteSql(m_pDb, "RELEASE kg;");
}

int MapDbInitialize(PTGTMGR pTm, const char *pcMapFile, const char *pcLoginFile)
{
    // Defaults go in first, so they are what stands if either database fails to open.
    pTm->mode = pTm->nextMode = MAP_AUTO;
    pTm->reservationMode = pTm->nextReservationMode = MAP_RES_MANAGED;
    pTm->dwIscsiTgtPort = 3260;
    pTm->dc = DCHAP{};
    mappingdebug(1, "sqlite version: %s", sqlite3_libversion());
    SqlitePtr map = OpenDb(pcMapFile);
    if (!map) {
        mappingdebug(0, "Can't open database: %s", pcMapFile);
        return 0;
    }
    SqlitePtr login = OpenDb(pcLoginFile);
    if (!login) {
        mappingdebug(0, "Can't open login database: %s", pcLoginFile);
        return 0;
    }
    // The login history covers the current run only.
    sqlite3_exec(login.get(), "DROP TABLE IF EXISTS 'logindb';", nullptr, nullptr, nullptr);
    if (!MapDbExecuteSql(login.get(), kCreateLogin)) {
        mappingdebug(0, "logindb create failed");
        return 0;
    }
    // The handles reach pTm only after both databases have opened and the login table exists; on
    // an earlier failure the local wrappers release them.
    pTm->pHandle = std::move(map);
    pTm->pLiHandle = std::move(login);
    sqlite3 *pDb = pTm->pHandle.get();
    MAPMODE mode = MAP_AUTO;
    RESMODE resMode = MAP_RES_MANAGED;
    int port = 3260;

    // If map_cfg cannot be created, no setting is read and the defaults above are used.
    if (MapDbExecuteSql(pDb, kCreateCfg)) {
        MapDbStmt s = MapDbQuery(pDb, "SELECT s1 FROM 'map_cfg' WHERE attr=?;", {kAttrMode});
        if (s) {
            // Only the first matching row is read.
            std::string v = ColText(s.get(), 0, 97);
            if (v == "manual") {
                mode = MAP_MANUAL;
            } else if (v != "automatic") {
                mappingdebug(0, "Unknown mapping mode %s. Default to automatic", v.c_str());
            }
        } else {
            mappingdebug(1, "Defaulting mapping mode to automatic");
            // A missing row is written back with its default, so the next start finds one.
            if (!MapDbCfgSetMapMode(pTm, MAP_AUTO)) {
                mappingdebug(0, "Mode update failed!");
            }
        }
        s = MapDbQuery(pDb, "SELECT i1 FROM 'map_cfg' WHERE attr=?;", {kAttrPort});
        if (s) {
            port = sqlite3_column_int(s.get(), 0);
        } else {
            mappingdebug(1, "Defaulting iSCSI port to %d", port);
            if (!MapDbExecuteSql(pDb, "INSERT INTO 'map_cfg' (attr,i1) VALUES (?,?);", {kAttrPort, port})) {
                mappingdebug(0, "iscsi port update failed!");
            }
        }
        s = MapDbQuery(pDb, "SELECT s1,s2,s3,s4,i1 FROM 'map_cfg' WHERE attr=?;", {kAttrDiscChap});
        if (s) {
            DCHAP &dc = pTm->dc;
            MapDbGetString(s.get(), dc.acIUser, MAP_IQN_SIZE, 0);
            MapDbGetString(s.get(), dc.acIPasswd, MAP_SECRET_SIZE, 1);
            MapDbGetString(s.get(), dc.acTUser, MAP_IQN_SIZE, 2);
            MapDbGetString(s.get(), dc.acTPasswd, MAP_SECRET_SIZE, 3);
            int m = sqlite3_column_int(s.get(), 4);
            // Any stored value other than one-way or two-way reads as no CHAP.
            dc.mode = (m == CHAP_ONEWAY || m == CHAP_TWOWAY) ? static_cast<CHAPMODE>(m) : CHAP_NONE;
        } else {
            mappingdebug(1, "Defaulting Discovery CHAP settings");
            // Writes the values in pTm->dc, which were reset to DCHAP{} above, so the stored row
            // holds the empty defaults.
            MapDbSetDiscChap(pTm);
        }
        mappingdebug(1, "Discovery CHAP mode: %d", pTm->dc.mode);
        s = MapDbQuery(pDb, "SELECT s1 FROM 'map_cfg' WHERE attr=?;", {kAttrResMode});
        if (s) {
            std::string v = ColText(s.get(), 0, 97);
            if (v == "passthrough") {
                resMode = MAP_RES_PASSTHROUGH;
            } else if (v != "managed") {
                mappingdebug(0, "Unknown reservation mode %s. Default to managed", v.c_str());
            }
        } else {
            mappingdebug(1, "Defaulting reservation mode to managed");
            if (!MapDbCfgSetReservationMode(pTm, MAP_RES_MANAGED)) {
                mappingdebug(0, "Reservation mode update failed!");
            }
        }
    }
    // The mode now in use and the pending mode both start as the loaded value.
    pTm->mode = pTm->nextMode = mode;
    pTm->reservationMode = pTm->nextReservationMode = resMode;
    pTm->dwIscsiTgtPort = static_cast<DWORD>(port);
    mappingdebug(1, "Configuration load complete");
    mappingdebug(1, "iSCSI port: %d", port);
    mappingdebug(1, "Mapping mode: %s", mode == MAP_MANUAL ? "manual" : "automatic");
    // Only the current mode's table is created; if that fails, both databases are closed and
    // initialisation fails.
    if (!MapDbExecuteSql(pDb, mode == MAP_MANUAL ? kCreateMan : kCreateAuto)) {
        mappingdebug(0, "SQL error: %s", sqlite3_errmsg(pDb));
        MapDbClose(pTm);
        return 0;
    }
    // A failed access list table is logged, but initialisation still succeeds.
    if (!MapDbExecuteSql(pDb, kCreateAcl)) {
        mappingdebug(0, "ACL Table create failed SQL error: %s", sqlite3_errmsg(pDb));
    }
    return 1;
}

void MapDbClose(PTGTMGR pTm)
{
    {
        // Each handle is released under its own mutex, the login handle first.
        std::lock_guard lock(pTm->dbLiMutex);
        pTm->pLiHandle.reset();
    }
    std::lock_guard lock(pTm->dbMutex);
    pTm->pHandle.reset();
}

int MapDbCfgSetMapMode(PTGTMGR pTm, int mode)
{
    if (mode != MAP_AUTO && mode != MAP_MANUAL) {
        mappingdebug(0, "Unknown map mode %d. Cannot update db", mode);
        return 0;
    }
    std::lock_guard lock(pTm->dbMutex);
    sqlite3 *pDb = pTm->pHandle.get();
    MapDbTransaction tx(pDb); // never no mode row: the next start would take automatic mode
    // The && chain stops at the first failure, and tx's destructor then rolls the DELETE back.
    return MapDbExecuteSql(pDb, "DELETE from 'map_cfg' WHERE attr=?;", {kAttrMode}) &&
           MapDbExecuteSql(pDb, "INSERT INTO 'map_cfg' (attr,s1) VALUES (?,?);",
                           {kAttrMode, mode == MAP_MANUAL ? "manual" : "automatic"}) &&
           tx.Commit();
}

int MapDbCfgSetReservationMode(PTGTMGR pTm, int mode)
{
    if (mode != MAP_RES_MANAGED && mode != MAP_RES_PASSTHROUGH) {
        mappingdebug(0, "Unknown reservation mode %d", mode);
        return 0;
    }
    std::lock_guard lock(pTm->dbMutex);
    sqlite3 *pDb = pTm->pHandle.get();
    MapDbTransaction tx(pDb);
    return MapDbExecuteSql(pDb, "DELETE from 'map_cfg' WHERE attr=?;", {kAttrResMode}) &&
           MapDbExecuteSql(pDb, "INSERT INTO 'map_cfg' (attr,s1) VALUES (?,?);",
                           {kAttrResMode, mode == MAP_RES_PASSTHROUGH ? "passthrough" : "managed"}) &&
           tx.Commit();
}

int MapDbSetDiscChap(PTGTMGR pTm)
{
    std::lock_guard lock(pTm->dbMutex);
    sqlite3 *pDb = pTm->pHandle.get();
    const DCHAP &dc = pTm->dc;
    // The old row goes only with the new one in: a start without it would take discovery CHAP as off.
    MapDbTransaction tx(pDb);
    // A failed delete is only logged; the insert and commit still decide the result, within the
    // same transaction.
    if (!MapDbExecuteSql(pDb, "DELETE FROM 'map_cfg' WHERE attr=?;", {kAttrDiscChap})) {
        mappingdebug(0, "Failed to delete old discovery CHAP");
    }
    if (!MapDbExecuteSql(pDb, "INSERT INTO 'map_cfg' (attr,i1,s1,s2,s3,s4) VALUES (?,?,?,?,?,?);",
                         {kAttrDiscChap, static_cast<int>(dc.mode), dc.acIUser, dc.acIPasswd, dc.acTUser,
                          dc.acTPasswd}) ||
        !tx.Commit()) {
        mappingdebug(0, "discovery CHAP update failed!");
        return 0;
    }
    return 1;
}

int MapDbAddTarget(PTGTMGR pTm, PTGT pTgt)
{
    // The port mask is copied under the target's lock, which is released before dbMutex is taken,
    // so this function never holds both locks at once.
    int portmask;
    {
        std::lock_guard lock(pTgt->portMutex);
        portmask = static_cast<int>(pTgt->dwPortMask);
    }
    std::string name = Suffix(pTm, pTgt->acName);
    std::lock_guard lock(pTm->dbMutex);
    sqlite3 *pDb = pTm->pHandle.get();
    if (Manual(pTm)) {
        // Manual mode adds the row without removing an older one that has the same id.
        return MapDbExecuteSql(
            pDb, "INSERT INTO 'map_man' (tgtid,acl,tgtiqn,portmask,chap,userm,pswdm) VALUES (?,?,?,?,?,?,?);",
            {pTgt->iId, pTgt->iAclEna, name, portmask, static_cast<int>(pTgt->chapMode), pTgt->acTUser,
             pTgt->acTPasswd});
    }
    // The old row goes only with the new one in: a start that misses a row resets every map.
    MapDbTransaction tx(pDb);
    if (!MapDbExecuteSql(pDb, "DELETE from 'map_auto' WHERE tgtid=?;", {pTgt->iId})) {
        mappingdebug(0, "Add Target. Failed to delete old row");
        return 0;
    }
    // The alias is stored as NULL when the target has no alias flag or its suffix is empty.
    std::string alias = (pTgt->dwFlags & TGT_ALIAS) ? Suffix(pTm, pTgt->acAlias) : "";
    MapDbValue aliasValue = alias.empty() ? MapDbValue(nullptr) : MapDbValue(alias);
    return MapDbExecuteSql(pDb,
                           "INSERT INTO 'map_auto' (tgtid,phy,acl,tgtiqn,tgtalias,portmask,chap,userm,pswdm) "
                           "VALUES (?,?,?,?,?,?,?,?,?);",
                           {pTgt->iId, pTgt->iPhy, pTgt->iAclEna, name, aliasValue, portmask,
                            static_cast<int>(pTgt->chapMode), pTgt->acTUser, pTgt->acTPasswd}) &&
           tx.Commit();
}

int MapDbSetPortMask(PTGTMGR pTm, PTGT pTgt)
{
    // Copies the mask under the target's lock, then writes it through the overload below.
    DWORD dwPortMask;
    {
        std::lock_guard lock(pTgt->portMutex);
        dwPortMask = pTgt->dwPortMask;
    }
    return MapDbSetPortMask(pTm, pTgt, dwPortMask);
}

int MapDbSetPortMask(PTGTMGR pTm, PTGT pTgt, DWORD dwPortMask)
{
    std::lock_guard lock(pTm->dbMutex);
    int n = 0;
    // tgtiqn IS NOT NULL leaves out the device rows of map_man. Success needs exactly one changed
    // row, so a missing target or a duplicate one both fail.
    std::string sql =
        std::string("UPDATE '") + MapTable(pTm->mode) + "' SET portmask=? WHERE tgtid=? AND tgtiqn IS NOT NULL;";
    return MapDbExecuteSql(pTm->pHandle.get(), sql, {static_cast<int>(dwPortMask), pTgt->iId}, &n) && n == 1;
}

int MapDbSetTgtChap(PTGTMGR pTm, PTGT pTgt)
{
    std::lock_guard lock(pTm->dbMutex);
    int n = 0;
    std::string sql = std::string("UPDATE '") + MapTable(pTm->mode) +
                      "' SET chap=?, userm=?, pswdm=? WHERE tgtid=? AND tgtiqn IS NOT NULL;";
    return MapDbExecuteSql(pTm->pHandle.get(), sql,
                           {static_cast<int>(pTgt->chapMode), pTgt->acTUser, pTgt->acTPasswd, pTgt->iId}, &n) &&
           n == 1;
}

int MapDbSetAclEna(PTGTMGR pTm, PTGT pTgt)
{
    std::lock_guard lock(pTm->dbMutex);
    int n = 0;
    std::string sql =
        std::string("UPDATE '") + MapTable(pTm->mode) + "' SET acl=? WHERE tgtid=? AND tgtiqn IS NOT NULL;";
    return MapDbExecuteSql(pTm->pHandle.get(), sql, {pTgt->iAclEna, pTgt->iId}, &n) && n == 1;
}

int MapDbSetAlias(PTGTMGR pTm, int iTgtId, std::string_view alias)
{
    std::lock_guard lock(pTm->dbMutex);
    int n = 0;
    // Only the automatic table has an alias column; an empty alias is stored as NULL.
    MapDbValue value = alias.empty() ? MapDbValue(nullptr) : MapDbValue(alias);
    return MapDbExecuteSql(pTm->pHandle.get(), "UPDATE 'map_auto' SET tgtalias=? WHERE tgtid=?;", {value, iTgtId},
                           &n) &&
           n == 1;
}

int MapDbGetRowCount(PTGTMGR pTm)
{
    // Counts the automatic table only and takes no lock; a failed query also gives 0.
    MapDbStmt s = MapDbQuery(pTm->pHandle.get(), "SELECT COUNT(*) from 'map_auto';");
    return s ? sqlite3_column_int(s.get(), 0) : 0;
}

MapDbStmt MapDbGetFirstTgt(PTGTMGR pTm)
{
    // The two modes give different column layouts, which the MapDbGet... column readers below
    // choose between with Manual(pTm).
    if (Manual(pTm)) {
        return MapDbQuery(pTm->pHandle.get(),
                          "SELECT tgtid,acl,tgtiqn,portmask,chap,userm,pswdm FROM 'map_man' WHERE tgtiqn IS NOT NULL;");
    }
    return MapDbQuery(pTm->pHandle.get(),
                      "SELECT tgtid,phy,acl,tgtiqn,tgtalias,portmask,chap,userm,pswdm FROM 'map_auto';");
}

MapDbStmt MapDbGetFirstDrv(PTGTMGR pTm)
{
    // Device rows are the map_man rows with no target name.
    return MapDbQuery(pTm->pHandle.get(),
                      "SELECT tgtid,stid,stvendor,stmodel,stsn,sttype,stphy,lun FROM 'map_man' WHERE tgtiqn IS NULL;");
}

int MapDbAddDrvToTgt(PTGTMGR pTm, const ST *pSt)
{
    std::lock_guard lock(pTm->dbMutex);
    // The row leaves tgtiqn NULL, which is what marks it as a device row of target pSt->pTgt.
    return MapDbExecuteSql(
        pTm->pHandle.get(),
        "INSERT INTO 'map_man' (tgtid,stid,stvendor,stmodel,stsn,sttype,stphy,lun) VALUES (?,?,?,?,?,?,?,?);",
        {pSt->pTgt->iId, pSt->iId, pSt->acVendor, pSt->acModel, pSt->acSn, static_cast<int>(pSt->type), pSt->iPhy,
         static_cast<int>(pSt->byTgtLun)});
}

int MapDbRemoveDrvFromTgt(PTGTMGR pTm, int iTgtId, int iDevId)
{
    std::lock_guard lock(pTm->dbMutex);
    return MapDbExecuteSql(pTm->pHandle.get(), "DELETE FROM 'map_man' WHERE tgtid=? AND stid=?;", {iTgtId, iDevId});
}

int MapDbDeleteTgt(PTGTMGR pTm, int iTgtId)
{
    std::lock_guard lock(pTm->dbMutex);
    // A target's own row and its device rows share the tgtid, so this removes all of them.
    return MapDbExecuteSql(pTm->pHandle.get(), "DELETE FROM 'map_man' WHERE tgtid=?;", {iTgtId});
}

int MapDbResetMapTable(PTGTMGR pTm, int mode)
{
    std::lock_guard lock(pTm->dbMutex);
    sqlite3 *pDb = pTm->pHandle.get();
    mappingdebug(1, "Resetting the map table, mode %d", mode);
    int iOk = 1;
    if (mode == MAP_AUTO || mode == MAP_MANUAL) {
        std::string table = MapTable(mode);
        // If the drop fails, every row is deleted instead; the create uses IF NOT EXISTS, so it
        // succeeds after either path.
        if (!MapDbExecuteSql(pDb, "DROP TABLE IF EXISTS '" + table + "';") &&
            !MapDbExecuteSql(pDb, "DELETE FROM '" + table + "';")) {
            mappingdebug(0, mode == MAP_AUTO ? "Failed to drop/delete auto table" : "Failed to drop/delete manual table");
            iOk = 0;
        }
        if (!MapDbExecuteSql(pDb, mode == MAP_AUTO ? kCreateAuto : kCreateMan)) {
            mappingdebug(0, "%s Tbl Create Failed. SQL error: %s", mode == MAP_AUTO ? "Auto" : "Manual",
                         sqlite3_errmsg(pDb));
            iOk = 0;
        }
    } else {
        mappingdebug(0, "Unimplemented mapping mode in reset");
        iOk = 0;
    }
    // The access list rows of the given mode are removed even when the mode was not recognised;
    // any failed step makes the result 0, but the later steps still run.
    if (!MapDbExecuteSql(pDb, "DELETE FROM 'map_acl' WHERE mode=?;", {mode})) {
        mappingdebug(0, "Failed remove mode ACLs");
        iOk = 0;
    }
    return iOk;
}

int MapDbAddAcl(PTGTMGR pTm, PTGT pTgt, const TGTACL *pEntry)
{
    std::lock_guard lock(pTm->dbMutex);
    // Each entry is tagged with the current mode, and every access list query filters on the mode,
    // so the two modes' lists stay apart.
    if (!MapDbExecuteSql(pTm->pHandle.get(), "INSERT INTO 'map_acl' (mode,tgtid,iqn,user,pswd) VALUES (?,?,?,?,?);",
                         {static_cast<int>(pTm->mode), pTgt->iId, pEntry->acIqn, pEntry->acIUser,
                          pEntry->acIPasswd})) {
        mappingdebug(0, "Failed to add ACL in db");
        return 0;
    }
    return 1;
}

int MapDbRemAcl(PTGTMGR pTm, PTGT pTgt, std::string_view iqn)
{
    std::lock_guard lock(pTm->dbMutex);
    if (!MapDbExecuteSql(pTm->pHandle.get(), "DELETE FROM 'map_acl' WHERE mode=? AND tgtid=? AND iqn=?;",
                         {static_cast<int>(pTm->mode), pTgt->iId, iqn})) {
        mappingdebug(0, "Failed to remove ACL in db");
        return 0;
    }
    return 1;
}

int MapDbRemAllAcl(PTGTMGR pTm, int iTgtId)
{
    std::lock_guard lock(pTm->dbMutex);
    if (!MapDbExecuteSql(pTm->pHandle.get(), "DELETE FROM 'map_acl' WHERE mode=? AND tgtid=?;",
                         {static_cast<int>(pTm->mode), iTgtId})) {
        mappingdebug(0, "Failed to remove all ACL in db");
        return 0;
    }
    return 1;
}

int MapDbSetAclChap(PTGTMGR pTm, PTGT pTgt, const TGTACL *pEntry)
{
    std::lock_guard lock(pTm->dbMutex);
    int n = 0;
    // An update that changes no row, or more than one, counts as failure.
    if (!MapDbExecuteSql(pTm->pHandle.get(), "UPDATE 'map_acl' SET user=?, pswd=? WHERE mode=? AND tgtid=? AND iqn=?;",
                         {pEntry->acIUser, pEntry->acIPasswd, static_cast<int>(pTm->mode), pTgt->iId, pEntry->acIqn},
                         &n) ||
        n != 1) {
        mappingdebug(0, "Failed to update ACL in db");
        return 0;
    }
    return 1;
}

MapDbStmt MapDbGetFirstAcl(PTGTMGR pTm, int iTgtId)
{
    // SELECT * gives the columns mode, tgtid, iqn, user and pswd, at the indexes that the access
    // list readers at the end of the file use.
    return MapDbQuery(pTm->pHandle.get(), "SELECT * FROM 'map_acl' WHERE mode=? AND tgtid=?;",
                      {static_cast<int>(pTm->mode), iTgtId});
}

int MapDbDropAclTable(PTGTMGR pTm)
{
    std::lock_guard lock(pTm->dbMutex);
    sqlite3 *pDb = pTm->pHandle.get();
    // The drop's result is ignored; only the recreate decides the result.
    MapDbExecuteSql(pDb, "DROP TABLE IF EXISTS 'map_acl';");
    if (!MapDbExecuteSql(pDb, kCreateAcl)) {
        mappingdebug(0, "ACL Table create failed SQL error: %s", sqlite3_errmsg(pDb));
        return 0;
    }
    return 1;
}

void MapDbUpdateLogin(PTGT pTgt, const std::string &iqn)
{
    PTGTMGR pTm = pTgt->pTgtMgr;
    std::lock_guard lock(pTm->dbLiMutex);
    sqlite3 *pDb = pTm->pLiHandle.get();
    int iChanged = 0;
    // A known login moves to the target's current generation; no changed row means this initiator
    // is new to the target in this run.
    if (!MapDbExecuteSql(pDb, "UPDATE logindb SET gen=? WHERE tgtid=? AND iqn=?;", {pTgt->iLoginGen, pTgt->iId, iqn},
                         &iChanged)) {
        mappingdebug(0, "Failed to update here logindb");
        return;
    }
    // More than one matching row leaves the rows as they are and reports nothing.
    if (iChanged > 1) {
        mappingdebug(0, "Bug! iChanged %d", iChanged);
        return;
    }
    if (iChanged == 0) {
        mappingdebug(1, "Target id %d new login %s", pTgt->iId, iqn.c_str());
        TgtMgrEvent(pTm, EVT_USER_INFO, "Target ID %d new login %s", pTgt->iId, iqn.c_str());
        NotifySend(NID_HOST_LOGIN, "%s %s", pTgt->pcActiveName(), iqn.c_str());
        if (!MapDbExecuteSql(pDb,
                             "INSERT INTO logindb (gen,tgtid,tgtname,iqn,din) "
                             "VALUES (?,?,?,?,datetime('now', 'localtime'));",
                             {pTgt->iLoginGen, pTgt->iId, pTgt->pcActiveName(), iqn})) {
            mappingdebug(0, "Failed to update logindb");
        }
    }
}

void MapDbPurgeLogin(PTGT pTgt)
{
    PTGTMGR pTm = pTgt->pTgtMgr;
    std::lock_guard lock(pTm->dbLiMutex);
    // The previous generation, wrapped: for example a current generation of 0 gives kLoggedOutGen
    // - 1. Rows still there were not moved to the current generation by MapDbUpdateLogin.
    int prev = (pTgt->iLoginGen + kLoggedOutGen - 1) % kLoggedOutGen;
    int iGone = 0;
    for (MapDbStmt s = MapDbGetFirstLogin(pTm, prev, pTgt->iId); s; MapDbGetNext(s)) {
        std::string iqn = ColText(s.get(), 0, MAP_IQN_SIZE);
        mappingdebug(1, "Target id %d logout %s", pTgt->iId, iqn.c_str());
        TgtMgrEvent(pTm, EVT_USER_INFO, "Target ID %d logout %s", pTgt->iId, iqn.c_str());
        NotifySend(NID_HOST_LOGOUT, "%s %s", iqn.c_str(), pTgt->pcActiveName());
        ++iGone;
    }
    if (iGone == 0) {
        return;
    }
    // The reported rows are marked logged out with kLoggedOutGen and kLoggedOutTgt, and their
    // logout time is stamped.
    if (!MapDbExecuteSql(pTm->pLiHandle.get(),
                         "UPDATE logindb SET gen=?, tgtid=?, dout=datetime('now', 'localtime') WHERE gen=? AND tgtid=?;",
                         {kLoggedOutGen, kLoggedOutTgt, prev, pTgt->iId})) {
        mappingdebug(0, "Failed to delete old logins");
    }
    // Past kMaxInactiveLogins, every logged-out row is deleted, not just the oldest.
    if (MapDbGetInactiveTgtLoginCount(pTm) > kMaxInactiveLogins) {
        mappingdebug(1, "Excessive inactive logins. cleaning database");
        MapDbDeleteInactiveTgtLogins(pTm);
    }
}

MapDbStmt MapDbGetFirstLogin(PTGTMGR pTm, int iGen, int iTgtId)
{
    return MapDbQuery(pTm->pLiHandle.get(), "SELECT iqn from logindb WHERE gen=? AND tgtid=?;", {iGen, iTgtId});
}

MapDbStmt MapDbGetFirstActiveTgtLogin(PTGTMGR pTm, int iTgtId)
{
    // Returns every row with this target id, whatever its generation.
    return MapDbQuery(pTm->pLiHandle.get(), "SELECT iqn, din from logindb WHERE tgtid=?;", {iTgtId});
}

MapDbStmt MapDbGetFirstInactiveTgtLogin(PTGTMGR pTm)
{
    // ROWID order lists the rows oldest first.
    return MapDbQuery(pTm->pLiHandle.get(),
                      "SELECT tgtname, iqn, din, dout FROM logindb WHERE gen=? ORDER BY ROWID ASC;", {kLoggedOutGen});
}

int MapDbGetInactiveTgtLoginCount(PTGTMGR pTm)
{
    MapDbStmt s = MapDbQuery(pTm->pLiHandle.get(), "SELECT COUNT(*) FROM logindb WHERE gen=?;", {kLoggedOutGen});
    return s ? sqlite3_column_int(s.get(), 0) : 0;
}

int MapDbDeleteInactiveTgtLogins(PTGTMGR pTm)
{
    return MapDbExecuteSql(pTm->pLiHandle.get(), "DELETE from logindb WHERE gen=?;", {kLoggedOutGen});
}

// Columns of a target row: automatic mode / manual mode.
int MapDbGetTgtId(PTGTMGR, sqlite3_stmt *pStmt) { return sqlite3_column_int(pStmt, 0); }
// Manual rows have no phy column, so they always read 0.
int MapDbGetPhy(PTGTMGR pTm, sqlite3_stmt *pStmt) { return Manual(pTm) ? 0 : sqlite3_column_int(pStmt, 1); }
int MapDbGetAclEna(PTGTMGR pTm, sqlite3_stmt *pStmt) { return sqlite3_column_int(pStmt, Manual(pTm) ? 1 : 2); }
std::string MapDbGetTgtUName(PTGTMGR pTm, sqlite3_stmt *pStmt) { return ColText(pStmt, Manual(pTm) ? 2 : 3, MAP_NAME_SIZE); }
// Manual rows have no alias column, so the alias is always empty.
std::string MapDbGetAlias(PTGTMGR pTm, sqlite3_stmt *pStmt) { return Manual(pTm) ? "" : ColText(pStmt, 4, MAP_NAME_SIZE); }
int MapDbGetPortMask(PTGTMGR pTm, sqlite3_stmt *pStmt) { return sqlite3_column_int(pStmt, Manual(pTm) ? 3 : 5); }
int MapDbGetChapMode(PTGTMGR pTm, sqlite3_stmt *pStmt) { return sqlite3_column_int(pStmt, Manual(pTm) ? 4 : 6); }
std::string MapDbGetTUser(PTGTMGR pTm, sqlite3_stmt *pStmt) { return ColText(pStmt, Manual(pTm) ? 5 : 7, MAP_IQN_SIZE); }
std::string MapDbGetTPasswd(PTGTMGR pTm, sqlite3_stmt *pStmt) { return ColText(pStmt, Manual(pTm) ? 6 : 8, MAP_SECRET_SIZE); }

// Columns of a device row.
int MapDbGetDrvId(sqlite3_stmt *pStmt) { return sqlite3_column_int(pStmt, 1); }
std::string MapDbGetDrvVendor(sqlite3_stmt *pStmt) { return ColText(pStmt, 2, MAP_VENDOR_SIZE); }
std::string MapDbGetDrvModel(sqlite3_stmt *pStmt) { return ColText(pStmt, 3, MAP_MODEL_SIZE); }
std::string MapDbGetDrvSn(sqlite3_stmt *pStmt) { return ColText(pStmt, 4, MAP_SN_SIZE); }
int MapDbGetDrvType(sqlite3_stmt *pStmt) { return sqlite3_column_int(pStmt, 5); }
int MapDbGetDrvPhy(sqlite3_stmt *pStmt) { return sqlite3_column_int(pStmt, 6); }
int MapDbGetDrvLun(sqlite3_stmt *pStmt) { return sqlite3_column_int(pStmt, 7); }

// Columns of an access list row (mode, tgtid, iqn, user, pswd).
std::string MapDbGetAclIqn(sqlite3_stmt *pStmt) { return ColText(pStmt, 2, MAP_IQN_SIZE); }
void MapDbGetAclChap(sqlite3_stmt *pStmt, std::string &user, std::string &pswd)
{
    // The user is column 3 and the password column 4 of an access list row.
    MapDbGetString(pStmt, user, MAP_IQN_SIZE, 3);
    MapDbGetString(pStmt, pswd, MAP_SECRET_SIZE, 4);
}
