// Engineering views of the database: a table dump and raw SQL.
#include "internal.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace cfgvault {

namespace {

constexpr size_t kTableQueryMax = 80;
constexpr int kDumpColumns = 16;

// A 48 KiB result that takes whole pieces while they fit.
class ResultText {
public:
    ResultText() : m_pc(static_cast<char *>(calloc(NVR_DUMP_LEN, 1))) {}
    ~ResultText() { free(m_pc); }
    ResultText(const ResultText &) = delete;
    ResultText &operator=(const ResultText &) = delete;

    bool Add(std::string_view piece)
    {
        if (m_pc == nullptr || NVR_DUMP_LEN - 1 - m_n < piece.size()) {
            return false;
        }
        memcpy(m_pc + m_n, piece.data(), piece.size());
        m_n += piece.size();
        return true;
    }
    char *Release()
    {
        char *pc = m_pc;
        m_pc = nullptr;
        return pc;
    }

private:
    char *m_pc;
    size_t m_n = 0;
};

// A table name goes into the statement itself, so only plain SQL names are taken.
bool IsPlainName(std::string_view name)
{
    if (name.empty() || isdigit(static_cast<unsigned char>(name.front()))) {
        return false;
    }
    for (char c : name) {
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_') {
            return false;
        }
    }
    return true;
}

std::string ErrorLine(const char *pcSql, int rc)
{
    return std::string("Error executing ") + pcSql + " Error Code = " + std::to_string(rc) + "\r\n";
}

// Adds every row: iColumns values (NULL or missing ones as "(null)"), each followed by a blank, then "\r\n".
// Stops at the first piece that does not fit; an error ends the rows with an error line.
void AddRows(ResultText &out, sqlite3_stmt *pStmt, const char *pcSql, int iColumns)
{
    int rc;
    while ((rc = sqlite3_step(pStmt)) == SQLITE_ROW) {
        int have = sqlite3_column_count(pStmt);
        int n = iColumns > 0 ? iColumns : have;
        for (int i = 0; i < n; ++i) {
            std::string value = i < have ? NVRDBCopyString(pStmt, i).value_or("(null)") : "(null)";
            if (!out.Add(value + " ")) {
                return;
            }
        }
        if (!out.Add("\r\n")) {
            return;
        }
    }
    if (rc != SQLITE_DONE) {
        out.Add(ErrorLine(pcSql, rc));
    }
}

} // namespace

} // namespace cfgvault

using namespace cfgvault;

extern "C" char *NVRDBDumpTable(sqlite3 *pDb, const char *pcTable)
{
    NVR_REQUIRE(pDb);
    Log(3, "entering dumptbl");
    std::string sql = "SELECT * FROM sqlite_master WHERE type='table'";
    if (pcTable != nullptr) {
        sql = std::string("SELECT * FROM ") + pcTable;
    }
    ResultText out;
    if (pcTable != nullptr && (!IsPlainName(pcTable) || sql.size() > kTableQueryMax)) {
        out.Add(ErrorLine(sql.c_str(), SQLITE_ERROR));
    } else {
        int rc = SQLITE_OK;
        Stmt stmt = Prepare(pDb, sql, &rc);
        if (!stmt) {
            out.Add(ErrorLine(sql.c_str(), rc));
        } else {
            AddRows(out, stmt.get(), sql.c_str(), kDumpColumns);
        }
    }
    Log(3, "exiting dumptbl");
    return out.Release();
}

extern "C" char *NVRDBExecCommand(sqlite3 *pDb, const char *pcCommand)
{
    NVR_REQUIRE(pDb);
    NVR_REQUIRE(pcCommand);
    Log(3, "entering execute \r\n pCommand = **%s**", pcCommand);
    ResultText out;
    int rc = SQLITE_OK;
    Stmt stmt = Prepare(pDb, pcCommand, &rc);
    if (!stmt) {
        out.Add(ErrorLine(pcCommand, rc));
    } else {
        AddRows(out, stmt.get(), pcCommand, 0);
    }
    Log(3, "exiting execute");
    return out.Release();
}
