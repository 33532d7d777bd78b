// The sensor kinds: initialisation (thresholds, presence), the controller's and the SFP modules' checks, and the
// parsing of readings.
#include "fakeenv.h"

#include <gtest/gtest.h>

namespace {

// These paths and commands are the exact keys the sensors look up in FakeEnv. A path or command
// that differs by one character reads as absent or prints nothing.
constexpr const char *kZone0 = "/sys/class/thermal/thermal_zone0/temp";
constexpr const char *kZone0Trip = "/sys/class/thermal/thermal_zone0/trip_point_0_temp";
constexpr const char *kZone3 = "/sys/class/thermal/thermal_zone3/temp";
constexpr const char *kZone3Trip0 = "/sys/class/thermal/thermal_zone3/trip_point_0_temp";
constexpr const char *kZone3Trip1 = "/sys/class/thermal/thermal_zone3/trip_point_1_temp";
constexpr const char *kStorcli = "/opt/MegaRAID/storcli/storcli64";
constexpr const char *kStorcliCmd =
    "/opt/MegaRAID/storcli/storcli64 /c0 show temperature | grep ROC | awk '{print $4}' | tr -d '\\n'";
// The double space before -p and -s, and the trailing space, are part of the key and must stay.
constexpr const char *kSfpPres = "python3 /home/admin/apps/system/sfpinfo.py -d dp1  -p ";
constexpr const char *kSfpSupp = "python3 /home/admin/apps/system/sfpinfo.py -d dp1  -s ";
// The reading command has a double space after the script name, where the threshold commands have
// one.
constexpr const char *kSfpRead =
    "python3 /home/admin/apps/system/sfpinfo.py  -d dp1  -t current | grep Current | awk '{print $2}' | tr -d '\\r\\n'";
constexpr const char *kSfpWarn =
    "python3 /home/admin/apps/system/sfpinfo.py -d dp1  -t warning | grep Warning | awk '{print $2}' | tr -d '\\r\\n'";
constexpr const char *kSfpCrit =
    "python3 /home/admin/apps/system/sfpinfo.py -d dp1  -t critical | grep Critical | awk '{print $2}' | tr -d '\\r\\n'";

// Leading blanks and a sign are accepted, and digits stop at the first other character, so "+3x"
// gives 3 and "0x10" gives 0. Text with no leading number, or a number beyond int32 such as
// 99999999999, gives nothing.
TEST(Parsing, FirstIntAsScanfReadsIt)
{
    const std::pair<const char *, std::optional<int32_t>> cases[] = {
        {"42", 42},       {"  -7\n", -7}, {"85000\n", 85000}, {"+3x", 3},        {"", std::nullopt},
        {"abc 4", std::nullopt}, {"0x10", 0}, {"99999999999", std::nullopt},
    };
    for (const auto &[text, want] : cases) {
        EXPECT_EQ(ParseFirstInt(text), want) << "[" << text << "]";
    }
}

// Only the last line counts, and a trailing newline is ignored: "12\n55\n" gives 55. "61\ngarbage"
// gives nothing even though its first line is a number, and "0x40" reads as 64.
TEST(Parsing, ControllerTakesTheLastLine)
{
    const std::pair<const char *, std::optional<int32_t>> cases[] = {
        {"55", 55},   {"12\n55\n", 55}, {"0x40", 64}, {"garbage\n61", 61}, {"", std::nullopt},
        {"\n", std::nullopt}, {"61\ngarbage", std::nullopt},
    };
    for (const auto &[text, want] : cases) {
        EXPECT_EQ(ParseLastLineNumber(text), want) << "[" << text << "]";
    }
}

// Division truncates toward zero: 85999/1000 gives 85 and -1500/1000 gives -1. A divisor of -1
// flips the sign, and a divisor of 0 yields 0.
TEST(Parsing, Degrees)
{
    TEMP_SENSE_TBL s{};
    const std::tuple<int32_t, int32_t, int> cases[] = {
        {1000, 85999, 85}, {1000, -1500, -1}, {1, 55, 55}, {-1, 40, -40}, {0, 12345, 0},
    };
    for (const auto &[iDivisor, iRaw, iDeg] : cases) {
        s.iDivisor = iDivisor;
        EXPECT_EQ(TempDegrees(s, iRaw), iDeg) << iDivisor << " " << iRaw;
    }
}

// The DDR zone has one trip point, which becomes critical, with warning 10000 below it (95000 and
// 85000). The core zone's two trip points give warning and critical directly.
TEST(InitFixed, ThresholdsFromTripPoints)
{
    FakeEnv env;
    env.files = {{kZone0, "40000"}, {kZone0Trip, "95000"}, {kZone3, "41000"}, {kZone3Trip0, "80000"},
                 {kZone3Trip1, "90000"}};
    auto sensors = ThermwatchSensorTable(81);
    TEMP_SENSE_TBL &ddr = sensors[TEMP_SENSOR_DDR1];
    TEMP_SENSE_TBL &core = sensors[TEMP_SENSOR_CORE1];
    EXPECT_EQ(ddr.Init(&ddr, env), 0);
    EXPECT_EQ(core.Init(&core, env), 0);
    // Thresholds stay in the raw millidegrees of the files.
    EXPECT_EQ(std::make_pair(ddr.iWarnTemp, ddr.iCritTemp), std::make_pair(85000, 95000));
    EXPECT_EQ(std::make_pair(core.iWarnTemp, core.iCritTemp), std::make_pair(80000, 90000));
    EXPECT_STREQ(ddr.pcStatusName, "Normal");
    EXPECT_EQ(env.Take(), (std::vector<std::string>{"E FFFF Initializing sensor DDR Controller 1 Temperature",
                                                    "E FFFF Initializing sensor Core Cluster 1 Temperature"}));

    // The edge case of the DDR sensor: 85 C with the trip point at 95 C is a warning at 85 C.
    env.files[kZone0] = "85000";
    ddr.Check(&ddr, env);
    EXPECT_STREQ(ddr.pcStatusName, "Warning");
    // 85000 divided by 1000 is reported as 85 C, with the warning code FFFE.
    EXPECT_EQ(env.Take().front(), "E FFFE Sensor DDR Controller 1 Temperature warning at temp 85 C");
}

// Init returns -1 and marks the sensor Missing when the reading or the trip point is absent, or
// when the reading is not a number.
TEST(InitFixed, MissingFilesMakeTheSensorMissing)
{
    struct {
        const char *pcName;
        std::map<std::string, std::string> files;
    } cases[] = {
        {"no reading", {{kZone0Trip, "95000"}}},
        {"no critical threshold", {{kZone0, "40000"}}},
        {"unreadable reading", {{kZone0, "n/a"}, {kZone0Trip, "95000"}}},
    };
    for (const auto &c : cases) {
        FakeEnv env;
        env.files = c.files;
        auto sensors = ThermwatchSensorTable(81);
        TEMP_SENSE_TBL &s = sensors[TEMP_SENSOR_DDR1];
        EXPECT_EQ(s.Init(&s, env), -1) << c.pcName;
        EXPECT_EQ(s.dwFlags & TEMP_STATE_MASK, TEMP_STATE_MISSING) << c.pcName;
        EXPECT_STREQ(s.pcStatusName, "Missing") << c.pcName;
    }
}

TEST(Controller, FixedThresholdsAndReadings)
{
    FakeEnv env;
    auto sensors = ThermwatchSensorTable(81);
    TEMP_SENSE_TBL &s = sensors[TEMP_SENSOR_SASROC];
    EXPECT_EQ(s.Init(&s, env), -1) << "no controller program";
    EXPECT_STREQ(s.pcStatusName, "Missing");

    // A fresh table, so this Init starts from Uninitialized rather than from the Missing left
    // above.
    sensors = ThermwatchSensorTable(81);
    TEMP_SENSE_TBL &roc = sensors[TEMP_SENSOR_SASROC];
    // An empty file is enough, since the program only has to exist.
    env.files[kStorcli] = "";
    ASSERT_EQ(roc.Init(&roc, env), 0);
    // The controller's thresholds are fixed and in whole degrees.
    EXPECT_EQ(std::make_pair(roc.iWarnTemp, roc.iCritTemp), std::make_pair(90, 105));
    env.Take();

    env.commands[kStorcliCmd] = "91";
    roc.Check(&roc, env);
    // 91 is above the warning threshold of 90.
    EXPECT_STREQ(roc.pcStatusName, "Warning");
    // No number at all is a failed reading: the latch holds, one warning only.
    env.commands[kStorcliCmd] = "";
    env.Take();
    EXPECT_EQ(roc.Check(&roc, env), -1);
    EXPECT_EQ(roc.Check(&roc, env), -1);
    EXPECT_EQ(env.Take().front(), "E FFFE Could not access sensor SAS ROC Temperature, warning");
    // A good reading below 90 ends the latch and returns the sensor to Normal.
    env.commands[kStorcliCmd] = "50";
    roc.Check(&roc, env);
    EXPECT_STREQ(roc.pcStatusName, "Normal");
}

// Builds a world where the module is present and supported, with thresholds 70 and 80 and the
// given reading.
FakeEnv SfpPresent(const char *pcReading)
{
    FakeEnv env;
    env.commands = {{kSfpPres, "1"}, {kSfpSupp, "1"}, {kSfpRead, pcReading}, {kSfpWarn, "70"}, {kSfpCrit, "80"}};
    return env;
}

TEST(Sfp, PresentModuleFollowsItsThresholds)
{
    FakeEnv env = SfpPresent("45");
    auto sensors = ThermwatchSensorTable(81);
    TEMP_SENSE_TBL &s = sensors[TEMP_SENSOR_SFP1];
    EXPECT_EQ(s.Init(&s, env), 0);
    EXPECT_STREQ(s.pcStatusName, "Normal");
    EXPECT_EQ(std::make_pair(s.iWarnTemp, s.iCritTemp), std::make_pair(70, 80));
    EXPECT_TRUE(env.Take().empty()) << "an SFP module's initialisation records no event";

    // The thresholds are read again at every check, so 45 is now above the new warning of 40.
    env.commands[kSfpWarn] = "40";
    s.Check(&s, env);
    EXPECT_EQ(s.iWarnTemp, 40);
    EXPECT_STREQ(s.pcStatusName, "Warning");
    auto effects = env.Take();
    EXPECT_EQ(effects.back(), "T SFP DP1 Temperature 40 80") << "thresholds published after the state machine";
}

// A reading of 255 or -201, or a presence or support answer of 0, leaves the module Missing.
// Unlike the fixed sensors, Init still returns 0.
TEST(Sfp, ImplausibleOrAbsentModuleIsMissingWithoutEvent)
{
    const std::pair<const char *, std::map<std::string, std::string>> cases[] = {
        {"255 degrees", {{kSfpPres, "1"}, {kSfpSupp, "1"}, {kSfpRead, "255"}}},
        {"-201 degrees", {{kSfpPres, "1"}, {kSfpSupp, "1"}, {kSfpRead, "-201"}}},
        {"not present", {{kSfpPres, "0"}, {kSfpSupp, "1"}, {kSfpRead, "40"}}},
        {"not supported", {{kSfpPres, "1"}, {kSfpSupp, "0"}, {kSfpRead, "40"}}},
    };
    for (const auto &[pcName, commands] : cases) {
        FakeEnv env;
        env.commands = commands;
        auto sensors = ThermwatchSensorTable(81);
        TEMP_SENSE_TBL &s = sensors[TEMP_SENSOR_SFP1];
        EXPECT_EQ(s.Init(&s, env), 0) << pcName;
        EXPECT_STREQ(s.pcStatusName, "Missing") << pcName;
        s.Check(&s, env);
        EXPECT_STREQ(s.pcStatusName, "Missing") << pcName;
        EXPECT_TRUE(env.Take().empty()) << pcName;
    }
}

TEST(Sfp, ModuleThatReturnsStartsAgainFromNormal)
{
    FakeEnv env = SfpPresent("75");
    // The module is absent at Init and present at the first check.
    env.commands[kSfpPres] = "0";
    auto sensors = ThermwatchSensorTable(81);
    TEMP_SENSE_TBL &s = sensors[TEMP_SENSOR_SFP1];
    s.Init(&s, env);
    EXPECT_STREQ(s.pcStatusName, "Missing");
    env.commands[kSfpPres] = "1";
    s.Check(&s, env);
    // The first reading after its return, 75, lies between 70 and 80 and goes straight to Warning.
    // It is also kept as the previous reading.
    EXPECT_STREQ(s.pcStatusName, "Warning");
    EXPECT_EQ(s.iPrevTemp, 75);
}

// Each sensor's index in the table is its identifier. Each starts Uninitialized, with last
// published name "na" and no lock file.
TEST(Table, FiveSensorsInOrder)
{
    auto sensors = ThermwatchSensorTable(81);
    ASSERT_EQ(sensors.size(), 5u);
    const char *names[] = {"DDR Controller 1 Temperature", "Core Cluster 1 Temperature", "SAS ROC Temperature",
                           "SFP DP1 Temperature", "SFP DP2 Temperature"};
    for (size_t i = 0; i < sensors.size(); ++i) {
        EXPECT_STREQ(sensors[i].pcTempName, names[i]);
        EXPECT_EQ(sensors[i].dwIdentifier, static_cast<tempSenseTbl>(i));
        EXPECT_STREQ(sensors[i].pcStatusName, "Uninitialized");
        EXPECT_STREQ(sensors[i].acLastStatusName, "na");
        EXPECT_EQ(sensors[i].pcLockLoc, nullptr);
    }
    // Passing 80 instead of 81 still gives five sensors.
    EXPECT_EQ(ThermwatchSensorTable(80).size(), 5u);
}

} // namespace
