// The mapping and login databases. Busy or locked databases are retried 20 times a second apart per statement.
#include "mapdb.h"

#include <unistd.h>

namespace {

constexpr int kBusyRetries = 20;
constexpr int kBusyTimeoutMs = 1000;

constexpr const char *kCreateCfg = "CREATE TABLE IF NOT EXISTS 'map_cfg' ('attr' INTEGER,'s1' TEXT,'s2' TEXT,"
                                   "'s3' TEXT,'s4' TEXT,'i1' INTEGER,'i2' INTEGER,'i3' INTEGER,'i4' INTEGER);";
constexpr const char *kCreateAuto = "CREATE TABLE IF NOT EXISTS 'map_auto' ('tgtid' INTEGER,'phy' INTEGER,"
                                    "'acl' INTEGER,'tgtiqn' TEXT,'tgtalias' TEXT,'portmask' INTEGER,'chap' INTEGER,"
                                    "'userm' TEXT,'pswdm' TEXT);";
constexpr const char *kCreateMan = "CREATE TABLE IF NOT EXISTS 'map_man' ('tgtid' INTEGER,'acl' INTEGER,"
                                   "'tgtiqn' TEXT,'portmask' INTEGER,'stid' INTEGER,'stvendor' TEXT,"
                                   "'stmodel' TEXT,'stsn' TEXT,'sttype' TEXT,'stphy' INTEGER,'lun' INTEGER,"
                                   "'chap' INTEGER,'userm' TEXT,'pswdm' TEXT);";
constexpr const char *kCreateAcl = "CREATE TABLE IF NOT EXISTS 'map_acl' ('mode' INTEGER,'tgtid' INTEGER,"
                                   "'iqn' TEXT,'user' TEXT,'pswd' TEXT);";
constexpr const char *kCreateLogin = "CREATE TABLE 'logindb' ('gen' INTEGER,'tgtid' INTEGER,'tgtname' TEXT,"
                                     "'iqn' TEXT,'din' TEXT,'dout' TEXT);";

enum Attr { kAttrMode = 1, kAttrPort = 3, kAttrDiscChap = 4, kAttrResMode = 5 };

const char *MapTable(int mode) { return mode == MAP_MANUAL ? "map_man" : "map_auto"; }

struct StmtFinalize {
    void operator()(sqlite3_stmt *p) const { sqlite3_finalize(p); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

StmtPtr Prepare(sqlite3 *pDb, const std::string &sql, std::initializer_list<mapsql::Value> values)
{
    sqlite3_stmt *pRaw = nullptr;
    if (pDb == nullptr || sqlite3_prepare_v2(pDb, sql.c_str(), -1, &pRaw, nullptr) != SQLITE_OK) {
        mappingdebug(0, "SQL error. Cmd: %s Err: %s", sql.c_str(), pDb ? sqlite3_errmsg(pDb) : "no database");
        sqlite3_finalize(pRaw);
        return nullptr;
    }
    StmtPtr stmt(pRaw);
    int i = 1;
    for (const auto &v : values) {
        int rc = SQLITE_OK;
        switch (v.kind) {
        case mapsql::Value::Null: rc = sqlite3_bind_null(pRaw, i); break;
        case mapsql::Value::Int: rc = sqlite3_bind_int(pRaw, i, v.i); break;
        case mapsql::Value::Text:
            rc = sqlite3_bind_text(pRaw, i, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
            break;
        }
        if (rc != SQLITE_OK) {
            mappingdebug(0, "SQL bind error. Cmd: %s Rc: %d", sql.c_str(), rc);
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
    for (int retries = 0; (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && retries < kBusyRetries; ++retries) {
        sleep(1);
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
    SqlitePtr db(pRaw);
    if (rc != SQLITE_OK) {
        return nullptr;
    }
    sqlite3_busy_timeout(pRaw, kBusyTimeoutMs);
    return db;
}

} // namespace

namespace mapsql {

bool Exec(sqlite3 *pDb, const std::string &sql, std::initializer_list<Value> values, int *pChanges)
{
    StmtPtr stmt = Prepare(pDb, sql, values);
    if (!stmt) {
        return false;
    }
    int rc = Step(stmt.get());
    while (rc == SQLITE_ROW) {
        rc = Step(stmt.get());
    }
    if (rc != SQLITE_DONE) {
        mappingdebug(0, "SQL error. Cmd: %s Rc: %d Err: %s", sql.c_str(), rc, sqlite3_errmsg(pDb));
        return false;
    }
    if (pChanges) {
        *pChanges = sqlite3_changes(pDb);
    }
    return true;
}

bool Query(sqlite3 *pDb, const std::string &sql, std::initializer_list<Value> values,
           const std::function<void(sqlite3_stmt *)> &onRow)
{
    StmtPtr stmt = Prepare(pDb, sql, values);
    if (!stmt) {
        return false;
    }
    int rc;
    while ((rc = Step(stmt.get())) == SQLITE_ROW) {
        onRow(stmt.get());
    }
    if (rc != SQLITE_DONE) {
        mappingdebug(0, "MapDbGetNext error %d", rc);
        return false;
    }
    return true;
}

std::string Text(sqlite3_stmt *pStmt, int iCol, size_t maxLen)
{
    const unsigned char *p = sqlite3_column_text(pStmt, iCol);
    std::string s = p ? reinterpret_cast<const char *>(p) : "";
    if (s.size() > maxLen) {
        s.resize(maxLen);
    }
    return s;
}

} // namespace mapsql

using mapsql::Exec;
using mapsql::Query;
using mapsql::Text;

bool MapDb::Initialize(const char *pcMapFile, const char *pcLoginFile, MapDbSettings &settings)
{
    settings = MapDbSettings{};
    mappingdebug(1, "sqlite version: %s", sqlite3_libversion());
    SqlitePtr map = OpenDb(pcMapFile);
    if (!map) {
        mappingdebug(0, "Can't open database: %s", pcMapFile);
        return false;
    }
    SqlitePtr login = OpenDb(pcLoginFile);
    if (!login) {
        mappingdebug(0, "Can't open login database: %s", pcLoginFile);
        return false;
    }
    // The login history covers the current run only.
    sqlite3_exec(login.get(), "DROP TABLE IF EXISTS 'logindb';", nullptr, nullptr, nullptr);
    if (!Exec(login.get(), kCreateLogin)) {
        mappingdebug(0, "logindb create failed");
        return false;
    }
    m_map = std::move(map);
    m_login = std::move(login);
    sqlite3 *pDb = m_map.get();

    if (Exec(pDb, kCreateCfg)) {
        bool bFound = false;
        Query(pDb, "SELECT s1 FROM 'map_cfg' WHERE attr=?;", {kAttrMode}, [&](sqlite3_stmt *s) {
            bFound = true;
            std::string v = Text(s, 0, 96);
            if (v == "manual") {
                settings.mode = MAP_MANUAL;
            } else if (v != "automatic") {
                mappingdebug(0, "Unknown mapping mode %s. Default to automatic", v.c_str());
            }
        });
        if (!bFound) {
            mappingdebug(1, "Defaulting mapping mode to automatic");
            if (!SetMapMode(MAP_AUTO)) {
                mappingdebug(0, "Mode update failed!");
            }
        }
        bFound = false;
        Query(pDb, "SELECT i1 FROM 'map_cfg' WHERE attr=?;", {kAttrPort}, [&](sqlite3_stmt *s) {
            bFound = true;
            settings.port = sqlite3_column_int(s, 0);
        });
        if (!bFound) {
            mappingdebug(1, "Defaulting iSCSI port to %d", settings.port);
            if (!Exec(pDb, "INSERT INTO 'map_cfg' (attr,i1) VALUES (?,?);", {kAttrPort, settings.port})) {
                mappingdebug(0, "iscsi port update failed!");
            }
        }
        bFound = false;
        Query(pDb, "SELECT s1,s2,s3,s4,i1 FROM 'map_cfg' WHERE attr=?;", {kAttrDiscChap}, [&](sqlite3_stmt *s) {
            bFound = true;
            settings.discIUser = Text(s, 0, MAP_IQN_SIZE - 1);
            settings.discIPasswd = Text(s, 1, MAP_SECRET_SIZE - 1);
            settings.discTUser = Text(s, 2, MAP_IQN_SIZE - 1);
            settings.discTPasswd = Text(s, 3, MAP_SECRET_SIZE - 1);
            int m = sqlite3_column_int(s, 4);
            settings.discMode = (m == CHAP_ONEWAY || m == CHAP_TWOWAY) ? static_cast<CHAPMODE>(m) : CHAP_NONE;
        });
        if (!bFound) {
            mappingdebug(1, "Defaulting Discovery CHAP settings");
            SetDiscChap(CHAP_NONE, "", "", "", "");
        }
        mappingdebug(1, "Discovery CHAP mode: %d", settings.discMode);
        bFound = false;
        Query(pDb, "SELECT s1 FROM 'map_cfg' WHERE attr=?;", {kAttrResMode}, [&](sqlite3_stmt *s) {
            bFound = true;
            std::string v = Text(s, 0, 96);
            if (v == "passthrough") {
                settings.resMode = MAP_RES_PASSTHROUGH;
            } else if (v != "managed") {
                mappingdebug(0, "Unknown reservation mode %s. Default to managed", v.c_str());
            }
        });
        if (!bFound) {
            mappingdebug(1, "Defaulting reservation mode to managed");
            if (!SetReservationMode(MAP_RES_MANAGED)) {
                mappingdebug(0, "Reservation mode update failed!");
            }
        }
    }
    mappingdebug(1, "Configuration load complete");
    mappingdebug(1, "iSCSI port: %d", settings.port);
    mappingdebug(1, "Mapping mode: %s", settings.mode == MAP_MANUAL ? "manual" : "automatic");
    if (!Exec(pDb, settings.mode == MAP_MANUAL ? kCreateMan : kCreateAuto)) {
        mappingdebug(0, "SQL error: %s", sqlite3_errmsg(pDb));
        Close();
        return false;
    }
    if (!Exec(pDb, kCreateAcl)) {
        mappingdebug(0, "ACL Table create failed SQL error: %s", sqlite3_errmsg(pDb));
    }
    return true;
}

void MapDb::Close()
{
    {
        std::lock_guard lock(m_loginMutex);
        m_login.reset();
    }
    std::lock_guard lock(m_mapMutex);
    m_map.reset();
}

bool MapDb::SetMapMode(int mode)
{
    if (mode != MAP_AUTO && mode != MAP_MANUAL) {
        mappingdebug(0, "Unknown map mode %d. Cannot update db", mode);
        return false;
    }
    std::lock_guard lock(m_mapMutex);
    return Exec(m_map.get(), "DELETE from 'map_cfg' WHERE attr=?;", {kAttrMode}) &&
           Exec(m_map.get(), "INSERT INTO 'map_cfg' (attr,s1) VALUES (?,?);",
                {kAttrMode, mode == MAP_MANUAL ? "manual" : "automatic"});
}

bool MapDb::SetReservationMode(int mode)
{
    if (mode != MAP_RES_MANAGED && mode != MAP_RES_PASSTHROUGH) {
        mappingdebug(0, "Unknown reservation mode %d", mode);
        return false;
    }
    std::lock_guard lock(m_mapMutex);
    return Exec(m_map.get(), "DELETE from 'map_cfg' WHERE attr=?;", {kAttrResMode}) &&
           Exec(m_map.get(), "INSERT INTO 'map_cfg' (attr,s1) VALUES (?,?);",
                {kAttrResMode, mode == MAP_RES_PASSTHROUGH ? "passthrough" : "managed"});
}

bool MapDb::SetDiscChap(int mode, std::string_view iuser, std::string_view ipass, std::string_view tuser,
                        std::string_view tpass)
{
    std::lock_guard lock(m_mapMutex);
    if (!Exec(m_map.get(), "DELETE FROM 'map_cfg' WHERE attr=?;", {kAttrDiscChap})) {
        mappingdebug(0, "Failed to delete old discovery CHAP");
    }
    if (!Exec(m_map.get(), "INSERT INTO 'map_cfg' (attr,i1,s1,s2,s3,s4) VALUES (?,?,?,?,?,?);",
              {kAttrDiscChap, mode, iuser, ipass, tuser, tpass})) {
        mappingdebug(0, "discovery CHAP update failed!");
        return false;
    }
    return true;
}

bool MapDb::AddTarget(MAPMODE mode, const MapDbTgtRow &r)
{
    std::lock_guard lock(m_mapMutex);
    sqlite3 *pDb = m_map.get();
    if (mode == MAP_MANUAL) {
        return Exec(pDb, "INSERT INTO 'map_man' (tgtid,acl,tgtiqn,portmask,chap,userm,pswdm) VALUES (?,?,?,?,?,?,?);",
                    {r.tgtid, r.acl, r.name, r.portmask, r.chap, r.user, r.pswd});
    }
    if (!Exec(pDb, "DELETE from 'map_auto' WHERE tgtid=?;", {r.tgtid})) {
        mappingdebug(0, "Add Target. Failed to delete old row");
        return false;
    }
    mapsql::Value alias = r.alias.empty() ? mapsql::Value(nullptr) : mapsql::Value(r.alias);
    return Exec(pDb,
                "INSERT INTO 'map_auto' (tgtid,phy,acl,tgtiqn,tgtalias,portmask,chap,userm,pswdm) "
                "VALUES (?,?,?,?,?,?,?,?,?);",
                {r.tgtid, r.phy, r.acl, r.name, alias, r.portmask, r.chap, r.user, r.pswd});
}

bool MapDb::SetPortMask(MAPMODE mode, int tgtid, int portmask)
{
    std::lock_guard lock(m_mapMutex);
    int n = 0;
    std::string sql = std::string("UPDATE '") + MapTable(mode) + "' SET portmask=? WHERE tgtid=? AND tgtiqn IS NOT NULL;";
    return Exec(m_map.get(), sql, {portmask, tgtid}, &n) && n == 1;
}

bool MapDb::SetTgtChap(MAPMODE mode, int tgtid, int chap, std::string_view user, std::string_view pswd)
{
    std::lock_guard lock(m_mapMutex);
    int n = 0;
    std::string sql =
        std::string("UPDATE '") + MapTable(mode) + "' SET chap=?, userm=?, pswdm=? WHERE tgtid=? AND tgtiqn IS NOT NULL;";
    return Exec(m_map.get(), sql, {chap, user, pswd, tgtid}, &n) && n == 1;
}

bool MapDb::SetAclEna(MAPMODE mode, int tgtid, int acl)
{
    std::lock_guard lock(m_mapMutex);
    int n = 0;
    std::string sql = std::string("UPDATE '") + MapTable(mode) + "' SET acl=? WHERE tgtid=? AND tgtiqn IS NOT NULL;";
    return Exec(m_map.get(), sql, {acl, tgtid}, &n) && n == 1;
}

int MapDb::GetRowCount()
{
    int n = 0;
    Query(m_map.get(), "SELECT COUNT(*) from 'map_auto';", {}, [&](sqlite3_stmt *s) { n = sqlite3_column_int(s, 0); });
    return n;
}

std::vector<MapDbTgtRow> MapDb::GetTargets(MAPMODE mode)
{
    std::vector<MapDbTgtRow> rows;
    if (mode == MAP_MANUAL) {
        Query(m_map.get(),
              "SELECT tgtid,acl,tgtiqn,portmask,chap,userm,pswdm FROM 'map_man' WHERE tgtiqn IS NOT NULL;", {},
              [&](sqlite3_stmt *s) {
                  MapDbTgtRow r;
                  r.tgtid = sqlite3_column_int(s, 0);
                  r.acl = sqlite3_column_int(s, 1);
                  r.name = Text(s, 2, 96);
                  r.portmask = sqlite3_column_int(s, 3);
                  r.chap = sqlite3_column_int(s, 4);
                  r.user = Text(s, 5, MAP_IQN_SIZE - 1);
                  r.pswd = Text(s, 6, MAP_SECRET_SIZE - 1);
                  rows.push_back(std::move(r));
              });
        return rows;
    }
    Query(m_map.get(), "SELECT tgtid,phy,acl,tgtiqn,tgtalias,portmask,chap,userm,pswdm FROM 'map_auto';", {},
          [&](sqlite3_stmt *s) {
              MapDbTgtRow r;
              r.tgtid = sqlite3_column_int(s, 0);
              r.phy = sqlite3_column_int(s, 1);
              r.acl = sqlite3_column_int(s, 2);
              r.name = Text(s, 3, 96);
              r.alias = Text(s, 4, 96);
              r.portmask = sqlite3_column_int(s, 5);
              r.chap = sqlite3_column_int(s, 6);
              r.user = Text(s, 7, MAP_IQN_SIZE - 1);
              r.pswd = Text(s, 8, MAP_SECRET_SIZE - 1);
              rows.push_back(std::move(r));
          });
    return rows;
}

std::vector<MapDbDrvRow> MapDb::GetDrives()
{
    std::vector<MapDbDrvRow> rows;
    Query(m_map.get(),
          "SELECT tgtid,stid,stvendor,stmodel,stsn,sttype,stphy,lun FROM 'map_man' WHERE tgtiqn IS NULL;", {},
          [&](sqlite3_stmt *s) {
              MapDbDrvRow r;
              r.tgtid = sqlite3_column_int(s, 0);
              r.stid = sqlite3_column_int(s, 1);
              r.vendor = Text(s, 2, MAP_VENDOR_SIZE - 1);
              r.model = Text(s, 3, MAP_MODEL_SIZE - 1);
              r.sn = Text(s, 4, MAP_SN_SIZE - 1);
              r.type = sqlite3_column_int(s, 5);
              r.phy = sqlite3_column_int(s, 6);
              r.lun = sqlite3_column_int(s, 7);
              rows.push_back(std::move(r));
          });
    return rows;
}

bool MapDb::AddDrvToTgt(const MapDbDrvRow &row)
{
    std::lock_guard lock(m_mapMutex);
    return Exec(m_map.get(),
                "INSERT INTO 'map_man' (tgtid,stid,stvendor,stmodel,stsn,sttype,stphy,lun) VALUES (?,?,?,?,?,?,?,?);",
                {row.tgtid, row.stid, row.vendor, row.model, row.sn, row.type, row.phy, row.lun});
}

bool MapDb::RemoveDrvFromTgt(int tgtid, int stid)
{
    std::lock_guard lock(m_mapMutex);
    return Exec(m_map.get(), "DELETE FROM 'map_man' WHERE tgtid=? AND stid=?;", {tgtid, stid});
}

bool MapDb::DeleteTgt(int tgtid)
{
    std::lock_guard lock(m_mapMutex);
    return Exec(m_map.get(), "DELETE FROM 'map_man' WHERE tgtid=?;", {tgtid});
}

bool MapDb::ResetMapTable(int mode)
{
    std::lock_guard lock(m_mapMutex);
    sqlite3 *pDb = m_map.get();
    mappingdebug(1, "Resetting the map table, mode %d", mode);
    bool bOk = true;
    if (mode == MAP_AUTO || mode == MAP_MANUAL) {
        std::string table = MapTable(mode);
        if (!Exec(pDb, "DROP TABLE IF EXISTS '" + table + "';") && !Exec(pDb, "DELETE FROM '" + table + "';")) {
            mappingdebug(0, mode == MAP_AUTO ? "Failed to drop/delete auto table" : "Failed to drop/delete manual table");
            bOk = false;
        }
        if (!Exec(pDb, mode == MAP_AUTO ? kCreateAuto : kCreateMan)) {
            mappingdebug(0, "%s Tbl Create Failed. SQL error: %s", mode == MAP_AUTO ? "Auto" : "Manual",
                         sqlite3_errmsg(pDb));
            bOk = false;
        }
    } else {
        mappingdebug(0, "Unimplemented mapping mode in reset");
        bOk = false;
    }
    if (!Exec(pDb, "DELETE FROM 'map_acl' WHERE mode=?;", {mode})) {
        mappingdebug(0, "Failed remove mode ACLs");
        bOk = false;
    }
    return bOk;
}

bool MapDb::AddAcl(int mode, int tgtid, const MapDbAclRow &r)
{
    std::lock_guard lock(m_mapMutex);
    if (!Exec(m_map.get(), "INSERT INTO 'map_acl' (mode,tgtid,iqn,user,pswd) VALUES (?,?,?,?,?);",
              {mode, tgtid, r.iqn, r.user, r.pswd})) {
        mappingdebug(0, "Failed to add ACL in db");
        return false;
    }
    return true;
}

bool MapDb::RemAcl(int mode, int tgtid, std::string_view iqn)
{
    std::lock_guard lock(m_mapMutex);
    if (!Exec(m_map.get(), "DELETE FROM 'map_acl' WHERE mode=? AND tgtid=? AND iqn=?;", {mode, tgtid, iqn})) {
        mappingdebug(0, "Failed to remove ACL in db");
        return false;
    }
    return true;
}

bool MapDb::RemAllAcl(int mode, int tgtid)
{
    std::lock_guard lock(m_mapMutex);
    if (!Exec(m_map.get(), "DELETE FROM 'map_acl' WHERE mode=? AND tgtid=?;", {mode, tgtid})) {
        mappingdebug(0, "Failed to remove all ACL in db");
        return false;
    }
    return true;
}

bool MapDb::SetAclChap(int mode, int tgtid, const MapDbAclRow &r)
{
    std::lock_guard lock(m_mapMutex);
    int n = 0;
    if (!Exec(m_map.get(), "UPDATE 'map_acl' SET user=?, pswd=? WHERE mode=? AND tgtid=? AND iqn=?;",
              {r.user, r.pswd, mode, tgtid, r.iqn}, &n) || n != 1) {
        mappingdebug(0, "Failed to update ACL in db");
        return false;
    }
    return true;
}

std::vector<MapDbAclRow> MapDb::GetAcl(int mode, int tgtid)
{
    std::vector<MapDbAclRow> rows;
    Query(m_map.get(), "SELECT iqn,user,pswd FROM 'map_acl' WHERE mode=? AND tgtid=?;", {mode, tgtid},
          [&](sqlite3_stmt *s) {
              rows.push_back({Text(s, 0, MAP_IQN_SIZE - 1), Text(s, 1, MAP_IQN_SIZE - 1),
                              Text(s, 2, MAP_SECRET_SIZE - 1)});
          });
    return rows;
}

bool MapDb::DropAclTable()
{
    std::lock_guard lock(m_mapMutex);
    Exec(m_map.get(), "DROP TABLE IF EXISTS 'map_acl';");
    if (!Exec(m_map.get(), kCreateAcl)) {
        mappingdebug(0, "ACL Table create failed SQL error: %s", sqlite3_errmsg(m_map.get()));
        return false;
    }
    return true;
}

int MapDb::TouchLogin(int gen, int tgtid, std::string_view iqn)
{
    int n = 0;
    if (!Exec(m_login.get(), "UPDATE logindb SET gen=? WHERE tgtid=? AND iqn=?;", {gen, tgtid, iqn}, &n)) {
        return -1;
    }
    return n;
}

bool MapDb::InsertLogin(int gen, int tgtid, std::string_view tgtname, std::string_view iqn)
{
    return Exec(m_login.get(),
                "INSERT INTO logindb (gen,tgtid,tgtname,iqn,din) VALUES (?,?,?,?,datetime('now', 'localtime'));",
                {gen, tgtid, tgtname, iqn});
}

std::vector<std::string> MapDb::LoginsOfGen(int gen, int tgtid)
{
    std::vector<std::string> out;
    Query(m_login.get(), "SELECT iqn from logindb WHERE gen=? AND tgtid=?;", {gen, tgtid},
          [&](sqlite3_stmt *s) { out.push_back(Text(s, 0, MAP_IQN_SIZE - 1)); });
    return out;
}

bool MapDb::MarkLoggedOut(int gen, int tgtid)
{
    return Exec(m_login.get(),
                "UPDATE logindb SET gen=?, tgtid=?, dout=datetime('now', 'localtime') WHERE gen=? AND tgtid=?;",
                {kLoggedOutGen, kLoggedOutTgt, gen, tgtid});
}

int MapDb::InactiveLoginCount()
{
    int n = 0;
    Query(m_login.get(), "SELECT COUNT(*) FROM logindb WHERE gen=?;", {kLoggedOutGen},
          [&](sqlite3_stmt *s) { n = sqlite3_column_int(s, 0); });
    return n;
}

bool MapDb::DeleteInactiveLogins()
{
    return Exec(m_login.get(), "DELETE from logindb WHERE gen=?;", {kLoggedOutGen});
}

std::vector<MapDbLoginRow> MapDb::ActiveLogins(int tgtid)
{
    std::vector<MapDbLoginRow> out;
    Query(m_login.get(), "SELECT iqn, din from logindb WHERE tgtid=?;", {tgtid}, [&](sqlite3_stmt *s) {
        MapDbLoginRow r;
        r.tgtid = tgtid;
        r.iqn = Text(s, 0, MAP_IQN_SIZE - 1);
        r.din = Text(s, 1, MAP_DATE_SIZE - 1);
        out.push_back(std::move(r));
    });
    return out;
}

std::vector<MapDbLoginRow> MapDb::InactiveLogins()
{
    std::vector<MapDbLoginRow> out;
    Query(m_login.get(), "SELECT tgtname, iqn, din, dout FROM logindb WHERE gen=? ORDER BY ROWID ASC;",
          {kLoggedOutGen}, [&](sqlite3_stmt *s) {
              MapDbLoginRow r;
              r.tgtname = Text(s, 0, MAP_NAME_SIZE - 1);
              r.iqn = Text(s, 1, MAP_IQN_SIZE - 1);
              r.din = Text(s, 2, MAP_DATE_SIZE - 1);
              r.dout = Text(s, 3, MAP_DATE_SIZE - 1);
              out.push_back(std::move(r));
          });
    return out;
}
