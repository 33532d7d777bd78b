// SQLite plumbing: statements, bound texts, busy retries and transactions.
#include "internal.h"

#include <unistd.h>

namespace cfgvault {

// Each busy retry in this file waits one second here, so a busy database holds a caller for
// roughly kRetries seconds before the busy code is handed back.
void RetryPause()
{
    sleep(1);
}

bool IsBusy(int rc)
{
    // Extended result codes keep the primary code in the low eight bits, so variants such as a
    // busy-recovery or shared-cache lock still count as busy.
    int primary = rc & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

Stmt Prepare(sqlite3 *pDb, std::string_view sql, int *pRc)
{
    sqlite3_stmt *pStmt = nullptr;
    int rc = sqlite3_prepare_v2(pDb, sql.data(), static_cast<int>(sql.size()), &pStmt, nullptr);
    if (pRc != nullptr) {
        *pRc = rc;
    }
    // A failed prepare normally leaves pStmt NULL, and finalising NULL does nothing; callers see
    // failure as an empty Stmt and read the code through pRc.
    if (rc != SQLITE_OK) {
        sqlite3_finalize(pStmt);
        return Stmt();
    }
    return Stmt(pStmt);
}

void BindText(sqlite3_stmt *pStmt, int iIdx, const char *pcText)
{
    if (pcText == nullptr) {
        sqlite3_bind_null(pStmt, iIdx);
    } else {
        // SQLITE_TRANSIENT makes SQLite copy the text now, so the caller's buffer may go away
        // before the statement steps; a NULL pointer binds SQL NULL, not empty text.
        sqlite3_bind_text(pStmt, iIdx, pcText, -1, SQLITE_TRANSIENT);
    }
}

void BindText(sqlite3_stmt *pStmt, int iIdx, const std::optional<std::string> &text)
{
    BindText(pStmt, iIdx, text ? text->c_str() : nullptr);
}

std::optional<std::string> NVRDBCopyString(sqlite3_stmt *pStmt, int iCol)
{
    const unsigned char *p = sqlite3_column_text(pStmt, iCol);
    if (p == nullptr) {
        return std::nullopt;
    }
    // column_text runs before column_bytes so the count is of the text form, and passing it keeps
    // any embedded NUL bytes; SQL NULL gives nullopt.
    return std::string(reinterpret_cast<const char *>(p), static_cast<size_t>(sqlite3_column_bytes(pStmt, iCol)));
}

std::string ExpandedSql(sqlite3_stmt *pStmt)
{
    char *p = sqlite3_expanded_sql(pStmt);
    std::string s = p ? p : "";
    sqlite3_free(p);
    return s;
}

int StepDone(sqlite3_stmt *pStmt)
{
    int rc = sqlite3_step(pStmt);
    for (int i = 0; i < kRetries && IsBusy(rc); ++i) {
        // A statement must be reset before it can step again; its bindings survive the reset, and
        // after the last retry the busy code goes back to the caller.
        sqlite3_reset(pStmt);
        RetryPause();
        rc = sqlite3_step(pStmt);
    }
    return rc;
}

int ExecFixed(sqlite3 *pDb, const char *pcSql, std::string *pErr)
{
    char *pcErr = nullptr;
    int rc = sqlite3_exec(pDb, pcSql, nullptr, nullptr, &pcErr);
    for (int i = 0; i < kRetries && IsBusy(rc); ++i) {
        // Each failed attempt's message is freed, so pErr gets only the last attempt's text.
        sqlite3_free(pcErr);
        pcErr = nullptr;
        RetryPause();
        rc = sqlite3_exec(pDb, pcSql, nullptr, nullptr, &pcErr);
    }
    if (pErr != nullptr) {
        *pErr = pcErr ? pcErr : "";
    }
    sqlite3_free(pcErr);
    return rc;
}

std::optional<int> CountRows(sqlite3 *pDb)
{
    Stmt stmt = Prepare(pDb, "SELECT COUNT(*) FROM nvrdb");
    // Prepare gets no pRc here, so the busy test reads the handle's last error code; nullopt lets
    // callers tell an unreadable table from zero rows.
    for (int i = 0; stmt == nullptr && i < kRetries && IsBusy(sqlite3_errcode(pDb)); ++i) {
        RetryPause();
        stmt = Prepare(pDb, "SELECT COUNT(*) FROM nvrdb");
    }
    if (stmt == nullptr) {
        return std::nullopt;
    }
    int rc = StepDone(stmt.get());
    if (rc != SQLITE_ROW) {
        return std::nullopt;
    }
    return sqlite3_column_int(stmt.get(), 0);
}

Transaction::Transaction(sqlite3 *pDb) : m_pDb(pDb)
{
    // Inside an open transaction this object joins it and never commits or rolls back; the outer
    // owner decides the fate of the changes.
    if (!sqlite3_get_autocommit(pDb)) {
        m_bOk = true; // an outer transaction holds the changes
        return;
    }
    // IMMEDIATE takes the write lock now: the group's own writes then never meet a busy database halfway.
    m_bOwn = ExecFixed(pDb, "BEGIN IMMEDIATE;") == SQLITE_OK;
    m_bOk = m_bOwn;
    if (!m_bOk) {
        Log(1, "Unable to begin a transaction: %s", sqlite3_errmsg(pDb));
    }
}

bool Transaction::Commit()
{
    if (!m_bOwn) {
        return m_bOk;
    }
    std::string err;
    if (ExecFixed(m_pDb, "COMMIT;", &err) != SQLITE_OK) {
        Log(1, "Unable to commit a transaction: %s", err.c_str());
        // m_bOwn stays true after a failed COMMIT, which is what makes the destructor roll back.
        return false; // the destructor rolls back
    }
    m_bOwn = false;
    return true;
}

Transaction::~Transaction()
{
    if (m_bOwn) {
        // Rollback errors are ignored: a destructor has no way to report them.
        ExecFixed(m_pDb, "ROLLBACK;");
    }
}

} // namespace cfgvault
