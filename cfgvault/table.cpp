// Opening the database, single columns of one row, counts and walks over keys and classifiers.
#include "internal.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace cfgvault {

// Column order here is the order a SELECT * returns, so the dump in the access tests lists each
// row's fields in this sequence, subsystem first and flags last; adding or moving a column changes
// every dumped line.
const char *const kCreateTableSql =
    "CREATE TABLE IF NOT EXISTS nvrdb(subsystem TEXT, key TEXT, classifier TEXT, getparam1 TEXT, getparam2 TEXT, "
    "getparam3 TEXT, getparam4 TEXT, setparam1 TEXT, setparam2 TEXT, setparam3 TEXT, setparam4 TEXT, getscript "
    "TEXT, setscript TEXT, paramvalue TEXT, dflt TEXT, flags INT)";

namespace {

// The table creation in NVRDBInitialize runs at most this many times, with a RetryPause between
// tries: six tries and five pauses.
constexpr int kCreateAttempts = 6;
// sqlite3_busy_timeout lets SQLite itself wait up to 250 ms on a locked database before a call
// returns busy, on top of any retry loop here.
constexpr int kBusyTimeoutMs = 250;

// Copies a text into a caller's buffer of cbBuf bytes: at most cbBuf - 1 characters, the rest zeros.
int CopyOut(const std::string &text, char *pcBuf, int cbBuf)
{
    // A zero or negative size leaves the buffer untouched and reports nothing copied.
    if (cbBuf <= 0) {
        return 0;
    }
    // Zeroing the whole buffer first ensures the copy is always terminated. For example, cbBuf 6
    // and "portnumber" copy "portn", then a zero, and return 5.
    memset(pcBuf, 0, static_cast<size_t>(cbBuf));
    size_t n = std::min(text.size(), static_cast<size_t>(cbBuf) - 1);
    memcpy(pcBuf, text.data(), n);
    return static_cast<int>(n);
}

// A column update of one row, retried while the database is busy. Succeeds when the statement ran, even if no
// row matched.
VSTAT UpdateColumn(sqlite3 *pDb, const char *pcSql, const char *pcName, const char *pcKey, const char *pcClassifier,
                   const char *pcValue)
{
    // Shown is given the key as well as the value, so what reaches the log can depend on which key
    // is written, as the password tests expect.
    Log(3, "%s: Key[%s] Classifier[%s] Value[%s]", pcName, pcKey, pcClassifier, Shown(pcKey, pcValue));
    int rc = SQLITE_OK;
    Stmt stmt = Prepare(pDb, pcSql, &rc);
    if (stmt) {
        // Parameter order follows the UPDATE text: ?1 is the new value, ?2 the key, ?3 the
        // classifier.
        BindText(stmt.get(), 1, pcValue);
        BindText(stmt.get(), 2, pcKey);
        BindText(stmt.get(), 3, pcClassifier);
        rc = StepDone(stmt.get());
        if (rc == SQLITE_DONE) {
            return SUCCESS;
        }
    }
    Log(1, "ERROR %s() did not succeed: Key[%s] Classifier[%s] Value[%s] Err: %d Retry: %d", pcName, pcKey,
        pcClassifier, Shown(pcKey, pcValue), rc, IsBusy(rc) ? kRetries : 0);
    return FAILURE;
}

// First step of a walk over one subsystem: the statement on its first row, or NULL.
sqlite3_stmt *FirstOfWalk(sqlite3 *pDb, const char *pcSql, const char *pcSubsystem)
{
    // On failure the walk reports nothing more than a null result, so callers cannot tell an error
    // from a subsystem with no rows.
    Stmt stmt = Prepare(pDb, pcSql);
    if (!stmt) {
        Log(1, "Walk query failed: %s", sqlite3_errmsg(pDb));
        return nullptr;
    }
    BindText(stmt.get(), 1, pcSubsystem);
    // No first row, such as an unknown subsystem, also yields NULL.
    if (StepDone(stmt.get()) != SQLITE_ROW) {
        return nullptr;
    }
    // Ownership passes to the caller. The statement is finalized either by NextOfWalk when the
    // rows run out or by the caller when it stops early.
    return stmt.release();
}

sqlite3_stmt *NextOfWalk(sqlite3_stmt *pIter)
{
    // Once the rows are used up or a step fails, the statement is finalized and the returned NULL
    // ends the walk, so the old pointer must not be used again.
    if (sqlite3_step(pIter) == SQLITE_ROW) {
        return pIter;
    }
    sqlite3_finalize(pIter);
    return nullptr;
}

} // namespace

