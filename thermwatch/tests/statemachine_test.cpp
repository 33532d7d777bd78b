// The state machine, driven through the DDR sensor's periodic check: each case is a sequence of readings (or
// failed readings) with the effects each one must have: events, notifications, protection, published state.
#include "fakeenv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace {

// The DDR sensor's reading and trip-point files. Removing the reading file makes a failed reading.
constexpr const char *kTemp = "/sys/class/thermal/thermal_zone0/temp";
constexpr const char *kTrip = "/sys/class/thermal/thermal_zone0/trip_point_0_temp";
// A step's missing reading, spelled FAIL so that cases read as a sequence.
constexpr std::nullopt_t FAIL = std::nullopt;

struct Step {
    std::optional<int> reading; // raw millidegrees; FAIL: the file cannot be read
    // The effects of one check and the publication after it, in order; empty when nothing changed.
    std::vector<std::string> effects;
};

struct Case {
    const char *pcName;
    std::vector<Step> steps;
    const char *pcFinal;
};

// The expected effects. #t stringises whole degrees, so a raw 84999 appears as 84.
#define D "DDR Controller 1 Temperature"
// A warning is an FFFE event followed by notification 5 naming the sensor.
#define WARN(t) "E FFFE Sensor " D " warning at temp " #t " C", "N 5 " D
// Critical adds an FFFC event and protection by the sensor's name.
#define CRIT(t) "E FFFC Sensor " D " critical at temp " #t " C", "P " D
#define NORM(t) "E FFFF Sensor " D " normal at temp " #t " C"
#define LOST "E FFFE Could not access sensor " D ", warning"
#define PUB(s) "S " D " " s

// Critical at 95 C from the trip point; warning 10 degrees below it.
const Case kCases[] = {
    {"warning at the threshold, normal just below it",
     {{84999, {}}, {85000, {WARN(85), PUB("Warning")}}, {84999, {NORM(84), PUB("Normal")}}},
     "Normal"},
    {"a jump past critical enters warning and critical in one reading",
     {{96000, {WARN(96), CRIT(96), PUB("Critical")}}},
     "Critical"},
    {"a fall from critical below warning stops in warning until the next change",
     {{96000, {WARN(96), CRIT(96), PUB("Critical")}},
      {50000, {WARN(50), PUB("Warning")}},
      {50000, {}},
      {49000, {NORM(49), PUB("Normal")}}},
     "Normal"},
    {"critical again after falling to warning: protection runs again",
     {{95000, {WARN(95), CRIT(95), PUB("Critical")}},
      {94999, {WARN(94), PUB("Warning")}},
      {95000, {CRIT(95), PUB("Critical")}}},
     "Critical"},
    {"no hysteresis: back and forth across the warning threshold",
     {{85000, {WARN(85), PUB("Warning")}},
      {84000, {NORM(84), PUB("Normal")}},
      {85500, {WARN(85), PUB("Warning")}}},
     "Warning"},
    {"a failed reading forces warning once; the same good reading afterwards ends it",
     {{40000, {}}, {FAIL, {LOST, WARN(40), PUB("Warning")}}, {FAIL, {}}, {40000, {NORM(40), PUB("Normal")}}},
     "Normal"},
    {"a failure while critical, then still critical: protection again",
     {{96000, {WARN(96), CRIT(96), PUB("Critical")}},
      {FAIL, {LOST, WARN(96), PUB("Warning")}},
      {96000, {CRIT(96), PUB("Critical")}}},
     "Critical"},
    {"a failure while in warning repeats the warning; the steady reading keeps it",
     {{86000, {WARN(86), PUB("Warning")}}, {FAIL, {LOST, WARN(86)}}, {86000, {}}},
     "Warning"},
    {"a failure before any reading reports 0 degrees",
     {{FAIL, {LOST, WARN(0), PUB("Warning")}}, {30000, {NORM(30), PUB("Normal")}}},
     "Normal"},
};

// Runs each sequence in kCases on a freshly initialised DDR sensor.
class StateMachine : public ::testing::TestWithParam<Case> {};

