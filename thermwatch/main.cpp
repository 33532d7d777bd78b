// thermwatch: samples the unit's temperature sensors from boot until it is killed, raises events and
// notifications on every change of state, publishes the states in tempdb and protects the unit on over-temperature.
#include "alertkit.h"
#include "journalkit.h"
#include "marker.h"
#include "sysfsutil.h"
#include "tempdb.h"
#include "thermwatch.h"
#include "vexoevents.h"
#include "vexoubootenv.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

constexpr const char *kLogPath = "/var/log/sysrec/thermwatch.log";
constexpr const char *kCritTempHook = "/tmp/crittemp";
constexpr const char *kSpeedWrite = "/sys/kernel/config/target/speedwrite";
constexpr const char *kReadAhead = "/sys/kernel/config/target/readahead";
constexpr const char *kOverTemp = "/sys/bus/platform/devices/2180000.i2c/i2c-3/3-0030/cpld/over_temp";
constexpr unsigned kPowerDownDelay = 4;

// The unit itself: event log, notifications, debug log, boot environment, sysfs and tempdb.
class UnitEnv : public ThermEnv {
public:
    UnitEnv(PVOID hLog, TempDbPublisher &db) : m_hLog(hLog), m_db(db) {}

    bool Exists(const std::string &path) override { return access(path.c_str(), F_OK) == 0; }

    std::optional<std::string> ReadFile(const std::string &path) override
    {
        std::ifstream in(path);
        if (!in) {
            return std::nullopt;
        }
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    kg::ProgResult RunShell(const std::string &cmd) override { return kg::ProgRunShell(cmd); }

    void Event(DWORD dwCode, const std::string &text) override
    {
        LogAsciiEvent(m_hLog, EVT_SRC_THERMAL, dwCode, "%s", text.c_str());
    }

    void Notify(int nid, const std::string &detail) override { NotifySend(nid, "%s", detail.c_str()); }

    void Log(int iLevel, const std::string &text) override { thermwatchdebug(iLevel, "%s", text.c_str()); }

    // Nothing here touches the database: the board must power down even when tempdb is locked.
    void Protect(const char *pcName) override
    {
        SetSelftestStatusBad();
        thermwatchdebug(1, "Disabling speedwrite and speedread");
        SysFsWriteStr(kSpeedWrite, "0");
        SysFsWriteStr(kReadAhead, "0");
        UpdateUbootEnv("RebootReason", "OverTemperature");
        NotifySend(NID_TEMP_CRITICAL, "%s", pcName ? pcName : "Over temperature test");
        sleep(kPowerDownDelay);
        thermwatchdebug(1, "Instructing CPLD to power down the board for over temp");
        SysFsWriteStr(kOverTemp, "1");
    }

    void PublishState(const TEMP_SENSE_TBL &sensor) override { m_db.MarkState(sensor); }
    void PublishThresholds(const TEMP_SENSE_TBL &sensor) override { m_db.MarkThresholds(sensor); }

private:
    PVOID m_hLog;
    TempDbPublisher &m_db;
};

void CheckTestHook(ThermEnv &env)
{
    // Only root's own marker counts (marker.h): one that another account made is left where it is. /tmp is sticky, so
    // nobody else can take root's away or swap it before it is removed.
    if (!kg::MarkerSet(kCritTempHook, [](const char *pcText) { thermwatchdebug(1, "%s", pcText); })) {
        return;
    }
    thermwatchdebug(1, "Testing critical / over temperature.");
    unlink(kCritTempHook);
    env.Protect(nullptr);
}

void InitSensor(TEMP_SENSE_TBL &s, ThermEnv &env)
{
    thermwatchdebug(1, "Initializing temp driver %s", s.pcTempName);
    ThermwatchAcquireLock(s.pcLockLoc, env);
    if (s.Init(&s, env) == -1) {
        ThermwatchReleaseLock();
        env.Event(EVT_FACTORY_WARN, Formatf("Temp driver %s failed to init", s.pcTempName));
        thermwatchdebug(1, "Temp driver %s failed to init!", s.pcTempName);
        ThermwatchSetState(&s, TEMP_STATE_MISSING);
        ThermwatchUpdateCurrStatus(&s, env);
    }
    ThermwatchReleaseLock();
    env.PublishThresholds(s);
}

// The loop's pause, a second at a time: tempdb's writes (and their runs again 1 s after a failure) go on in it.
void Pause(unsigned uSeconds, TempDbPublisher &db)
{
    for (unsigned i = 0; i < uSeconds; ++i) {
        sleep(1);
        db.Service(time(nullptr));
    }
}

} // namespace

int main()
{
    ThermwatchLogOpen(kLogPath);
    SysFsSetTrace(thermwatchdebug);
    int iModel = GetHwModel();
    PVOID hLog = LogMgrRegister();
    thermwatchdebug(1, "Starting Temp Monitoring app");
    if (iModel == HW_MODEL_3310K) {
        thermwatchdebug(1, "Referencing 3310K sensor table");
    } else {
        thermwatchdebug(1, "Unknown HW model %d, referencing alltbl", iModel);
    }
    BrnWriteVersion("thermwatch", "2.07.0f6");

    std::vector<TEMP_SENSE_TBL> sensors = ThermwatchSensorTable(iModel);
    // Monitoring starts at once: the table is built by the loop's calls, and a round that cannot build it is
    // followed by the next 120 s later, while the sensors are read and the unit protected all the same.
    TempDbPublisher db(TEMPDB_FILE, sensors);
    db.Service(time(nullptr));
    UnitEnv env(hLog, db);
    LogAsciiEvent(hLog, EVT_SRC_THERMAL, EVT_FACTORY_INFO, "Starting VEXO Temp Monitor");

    // The first pass reads the sensors 1 s apart, every later pass 3 s apart.
    unsigned uPause = 1;
    bool bPaused = false;
    for (size_t i = 0;; ++i) {
        if (i == sensors.size()) {
            uPause = 3;
            i = 0;
            if (!bPaused) {
                Pause(uPause, db); // every sensor is gone: still no busy loop
            }
            bPaused = false;
        }
        thermwatchdebug(4, "Temp Monitoring loop, %zu", i);
        CheckTestHook(env);
        TEMP_SENSE_TBL &s = sensors[i];
        if ((s.dwFlags & TEMP_STATE_MASK) == 0) {
            InitSensor(s, env);
        }
        // A fixed sensor that is Missing is gone for good; one with a presence test may come back.
        if ((s.dwFlags & TEMP_STATE_MISSING) == 0 || s.pcSysfsPres != nullptr) {
            if (ThermwatchAcquireLock(s.pcLockLoc, env) == 0) {
                s.Check(&s, env);
                ThermwatchReleaseLock();
            }
            ThermwatchUpdateCurrStatus(&s, env);
            db.Service(time(nullptr));
            Pause(uPause, db);
            bPaused = true;
        }
    }
}