int NVRDBGetFlags(sqlite3 *pDb, const char *pcKey)
{
    int rc = SQLITE_OK;
    // Attempts run from 0 through kRetries, giving kRetries + 1 tries. A key with no row is
    // retried like a busy database.
    for (int attempt = 0;; ++attempt) {
        Stmt stmt = Prepare(pDb, "SELECT flags from nvrdb where key = ?1 ", &rc);
        if (stmt) {
            BindText(stmt.get(), 1, pcKey);
            rc = sqlite3_step(stmt.get());
            if (rc == SQLITE_ROW) {
                return sqlite3_column_int(stmt.get(), 0);
            }
        }
        if (attempt == kRetries) {
            break;
        }
        // Releasing the statement before the pause ensures none is held open while waiting.
        stmt.reset();
        RetryPause();
    }
    Log(1, "ERROR DB() did not return value. key = %s (err: %d)", pcKey, rc);
    // -1 is returned both when the key has no row and when every try failed.
    return -1;
}

std::string NVRDBFixCase(const char *pcClassifier)
{
    // Text is taken only up to kCmdMax characters, so a longer classifier is cut before its case
    // is changed.
    std::string cls(pcClassifier, strnlen(pcClassifier, kCmdMax));
    Log(4, "entering FixCase for classifier [%s]", cls.c_str());
    for (char &c : cls) {
        // The cast to unsigned char keeps toupper defined for bytes above 127. For example, "dp1"
        // becomes "DP1".
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    Log(4, "Classifier with fixed case is %s", cls.c_str());
    return cls;
}

// The flags decide the match: with NVR_FLAG_CASE_SENSITIVE the classifier is used as given,
// otherwise it is upper-cased to match the stored form.
std::string LookupClassifier(const char *pcClassifier, int iFlags)
{
    if (iFlags & NVR_FLAG_CASE_SENSITIVE) {
        return std::string(pcClassifier, strnlen(pcClassifier, kCmdMax));
    }
    return NVRDBFixCase(pcClassifier);
}

std::optional<std::string> GetColumn(sqlite3 *pDb, const char *pcColumn, const char *pcKey, const char *pcClassifier)
{
    // Only "dflt" selects the default column; any other column name reads paramvalue.
    const bool bDflt = strcmp(pcColumn, "dflt") == 0;
    const char *pcName = bDflt ? "NVRDBGetDfltVal" : "NVRDBGetParamVal";
    const char *pcSql = bDflt ? "SELECT dflt FROM nvrdb WHERE key = ?1 AND classifier = ?2"
                              : "SELECT paramvalue FROM nvrdb WHERE key = ?1 AND classifier = ?2";
    int rc = SQLITE_OK;
    for (int attempt = 0;; ++attempt) {
        Stmt stmt = Prepare(pDb, pcSql, &rc);
        if (stmt) {
            BindText(stmt.get(), 1, pcKey);
            BindText(stmt.get(), 2, pcClassifier);
            rc = sqlite3_step(stmt.get());
            if (rc == SQLITE_ROW) {
                std::optional<std::string> value = NVRDBCopyString(stmt.get(), 0);
                // A row whose column is NULL fails at once, without retrying.
                if (!value) {
                    Log(1, "ERROR %s(), no column text", pcName);
                    return std::nullopt;
                }
                Log(3, "%s: Key[%s] Classifier[%s] Value[%s], Ret[%d]", pcName, pcKey, pcClassifier,
                    Shown(pcKey, value->c_str()), rc);
                return value;
            }
        }
        // The retry count and pause follow NVRDBGetFlags: kRetries + 1 tries, and a missing row
        // costs every one of them.
        if (attempt == kRetries) {
            break;
        }
        stmt.reset();
        RetryPause();
    }
    Log(1, "ERROR %s() did not succeed: Key[%s] Classifier[%s] Value[%s], Ret[%d]", pcName, pcKey, pcClassifier, "",
        rc);
    return std::nullopt;
}

VSTAT NVRDBSetParamVal(sqlite3 *pDb, const char *pcKey, const char *pcClassifier, const char *pcValue)
{
    return UpdateColumn(pDb, "UPDATE nvrdb SET paramvalue = ?1 WHERE key = ?2 AND classifier = ?3", "NVRDBSetParamVal",
                        pcKey, pcClassifier, pcValue);
}

VSTAT SetDflt(sqlite3 *pDb, const char *pcKey, const char *pcClassifier, const char *pcValue)
{
    return UpdateColumn(pDb, "UPDATE nvrdb SET dflt = ?1WHERE key = ?2 AND classifier = ?3", "NVRDBSetDfltVal", pcKey,
                        pcClassifier, pcValue);
}

} // namespace cfgvault

