// tempdb: statements with bound values, the row iterator, and the publisher that keeps the table current.
#include "tempdb.h"

#include <unistd.h>

#include <cstring>
#include <utility>

namespace {

// Set as the connection's busy timeout, so a locked database makes each statement wait up to 250
// ms before it reports busy.
constexpr int kBusyTimeoutMs = 250;
constexpr time_t kNextRound = 120;  // after a round that could not build the table
constexpr int kRetries = 20;        // runs of a failed statement after its first
// Seconds between runs of a failed statement. With kRetries at 20, a statement is given up after
// 21 runs spread over at least 20 seconds.
constexpr time_t kRetryAfter = 1;
// Longest readcmd stored; longer commands are cut to 256 bytes.
constexpr size_t kReadCmdMax = 256;

// Finalizes the statement whenever a Stmt goes out of scope, including after a failed prepare that
// left a null pointer.
struct StmtFinalize {
    void operator()(sqlite3_stmt *p) const { sqlite3_finalize(p); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

// A value bound to the next parameter.
struct Value {
    // Selects which bind call is used: text for bText, otherwise int.
    bool bText;
    const char *pcText;
    int iValue;
    // The implicit constructors let one initializer list mix strings and ints. Text is bound with
    // SQLITE_TRANSIENT, so pcText only has to live until Run returns.
    Value(const char *pc) : bText(true), pcText(pc), iValue(0) {}
    Value(int i) : bText(false), pcText(nullptr), iValue(i) {}
};

// Extended codes are masked to their primary byte, so for example SQLITE_BUSY_SNAPSHOT counts as
// busy. Every other non-success code counts as failed.
TempDbRc Classify(int rc)
{
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) {
        return TEMPDB_DONE;
    }
    int primary = rc & 0xff;
    return (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) ? TEMPDB_BUSY : TEMPDB_FAILED;
}

// Prepares, binds and steps one statement to its end; *pRun (when given) gets its text and outcome.
TempDbRc Run(sqlite3 *pDb, const char *pcSql, std::initializer_list<Value> values, TempDbRun *pRun)
{
    // Used when the caller passes no TempDbRun, so the code below can always write to run.
    TempDbRun scratch;
    TempDbRun &run = pRun ? *pRun : scratch;
    // These defaults are what a null connection reports.
    run = TempDbRun{pcSql, SQLITE_MISUSE, "no database"};
    if (pDb == nullptr) {
        return TEMPDB_FAILED;
    }
    sqlite3_stmt *pRaw = nullptr;
    // If prepare fails, binding and stepping are skipped, and the prepare code and message are
    // reported.
    int rc = sqlite3_prepare_v2(pDb, pcSql, -1, &pRaw, nullptr);
    Stmt stmt(pRaw);
    if (rc == SQLITE_OK) {
        // Parameters are 1-based and bound in list order: ?1 gets the first value, ?2 the second,
        // and so on.
        int i = 1;
        for (const auto &v : values) {
            rc = v.bText ? sqlite3_bind_text(pRaw, i, v.pcText, -1, SQLITE_TRANSIENT)
                         : sqlite3_bind_int(pRaw, i, v.iValue);
            if (rc != SQLITE_OK) {
                break;
            }
            ++i;
        }
    }
    if (rc == SQLITE_OK) {
        // The expanded text, with the bound values filled in, is kept for log lines; when it is
        // unavailable, run.sql keeps the template.
        if (char *pcExpanded = sqlite3_expanded_sql(pRaw)) {
            run.sql = pcExpanded;
            sqlite3_free(pcExpanded);
        }
        // Any rows returned are stepped over and discarded; the loop ends at SQLITE_DONE or at an
        // error code.
        while ((rc = sqlite3_step(pRaw)) == SQLITE_ROW) {
        }
    }
    run.iCode = rc;
    run.msg = sqlite3_errmsg(pDb);
    return Classify(rc);
}

// Zero-fills the buffer and copies at most iLen-1 characters, returning the copied length. For
// example, "Critical" into iLen 8 gives "Critica" and returns 7. A NULL column or a null row gives
// an empty string and 0.
int CopyColumn(sqlite3_stmt *pRow, int iCol, char *pcBuf, int iLen)
{
    if (pcBuf == nullptr || iLen <= 0) {
        return 0;
    }
    memset(pcBuf, 0, static_cast<size_t>(iLen));
    const unsigned char *p = pRow ? sqlite3_column_text(pRow, iCol) : nullptr;
    if (p == nullptr) {
        return 0;
    }
    snprintf(pcBuf, static_cast<size_t>(iLen), "%s", reinterpret_cast<const char *>(p));
    return static_cast<int>(strlen(pcBuf));
}

} // namespace

// A failed open may still return a handle carrying the error message, so it is closed here. A null
// handle means allocation failed.
sqlite3 *TempDbInitialize(const char *pcFile)
{
    sqlite3 *pDb = nullptr;
    if (sqlite3_open(pcFile, &pDb) != SQLITE_OK) {
        thermwatchdebug(1, "Can't open database: %s\n", pDb ? sqlite3_errmsg(pDb) : "out of memory");
        sqlite3_close(pDb);
        return nullptr;
    }
    sqlite3_busy_timeout(pDb, kBusyTimeoutMs);
    return pDb;
}

// Returns 1 in every case.
int TempDbClose(sqlite3 *pDb)
{
    sqlite3_close(pDb);
    return 1;
}

TempDbRc TempDbExecuteSql(sqlite3 *pDb, const char *pcSql, TempDbRun *pRun)
{
    return Run(pDb, pcSql, {}, pRun);
}

TempDbRc TempDbDelAllCfg(sqlite3 *pDb, TempDbRun *pRun)
{
    return TempDbExecuteSql(pDb, "DELETE FROM tempdb ;", pRun);
}

// Each backslash is doubled, so the two characters \n in the storcli argument become \\n; all
// other characters are copied unchanged.
std::string TempDbCopyAndEscape(const std::string &in)
{
    std::string out;
    for (char c : in) {
        if (c == '\\') {
            out += '\\';
        }
        out += c;
    }
    thermwatchdebug(4, "Input string: [%s]", in.c_str());
    thermwatchdebug(4, "Output string: [%s]", out.c_str());
    return out;
}

// A sensor with an argument stores its location, a space and the escaped argument. A sensor with
// none stores "cat " plus the path, for example "cat /sys/class/thermal/thermal_zone0/temp".
std::string TempDbReadCmd(const TEMP_SENSE_TBL &sensor)
{
    std::string cmd = sensor.pcSysfsArg != nullptr
                          ? std::string(sensor.pcSysfsLoc) + " " + TempDbCopyAndEscape(sensor.pcSysfsArg)
                          : std::string("cat ") + sensor.pcSysfsLoc;
    if (cmd.size() > kReadCmdMax) {
        cmd.resize(kReadCmdMax);
    }
    return cmd;
}

// Removes every row with this name.
TempDbRc TempDbDeleteSensor(sqlite3 *pDb, const TEMP_SENSE_TBL &sensor, TempDbRun *pRun)
{
    return Run(pDb, "DELETE FROM tempdb WHERE tempname=?1;", {sensor.pcTempName}, pRun);
}

// Deleting first keeps one row per name. If the delete is busy or fails, its result is returned
// without inserting, so a retry repeats the delete and insert together.
TempDbRc TempDbAddSensor(sqlite3 *pDb, const TEMP_SENSE_TBL &sensor, TempDbRun *pRun)
{
    std::string cmd = TempDbReadCmd(sensor);
    thermwatchdebug(3, "Adding sensor %s with sysfs cmd: [%s]", sensor.pcTempName, cmd.c_str());
    TempDbRc rc = TempDbDeleteSensor(pDb, sensor, pRun);
    if (rc != TEMPDB_DONE) {
        return rc;
    }
    thermwatchdebug(4, "Executing:[INSERT %s, %d, %d, %d, %s]", sensor.pcTempName, sensor.iDivisor,
                    sensor.iWarnTemp, sensor.iCritTemp, sensor.pcStatusName);
    return Run(pDb,
               "INSERT INTO tempdb (tempname, readcmd, divisor, warntemp, crittemp, currstat) "
               "VALUES (?1, ?2, ?3, ?4, ?5, ?6);",
               {sensor.pcTempName, cmd.c_str(), sensor.iDivisor, sensor.iWarnTemp, sensor.iCritTemp,
                sensor.pcStatusName},
               pRun);
}

// Matches by name; when no row matches, nothing is updated and the result is still TEMPDB_DONE.
TempDbRc TempDbSetCurrStat(sqlite3 *pDb, const TEMP_SENSE_TBL &sensor, TempDbRun *pRun)
{
    return Run(pDb, "UPDATE tempdb SET currstat=?1 WHERE tempname=?2;", {sensor.pcStatusName, sensor.pcTempName},
               pRun);
}

TempDbRc TempDbSetWarnCrit(sqlite3 *pDb, const TEMP_SENSE_TBL &sensor, TempDbRun *pRun)
{
    return Run(pDb, "UPDATE tempdb SET warntemp=?1, crittemp=?2 WHERE tempname=?3;",
               {sensor.iWarnTemp, sensor.iCritTemp, sensor.pcTempName}, pRun);
}

// Returns the statement positioned on the first row, or null when the table is empty or prepare
// fails. The caller reads columns and advances with TempDbGetNextSensor until it returns null.
sqlite3_stmt *TempDbGetFirstSensor(sqlite3 *pDb)
{
    sqlite3_stmt *pRow = nullptr;
    if (pDb == nullptr
        || sqlite3_prepare_v2(pDb, "SELECT distinct tempname, readcmd, divisor, warntemp, crittemp, currstat from tempdb ;",
                              -1, &pRow, nullptr)
               != SQLITE_OK) {
        sqlite3_finalize(pRow);
        return nullptr;
    }
    return TempDbGetNextSensor(pRow);
}

sqlite3_stmt *TempDbGetNextSensor(sqlite3_stmt *pRow)
{
    if (pRow == nullptr) {
        return nullptr;
    }
    // Both the end of the rows and an error finalize the statement, so the caller must not use
    // pRow after a null return.
    if (sqlite3_step(pRow) == SQLITE_ROW) {
        return pRow;
    }
    sqlite3_finalize(pRow);
    return nullptr;
}

int TempDbGetSensorName(sqlite3_stmt *pRow, char *pcBuf, int iLen)
{
    return CopyColumn(pRow, 0, pcBuf, iLen);
}

int TempDbGetSensorReadCmd(sqlite3_stmt *pRow, char *pcBuf, int iLen)
{
    return CopyColumn(pRow, 1, pcBuf, iLen);
}

int TempDbGetSensorCurrStat(sqlite3_stmt *pRow, char *pcBuf, int iLen)
{
    return CopyColumn(pRow, 5, pcBuf, iLen);
}

// A null row reads as 0, the same as the divisor of the sentinel entry.
int TempDbGetSensorDivisor(sqlite3_stmt *pRow)
{
    return pRow ? sqlite3_column_int(pRow, 2) : 0;
}

int TempDbGetSensorWarn(sqlite3_stmt *pRow)
{
    return pRow ? sqlite3_column_int(pRow, 3) : 0;
}

int TempDbGetSensorCrit(sqlite3_stmt *pRow)
{
    return pRow ? sqlite3_column_int(pRow, 4) : 0;
}

// Keeps a reference to the sensors and one Writes slot per sensor. Index relies on pointer
// arithmetic into that vector, so it must not be resized or reallocated while the publisher
// exists.
TempDbPublisher::TempDbPublisher(std::string file, std::vector<TEMP_SENSE_TBL> &sensors)
    : m_file(std::move(file)), m_sensors(sensors), m_writes(sensors.size())
{
}

size_t TempDbPublisher::Index(const TEMP_SENSE_TBL &sensor) const
{
    // The sensor must be a reference into m_sensors; copies of sensors do not map to a slot.
    return static_cast<size_t>(&sensor - m_sensors.data());
}

void TempDbPublisher::MarkState(const TEMP_SENSE_TBL &sensor)
{
    // Only the need for a write is recorded. The statement reads the sensor when it runs, so the
    // latest state is written, and emplacing only when empty keeps the retry count and the time of
    // the next run.
    auto &state = m_writes.at(Index(sensor)).state;
    if (!state) {
        state.emplace();
    }
}

void TempDbPublisher::MarkThresholds(const TEMP_SENSE_TBL &sensor)
{
    auto &thresholds = m_writes.at(Index(sensor)).thresholds;
    if (!thresholds) {
        thresholds.emplace();
    }
}

// True while any write is waiting or while the table is not yet built.
bool TempDbPublisher::Pending() const
{
    for (const auto &w : m_writes) {
        if (w.row || w.thresholds || w.state) {
            return true;
        }
    }
    return m_stage != Stage::Ready;
}

// Before tNextRun the statement does not run and reports busy. Success clears the counters. A
// statement failing at t=100 runs again from t=101; the 21st failure gives TEMPDB_FAILED. Only a
// busy refusal sets bHeld; a hard failure does not stop the pass.
template <typename Exec> TempDbRc TempDbPublisher::Attempt(time_t now, Runs &runs, Exec exec, bool &bHeld)
{
    if (now < runs.tNextRun) {
        return TEMPDB_BUSY;
    }
    TempDbRun run;
    const TempDbRc rc = exec(run);
    if (rc == TEMPDB_DONE) {
        if (runs.iRetries > 0) {
            thermwatchdebug(4, "SQL Cmd took %d retries. Cmd: %s", runs.iRetries, run.sql.c_str());
        }
        runs = {};
        return TEMPDB_DONE;
    }
    // Refused as busy, the run has waited the connection's busy timeout: nothing else runs in this pass.
    bHeld = bHeld || rc == TEMPDB_BUSY;
    if (runs.iRetries < kRetries) {
        ++runs.iRetries;
        runs.tNextRun = now + kRetryAfter;
        return TEMPDB_BUSY;
    }
    thermwatchdebug(1, "SQL error. Cmd: %s RC: %d, %s", run.sql.c_str(), run.iCode, run.msg.c_str());
    runs = {};
    return TEMPDB_FAILED;
}

// An absent runs means there is nothing to write. Both success and final failure reset runs, which
// drops the write.
template <typename Exec> bool TempDbPublisher::Ended(time_t now, std::optional<Runs> &runs, Exec exec, bool &bHeld)
{
    if (runs && Attempt(now, *runs, exec, bHeld) != TEMPDB_BUSY) {
        runs.reset();
    }
    return !runs;
}

// Closes the connection and opens it again 120 seconds later, restarting from the DROP.
void TempDbPublisher::EndRound(time_t now, const char *pcWhy)
{
    thermwatchdebug(1, "%s", pcWhy);
    m_db.reset();
    m_stage = Stage::Open;
    m_tNextRound = now + kNextRound;
}

// One step of the round after another, as far as each statement lets, and no further in this pass once one was
// refused as busy: false until the table is in place.
bool TempDbPublisher::Build(time_t now, bool &bHeld)
{
    if (m_stage == Stage::Open) {
        if (now < m_tNextRound) {
            return false;
        }
        // If the open fails, the next attempt waits another 120 seconds.
        m_db.reset(TempDbInitialize(m_file.c_str()));
        if (!m_db) {
            m_tNextRound = now + kNextRound;
            return false;
        }
        // Fresh counters for the round: the DROP and then the CREATE or DELETE share m_round one
        // after the other.
        m_round = {};
        m_stage = Stage::Drop;
    }
    sqlite3 *pDb = m_db.get();
    if (m_stage == Stage::Drop) {
        TempDbRc rc = Attempt(now, m_round, [&](TempDbRun &run) {
            return TempDbExecuteSql(pDb, "DROP TABLE IF EXISTS 'tempdb';", &run);
        }, bHeld);
        if (rc == TEMPDB_BUSY) {
            return false;
        }
        // A successful DROP leads to CREATE; a DROP given up after its retries falls back to
        // deleting every row of the existing table.
        m_stage = rc == TEMPDB_DONE ? Stage::Create : Stage::Clear;
        if (bHeld) {
            return false; // the DROP's last run was refused as busy: the DELETE runs in a later pass
        }
    }
    // Attempt reset m_round when the DROP ended, so this statement starts with its own retries.
    TempDbRc rc = Attempt(now, m_round, [&](TempDbRun &run) {
        return m_stage == Stage::Create
                   ? TempDbExecuteSql(pDb, "CREATE TABLE IF NOT EXISTS 'tempdb' ('tempname' TEXT,'readcmd' TEXT,"
                                           "'divisor' INTEGER,'warntemp' INTEGER,'crittemp' INTEGER,"
                                           "'currstat' TEXT);", &run)
                   : TempDbDelAllCfg(pDb, &run);
    }, bHeld);
    if (rc == TEMPDB_BUSY) {
        return false;
    }
    if (rc == TEMPDB_FAILED) {
        EndRound(now, m_stage == Stage::Create ? "Failed to create the temperature table"
                                               : "SQL error Attempting to clear state");
        return false;
    }
    // Once the table is built, every sensor is queued for a full row. Its pending threshold and
    // state writes are dropped, because the row carries those values.
    m_stage = Stage::Ready;
    thermwatchdebug(1, "Initialized temperature monitoring database");
    thermwatchdebug(3, "Zero rows present, populate the database");
    for (size_t i = 0; i < m_sensors.size(); ++i) {
        thermwatchdebug(1, "Populating temp driver %s", m_sensors[i].pcTempName);
        m_writes[i] = {};
        m_writes[i].row.emplace();
    }
    return true;
}

bool TempDbPublisher::Service(time_t now)
{
    // A pass runs what is due in order and ends at the first statement the database refuses as busy: a held
    // database costs the monitor one busy timeout per call, and the statements after it keep their runs for a later
    // pass.
    bool bHeld = false;
    // While the table is not built, no sensor writes are attempted.
    if (m_stage != Stage::Ready && !Build(now, bHeld)) {
        return false;
    }
    sqlite3 *pDb = m_db.get();
    // The loop stops at the first busy refusal; writes not yet reached keep their counters for a
    // later pass.
    for (size_t i = 0; i < m_sensors.size() && !bHeld; ++i) {
        const TEMP_SENSE_TBL &s = m_sensors[i];
        Writes &w = m_writes[i];
        // A new row carries everything: the sensor's other changes wait for it and go with it, written or dropped.
        if (w.row) {
            // Whether the row was written or given up, the whole slot is cleared, including any
            // threshold or state marks made while it waited.
            if (Ended(now, w.row, [&](TempDbRun &run) { return TempDbAddSensor(pDb, s, &run); }, bHeld)) {
                w = {};
            }
            continue;
        }
        // Thresholds are written before state, and a busy refusal on thresholds also stops the
        // state write for this pass.
        Ended(now, w.thresholds, [&](TempDbRun &run) { return TempDbSetWarnCrit(pDb, s, &run); }, bHeld);
        if (!bHeld) {
            Ended(now, w.state, [&](TempDbRun &run) { return TempDbSetCurrStat(pDb, s, &run); }, bHeld);
        }
    }
    // True once the table is built, even when writes are still waiting; Pending reports those.
    return true;
}
