// The table tempdb in the parameter database file: one row per sensor with its read command, divisor,
// thresholds and state name. thermwatch rebuilds it at start and keeps it current; cmdpost reads it.
#ifndef TEMPDB_H
#define TEMPDB_H

#include "thermwatch.h"

#include <sqlite3.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#define TEMPDB_FILE "vexonvrdb.sqlite"

// Outcome of one statement: done, refused for now (busy or locked), or failed otherwise.
enum TempDbRc { TEMPDB_DONE, TEMPDB_BUSY, TEMPDB_FAILED };

// One run of a statement as the log names it: its text (values in place), SQLite's result code and message.
struct TempDbRun {
    std::string sql;
    int iCode = 0;
    std::string msg;
};

// Opens the file with the 250 ms busy timeout; NULL (logged) when it cannot be opened. The table itself is built
// by the publisher below.
sqlite3 *TempDbInitialize(const char *pcFile);
int TempDbClose(sqlite3 *pDb);
// Each statement runs once, never sleeping beyond the connection's busy timeout; *pRun (when given) says how.
TempDbRc TempDbExecuteSql(sqlite3 *pDb, const char *pcSql, TempDbRun *pRun = nullptr);
TempDbRc TempDbDelAllCfg(sqlite3 *pDb, TempDbRun *pRun = nullptr);
// Backslashes doubled: the stored read command shows each backslash twice.
std::string TempDbCopyAndEscape(const std::string &in);
// The sensor's read command as stored: "cat <file>", or the program and its escaped arguments.
std::string TempDbReadCmd(const TEMP_SENSE_TBL &sensor);
// Replaces the sensor's row with its current divisor, thresholds and state name.
TempDbRc TempDbAddSensor(sqlite3 *pDb, const TEMP_SENSE_TBL &sensor, TempDbRun *pRun = nullptr);
TempDbRc TempDbDeleteSensor(sqlite3 *pDb, const TEMP_SENSE_TBL &sensor, TempDbRun *pRun = nullptr);
TempDbRc TempDbSetCurrStat(sqlite3 *pDb, const TEMP_SENSE_TBL &sensor, TempDbRun *pRun = nullptr);
TempDbRc TempDbSetWarnCrit(sqlite3 *pDb, const TEMP_SENSE_TBL &sensor, TempDbRun *pRun = nullptr);

// The table's reading interface: a row iterator over the distinct rows; NULL at the end (then finalised).
sqlite3_stmt *TempDbGetFirstSensor(sqlite3 *pDb);
sqlite3_stmt *TempDbGetNextSensor(sqlite3_stmt *pRow);
int TempDbGetSensorName(sqlite3_stmt *pRow, char *pcBuf, int iLen);
int TempDbGetSensorReadCmd(sqlite3_stmt *pRow, char *pcBuf, int iLen);
int TempDbGetSensorCurrStat(sqlite3_stmt *pRow, char *pcBuf, int iLen);
int TempDbGetSensorDivisor(sqlite3_stmt *pRow);
int TempDbGetSensorWarn(sqlite3_stmt *pRow);
int TempDbGetSensorCrit(sqlite3_stmt *pRow);

// Keeps tempdb in step with the sensors without ever holding up the monitor, which calls Service about once a
// second between its readings. The table is built in rounds: the old table dropped (or, when it cannot be, emptied)
// and made anew, then every sensor's row added; a round that fails is followed by the next 120 s later, without end.
// Changes are remembered per sensor and written in sensor order: a sensor's new row (which carries everything), its
// thresholds, its state, each a statement of its own. Every statement that fails is run again 1 s later, 20 times
// at most; when its 21st run fails too it is logged and given up (a change is dropped, a round fails). A change
// marked again while its statement waits goes with that statement: its next run writes it, and its count goes on.
// A call runs the statements that are due, in that order, and stops at the first one the database refuses as busy
// (its run waited the connection's busy timeout, 250 ms): so a call that meets a held database waits one busy
// timeout, and the statements after the refused one keep their own counts and next runs for a later call.
class TempDbPublisher {
public:
    TempDbPublisher(std::string file, std::vector<TEMP_SENSE_TBL> &sensors);
    // Builds the table when due and writes what is pending; true while the table is in place.
    bool Service(time_t now);
    void MarkState(const TEMP_SENSE_TBL &sensor);
    void MarkThresholds(const TEMP_SENSE_TBL &sensor);
    bool Pending() const;

private:
    struct DbClose {
        void operator()(sqlite3 *p) const { TempDbClose(p); }
    };
    enum class Stage { Open, Drop, Create, Clear, Ready };
    // The runs of one statement: those that failed so far, and when it runs again.
    struct Runs {
        int iRetries = 0;
        time_t tNextRun = 0;
    };
    // What one sensor has waiting, each with runs of its own.
    struct Writes {
        std::optional<Runs> row, thresholds, state;
    };
    bool Build(time_t now, bool &bHeld);
    void EndRound(time_t now, const char *pcWhy);
    // Runs the statement when it is due: DONE, FAILED after its last run (runs then back to none), BUSY while a
    // later run is due. bHeld is set when the run was refused as busy (the pass then goes no further).
    template <typename Exec> TempDbRc Attempt(time_t now, Runs &runs, Exec exec, bool &bHeld);
    // The statement's run when due; true once it has ended (written or given up), and then no longer waiting.
    template <typename Exec> bool Ended(time_t now, std::optional<Runs> &runs, Exec exec, bool &bHeld);
    size_t Index(const TEMP_SENSE_TBL &sensor) const;

    std::string m_file;
    std::vector<TEMP_SENSE_TBL> &m_sensors;
    std::unique_ptr<sqlite3, DbClose> m_db;
    Stage m_stage = Stage::Open;
    time_t m_tNextRound = 0;
    Runs m_round;                 // the round's statement now being tried: they run one after another
    std::vector<Writes> m_writes; // per sensor
};

#endif
