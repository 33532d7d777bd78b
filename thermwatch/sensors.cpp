// The sensor table and the per-kind operations: reading, presence, initialisation and the periodic check.
#include "thermwatch.h"
#include "vexoevents.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Path of the storcli binary, used as the SAS ROC sensor's location: TempSensorInitStorcli marks
// the sensor Missing when this file does not exist, and ThermwatchCheckStorcli runs it through the
// shell together with the sensor's argument.
constexpr const char *kStorcli = "/opt/MegaRAID/storcli/storcli64";
// Accepted SFP range in degrees, measured after TempDegrees. A reading outside [-200, 200] makes
// ThermwatchIsPresentSfp report the module as absent instead of passing the reading on.
constexpr int kSfpMinDegrees = -200;
constexpr int kSfpMaxDegrees = 200;

// Each SFP command is built by literal concatenation: this prefix, a device option, then one of
// the suffixes below. Each suffix keeps the second field of the matching line and strips line
// ends, so ParseFirstInt sees only the number.
#define SFPINFO "python3 /home/admin/apps/system/sfpinfo.py"
#define SFP_READ " -t current | grep Current | awk '{print $2}' | tr -d '\\r\\n'"
#define SFP_WARN " -t warning | grep Warning | awk '{print $2}' | tr -d '\\r\\n'"
#define SFP_CRIT " -t critical | grep Critical | awk '{print $2}' | tr -d '\\r\\n'"

// Every entry gets the same generic Norm, Warn and Crit entries and no lock file. Its shown status
// starts as "Uninitialized" and its last published name as "na", so the first
// ThermwatchUpdateCurrStatus always publishes. Fields not set here stay zero, so dwFlags starts
// with state 0.
TEMP_SENSE_TBL Sensor(const char *pcName, const char *pcLoc, const char *pcArg, const char *pcPres,
                      const char *pcSupp, const char *pcWarn, const char *pcCrit, int32_t iDivisor,
                      TEMP_SENSOR_OP init, TEMP_SENSOR_OP check, tempSenseTbl id)
{
    TEMP_SENSE_TBL s{};
    s.pcTempName = pcName;
    s.pcSysfsLoc = pcLoc;
    s.pcSysfsArg = pcArg;
    s.pcSysfsPres = pcPres;
    s.pcSysfsSupp = pcSupp;
    s.pcWarnTemp = pcWarn;
    s.pcCritTemp = pcCrit;
    s.pcLockLoc = nullptr;
    s.iDivisor = iDivisor;
    s.pcStatusName = "Uninitialized";
    snprintf(s.acLastStatusName, sizeof s.acLastStatusName, "%s", "na");
    s.Init = init;
    s.Norm = TempSensorNormGeneric;
    s.Warn = TempSensorWarnGeneric;
    s.Crit = TempSensorCritGeneric;
    s.Check = check;
    s.dwIdentifier = id;
    return s;
}

// Joins the location and the argument with one space; with no argument the location runs alone.
// The SFP arguments already begin with a space, so they end up with two, which the shell ignores.
std::string Command(const char *pcLoc, const char *pcArg)
{
    std::string cmd = pcLoc;
    if (pcArg != nullptr) {
        cmd += ' ';
        cmd += pcArg;
    }
    return cmd;
}

// Passes only if the file exists and its first integer is exactly 1; an unreadable file or any
// other value fails.
bool HoldsOne(ThermEnv &env, const char *pcFile)
{
    return env.Exists(pcFile) && ThermwatchReadValue(env, pcFile) == 1;
}

// Passes only if the command's output starts with the integer 1; a command that cannot start
// fails.
bool PrintsOne(ThermEnv &env, const char *pcCmd)
{
    return ThermwatchReadValueSfp(env, pcCmd, nullptr) == 1;
}

