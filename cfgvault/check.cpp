// The consistency check: what the stored table is fit for, and rebuilding or reconciling it accordingly.
#include "internal.h"
#include "marker.h"

#include <unistd.h>

#include <cstring>
#include <iterator>

namespace cfgvault {

namespace {

// What the stored table is fit for.
enum class TableState { Rows, Empty, Broken, Unreadable };

// The sixteen columns of the schema, in order.
constexpr const char *kColumns[] = {"subsystem", "key",       "classifier", "getparam1", "getparam2", "getparam3",
                                    "getparam4", "setparam1", "setparam2",  "setparam3", "setparam4", "getscript",
                                    "setscript", "paramvalue", "dflt",      "flags"};

// A table that is missing or whose columns are not the schema's is broken: no row of it can be used. A table that
// cannot be read now (busy, an I/O error) is left alone.
TableState InspectTable(sqlite3 *pDb, int *pRows)
{
    int rc = SQLITE_OK;
    Stmt stmt = Prepare(pDb, "SELECT * FROM nvrdb LIMIT 0", &rc);
    for (int i = 0; !stmt && i < kRetries && IsBusy(rc); ++i) {
        RetryPause();
        stmt = Prepare(pDb, "SELECT * FROM nvrdb LIMIT 0", &rc);
    }
    if (!stmt) {
        bool bMissing = rc == SQLITE_ERROR && strstr(sqlite3_errmsg(pDb), "no such table") != nullptr;
        return bMissing ? TableState::Broken : TableState::Unreadable;
    }
    const int nColumns = static_cast<int>(std::size(kColumns));
    if (sqlite3_column_count(stmt.get()) != nColumns) {
        return TableState::Broken;
    }
    for (int i = 0; i < nColumns; ++i) {
        if (!SameText(sqlite3_column_name(stmt.get(), i), kColumns[i])) {
            return TableState::Broken;
        }
    }
    stmt.reset();
    std::optional<int> rows = CountRows(pDb);
    if (!rows) {
        return TableState::Unreadable;
    }
    *pRows = *rows;
    return *rows > 0 ? TableState::Rows : TableState::Empty;
}

// Builds the table afresh from the default table and applies every default, as one transaction.
VSTAT Regenerate(sqlite3 *pDb, bool bRecreate)
{
    Log(1, "Regenerating cfgvault file");
    Transaction txn(pDb);
    VSTAT result = txn.Ok() ? SUCCESS : FAILURE;
    if (result == SUCCESS && bRecreate) {
        std::string err;
        if (ExecFixed(pDb, "DROP TABLE IF EXISTS nvrdb;", &err) != SQLITE_OK ||
            ExecFixed(pDb, kCreateTableSql, &err) != SQLITE_OK) {
            Log(1, "Unable to recreate the cfgvault table: %s", err.c_str());
            result = FAILURE;
        }
    }
    if (result == SUCCESS && NVRDBRebuild(pDb) == SUCCESS) {
        Log(1, "Restore cfgvault defaults");
        if (NVRDBRestoreDefaultsLocal(pDb) != SUCCESS) {
            Log(1, "Error failed to restore nvram defaults ");
            result = FAILURE;
        }
    } else {
        Log(1, "Error failed to rebuild cfgvault table");
        result = FAILURE;
    }
    if (result == SUCCESS && !txn.Commit()) {
        result = FAILURE;
    }
    Log(1, "Regeneration complete");
    return result;
}


} // namespace

} // namespace cfgvault

using namespace cfgvault;

extern "C" VSTAT NVRDBConsistencyCheck(sqlite3 *pDb)
{
    if (pDb == nullptr) {
        return FAILURE;
    }
    // The marker asks for a reconcile only when it is root's own (marker.h); anything else under its name, which
    // another account made, is left where it is.
    const bool bMarker = kg::MarkerSet(NVRDB_UPDATED_MARKER, [](const char *pcText) { Log(1, "%s", pcText); });
    int nRows = 0;
    TableState state = InspectTable(pDb, &nRows);
    VSTAT result = SUCCESS;
    bool bKeepMarker = false;

    switch (state) {
    case TableState::Unreadable:
        // A busy or failing database is not an empty one: rebuilding it would reset the unit's settings.
        Log(1, "Error reading cfgvault table: %s", sqlite3_errmsg(pDb));
        result = FAILURE;
        bKeepMarker = true;
        break;
    case TableState::Empty:
    case TableState::Broken:
        result = Regenerate(pDb, state == TableState::Broken);
        break;
    case TableState::Rows:
        if (bMarker) {
            Transaction txn(pDb);
            if (!txn.Ok() || Reconcile(pDb) != SUCCESS || !txn.Commit()) {
                Log(1, "Error reconciling cfgvault table");
                result = FAILURE;
                bKeepMarker = true; // the next check tries again
            }
        }
        break;
    }
    if (bMarker && !bKeepMarker) {
        unlink(NVRDB_UPDATED_MARKER);
    }

    if (result == SUCCESS) {
        int nExpected = DefaultRowCount();
        std::optional<int> nNow = CountRows(pDb);
        if (!nNow || *nNow < nExpected) {
            Log(1, "Error expected at least %d rows but have %d", nExpected, nNow.value_or(-1));
            result = FAILURE;
        }
    }
    Log(1, "NVRAM DB consistency check %s", result == SUCCESS ? "pass" : "fail");
    return result;
}

