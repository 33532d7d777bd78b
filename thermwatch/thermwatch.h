// thermwatch: the temperature monitor. Sensor records, the per-kind operations, the state machine and the world
// the monitor acts on (ThermEnv), kept apart so that the logic runs against a recorded world in tests.
#ifndef THERMWATCH_H
#define THERMWATCH_H

#include "progutil.h"
#include "vexotypes.h"

#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// State bits of dwFlags: 0 means never initialised.
constexpr DWORD TEMP_STATE_NORMAL = 0x1;
constexpr DWORD TEMP_STATE_WARNING = 0x2;
constexpr DWORD TEMP_STATE_CRITICAL = 0x4;
constexpr DWORD TEMP_STATE_MISSING = 0x8;
constexpr DWORD TEMP_STATE_MASK = 0xF;
constexpr DWORD TEMP_READ_FAILED = 0x10; // latched after a failed reading until a good one

enum tempSenseTbl {
    TEMP_SENSOR_DDR1 = 0,
    TEMP_SENSOR_CORE1 = 1,
    TEMP_SENSOR_SASROC = 2,
    TEMP_SENSOR_SFP1 = 3,
    TEMP_SENSOR_SFP2 = 4,
    TEMP_NUMBER_OF_SENSORS = 5
};

class ThermEnv;
struct tempsensetable;
typedef int (*TEMP_SENSOR_OP)(tempsensetable *pSensor, ThermEnv &env);

typedef struct tempsensetable {
    const char *pcTempName;  // display name, key of the sensor's tempdb row
    const char *pcSysfsLoc;  // file (fixed sensors) or command
    const char *pcSysfsArg;  // appended to pcSysfsLoc after a blank, or NULL
    const char *pcSysfsPres; // presence test (file or command yielding 1), or NULL
    const char *pcSysfsSupp; // support test, same rule, or NULL
    const char *pcWarnTemp;  // file or command giving the warning threshold, or NULL
    const char *pcCritTemp;  // file or command giving the critical threshold, or NULL
    const char *pcLockLoc;   // file to hold a shared lock on while reading, or NULL
    int32_t iDivisor;        // raw units per degree; -1 negates, 0 shows 0 degrees
    int32_t iWarnTemp;       // raw units
    int32_t iCritTemp;       // raw units
    const char *pcStatusName;
    char acLastStatusName[16]; // state name last published to tempdb
    int32_t iPrevTemp;         // last raw reading
    DWORD dwFlags;
    TEMP_SENSOR_OP Init, Norm, Warn, Crit, Check;
    tempSenseTbl dwIdentifier;
} TEMP_SENSE_TBL, *PTEMP_SENSE_TBL;

// Everything the monitor does outside its own records. The program's world writes the event log, the
// notification spool, the debug log, the boot environment, sysfs and tempdb; tests record the calls instead.
class ThermEnv {
public:
    virtual ~ThermEnv() = default;
    virtual bool Exists(const std::string &path) = 0;
    virtual std::optional<std::string> ReadFile(const std::string &path) = 0;
    virtual kg::ProgResult RunShell(const std::string &cmd) = 0;
    // Event log, source 9.
    virtual void Event(DWORD dwCode, const std::string &text) = 0;
    virtual void Notify(int nid, const std::string &detail) = 0;
    virtual void Log(int iLevel, const std::string &text) = 0;
    // The over-temperature protection after the sensor's own part of entering Critical; pcName is NULL for the
    // test hook.
    virtual void Protect(const char *pcName) = 0;
    // tempdb: a changed state name, and the thresholds.
    virtual void PublishState(const TEMP_SENSE_TBL &sensor) = 0;
    virtual void PublishThresholds(const TEMP_SENSE_TBL &sensor) = 0;

    unsigned uChangeCount = 0; // readings that changed, over all sensors (every 20th is logged)
};

// printf-style line to env.Log, cut at 512 characters.
void Logf(ThermEnv &env, int iLevel, const char *pcFmt, ...) __attribute__((format(printf, 3, 4)));
std::string Formatf(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));

// The sensor records, the end record and the two tables of pointers to them (ending in TempSensorNULL).
extern const TEMP_SENSE_TBL TempSensorDDRController1, TempSensorCoreCluster1, TempSensorSASIOCTemp, TempSensorSfp1,
    TempSensorSfp2, TempSensorNULL;
extern const TEMP_SENSE_TBL *const ppTempSens3310K[];
extern const TEMP_SENSE_TBL *const ppAllTempSensTbl[];

// The five sensors in table order, freshly initialised ("Uninitialized", flags 0). Model 81 selects the 3310K
// table, any other model the table of all sensors (the same entries in this build).
std::vector<TEMP_SENSE_TBL> ThermwatchSensorTable(int iModel);