// The thresholds: a missing source falls back to 95 degrees critical and 10 degrees below it for warning.
bool ReadThresholds(TEMP_SENSE_TBL *pSensor, ThermEnv &env, bool bCommands, int iLevel)
{
    // SFP thresholds come from commands (bCommands true); all other sources are files.
    auto read = [&](const char *pcSrc) {
        return bCommands ? ThermwatchReadValueSfp(env, pcSrc, nullptr) : ThermwatchReadValue(env, pcSrc);
    };
    // Worked example: with divisor 1000 and no critical source, critical is 95000 and the default
    // warning is 85000; with divisor 1 they are 95 and 85.
    if (pSensor->pcCritTemp == nullptr) {
        pSensor->iCritTemp = pSensor->iDivisor * 95;
    } else if (auto v = read(pSensor->pcCritTemp)) {
        pSensor->iCritTemp = *v;
    } else {
        Logf(env, iLevel, "Temp driver %s not present while reading critical", pSensor->pcTempName);
        ThermwatchSetState(pSensor, TEMP_STATE_MISSING);
        return false;
    }
    if (pSensor->pcWarnTemp == nullptr) {
        // Warning is derived from the critical value, so critical must be read first. A read
        // critical of 70000 with divisor 1000 gives a warning of 60000.
        pSensor->iWarnTemp = pSensor->iCritTemp - pSensor->iDivisor * 10;
    } else if (auto v = read(pSensor->pcWarnTemp)) {
        pSensor->iWarnTemp = *v;
    } else {
        Logf(env, iLevel, "Temp driver %s not present while reading warning", pSensor->pcTempName);
        // When the warning read fails, the new critical value has already been stored, but the
        // sensor is left Missing.
        ThermwatchSetState(pSensor, TEMP_STATE_MISSING);
        return false;
    }
    return true;
}

// A failed reading forces Warning once; later failures stay silent until a good reading clears the latch.
int ReadFailed(TEMP_SENSE_TBL *pSensor, ThermEnv &env)
{
    // Calls Warn directly, so the first failure enters Warning from any state, including Critical.
    // The function returns -1 on every failure.
    if ((pSensor->dwFlags & TEMP_READ_FAILED) == 0) {
        Logf(env, 1, "Unable to get temperature from %s", pSensor->pcTempName);
        env.Event(EVT_FACTORY_WARN, Formatf("Could not access sensor %s, warning", pSensor->pcTempName));
        pSensor->Warn(pSensor, env);
        pSensor->dwFlags |= TEMP_READ_FAILED;
    }
    return -1;
}

// The latch is passed on as bForce. This makes the state machine run even when the reading equals
// iPrevTemp, which matters because ReadFailed changed the state without changing iPrevTemp.
int ReadSucceeded(TEMP_SENSE_TBL *pSensor, int32_t iReading, ThermEnv &env)
{
    bool bWasLatched = (pSensor->dwFlags & TEMP_READ_FAILED) != 0;
    pSensor->dwFlags &= ~TEMP_READ_FAILED;
    ThermwatchUpdateStatus(pSensor, iReading, env, bWasLatched);
    return 0;
}

// The present half of an SFP module's initialisation: a module that was absent starts again from Normal, and the
// thresholds are read from the module.
void SfpPresent(TEMP_SENSE_TBL *pSensor, ThermEnv &env)
{
    // State 0 is what a new table entry starts with. Warning and Critical are kept, so a module
    // that stays present keeps its state across the re-initialisation in ThermwatchCheckSFP.
    // Resetting iPrevTemp to 0 makes any nonzero next reading count as a change.
    DWORD dwState = pSensor->dwFlags & TEMP_STATE_MASK;
    if (dwState == 0 || dwState == TEMP_STATE_MISSING) {
        pSensor->iPrevTemp = 0;
        ThermwatchSetState(pSensor, TEMP_STATE_NORMAL);
    }
    // The result is ignored: when the thresholds fail, ReadThresholds has already left the module
    // Missing.
    ReadThresholds(pSensor, env, true, 4);
}

// An absent module is Missing without an event: modules come and go.
void SfpAbsent(TEMP_SENSE_TBL *pSensor, ThermEnv &env, bool bInit)
{
    // Only initialisation resets iPrevTemp; the periodic check just logs and marks the module
    // Missing.
    if (bInit) {
        Logf(env, 4, "Temp driver %s not present: %d", pSensor->pcTempName, -1);
        pSensor->iPrevTemp = 0;
    } else {
        Logf(env, 4, "Temp driver %s not present", pSensor->pcTempName);
    }
    ThermwatchSetState(pSensor, TEMP_STATE_MISSING);
}

} // namespace

