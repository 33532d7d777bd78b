// The floor of a parameter read: open the parameter database, read one row with a bound query, print it, exit.
// Nothing a cmdpost run does can be cheaper than this; its benchmarks compare against it.
//   bench_floor_get [KEY]   (default key: speedwriteeomde, kept in the table; classifier NOQUALIFIER)
#include <sqlite3.h>

#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    const char *pcKey = argc > 1 ? argv[1] : "speedwriteeomde";
    sqlite3 *pRaw = nullptr;
    if (sqlite3_open_v2("vexonvrdb.sqlite", &pRaw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(pRaw);
        return 1;
    }
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(pRaw, sqlite3_close);
    sqlite3_stmt *pStmt = nullptr;
    if (sqlite3_prepare_v2(db.get(), "SELECT paramvalue FROM nvrdb WHERE key = ?1 AND classifier = ?2", -1, &pStmt,
                           nullptr) != SQLITE_OK) {
        return 1;
    }
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(pStmt, sqlite3_finalize);
    sqlite3_bind_text(pStmt, 1, pcKey, -1, SQLITE_STATIC);
    sqlite3_bind_text(pStmt, 2, "NOQUALIFIER", -1, SQLITE_STATIC);
    if (sqlite3_step(pStmt) != SQLITE_ROW) {
        return 1;
    }
    const unsigned char *pcValue = sqlite3_column_text(pStmt, 0);
    std::printf("%s = %s\n", pcKey, pcValue != nullptr ? reinterpret_cast<const char *>(pcValue) : "");
    return 0;
}
