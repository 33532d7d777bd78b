// The table tempdb in the parameter database file: one row per sensor with its read command, divisor,
// thresholds and state name. thermwatch rebuilds it at start and keeps it current; cmdpost reads it.
#ifndef TEMPDB_H
#define TEMPDB_H

#include "thermwatch.h"

#include <sqlite3.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#define TEMPDB_FILE "vexonvrdb.sqlite"

// Outcome of one statement. Busy and locked are worth repeating later; anything else is not.
enum TempDbRc { TEMPDB_DONE, TEMPDB_BUSY, TEMPDB_FAILED };

// Opens the file (busy timeout 250 ms) and drops and recreates the table (or empties it when it cannot be
// dropped). NULL when the file cannot be opened or the table cannot be made; *pRc tells which kind of failure.
sqlite3 *TempDbInitialize(const char *pcFile, TempDbRc *pRc = nullptr);
int TempDbClose(sqlite3 *pDb);
// Runs one statement once, never sleeping beyond the connection's busy timeout.
TempDbRc TempDbExecuteSql(sqlite3 *pDb, const char *pcSql);
TempDbRc TempDbDelAllCfg(sqlite3 *pDb);
// Backslashes doubled: the stored read command shows each backslash twice.
std::string TempDbCopyAndEscape(const std::string &in);
// The sensor's read command as stored: "cat <file>", or the program and its escaped arguments.
std::string TempDbReadCmd(const TEMP_SENSE_TBL &sensor);
// Replaces the sensor's row with its current divisor, thresholds and state name.
TempDbRc TempDbAddSensor(sqlite3 *pDb, const TEMP_SENSE_TBL &sensor);
TempDbRc TempDbDeleteSensor(sqlite3 *pDb, const TEMP_SENSE_TBL &sensor);
TempDbRc TempDbSetCurrStat(sqlite3 *pDb, const TEMP_SENSE_TBL &sensor);
TempDbRc TempDbSetWarnCrit(sqlite3 *pDb, const TEMP_SENSE_TBL &sensor);

// The table's reading interface: a row iterator over the distinct rows; NULL at the end (then finalised).
sqlite3_stmt *TempDbGetFirstSensor(sqlite3 *pDb);
sqlite3_stmt *TempDbGetNextSensor(sqlite3_stmt *pRow);
int TempDbGetSensorName(sqlite3_stmt *pRow, char *pcBuf, int iLen);
int TempDbGetSensorReadCmd(sqlite3_stmt *pRow, char *pcBuf, int iLen);
int TempDbGetSensorCurrStat(sqlite3_stmt *pRow, char *pcBuf, int iLen);
int TempDbGetSensorDivisor(sqlite3_stmt *pRow);
int TempDbGetSensorWarn(sqlite3_stmt *pRow);
int TempDbGetSensorCrit(sqlite3_stmt *pRow);

// Keeps tempdb in step with the sensors without ever holding up the monitor: changes are remembered per sensor
// and written by Service, which the monitor calls between readings. A busy or locked database leaves them for the
// next call; a table that could not be made is rebuilt from the loop (soon after a busy file, every 120 s after a
// harder failure).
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
    bool Build(time_t now);
    size_t Index(const TEMP_SENSE_TBL &sensor) const;

    std::string m_file;
    std::vector<TEMP_SENSE_TBL> &m_sensors;
    std::unique_ptr<sqlite3, DbClose> m_db;
    time_t m_tNextBuild = 0;
    std::vector<unsigned> m_dirty; // per sensor: kRow, kState, kThresholds
};

#endif