// There is no warning source here, so warning is the read trip point minus 10 × 1000.
const TEMP_SENSE_TBL TempSensorDDRController1 =
    Sensor("DDR Controller 1 Temperature", "/sys/class/thermal/thermal_zone0/temp", nullptr, nullptr, nullptr, nullptr,
           "/sys/class/thermal/thermal_zone0/trip_point_0_temp", 1000, TempSensorInitGeneric, ThermwatchCheckFixed,
           TEMP_SENSOR_DDR1);
// Both thresholds come from trip points, in the same units as the reading (divisor 1000).
const TEMP_SENSE_TBL TempSensorCoreCluster1 =
    Sensor("Core Cluster 1 Temperature", "/sys/class/thermal/thermal_zone3/temp", nullptr, nullptr, nullptr,
           "/sys/class/thermal/thermal_zone3/trip_point_0_temp", "/sys/class/thermal/thermal_zone3/trip_point_1_temp",
           1000, TempSensorInitGeneric, ThermwatchCheckFixed, TEMP_SENSOR_CORE1);
// The argument keeps the fourth field of the ROC line. Divisor 1 means the value is already in
// degrees. Thresholds are fixed at initialisation, not read.
const TEMP_SENSE_TBL TempSensorSASIOCTemp =
    Sensor("SAS ROC Temperature", kStorcli, "/c0 show temperature | grep ROC | awk '{print $4}' | tr -d '\\n'", nullptr,
           nullptr, nullptr, nullptr, 1, TempSensorInitStorcli, ThermwatchCheckStorcli, TEMP_SENSOR_SASROC);
// The presence (-p) and support (-s) commands must each print 1 before the reading command runs;
// the thresholds are read from the module.
const TEMP_SENSE_TBL TempSensorSfp1 =
    Sensor("SFP DP1 Temperature", SFPINFO, " -d dp1 " SFP_READ, SFPINFO " -d dp1  -p ", SFPINFO " -d dp1  -s ",
           SFPINFO " -d dp1 " SFP_WARN, SFPINFO " -d dp1 " SFP_CRIT, 1, TempSensorInitSFP, ThermwatchCheckSFP,
           TEMP_SENSOR_SFP1);
const TEMP_SENSE_TBL TempSensorSfp2 =
    Sensor("SFP DP2 Temperature", SFPINFO, " -d dp2 " SFP_READ, SFPINFO " -d dp2  -p ", SFPINFO " -d dp2  -s ",
           SFPINFO " -d dp2 " SFP_WARN, SFPINFO " -d dp2 " SFP_CRIT, 1, TempSensorInitSFP, ThermwatchCheckSFP,
           TEMP_SENSOR_SFP2);
// Sentinel entry: its identifier TEMP_NUMBER_OF_SENSORS ends the scan in ThermwatchSensorTable, so
// it must be the last element of each list.
const TEMP_SENSE_TBL TempSensorNULL = Sensor(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                             nullptr, TEMP_NUMBER_OF_SENSORS);

// Other models share the 3310K's sensors in this build.
const TEMP_SENSE_TBL *const ppTempSens3310K[] = {&TempSensorDDRController1, &TempSensorCoreCluster1,
                                                 &TempSensorSASIOCTemp,     &TempSensorSfp1,
                                                 &TempSensorSfp2,           &TempSensorNULL};
// List used for every model other than HW_MODEL_3310K.
const TEMP_SENSE_TBL *const ppAllTempSensTbl[] = {&TempSensorDDRController1, &TempSensorCoreCluster1,
                                                  &TempSensorSASIOCTemp,     &TempSensorSfp1,
                                                  &TempSensorSfp2,           &TempSensorNULL};

// Copies the entries before the sentinel into a vector. Flags, thresholds and readings then change
// in the caller's copies, while the const tables stay untouched.
std::vector<TEMP_SENSE_TBL> ThermwatchSensorTable(int iModel)
{
    std::vector<TEMP_SENSE_TBL> sensors;
    for (const TEMP_SENSE_TBL *const *pp = iModel == HW_MODEL_3310K ? ppTempSens3310K : ppAllTempSensTbl;
         (*pp)->dwIdentifier != TEMP_NUMBER_OF_SENSORS; ++pp) {
        sensors.push_back(**pp);
    }
    return sensors;
}

