// The fans' speed for the sensors' state: every fan at the table's normal speed, or at its maximum while a sensor
// reads warm.
#include "thermwatch.h"

namespace {

constexpr DWORD kWarm = TEMP_STATE_WARNING | TEMP_STATE_CRITICAL;
constexpr DWORD kUnreliable = TEMP_STATE_MISSING | TEMP_READ_FAILED;

bool AnySensorWarm(const std::vector<TEMP_SENSE_TBL> &sensors)
{
    for (const auto &sensor : sensors) {
        if ((sensor.dwFlags & kWarm) != 0 && (sensor.dwFlags & kUnreliable) == 0)
            return true;
    }
    return false;
}

} // namespace

const char *const apcFanSpeedPercent[3] = {
    "/sys/devices/platform/soc/ffc02800.i2c/i2c-0/0-0062/fan_baffle_1_speed_percent",
    "/sys/devices/platform/soc/ffc02800.i2c/i2c-0/0-0062/fan_baffle_2_speed_percent",
    "/sys/devices/platform/soc/ffc02800.i2c/i2c-0/0-0062/fan_board_1_speed_percent",
};

void FanUpdate(const FAN_RPM_TBL &fanrpmtbl, const std::vector<TEMP_SENSE_TBL> &sensors, ThermEnv &env)
{
    const int32_t iWanted = AnySensorWarm(sensors) ? fanrpmtbl.iMax : fanrpmtbl.iNormal;
    bool bChanged = false;
    for (int i = 0; i < 3; ++i) {
        const std::optional<std::string> text = env.ReadFile(apcFanSpeedPercent[i]);
        if (!text) {
            Logf(env, 1, "Failure opening fan speed. Index %d", i);
            continue;
        }
        const std::optional<int32_t> iNow = ParseFirstInt(*text);
        if (!iNow) {
            Logf(env, 1, "Failure to read fan speed. Index %d", i);
            continue;
        }
        if (*iNow == iWanted)
            continue;
        Logf(env, 4, "Fan %d was %d setting to: %d", i, *iNow, iWanted);
        if (!env.RunShell(Formatf("echo %d > %s", iWanted, apcFanSpeedPercent[i])).Ok()) {
            Logf(env, -1, "Failure Setting fan RPM. Index %d", i);
            continue;
        }
        bChanged = true;
    }
    if (bChanged) {
        const std::string text = Formatf("Fan RPM set to %d%%", iWanted);
        env.Log(1, text);
        env.Event(0xFFFF, text);
    }
}
