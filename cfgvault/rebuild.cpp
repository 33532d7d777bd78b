// Default rows: inserting one (identity defaults from the unit's files), rebuilding the table from the default
// table, and restoring every value to its default.
#include "internal.h"

#include "progutil.h"

#include <fstream>

namespace cfgvault {

namespace {

constexpr size_t kIdentityMax = 79; // an identity file's first line, as a default

// Keys whose default is the first line of a unit identity file, and what the log calls them.
struct IdentityKey {
    const char *pcKey;
    const char *pcFile;
    const char *pcLogName;
};
constexpr IdentityKey kIdentityKeys[] = {
    {"sernum", "/etc/sn", "SN"},
    {"vendorid", "/etc/vendorid", "vendor"},
    {"productid", "/etc/productid", "product"},
    {"model", "/etc/model", "model"},
};

const IdentityKey *FindIdentityKey(const char *pcKey)
{
    for (const IdentityKey &id : kIdentityKeys) {
        if (SameText(pcKey, id.pcKey)) {
            return &id;
        }
    }
    return nullptr;
}

// The default of an identity record: the first line of its file, cut at kIdentityMax characters; the record's own
// default when the file cannot be read or its first line is empty.
std::optional<std::string> NVRDBGetDfltFromFile(const NVR_TBL &rec, const char *pcPath)
{
    std::ifstream in(pcPath);
    std::string line;
    if (in && std::getline(in, line)) {
        line = line.substr(0, line.find('\r')).substr(0, kIdentityMax);
    }
    if (line.empty()) {
        Log(1, "Failed read from %s. Using nvram default", pcPath);
        return rec.dflt ? std::optional<std::string>(rec.dflt) : std::nullopt;
    }
    return line;
}

// The default a row gets when it is inserted: an identity file's first line, none for the port addresses (they
// come from /etc/wwn), else the record's own.
std::optional<std::string> InsertDefault(const NVR_TBL &rec)
{
    if (const IdentityKey *id = FindIdentityKey(rec.key)) {
        std::optional<std::string> line = NVRDBGetDfltFromFile(rec, id->pcFile);
        Log(1, "Setting %s to [%s]", id->pcLogName, line ? line->c_str() : "");
        return line;
    }
    if (SameText(rec.key, "ethhwaddr") || rec.dflt == nullptr) {
        return std::nullopt;
    }
    return std::string(rec.dflt);
}

// The network daemon is held while the port settings are rewritten one by one.
void NVRDBStopNetworkd()
{
    kg::ProgResult stop = kg::ProgRun({"systemctl", "stop", "systemd-networkd.service"});
    if (!stop.bStarted || !kg::ProgRun({"systemctl", "mask", "systemd-networkd.service"}).bStarted) {
        Log(1, "Error mask/stop of networkd failed");
    }
}

void NVRDBStartNetworkd()
{
    if (!kg::ProgRun({"systemctl", "unmask", "systemd-networkd.service"}).bStarted) {
        Log(1, "Error unmask of networkd failed");
    }
    if (!kg::ProgRun({"systemctl", "start", "systemd-networkd.service"}).bStarted) {
        Log(1, "Error start of networkd failed");
    }
}

} // namespace

VSTAT NVRDBAddEntryToDb(sqlite3 *pDb, const NVR_TBL &rec, std::optional<std::string> *pDflt)
{
    std::optional<std::string> dflt = InsertDefault(rec);
    if (pDflt != nullptr) {
        *pDflt = dflt;
    }
    Stmt stmt = Prepare(pDb, "INSERT INTO nvrdb VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16)");
    if (!stmt) {
        Log(0, "Failed to add row %s %s", rec.key, sqlite3_errmsg(pDb));
        return FAILURE;
    }
    const char *apcText[] = {rec.subsystem, rec.key,       rec.classifier, rec.getparam1, rec.getparam2,
                             rec.getparam3, rec.getparam4, rec.setparam1,  rec.setparam2, rec.setparam3,
                             rec.setparam4, rec.getscript, rec.setscript,  rec.paramvalue};
    int i = 1;
    for (const char *pc : apcText) {
        BindText(stmt.get(), i++, pc);
    }
    BindText(stmt.get(), i++, dflt);
    sqlite3_bind_int(stmt.get(), i, rec.flags);
    if (StepDone(stmt.get()) != SQLITE_DONE) {
        Log(0, "Failed to add row %s %s", ExpandedSql(stmt.get()).c_str(), sqlite3_errmsg(pDb));
        return FAILURE;
    }
    Log(3, "Added row %s", ExpandedSql(stmt.get()).c_str());
    return SUCCESS;
}

VSTAT NVRDBRebuild(sqlite3 *pDb)
{
    std::string err;
    int rc = ExecFixed(pDb, "DELETE FROM nvrdb;", &err);
    if (rc != SQLITE_OK) {
        Log(1, "SQL Error deleting all rows: (%d) %s", rc, err.c_str());
        return FAILURE;
    }
    VSTAT result = SUCCESS;
    for (const NVR_TBL *p = nvramDefaultTbl; !SameText(p->subsystem, "End"); ++p) {
        if (NVRDBAddEntryToDb(pDb, *p, nullptr) != SUCCESS) {
            result = FAILURE;
        }
    }
    return result;
}


int DefaultRowCount()
{
    int n = 0;
    for (const NVR_TBL *p = nvramDefaultTbl; !SameText(p->subsystem, "End"); ++p) {
        ++n;
    }
    return n;
}

VSTAT NVRDBRestoreDefaultsLocal(sqlite3 *pDb)
{
    Log(1, "Entering NVRDBRestoreDefaults");
    Transaction txn(pDb);
    struct Row {
        std::optional<std::string> key, classifier, setscript, dflt;
        int iFlags;
    };
    std::vector<Row> rows;
    Stmt stmt = Prepare(pDb, "SELECT distinct key, classifier, setparam1, setparam2, setparam3, setparam4, setscript, "
                             "dflt, flags from nvrdb;");
    if (stmt) {
        for (int rc = StepDone(stmt.get()); rc == SQLITE_ROW; rc = sqlite3_step(stmt.get())) {
            rows.push_back({NVRDBCopyString(stmt.get(), 0), NVRDBCopyString(stmt.get(), 1), NVRDBCopyString(stmt.get(), 6),
                            NVRDBCopyString(stmt.get(), 7), sqlite3_column_int(stmt.get(), 8)});
        }
        stmt.reset();
    }
    for (const Row &row : rows) {
        if (!row.key || !row.classifier) {
            continue;
        }
        const char *pcKey = row.key->c_str();
        const char *pcCls = row.classifier->c_str();
        if (row.setscript) {
            if (!row.dflt || row.dflt->empty()) {
                Log(1, "Skipping set. No default for K:%s C:%s", pcKey, pcCls);
            } else if (NVRDBSetStr(pDb, pcKey, pcCls, row.dflt->c_str()) != SUCCESS) {
                Log(1, "Error setting |%s|", row.setscript->c_str());
            }
        } else if ((row.iFlags & NVR_FLAG_IN_TABLE) &&
                   NVRDBSetParamVal(pDb, pcKey, pcCls, row.dflt.value_or("").c_str()) != SUCCESS) {
            Log(1, "ERROR, Unable to set param value %s for %s, %s", Shown(pcKey, row.dflt.value_or("").c_str()),
                pcKey, pcCls);
        }
    }
    NVRDBSetGlobalHwAddress(pDb, "ethhwaddr");
    txn.Commit();
    Log(1, "Done with NVRDBRestoreDefaults");
    return SUCCESS;
}


} // namespace cfgvault

using namespace cfgvault;

extern "C" VSTAT NVRDBRestoreDefaults(sqlite3 *pDb)
{
    NVR_REQUIRE(pDb);
    NVRDBStopNetworkd();
    VSTAT result = NVRDBRestoreDefaultsLocal(pDb);
    NVRDBStartNetworkd();
    return result;
}