// Divisor 0, as in the sentinel, gives 0. Divisor -1 negates the value and maps INT32_MIN to
// INT32_MAX, because -INT32_MIN does not fit. Otherwise integer division truncates toward zero:
// 45999/1000 gives 45, and -1500/1000 gives -1.
int TempDegrees(const TEMP_SENSE_TBL &sensor, int32_t iRaw)
{
    if (sensor.iDivisor == 0) {
        return 0;
    }
    if (sensor.iDivisor == -1) {
        return iRaw == INT32_MIN ? INT32_MAX : -iRaw;
    }
    return iRaw / sensor.iDivisor;
}

// Copies the text to get a terminating NUL, skips leading whitespace and reads a base-10 integer,
// ignoring anything after it. For example, "42C\n" gives 42, while "" or "abc" give nullopt.
// Values that fit in a long but not in int32 are rejected.
std::optional<int32_t> ParseFirstInt(std::string_view text)
{
    std::string s(text);
    const char *p = s.c_str();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') {
        ++p;
    }
    char *end = nullptr;
    errno = 0;
    long v = strtol(p, &end, 10);
    if (end == p || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<int32_t>(v);
}

// Drops a single trailing newline and then parses the last line. Base 0 accepts prefixes, so
// "0x1f" gives 31 and "010" gives 8. "a\n52\n" gives 52; "\n" or a last line with no number gives
// nullopt.
std::optional<int32_t> ParseLastLineNumber(std::string_view text)
{
    if (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    auto nl = text.rfind('\n');
    std::string last(nl == std::string_view::npos ? text : text.substr(nl + 1));
    char *end = nullptr;
    errno = 0;
    long v = strtol(last.c_str(), &end, 0);
    if (end == last.c_str() || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<int32_t>(v);
}

// A null path, a missing file or a failed read all give nullopt.
std::optional<int32_t> ThermwatchReadValue(ThermEnv &env, const char *pcFile)
{
    if (pcFile == nullptr || !env.Exists(pcFile)) {
        return std::nullopt;
    }
    auto text = env.ReadFile(pcFile);
    return text ? ParseFirstInt(*text) : std::nullopt;
}

// Only the command's standard output is parsed; if the command could not start, the result is
// nullopt.
std::optional<int32_t> ThermwatchReadValueSfp(ThermEnv &env, const char *pcCmd, const char *pcArg)
{
    if (pcCmd == nullptr) {
        return std::nullopt;
    }
    auto res = env.RunShell(Command(pcCmd, pcArg));
    return res.bStarted ? ParseFirstInt(res.out) : std::nullopt;
}

// Each configured presence or support file must hold 1. The sensor then counts as present only if
// its reading itself parses, and that raw reading is returned.
std::optional<int32_t> ThermwatchIsPresent(TEMP_SENSE_TBL *pSensor, ThermEnv &env)
{
    if (pSensor->pcSysfsPres != nullptr && !HoldsOne(env, pSensor->pcSysfsPres)) {
        return std::nullopt;
    }
    if (pSensor->pcSysfsSupp != nullptr && !HoldsOne(env, pSensor->pcSysfsSupp)) {
        return std::nullopt;
    }
    return ThermwatchReadValue(env, pSensor->pcSysfsLoc);
}

// Works like ThermwatchIsPresent, but through commands and with a range check. For example, a raw
// 250 with divisor 1 is 250 degrees, above 200, so the module is treated as absent. A passing
// value is returned raw, not in degrees.
std::optional<int32_t> ThermwatchIsPresentSfp(TEMP_SENSE_TBL *pSensor, ThermEnv &env)
{
    if (pSensor->pcSysfsPres != nullptr && !PrintsOne(env, pSensor->pcSysfsPres)) {
        return std::nullopt;
    }
    if (pSensor->pcSysfsSupp != nullptr && !PrintsOne(env, pSensor->pcSysfsSupp)) {
        return std::nullopt;
    }
    auto v = ThermwatchReadValueSfp(env, pSensor->pcSysfsLoc, pSensor->pcSysfsArg);
    if (!v) {
        return std::nullopt;
    }
    int iDeg = TempDegrees(*pSensor, *v);
    if (iDeg < kSfpMinDegrees || iDeg > kSfpMaxDegrees) {
        Logf(env, 4, "ERROR: %s currTemp (%d) outside good range [%d, %d]. Assume unsupported.",
             pSensor->pcTempName, iDeg, kSfpMinDegrees, kSfpMaxDegrees);
        return std::nullopt;
    }
    return v;
}

// The event fires and the state is set to Normal before presence is tested. An absent sensor ends
// up Missing, and both absence and a threshold failure return -1.
int TempSensorInitGeneric(TEMP_SENSE_TBL *pSensor, ThermEnv &env)
{
    env.Event(EVT_FACTORY_INFO, Formatf("Initializing sensor %s", pSensor->pcTempName));
    pSensor->iPrevTemp = 0;
    ThermwatchSetState(pSensor, TEMP_STATE_NORMAL);
    auto v = ThermwatchIsPresent(pSensor, env);
    if (!v) {
        Logf(env, 3, "Temp driver %s not present: %d", pSensor->pcTempName, -1);
        ThermwatchSetState(pSensor, TEMP_STATE_MISSING);
        return -1;
    }
    Logf(env, 1, "Initializing sensor %s, curr temp: %d", pSensor->pcTempName, *v);
    return ReadThresholds(pSensor, env, false, 1) ? 0 : -1;
}

// Checks only that the binary exists; no reading is taken. The fixed thresholds scale with the
// divisor: with divisor 1 they are 105 critical and 90 warning.
int TempSensorInitStorcli(TEMP_SENSE_TBL *pSensor, ThermEnv &env)
{
    env.Event(EVT_FACTORY_INFO, Formatf("Initializing sensor %s", pSensor->pcTempName));
    pSensor->iPrevTemp = 0;
    ThermwatchSetState(pSensor, TEMP_STATE_NORMAL);
    Logf(env, 1, "Initializing sensor %s, no curr temp", pSensor->pcTempName);
    if (!env.Exists(pSensor->pcSysfsLoc)) {
        Logf(env, 3, "Temp driver %s not present", pSensor->pcTempName);
        ThermwatchSetState(pSensor, TEMP_STATE_MISSING);
        return -1;
    }
    pSensor->iCritTemp = pSensor->iDivisor * 105;
    pSensor->iWarnTemp = pSensor->iDivisor * 90;
    return 0;
}

// Always returns 0: a module that is absent at start is Missing, not an initialisation error.
int TempSensorInitSFP(TEMP_SENSE_TBL *pSensor, ThermEnv &env)
{
    if (ThermwatchIsPresentSfp(pSensor, env)) {
        SfpPresent(pSensor, env);
    } else {
        SfpAbsent(pSensor, env, true);
    }
    return 0;
}

// A successful read clears the failure latch; an unreadable file goes through ReadFailed's
// one-time warning.
int ThermwatchCheckFixed(TEMP_SENSE_TBL *pSensor, ThermEnv &env)
{
    auto v = ThermwatchReadValue(env, pSensor->pcSysfsLoc);
    return v ? ReadSucceeded(pSensor, *v, env) : ReadFailed(pSensor, env);
}

int ThermwatchCheckStorcli(TEMP_SENSE_TBL *pSensor, ThermEnv &env)
{
    // The combined command is the storcli path, a space, and the argument pipeline.
    auto res = env.RunShell(Command(pSensor->pcSysfsLoc, pSensor->pcSysfsArg));
    if (!res.bStarted) {
        Logf(env, 4, "ERROR: %s popen failed", pSensor->pcTempName);
        return ReadFailed(pSensor, env);
    }
    // A controller that prints no number has given no reading: the same as a failed one.
    auto v = ParseLastLineNumber(res.out);
    return v ? ReadSucceeded(pSensor, *v, env) : ReadFailed(pSensor, env);
}

int ThermwatchCheckSFP(TEMP_SENSE_TBL *pSensor, ThermEnv &env)
{
    // An absent module takes no part in the failure latch, so a module being pulled raises no
    // Warning event.
    auto v = ThermwatchIsPresentSfp(pSensor, env);
    if (!v) {
        SfpAbsent(pSensor, env, false);
        return 0;
    }
    // Initialised again: the thresholds follow the module, which may have been exchanged. The presence was just
    // tested, so only the present half of the initialisation runs.
    SfpPresent(pSensor, env);
    // The state machine runs before tempdb hears of the thresholds: protection never waits on the database.
    ThermwatchUpdateStatus(pSensor, *v, env);
    // Runs on every check where the module is present, whether or not the thresholds changed.
    env.PublishThresholds(*pSensor);
    return 0;
}