using namespace cfgvault;

extern "C" sqlite3 *NVRDBInitialize(void)
{
    Log(4, "NVRDBInitialize starting");
    sqlite3 *pDb = nullptr;
    // sqlite3_open can return a handle even when it fails, so that handle is closed here. A null
    // handle means SQLite could not allocate one.
    if (sqlite3_open(NVRDB_FILE, &pDb) != SQLITE_OK) {
        Log(1, "Can't open database: %s", pDb ? sqlite3_errmsg(pDb) : "out of memory");
        sqlite3_close(pDb);
        return nullptr;
    }
    sqlite3_busy_timeout(pDb, kBusyTimeoutMs);
    // left counts down from 5 to 0, so the sixth failure ends the loop.
    for (int left = kCreateAttempts - 1;; --left) {
        char *pcErr = nullptr;
        int rc = sqlite3_exec(pDb, kCreateTableSql, nullptr, nullptr, &pcErr);
        if (rc == SQLITE_OK) {
            break;
        }
        Log(3, "SQL error: %s (retry %d)", pcErr ? pcErr : sqlite3_errmsg(pDb), left);
        // The error text is freed on each failed try; sqlite3_free ignores NULL.
        sqlite3_free(pcErr);
        if (left == 0) {
            Log(1, "NVRDB_CREATE_TBL setup Failed (%d)", rc);
            break; // the caller still gets the open handle
        }
        RetryPause();
    }
    return pDb;
}

extern "C" int NVRDBClose(sqlite3 *pDb)
{
    if (pDb != nullptr) {
        // The result of sqlite3_close is ignored and 1 is returned regardless.
        sqlite3_close(pDb);
    }
    return 1;
}

extern "C" int NVRDBDeleteDbFile(void)
{
    Log(1, "Deleting NVRAM database file");
    // A missing file is not an error; both unlink results are ignored.
    unlink(NVRDB_FILE);
    // A journal left by an interrupted writer would otherwise be played back into the next file of that name.
    unlink(NVRDB_FILE "-journal");
    return 1;
}

extern "C" VSTAT NVRDBGetParamVal(sqlite3 *pDb, const char *pcKey, const char *pcClassifier, char *pcValue)
{
    NVR_REQUIRE(pDb);
    NVR_REQUIRE(pcKey);
    NVR_REQUIRE(pcClassifier);
    NVR_REQUIRE(pcValue);
    std::optional<std::string> value = GetColumn(pDb, "paramvalue", pcKey, pcClassifier);
    // pcValue must hold NVR_VALUE_LEN bytes. On failure it is filled with zeros, so callers see an
    // empty string as well as FAILURE.
    CopyOut(value.value_or(""), pcValue, NVR_VALUE_LEN);
    return value ? SUCCESS : FAILURE;
}

extern "C" VSTAT NVRDBGetDfltVal(sqlite3 *pDb, const char *pcKey, const char *pcClassifier, char *pcValue)
{
    NVR_REQUIRE(pDb);
    NVR_REQUIRE(pcKey);
    NVR_REQUIRE(pcClassifier);
    NVR_REQUIRE(pcValue);
    std::optional<std::string> value = GetColumn(pDb, "dflt", pcKey, pcClassifier);
    CopyOut(value.value_or(""), pcValue, NVR_VALUE_LEN);
    return value ? SUCCESS : FAILURE;
}

extern "C" VSTAT NVRDBSetDfltVal(sqlite3 *pDb, const char *pcKey, const char *pcClassifier, const char *pcValue)
{
    NVR_REQUIRE(pDb);
    NVR_REQUIRE(pcKey);
    NVR_REQUIRE(pcClassifier);
    NVR_REQUIRE(pcValue);
    return SetDflt(pDb, pcKey, pcClassifier, pcValue);
}

