// The mapping database ("vexomap.sqlite": settings, targets, device assignments, access lists, CHAP) and the login
// database ("vexologin.sqlite": the initiators' sessions of this run). Every value reaches SQLite as a bound
// parameter; only table names, fixed by the mode, are part of a statement's text.
#pragma once

#include "bindlink.h"

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

constexpr int kLoggedOutGen = 4096; // gen of a finished session
constexpr int kLoggedOutTgt = 16;   // tgtid of a finished session
constexpr int kMaxInactiveLogins = 100;

struct MapDbTgtRow {
    int tgtid = 0;
    int phy = 0;
    int acl = 0;
    std::string name;  // the name part, without the prefix
    std::string alias; // the alias part; empty: none
    int portmask = 0;
    int chap = 0;
    std::string user = "NULL";
    std::string pswd = "NULL";
};

struct MapDbDrvRow {
    int tgtid = 0, stid = 0;
    std::string vendor, model, sn;
    int type = 0, phy = 0, lun = 0;
};

struct MapDbAclRow {
    std::string iqn, user, pswd;
};

struct MapDbLoginRow {
    int tgtid = 0;
    std::string tgtname, iqn, din, dout;
};

// What the mapping database says at start.
struct MapDbSettings {
    MAPMODE mode = MAP_AUTO;
    RESMODE resMode = MAP_RES_MANAGED;
    int port = 3260;
    CHAPMODE discMode = CHAP_NONE;
    std::string discIUser, discIPasswd, discTUser, discTPasswd;
};

struct SqliteClose {
    void operator()(sqlite3 *p) const { sqlite3_close(p); }
};
using SqlitePtr = std::unique_ptr<sqlite3, SqliteClose>;

class MapDb {
public:
    // Opens both files and reads the settings (writing defaults that are missing). False when the databases are
    // unusable: the daemon then runs without persistence and settings stay at their defaults.
    bool Initialize(const char *pcMapFile, const char *pcLoginFile, MapDbSettings &settings);
    void Close();
    bool IsOpen() const { return m_map != nullptr; }

    bool SetMapMode(int mode);
    bool SetReservationMode(int mode);
    bool SetDiscChap(int mode, std::string_view iuser, std::string_view ipass, std::string_view tuser,
                     std::string_view tpass);

    bool AddTarget(MAPMODE mode, const MapDbTgtRow &row);
    bool SetPortMask(MAPMODE mode, int tgtid, int portmask);
    bool SetTgtChap(MAPMODE mode, int tgtid, int chap, std::string_view user, std::string_view pswd);
    bool SetAclEna(MAPMODE mode, int tgtid, int acl);
    int GetRowCount();
    std::vector<MapDbTgtRow> GetTargets(MAPMODE mode);
    std::vector<MapDbDrvRow> GetDrives();
    bool AddDrvToTgt(const MapDbDrvRow &row);
    bool RemoveDrvFromTgt(int tgtid, int stid);
    bool DeleteTgt(int tgtid);
    bool ResetMapTable(int mode);

    bool AddAcl(int mode, int tgtid, const MapDbAclRow &row);
    bool RemAcl(int mode, int tgtid, std::string_view iqn);
    bool RemAllAcl(int mode, int tgtid);
    // New CHAP credentials of one entry, rewritten in place so that the list keeps its order.
    bool SetAclChap(int mode, int tgtid, const MapDbAclRow &row);
    std::vector<MapDbAclRow> GetAcl(int mode, int tgtid);
    bool DropAclTable();

    // Login database; the caller holds LoginMutex().
    std::mutex &LoginMutex() { return m_loginMutex; }
    // Rows changed by marking the session seen in generation gen; -1 on error.
    int TouchLogin(int gen, int tgtid, std::string_view iqn);
    bool InsertLogin(int gen, int tgtid, std::string_view tgtname, std::string_view iqn);
    std::vector<std::string> LoginsOfGen(int gen, int tgtid);
    bool MarkLoggedOut(int gen, int tgtid);
    int InactiveLoginCount();
    bool DeleteInactiveLogins();
    std::vector<MapDbLoginRow> ActiveLogins(int tgtid);
    std::vector<MapDbLoginRow> InactiveLogins();

private:
    std::mutex m_mapMutex;   // writes to the mapping database
    std::mutex m_loginMutex; // the login database
    SqlitePtr m_map;
    SqlitePtr m_login;
};

// Single statements with bound values: int, text, or NULL (nullptr).
namespace mapsql {
struct Value {
    enum Kind { Null, Int, Text } kind;
    int i = 0;
    std::string_view s;
    Value(std::nullptr_t) : kind(Null) {}
    Value(int v) : kind(Int), i(v) {}
    Value(std::string_view v) : kind(Text), s(v) {}
    Value(const std::string &v) : kind(Text), s(v) {}
    Value(const char *v) : kind(Text), s(v) {}
};
// Runs the statement to its end, retrying while the database is busy. *pChanges: rows changed.
bool Exec(sqlite3 *pDb, const std::string &sql, std::initializer_list<Value> values = {}, int *pChanges = nullptr);
// Runs a query; onRow is called with the statement positioned on each row.
bool Query(sqlite3 *pDb, const std::string &sql, std::initializer_list<Value> values,
           const std::function<void(sqlite3_stmt *)> &onRow);
std::string Text(sqlite3_stmt *pStmt, int iCol, size_t maxLen);
} // namespace mapsql