TEST_P(StateMachine, ReadingSequence)
{
    const Case &c = GetParam();
    FakeEnv env;
    env.files[kTrip] = "95000\n";
    env.files[kTemp] = "20000\n";
    auto sensors = ThermwatchSensorTable(81);
    TEMP_SENSE_TBL &s = sensors[TEMP_SENSOR_DDR1];
    ASSERT_EQ(s.Init(&s, env), 0);
    ASSERT_EQ(s.iWarnTemp, 85000);
    ASSERT_EQ(s.iCritTemp, 95000);
    // Publishes the Normal name that Init left, then discards it, so each step sees only its own
    // effects.
    ThermwatchUpdateCurrStatus(&s, env);
    env.Take();

    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step &step = c.steps[i];
        if (step.reading) {
            env.files[kTemp] = std::to_string(*step.reading) + "\n";
        } else {
            // ReadFile then yields nothing, which Check treats as a failed reading.
            env.files.erase(kTemp);
        }
        s.Check(&s, env);
        // A name that is already published is not published again, so PUB appears only on steps
        // that change it.
        ThermwatchUpdateCurrStatus(&s, env);
        EXPECT_EQ(env.Take(), step.effects) << "step " << i;
    }
    EXPECT_STREQ(s.pcStatusName, c.pcFinal);
}

// Cases are named by index, because their descriptions contain spaces, which gtest parameter names
// may not.
INSTANTIATE_TEST_SUITE_P(Sequences, StateMachine, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return "case" + std::to_string(info.index); });

// Thresholds are compared only when the reading changes. Repeating 80000 after moving warning to
// 75000 does nothing, while 80001 goes to Warning.
TEST(StateMachineRules, EqualReadingsIgnoreAMovedThreshold)
{
    FakeEnv env;
    auto sensors = ThermwatchSensorTable(81);
    TEMP_SENSE_TBL &s = sensors[TEMP_SENSOR_DDR1];
    // State and thresholds are set by hand, without Init or a reading file.
    ThermwatchSetState(&s, TEMP_STATE_NORMAL);
    s.iWarnTemp = 85000;
    s.iCritTemp = 95000;
    ThermwatchUpdateStatus(&s, 80000, env);
    s.iWarnTemp = 75000;
    ThermwatchUpdateStatus(&s, 80000, env);
    EXPECT_TRUE(env.Take().empty());
    EXPECT_STREQ(s.pcStatusName, "Normal");
    ThermwatchUpdateStatus(&s, 80001, env);
    EXPECT_STREQ(s.pcStatusName, "Warning");
}

// 45 distinct readings are each given twice. Only the 20th and 40th changes, at 20000 and 40000,
// are logged at level 3.
TEST(StateMachineRules, EveryTwentiethChangeIsLogged)
{
    FakeEnv env;
    auto sensors = ThermwatchSensorTable(81);
    TEMP_SENSE_TBL &s = sensors[TEMP_SENSOR_DDR1];
    ThermwatchSetState(&s, TEMP_STATE_NORMAL);
    s.iWarnTemp = 85000;
    s.iCritTemp = 95000;
    for (int i = 1; i <= 45; ++i) {
        ThermwatchUpdateStatus(&s, 1000 * i, env);
        ThermwatchUpdateStatus(&s, 1000 * i, env); // unchanged: not counted
    }
    std::vector<std::string> periodic;
    std::copy_if(env.logs.begin(), env.logs.end(), std::back_inserter(periodic),
                 [](const std::string &l) { return l.rfind("3 " D ": ", 0) == 0; });
    EXPECT_EQ(periodic, (std::vector<std::string>{"3 " D ": 20000", "3 " D ": 40000"}));
}

TEST(StateMachineRules, PublishesOnlyAChangedName)
{
    FakeEnv env;
    auto sensors = ThermwatchSensorTable(81);
    TEMP_SENSE_TBL &s = sensors[TEMP_SENSOR_DDR1];
    ThermwatchUpdateCurrStatus(&s, env); // "na" -> "Uninitialized"
    ThermwatchUpdateCurrStatus(&s, env);
    // Missing differs from the last published name, so it is published.
    ThermwatchSetState(&s, TEMP_STATE_MISSING);
    ThermwatchUpdateCurrStatus(&s, env);
    EXPECT_EQ(env.Take(), (std::vector<std::string>{PUB("Uninitialized"), PUB("Missing")}));
    // The name last published is kept for the next comparison.
    EXPECT_STREQ(s.acLastStatusName, "Missing");
}

} // namespace
