// Pieces shared by the library's operations. Nothing here leaves the library.
#ifndef CFGVAULT_INTERNAL_H
#define CFGVAULT_INTERNAL_H

#include "cfgvault.h"

#include <cstdarg>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cfgvault {

// ---- arguments and debug log -------------------------------------------------------------------------------------

// Stops the program when a required argument is missing: a caller's programming error.
void RequireArg(const void *p, const char *pcName);
#define NVR_REQUIRE(arg) ::cfgvault::RequireArg((arg), #arg)

void Log(int iLevel, const char *pcFmt, ...) __attribute__((format(printf, 2, 3)));
void LogV(int iLevel, const char *pcFmt, va_list ap) __attribute__((format(printf, 2, 0)));

// Program name for the debug log from the bytes of /proc/self/cmdline: argv[0]'s base name cut at its first '.';
// "Unknown" when that leaves nothing.
std::string ProgramNameFromCmdline(std::string_view cmdline);

// Keys whose values are secrets: the debug log never shows them.
bool IsSecretKey(std::string_view key);
// The value as the debug log may show it.
const char *Shown(const char *pcKey, const char *pcValue);

// Records a failed read or write of one parameter in the event log.
void EventRetrieveFailed(const char *pcKey, const char *pcClassifier);
void EventStoreFailed(const char *pcKey, const char *pcClassifier);

// ---- SQLite --------------------------------------------------------------------------------------------------------

struct StmtFinalizer {
    void operator()(sqlite3_stmt *p) const { sqlite3_finalize(p); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

inline constexpr int kRetries = 20; // retries of a query or update, 1 s apart
void RetryPause();
bool IsBusy(int rc);

// Prepares one statement; an empty Stmt on failure (rc, when given, receives SQLite's result code).
Stmt Prepare(sqlite3 *pDb, std::string_view sql, int *pRc = nullptr);
// Binds text, or SQL NULL for a null pointer / nullopt.
void BindText(sqlite3_stmt *pStmt, int iIdx, const char *pcText);
void BindText(sqlite3_stmt *pStmt, int iIdx, const std::optional<std::string> &text);
std::optional<std::string> NVRDBCopyString(sqlite3_stmt *pStmt, int iCol);
// The statement with its bound values, for the debug log.
std::string ExpandedSql(sqlite3_stmt *pStmt);

// Runs a statement without results to its end, retrying while the database is busy. SQLite's final code.
int StepDone(sqlite3_stmt *pStmt);
// Runs SQL text without bound values (fixed statements of the library only).
int ExecFixed(sqlite3 *pDb, const char *pcSql, std::string *pErr = nullptr);

// Number of rows of nvrdb, retried while busy; nullopt when the table cannot be read.
std::optional<int> CountRows(sqlite3 *pDb);

// One transaction over a group of changes. Opens one only when none is open on the handle, so that operations
// that open their own can run inside a larger one. Rolls back unless committed.
class Transaction {
public:
    explicit Transaction(sqlite3 *pDb);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    bool Ok() const { return m_bOk; }
    bool Commit();

private:
    sqlite3 *m_pDb;
    bool m_bOwn = false;
    bool m_bOk = false;
};

// ---- rows and commands ---------------------------------------------------------------------------------------------

// The first row's flags of the key, retried while no row comes back; -1 when there is none.
int NVRDBGetFlags(sqlite3 *pDb, const char *pcKey);
// An upper-cased copy of a classifier (at most kCmdMax characters).
std::string NVRDBFixCase(const char *pcClassifier);
// The classifier that look-ups use: upper-cased unless the key's flags say it is case-sensitive.
std::string LookupClassifier(const char *pcClassifier, int iFlags);
// One column of one row (classifier as given), retried while no row comes back.
std::optional<std::string> GetColumn(sqlite3 *pDb, const char *pcColumn, const char *pcKey, const char *pcClassifier);
// paramvalue := value (or NULL), retried while busy.
VSTAT NVRDBSetParamVal(sqlite3 *pDb, const char *pcKey, const char *pcClassifier, const char *pcValue);
VSTAT SetDflt(sqlite3 *pDb, const char *pcKey, const char *pcClassifier, const char *pcValue);

inline constexpr size_t kCmdMax = NVR_VALUE_LEN - 1; // longest command text

// The stored words of a command: each column up to the first NULL, each followed by one blank.
std::string JoinWords(const std::vector<std::optional<std::string>> &words);
// One shell word that /bin/sh turns back into exactly the text given.
std::string ShellQuote(std::string_view text);

// Runs a command text through /bin/sh in the working directory.
struct CmdResult {
    bool bStarted = false;
    int iStatus = -1;
    std::string out;
};
CmdResult RunCommand(const std::string &cmd, bool bCaptureOutput);

// ---- defaults ------------------------------------------------------------------------------------------------------

inline bool SameText(const char *pc, const char *pcText)
{
    return pc != nullptr && std::string_view(pc) == pcText;
}

extern const char *const kCreateTableSql;

// Rows of the default table (up to its "End" record).
int DefaultRowCount();
// Inserts one default record; the default as inserted (nullopt: NULL) goes to *pDflt when given.
VSTAT NVRDBAddEntryToDb(sqlite3 *pDb, const NVR_TBL &rec, std::optional<std::string> *pDflt);
// Replaces every row by the default table. Runs inside the caller's transaction: a failed insert fails the whole
// rebuild, so that a half table is never kept.
VSTAT NVRDBRebuild(sqlite3 *pDb);
// Writes every key's default through NVRDBSetStr (table-kept keys without command: into the table); SUCCESS.
VSTAT NVRDBRestoreDefaultsLocal(sqlite3 *pDb);
// Brings a table of an older release in line with the default table: keys the table no longer has disappear, new
// keys arrive with their defaults applied, stored values stay. Runs inside the caller's transaction; FAILURE only
// when the table could not be marked or a missing row could not be inserted.
VSTAT Reconcile(sqlite3 *pDb);

} // namespace cfgvault

#endif
