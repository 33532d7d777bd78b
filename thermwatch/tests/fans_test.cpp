// The fans' speed for the sensors' state, against a recorded world.
#include "fakeenv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kFan0 = "/sys/devices/platform/soc/ffc02800.i2c/i2c-0/0-0062/fan_baffle_1_speed_percent";
const std::string kFan1 = "/sys/devices/platform/soc/ffc02800.i2c/i2c-0/0-0062/fan_baffle_2_speed_percent";
const std::string kFan2 = "/sys/devices/platform/soc/ffc02800.i2c/i2c-0/0-0062/fan_board_1_speed_percent";
constexpr FAN_RPM_TBL kTable = {40, 100};

std::vector<TEMP_SENSE_TBL> SensorsWith(std::vector<DWORD> flags)
{
    std::vector<TEMP_SENSE_TBL> sensors = ThermwatchSensorTable(81);
    for (size_t i = 0; i < flags.size(); ++i)
        sensors[i].dwFlags = flags[i];
    return sensors;
}

// Which speed the sensors' states ask for: the maximum only for a sensor in Warning or Critical whose readings are
// trusted (neither Missing nor latched after a failed reading).
TEST(FanUpdate, SpeedForTheSensorsState)
{
    const struct {
        const char *pcName;
        std::vector<DWORD> flags;
        int iSpeed;
    } cases[] = {
        {"all_normal", {0x1, 0x1, 0x1, 0x1, 0x1}, 40},
        {"never_initialised", {0, 0, 0, 0, 0}, 40},
        {"one_warning", {0x1, 0x1, 0x2, 0x1, 0x1}, 100},
        {"last_critical", {0x1, 0x1, 0x1, 0x1, 0x4}, 100},
        {"warning_after_failed_reading", {0x1, 0x12, 0x1, 0x1, 0x1}, 40},
        {"critical_but_missing", {0x1, 0x1, 0xC, 0x8, 0x8}, 40},
        {"normal_latched", {0x11, 0x1, 0x1, 0x1, 0x1}, 40},
    };
    for (const auto &c : cases) {
        FakeEnv env;
        env.files = {{kFan0, "70\n"}, {kFan1, "70\n"}, {kFan2, "70\n"}};
        FanUpdate(kTable, SensorsWith(c.flags), env);
        const std::string speed = std::to_string(c.iSpeed);
        EXPECT_EQ(env.ran, (std::vector<std::string>{"echo " + speed + " > " + kFan0, "echo " + speed + " > " + kFan1,
                               "echo " + speed + " > " + kFan2}))
            << c.pcName;
        EXPECT_EQ(env.Take(), std::vector<std::string>{"E FFFF Fan RPM set to " + speed + "%"}) << c.pcName;
    }
}

// Only fans whose speed differs are written; nothing changed, no event. Unreadable fans are logged and left alone; a
// write that fails is logged at the rationed level and is no change.
TEST(FanUpdate, OnlyDifferingFansAndFailures)
{
    FakeEnv env;
    env.files = {{kFan0, "40\n"}, {kFan1, "40"}, {kFan2, "40\n"}};
    FanUpdate(kTable, SensorsWith({}), env);
    EXPECT_TRUE(env.ran.empty());
    EXPECT_TRUE(env.Take().empty());

    env.files = {{kFan0, "40\n"}, {kFan1, "55\n"}, {kFan2, "fast\n"}};
    env.logs.clear();
    FanUpdate(kTable, SensorsWith({}), env);
    EXPECT_EQ(env.ran, (std::vector<std::string>{"echo 40 > " + kFan1}));
    EXPECT_EQ(env.Take(), std::vector<std::string>{"E FFFF Fan RPM set to 40%"});
    EXPECT_EQ(env.logs, (std::vector<std::string>{"4 Fan 1 was 55 setting to: 40", "1 Failure to read fan speed. Index 2",
                            "1 Fan RPM set to 40%"}));

    env.files = {{kFan1, "100\n"}};
    env.failing = {"echo 40 > " + kFan1};
    env.ran.clear();
    env.logs.clear();
    FanUpdate(kTable, SensorsWith({}), env);
    EXPECT_EQ(env.ran, (std::vector<std::string>{"echo 40 > " + kFan1}));
    EXPECT_TRUE(env.Take().empty());
    EXPECT_EQ(env.logs, (std::vector<std::string>{"1 Failure opening fan speed. Index 0", "4 Fan 1 was 100 setting to: 40",
                            "-1 Failure Setting fan RPM. Index 1", "1 Failure opening fan speed. Index 2"}));
}

} // namespace