// Raw units to degrees Celsius.
int TempDegrees(const TEMP_SENSE_TBL &sensor, int32_t iRaw);
// The first integer of a text as "%d" reads it (leading blanks, optional sign).
std::optional<int32_t> ParseFirstInt(std::string_view text);
// The number at the start of the last line of a text (base prefixes accepted).
std::optional<int32_t> ParseLastLineNumber(std::string_view text);

// One integer from a file (fixed sensors) or from a command (SFP; pcArg appended after a blank when set).
std::optional<int32_t> ThermwatchReadValue(ThermEnv &env, const char *pcFile);
std::optional<int32_t> ThermwatchReadValueSfp(ThermEnv &env, const char *pcCmd, const char *pcArg);
// Presence, support and reading in one; the reading when the sensor is there.
std::optional<int32_t> ThermwatchIsPresent(TEMP_SENSE_TBL *pSensor, ThermEnv &env);
std::optional<int32_t> ThermwatchIsPresentSfp(TEMP_SENSE_TBL *pSensor, ThermEnv &env);

int TempSensorInitGeneric(TEMP_SENSE_TBL *pSensor, ThermEnv &env);
int TempSensorInitStorcli(TEMP_SENSE_TBL *pSensor, ThermEnv &env);
int TempSensorInitSFP(TEMP_SENSE_TBL *pSensor, ThermEnv &env);
int TempSensorNormGeneric(TEMP_SENSE_TBL *pSensor, ThermEnv &env);
int TempSensorWarnGeneric(TEMP_SENSE_TBL *pSensor, ThermEnv &env);
int TempSensorCritGeneric(TEMP_SENSE_TBL *pSensor, ThermEnv &env);
int ThermwatchCheckFixed(TEMP_SENSE_TBL *pSensor, ThermEnv &env);
int ThermwatchCheckStorcli(TEMP_SENSE_TBL *pSensor, ThermEnv &env);
int ThermwatchCheckSFP(TEMP_SENSE_TBL *pSensor, ThermEnv &env);

// Sets the state bits and name without entering the state (no event): initialisation and absence.
void ThermwatchSetState(TEMP_SENSE_TBL *pSensor, DWORD dwState);
// The state machine for one reading. bForce evaluates a reading equal to the last one (the first good reading
// after a failure, which may have left the sensor in Warning).
void ThermwatchUpdateStatus(TEMP_SENSE_TBL *pSensor, int32_t iReading, ThermEnv &env, bool bForce = false);
// Publishes the state name when it differs from the one last published.
void ThermwatchUpdateCurrStatus(TEMP_SENSE_TBL *pSensor, ThermEnv &env);

// Fan speeds in percent for a table of sensors: iNormal while all are well, iMax as soon as one is warm.
typedef struct fanrpmtbl {
    int32_t iNormal;
    int32_t iMax;
} FAN_RPM_TBL, *PFAN_RPM_TBL;
// The fans' speed attributes (percent), by fan index.
extern const char *const apcFanSpeedPercent[3];
// Sets each fan whose speed differs to iMax when a sensor is in Warning or Critical (and neither Missing nor
// latched after a failed reading), else to iNormal. Nothing in this build calls it: the unit's fans run on their own.
void FanUpdate(const FAN_RPM_TBL &fanrpmtbl, const std::vector<TEMP_SENSE_TBL> &sensors, ThermEnv &env);

// The shared lock on a sensor's lock file, held while the sensor is read (no sensor of this build has one). One
// lock is held at a time. 0 when held (or when there is nothing to lock), -1 when the lock could not be taken.
int ThermwatchAcquireLock(const char *pcLockLoc, ThermEnv &env);
void ThermwatchReleaseLock();

// Debug log: /var/log/sysrec/thermwatch.log, off until ThermwatchLogOpen (so tests never write it).
void ThermwatchLogOpen(const char *pcPath);
void thermwatchdebug(int iLevel, const char *pcFmt, ...) __attribute__((format(printf, 2, 3)));
void thermwatchdebugv(int iLevel, const char *pcFmt, va_list ap) __attribute__((format(printf, 2, 0)));

// The budget of level -1 lines: 50, refilled at the first request a day or more after the last budgeted line.
typedef enum budgetstatus { LOG_BUDGET_EXCEEDED = 0, LOG_BUDGET_WITHIN = 1 } budgetstatus;
typedef struct budget_log {
    int iBudget = 50;
    time_t t = 0;
} budget_log;
budgetstatus CheckUpdateBudget(budget_log &bl, time_t now);

#endif
