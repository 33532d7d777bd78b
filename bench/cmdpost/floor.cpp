// The floor of a direct get: opens vexonvrdb.sqlite, reads one table-kept value with a bound query, prints it and
// exits. A cmdpost -n get of the same key is measured against it.
#include <sqlite3.h>
#include <cstdio>

int main(int argc, char **argv)
{
    const char *pcKey = argc > 1 ? argv[1] : "speedwriteeomde";
    sqlite3 *pDb = nullptr;
    if (sqlite3_open_v2("vexonvrdb.sqlite", &pDb, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(pDb);
        return 1;
    }
    sqlite3_stmt *pStmt = nullptr;
    int rc = 1;
    if (sqlite3_prepare_v2(pDb, "SELECT paramvalue FROM nvrdb WHERE key = ?1 AND classifier = 'NOQUALIFIER'", -1,
                           &pStmt, nullptr) == SQLITE_OK &&
        sqlite3_bind_text(pStmt, 1, pcKey, -1, SQLITE_STATIC) == SQLITE_OK && sqlite3_step(pStmt) == SQLITE_ROW) {
        std::printf("%s = %s\n", pcKey, reinterpret_cast<const char *>(sqlite3_column_text(pStmt, 0)));
        rc = 0;
    }
    sqlite3_finalize(pStmt);
    sqlite3_close(pDb);
    return rc;
}
