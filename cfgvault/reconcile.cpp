// Reconciling a table written by an older release with the default table.
#include "internal.h"

namespace cfgvault {

namespace {

// One row as the walks over distinct rows see it.
struct UniqueRow {
    std::optional<std::string> subsystem, key, classifier, paramvalue;
    int iFlags = 0;
};

// The walk over distinct rows: the first step prepares and steps once (an empty statement when there is no row),
// each next step steps again and ends the walk (empty statement) after the last row.
Stmt NVRDBGetFirstUniqueRow(sqlite3 *pDb)
{
    Stmt stmt = Prepare(pDb, "SELECT distinct subsystem, key, classifier, paramvalue, flags from nvrdb;");
    if (stmt && StepDone(stmt.get()) != SQLITE_ROW) {
        stmt.reset();
    }
    return stmt;
}

void NVRDBGetNextUniqueRow(Stmt &stmt)
{
    if (sqlite3_step(stmt.get()) != SQLITE_ROW) {
        stmt.reset();
    }
}

std::vector<UniqueRow> UniqueRows(sqlite3 *pDb)
{
    std::vector<UniqueRow> rows;
    for (Stmt stmt = NVRDBGetFirstUniqueRow(pDb); stmt; NVRDBGetNextUniqueRow(stmt)) {
        rows.push_back({NVRDBCopyString(stmt.get(), 0), NVRDBCopyString(stmt.get(), 1),
                        NVRDBCopyString(stmt.get(), 2), NVRDBCopyString(stmt.get(), 3),
                        sqlite3_column_int(stmt.get(), 4)});
    }
    return rows;
}

// flags := iFlags on the rows of (subsystem, key, classifier); a NULL classifier matches NULL.
bool NVRDBSetFlags(sqlite3 *pDb, const UniqueRow &row, int iFlags)
{
    Stmt stmt = Prepare(pDb, row.classifier
                                 ? "UPDATE nvrdb SET flags=?1 WHERE subsystem=?2 AND key=?3 AND classifier=?4;"
                                 : "UPDATE nvrdb SET flags=?1 WHERE subsystem=?2 AND key=?3 AND classifier IS NULL;");
    if (!stmt) {
        Log(0, "SQL Set Flags Error: %s", sqlite3_errmsg(pDb));
        return false;
    }
    sqlite3_bind_int(stmt.get(), 1, iFlags);
    BindText(stmt.get(), 2, row.subsystem);
    BindText(stmt.get(), 3, row.key);
    if (row.classifier) {
        BindText(stmt.get(), 4, row.classifier);
    }
    if (StepDone(stmt.get()) != SQLITE_DONE) {
        Log(0, "SQL Set Flags Error: %s", sqlite3_errmsg(pDb));
        return false;
    }
    return true;
}

// The first stored row of a default record, if there is one.
std::optional<UniqueRow> StoredRow(sqlite3 *pDb, const NVR_TBL &rec)
{
    Stmt stmt = Prepare(pDb, "SELECT * FROM nvrdb WHERE subsystem=?1 AND key=?2 AND (classifier=?3 OR classifier "
                             "IS NULL);");
    if (!stmt) {
        return std::nullopt;
    }
    BindText(stmt.get(), 1, rec.subsystem);
    BindText(stmt.get(), 2, rec.key);
    BindText(stmt.get(), 3, rec.classifier);
    Log(4, "Query:[%s]", ExpandedSql(stmt.get()).c_str());
    if (StepDone(stmt.get()) != SQLITE_ROW) {
        return std::nullopt;
    }
    return UniqueRow{NVRDBCopyString(stmt.get(), 0), NVRDBCopyString(stmt.get(), 1), NVRDBCopyString(stmt.get(), 2),
                     NVRDBCopyString(stmt.get(), 13), sqlite3_column_int(stmt.get(), 15)};
}

// The serial number's default (the unit's own, which a restore keeps) and the port addresses' (derived from
// /etc/wwn) are the only ones a reconcile leaves as stored; every other default follows the default table.
bool KeepsStoredDefault(const char *pcKey)
{
    return SameText(pcKey, "sernum") || SameText(pcKey, "ethhwaddr");
}

// A default record that the stored table lacks: inserted, and its default applied.
VSTAT AddMissing(sqlite3 *pDb, const NVR_TBL &rec)
{
    std::optional<std::string> dflt;
    if (NVRDBAddEntryToDb(pDb, rec, &dflt) != SUCCESS) {
        return FAILURE;
    }
    if (rec.dflt == nullptr) {
        return SUCCESS;
    }
    if (rec.classifier == nullptr) {
        if (rec.setscript != nullptr) {
            Log(0, "Cannot call set with null classifier. See TODO");
        }
        return SUCCESS;
    }
    const char *pcValue = nullptr;
    if (rec.flags & NVR_FLAG_IN_TABLE) {
        pcValue = rec.dflt;
    } else if (rec.setscript != nullptr && dflt) {
        // The default as inserted; a row inserted without one (the port addresses, set from /etc/wwn below) is
        // not written, so that no port ever gets a placeholder address.
        pcValue = dflt->c_str();
    }
    if (pcValue != nullptr && NVRDBSetStr(pDb, rec.key, rec.classifier, pcValue) != SUCCESS) {
        Log(0, "Set script failed to initialize default value [%s]", pcValue);
    }
    return SUCCESS;
}

// Removes a row left marked obsolete; the old external-power value moves to its successor first.
void RemoveObsolete(sqlite3 *pDb, const UniqueRow &row)
{
    if ((row.iFlags & NVR_FLAG_IN_TABLE) && row.key == "extpower" && row.paramvalue) {
        const char *pcValue = row.paramvalue->c_str();
        if (NVRDBSetStr(pDb, "extpowerrev1", NVR_NOQUALIFIER, pcValue) == SUCCESS) {
            Log(1, "Migrate EXTPOWER %s to EXTPOWER REV1", pcValue);
        } else {
            Log(1, "Failed migrate EXTPOWER %s to EXTPOWER REV1", pcValue);
        }
    }
    Stmt stmt = Prepare(pDb, row.classifier ? "DELETE FROM nvrdb WHERE subsystem=?1 AND key=?2 AND classifier=?3;"
                                            : "DELETE FROM nvrdb WHERE subsystem=?1 AND key=?2 AND classifier IS NULL;");
    if (!stmt) {
        Log(0, "SQL Remove row Error: %s", sqlite3_errmsg(pDb));
        return;
    }
    BindText(stmt.get(), 1, row.subsystem);
    BindText(stmt.get(), 2, row.key);
    if (row.classifier) {
        BindText(stmt.get(), 3, row.classifier);
    }
    Log(1, row.classifier ? "Removing obsolete: %s" : "Remove obsol, NULL classifier: %s",
        ExpandedSql(stmt.get()).c_str());
    if (StepDone(stmt.get()) != SQLITE_DONE) {
        Log(0, "SQL Remove row Error: %s", sqlite3_errmsg(pDb));
    }
}

} // namespace

VSTAT Reconcile(sqlite3 *pDb)
{
    Log(1, "NVRDBReconcile Begin");
    std::string err;
    if (ExecFixed(pDb, "UPDATE nvrdb SET flags = IFNULL(flags, 0) | 4 WHERE IFNULL(flags, 0) <> -1;", &err) !=
        SQLITE_OK) {
        Log(0, "SQL Set Flags Error: %s", err.c_str());
        return FAILURE;
    }
    for (const NVR_TBL *p = nvramDefaultTbl; !SameText(p->subsystem, "End"); ++p) {
        std::optional<UniqueRow> row = StoredRow(pDb, *p);
        if (!row) {
            if (AddMissing(pDb, *p) != SUCCESS) {
                return FAILURE;
            }
            continue;
        }
        Log(4, "Present; clearing the obsolete flag");
        if (!NVRDBSetFlags(pDb, *row, row->iFlags & ~NVR_FLAG_OBSOLETE)) {
            return FAILURE;
        }
        if (!KeepsStoredDefault(p->key)) {
            SetDflt(pDb, p->key, p->classifier, p->dflt);
        }
    }
    NVRDBSetGlobalHwAddress(pDb, "ethhwaddr");
    for (const UniqueRow &row : UniqueRows(pDb)) {
        if (row.iFlags & NVR_FLAG_OBSOLETE) {
            RemoveObsolete(pDb, row);
        }
    }
    Log(1, "NVRDBReconcile complete");
    return SUCCESS;
}


} // namespace cfgvault