extern "C" int NVRDBGetCount(sqlite3 *pDb)
{
    // Both a null handle and a failed count give 0, the same as an empty table.
    if (pDb == nullptr) {
        return 0;
    }
    return CountRows(pDb).value_or(0);
}

extern "C" int NVRDBGetKeyCount(sqlite3 *pDb, const char *pcKey)
{
    NVR_REQUIRE(pDb);
    NVR_REQUIRE(pcKey);
    Stmt stmt = Prepare(pDb, "SELECT COUNT(*) FROM nvrdb where key= ?1");
    if (!stmt) {
        return -1;
    }
    BindText(stmt.get(), 1, pcKey);
    // COUNT(*) always yields a row, so -1 here means the statement failed and 0 means the key has
    // no rows.
    if (StepDone(stmt.get()) != SQLITE_ROW) {
        return -1;
    }
    int n = sqlite3_column_int(stmt.get(), 0);
    Log(3, "Key Count returned %d for %s", n, pcKey);
    return n;
}

extern "C" sqlite3_stmt *NVRDBGetFirstClassifier(sqlite3 *pDb, const char *pcSubsystem)
{
    NVR_REQUIRE(pDb);
    NVR_REQUIRE(pcSubsystem);
    // No ORDER BY is given, so classifiers come in whatever order SQLite returns them.
    return FirstOfWalk(pDb, "SELECT distinct classifier from nvrdb where subsystem= ?1 ", pcSubsystem);
}

extern "C" sqlite3_stmt *NVRDBGetFirstClassifierSorted(sqlite3 *pDb, const char *pcSubsystem)
{
    NVR_REQUIRE(pDb);
    NVR_REQUIRE(pcSubsystem);
    // NOQUALIFIER sorts after MP1 because 'N' follows 'M', so in the tests the unit-wide entry
    // comes last, after DP1, DP2 and MP1.
    return FirstOfWalk(pDb, "SELECT distinct classifier from nvrdb where subsystem= ?1 order by classifier asc",
                       pcSubsystem);
}

extern "C" sqlite3_stmt *NVRDBGetNextClassifier(sqlite3 *pDb, sqlite3_stmt *pIter)
{
    NVR_REQUIRE(pDb);
    NVR_REQUIRE(pIter);
    return NextOfWalk(pIter);
}

extern "C" int NVRDBGetClassifierStr(sqlite3 *pDb, sqlite3_stmt *pIter, char *pcBuf, int iLen)
{
    NVR_REQUIRE(pDb);
    NVR_REQUIRE(pIter);
    NVR_REQUIRE(pcBuf);
    // The value is read from the walk's current row, so this is valid only between a First or Next
    // call that returned non-NULL and the next step.
    std::string cls = NVRDBCopyString(pIter, 0).value_or("");
    if (cls == NVR_NOQUALIFIER) {
        cls.clear(); // callers skip unit-wide rows by their empty name
    }
    // The return value is the number of characters copied, without the terminator, and is at most
    // iLen - 1.
    return CopyOut(cls, pcBuf, iLen);
}

extern "C" sqlite3_stmt *NVRDBGetFirstKey(sqlite3 *pDb, const char *pcSubsystem)
{
    NVR_REQUIRE(pDb);
    NVR_REQUIRE(pcSubsystem);
    return FirstOfWalk(pDb, "SELECT distinct key from nvrdb where subsystem= ?1 ", pcSubsystem);
}

extern "C" sqlite3_stmt *NVRDBGetNextKey(sqlite3 *pDb, sqlite3_stmt *pIter)
{
    NVR_REQUIRE(pDb);
    NVR_REQUIRE(pIter);
    return NextOfWalk(pIter);
}

extern "C" int NVRDBGetKeyStr(sqlite3 *pDb, sqlite3_stmt *pIter, char *pcBuf, int iLen)
{
    NVR_REQUIRE(pDb);
    NVR_REQUIRE(pIter);
    NVR_REQUIRE(pcBuf);
    // Keys are cut to iLen - 1 characters. A 6-byte buffer gives "portt" for a longer key.
    return CopyOut(NVRDBCopyString(pIter, 0).value_or(""), pcBuf, iLen);
}
