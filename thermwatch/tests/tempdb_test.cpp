// tempdb on a scratch database file: the rebuilt table, the stored read commands, and the publisher's behaviour
// when the database is busy or cannot be opened.
#include "tempdb.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

struct Row {
    std::string name, cmd, stat;
    int divisor, warn, crit;
    bool operator==(const Row &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Row &r)
{
    return os << r.name << "|" << r.cmd << "|" << r.divisor << "|" << r.warn << "|" << r.crit << "|" << r.stat;
}

class TempDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char acDir[] = "/tmp/tempdb_test.XXXXXX";
        ASSERT_NE(mkdtemp(acDir), nullptr);
        m_dir = acDir;
        m_file = m_dir + "/vexonvrdb.sqlite";
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // The rows as the table's reading interface returns them, through a connection of its own.
    std::vector<Row> Rows()
    {
        sqlite3 *pDb = nullptr;
        sqlite3_open(m_file.c_str(), &pDb);
        std::vector<Row> rows;
        for (sqlite3_stmt *p = TempDbGetFirstSensor(pDb); p != nullptr; p = TempDbGetNextSensor(p)) {
            char acName[64], acCmd[300], acStat[16];
            TempDbGetSensorName(p, acName, sizeof acName);
            TempDbGetSensorReadCmd(p, acCmd, sizeof acCmd);
            TempDbGetSensorCurrStat(p, acStat, sizeof acStat);
            rows.push_back({acName, acCmd, acStat, TempDbGetSensorDivisor(p), TempDbGetSensorWarn(p),
                            TempDbGetSensorCrit(p)});
        }
        sqlite3_close(pDb);
        return rows;
    }

    std::string m_dir, m_file;
};

TEST_F(TempDbTest, RebuildHoldsExactlyTheFiveSensors)
{
    // A table left by an earlier run is dropped, whatever it held.
    sqlite3 *pOld = nullptr;
    sqlite3_open(m_file.c_str(), &pOld);
    sqlite3_exec(pOld, "CREATE TABLE tempdb (tempname TEXT); INSERT INTO tempdb VALUES ('stale');", nullptr,
                 nullptr, nullptr);
    sqlite3_close(pOld);

    auto sensors = ThermwatchSensorTable(81);
    TempDbPublisher pub(m_file, sensors);
    ASSERT_TRUE(pub.Service(0));
    EXPECT_FALSE(pub.Pending());
    auto rows = Rows();
    std::vector<Row> want = {
        {"DDR Controller 1 Temperature", "cat /sys/class/thermal/thermal_zone0/temp", "Uninitialized", 1000, 0, 0},
        {"Core Cluster 1 Temperature", "cat /sys/class/thermal/thermal_zone3/temp", "Uninitialized", 1000, 0, 0},
        {"SAS ROC Temperature",
         "/opt/MegaRAID/storcli/storcli64 /c0 show temperature | grep ROC | awk '{print $4}' | tr -d '\\\\n'",
         "Uninitialized", 1, 0, 0},
        {"SFP DP1 Temperature",
         "python3 /home/admin/apps/system/sfpinfo.py  -d dp1  -t current | grep Current | awk '{print $2}' | "
         "tr -d '\\\\r\\\\n'",
         "Uninitialized", 1, 0, 0},
        {"SFP DP2 Temperature",
         "python3 /home/admin/apps/system/sfpinfo.py  -d dp2  -t current | grep Current | awk '{print $2}' | "
         "tr -d '\\\\r\\\\n'",
         "Uninitialized", 1, 0, 0},
    };
    EXPECT_EQ(rows, want);
}

TEST_F(TempDbTest, PublishesChangedStatesAndThresholds)
{
    auto sensors = ThermwatchSensorTable(81);
    TempDbPublisher pub(m_file, sensors);
    ASSERT_TRUE(pub.Service(0));
    TEMP_SENSE_TBL &ddr = sensors[TEMP_SENSOR_DDR1];
    ddr.iWarnTemp = 85000;
    ddr.iCritTemp = 95000;
    ThermwatchSetState(&ddr, TEMP_STATE_WARNING);
    pub.MarkThresholds(ddr);
    pub.MarkState(ddr);
    EXPECT_TRUE(pub.Pending());
    ASSERT_TRUE(pub.Service(1));
    EXPECT_FALSE(pub.Pending());
    auto rows = Rows();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].warn, 85000);
    EXPECT_EQ(rows[0].crit, 95000);
    EXPECT_EQ(rows[0].stat, "Warning");
    EXPECT_EQ(rows[1].stat, "Uninitialized");
}

TEST_F(TempDbTest, BusyDatabaseHoldsNothingUpAndCatchesUpLater)
{
    auto sensors = ThermwatchSensorTable(81);
    TempDbPublisher pub(m_file, sensors);
    ASSERT_TRUE(pub.Service(0));

    sqlite3 *pOther = nullptr;
    sqlite3_open(m_file.c_str(), &pOther);
    ASSERT_EQ(sqlite3_exec(pOther, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);

    TEMP_SENSE_TBL &core = sensors[TEMP_SENSOR_CORE1];
    ThermwatchSetState(&core, TEMP_STATE_CRITICAL);
    pub.MarkState(core);
    // The old code retried for 20 s here; the monitor must get back to its sensors after one busy timeout.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(pub.Service(1));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_TRUE(pub.Pending());

    sqlite3_exec(pOther, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(pOther);
    EXPECT_TRUE(pub.Service(2));
    EXPECT_FALSE(pub.Pending());
    EXPECT_EQ(Rows()[1].stat, "Critical");
}

TEST_F(TempDbTest, TableThatCannotBeMadeIsRetriedFromTheLoop)
{
    // A folder in place of the database file: it cannot be opened.
    ASSERT_EQ(mkdir(m_file.c_str(), 0755), 0);
    auto sensors = ThermwatchSensorTable(81);
    TempDbPublisher pub(m_file, sensors);
    EXPECT_FALSE(pub.Service(1000));
    EXPECT_TRUE(pub.Pending());

    ASSERT_EQ(rmdir(m_file.c_str()), 0);
    ThermwatchSetState(&sensors[TEMP_SENSOR_DDR1], TEMP_STATE_NORMAL);
    EXPECT_FALSE(pub.Service(1119)) << "next attempt only 120 s after the failed one";
    EXPECT_TRUE(pub.Service(1120));
    EXPECT_FALSE(pub.Pending());
    // Rows written late carry the sensors' current state.
    EXPECT_EQ(Rows()[0].stat, "Normal");
}

// Holds the whole database for another connection until released.
class Holder {
public:
    explicit Holder(const std::string &file)
    {
        sqlite3_open(file.c_str(), &m_pDb);
        m_bHeld = sqlite3_exec(m_pDb, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~Holder() { sqlite3_close(m_pDb); }
    bool Held() const { return m_bHeld; }
    void Release() { sqlite3_exec(m_pDb, "COMMIT;", nullptr, nullptr, nullptr); }

private:
    sqlite3 *m_pDb = nullptr;
    bool m_bHeld = false;
};

// The lines of the debug log that hold the text.
std::vector<std::string> LogLines(const std::string &path, const std::string &text)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (line.find(text) != std::string::npos) {
            lines.push_back(line.substr(line.find("]: ") + 3));
        }
    }
    return lines;
}

class TempDbRetries : public TempDbTest {
protected:
    void SetUp() override
    {
        TempDbTest::SetUp();
        m_log = m_dir + "/thermwatch.log";
        ThermwatchLogOpen(m_log.c_str());
    }
    void TearDown() override
    {
        ThermwatchLogOpen(nullptr);
        TempDbTest::TearDown();
    }
    std::string m_log;
};

// A write the database refuses runs again a second later, 20 times at most: the 21st run still takes it, and
// one that fails again is logged and dropped (the table keeps what it had until the sensor's next change).
TEST_F(TempDbRetries, AFailedWriteRunsAgainEachSecondTwentyTimesThenIsDropped)
{
    auto sensors = ThermwatchSensorTable(81);
    TempDbPublisher pub(m_file, sensors);
    ASSERT_TRUE(pub.Service(0));
    TEMP_SENSE_TBL &core = sensors[TEMP_SENSOR_CORE1];

    // Released before the last run: written by it. The database is free between the runs, and a call in the
    // same second still writes nothing (so it runs no statement and holds nothing up).
    ThermwatchSetState(&core, TEMP_STATE_CRITICAL);
    pub.MarkState(core);
    for (time_t t = 1; t <= 20; ++t) {
        {
            Holder holder(m_file);
            ASSERT_TRUE(holder.Held());
            EXPECT_TRUE(pub.Service(t)); // run t fails
        }
        EXPECT_TRUE(pub.Service(t));
        EXPECT_TRUE(pub.Pending()) << "the next run is due a second later, not now: " << t;
    }
    EXPECT_TRUE(pub.Service(21));
    EXPECT_FALSE(pub.Pending());
    EXPECT_EQ(Rows()[1].stat, "Critical");
    EXPECT_TRUE(LogLines(m_log, "SQL error").empty());

    // Refused 21 times: given up.
    {
        Holder holder(m_file);
        ASSERT_TRUE(holder.Held());
        ThermwatchSetState(&core, TEMP_STATE_WARNING);
        pub.MarkState(core);
        for (time_t t = 30; t < 50; ++t) {
            EXPECT_TRUE(pub.Service(t));
            EXPECT_TRUE(pub.Pending()) << t;
        }
        EXPECT_TRUE(pub.Service(50));
        EXPECT_FALSE(pub.Pending());
        holder.Release();
    }
    EXPECT_EQ(LogLines(m_log, "SQL error"),
              (std::vector<std::string>{"SQL error. Cmd: UPDATE tempdb SET currstat='Warning' WHERE "
                                        "tempname='Core Cluster 1 Temperature'; RC: 5, database is locked\r"}));
    EXPECT_TRUE(pub.Service(51));
    EXPECT_EQ(Rows()[1].stat, "Critical");
    ThermwatchSetState(&core, TEMP_STATE_NORMAL);
    pub.MarkState(core);
    EXPECT_TRUE(pub.Service(52));
    EXPECT_EQ(Rows()[1].stat, "Normal");
}

// Each statement has runs of its own. A sensor's state change made while a later sensor's statement waits for its
// next run is written at once and then a second apart, 21 runs in all; the later one, with the database held all
// along, is given up after its own 21st run and never runs a 22nd. (The monitor calls twice in some seconds: the
// first call of a second runs the DDR's statement, which ends the pass, and the second runs the ROC's.)
TEST_F(TempDbRetries, AStatementMadeDirtyMidRetryOfAnotherGetsItsOwnTwentyOneRuns)
{
    auto sensors = ThermwatchSensorTable(81);
    TempDbPublisher pub(m_file, sensors);
    ASSERT_TRUE(pub.Service(0));
    TEMP_SENSE_TBL &ddr = sensors[TEMP_SENSOR_DDR1];
    TEMP_SENSE_TBL &roc = sensors[TEMP_SENSOR_SASROC];
    const auto stats = [&] { return std::make_pair(Rows()[TEMP_SENSOR_DDR1].stat, Rows()[TEMP_SENSOR_SASROC].stat); };
    const auto errors = [&] { return LogLines(m_log, "SQL error"); };
    const std::vector<std::string> rocDropped = {"SQL error. Cmd: UPDATE tempdb SET currstat='Warning' WHERE "
                                                 "tempname='SAS ROC Temperature'; RC: 5, database is locked\r"};
    {
        Holder holder(m_file);
        ASSERT_TRUE(holder.Held());
        ThermwatchSetState(&roc, TEMP_STATE_WARNING);
        pub.MarkState(roc);
        for (time_t t = 1; t <= 10; ++t) {
            EXPECT_TRUE(pub.Service(t)); // the ROC's runs 1 to 10
        }
        // Within the second of the ROC's 10th run: the new statement runs now, the ROC's waits for its second.
        ThermwatchSetState(&ddr, TEMP_STATE_CRITICAL);
        pub.MarkState(ddr);
        EXPECT_TRUE(pub.Service(10)); // the DDR's run 1
        for (time_t t = 11; t <= 20; ++t) {
            EXPECT_TRUE(pub.Service(t)); // the DDR's runs 2 to 11
            EXPECT_TRUE(pub.Service(t)); // the ROC's runs 11 to 20
        }
        EXPECT_TRUE(errors().empty());
        EXPECT_TRUE(pub.Service(21)); // the DDR's 12th run
        EXPECT_TRUE(errors().empty());
        EXPECT_TRUE(pub.Service(21)); // the ROC's 21st run: given up
        EXPECT_EQ(errors(), rocDropped);
        for (time_t t = 22; t <= 29; ++t) {
            EXPECT_TRUE(pub.Service(t)); // the DDR's runs 13 to 20
            EXPECT_TRUE(pub.Service(t)); // nothing due
            EXPECT_TRUE(pub.Pending()) << t;
        }
        holder.Release();
    }
    // Free again, but the DDR's 21st run is due only at 30, and the ROC's statement is gone.
    EXPECT_TRUE(pub.Service(29));
    EXPECT_EQ(stats(), std::make_pair(std::string("Uninitialized"), std::string("Uninitialized")));
    EXPECT_TRUE(pub.Pending());
    EXPECT_TRUE(pub.Service(30));
    EXPECT_FALSE(pub.Pending());
    for (time_t t = 31; t <= 35; ++t) {
        EXPECT_TRUE(pub.Service(t));
    }
    EXPECT_EQ(stats(), std::make_pair(std::string("Critical"), std::string("Uninitialized")));
    EXPECT_EQ(errors(), rocDropped);
}

// A pass ends at the first statement the database refuses as busy, so that a call against a held database waits
// one busy timeout however much is due. The statements after it do not run: they keep their own counts and runs.
// Called once a second, the first sensor's statement takes every pass until it is given up at its 21st run; the
// later ones have not run once meanwhile, and the next call, the database free again, writes them.
TEST_F(TempDbRetries, APassEndsAtTheFirstStatementRefusedAsBusy)
{
    auto sensors = ThermwatchSensorTable(81);
    TempDbPublisher pub(m_file, sensors);
    ASSERT_TRUE(pub.Service(0));
    TEMP_SENSE_TBL &ddr = sensors[TEMP_SENSOR_DDR1];
    TEMP_SENSE_TBL &roc = sensors[TEMP_SENSOR_SASROC];
    TEMP_SENSE_TBL &sfp2 = sensors[TEMP_SENSOR_SFP2];
    const std::vector<std::string> ddrDropped = {"SQL error. Cmd: UPDATE tempdb SET currstat='Critical' WHERE "
                                                 "tempname='DDR Controller 1 Temperature'; RC: 5, database is "
                                                 "locked\r"};
    {
        Holder holder(m_file);
        ASSERT_TRUE(holder.Held());
        ThermwatchSetState(&ddr, TEMP_STATE_CRITICAL);
        pub.MarkState(ddr);
        ThermwatchSetState(&roc, TEMP_STATE_WARNING);
        pub.MarkState(roc);
        sfp2.iWarnTemp = 70;
        sfp2.iCritTemp = 80;
        pub.MarkThresholds(sfp2);
        for (time_t t = 1; t <= 20; ++t) {
            EXPECT_TRUE(pub.Service(t)); // the DDR's runs 1 to 20, and nothing after it
        }
        EXPECT_TRUE(LogLines(m_log, "SQL error").empty());
        EXPECT_TRUE(pub.Service(21)); // the DDR's 21st run: given up, and still nothing after it
        EXPECT_EQ(LogLines(m_log, "SQL error"), ddrDropped);
        EXPECT_TRUE(pub.Pending());
        holder.Release();
    }
    EXPECT_TRUE(pub.Service(21)); // the ROC's and the SFP's first runs
    EXPECT_FALSE(pub.Pending());
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[TEMP_SENSOR_DDR1].stat, "Uninitialized");
    EXPECT_EQ(rows[TEMP_SENSOR_SASROC].stat, "Warning");
    EXPECT_EQ(std::make_pair(rows[TEMP_SENSOR_SFP2].warn, rows[TEMP_SENSOR_SFP2].crit), std::make_pair(70, 80));
    EXPECT_EQ(LogLines(m_log, "SQL error"), ddrDropped);
}

// A change marked again while its statement is being retried goes with that statement, whose count goes on: with
// the database held while the sensor keeps changing, the write is still given up at its 21st run, with one error
// line naming what it last tried to write (it is never retried for ever, unreported).
TEST_F(TempDbRetries, AChangeMarkedAgainMidRetryKeepsItsCount)
{
    const struct {
        const char *what;
        std::function<void(TempDbPublisher &, TEMP_SENSE_TBL &, int)> change;
        std::string dropped;
    } cases[] = {
        {"state",
         [](TempDbPublisher &pub, TEMP_SENSE_TBL &s, int i) {
             ThermwatchSetState(&s, i % 2 == 0 ? TEMP_STATE_WARNING : TEMP_STATE_CRITICAL);
             pub.MarkState(s);
         },
         "SQL error. Cmd: UPDATE tempdb SET currstat='Warning' WHERE tempname='Core Cluster 1 Temperature'; RC: 5, "
         "database is locked\r"},
        {"thresholds",
         [](TempDbPublisher &pub, TEMP_SENSE_TBL &s, int i) {
             s.iWarnTemp = 80000 + i;
             s.iCritTemp = 90000 + i;
             pub.MarkThresholds(s);
         },
         "SQL error. Cmd: UPDATE tempdb SET warntemp=80020, crittemp=90020 WHERE tempname='Core Cluster 1 "
         "Temperature'; RC: 5, database is locked\r"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(m_file);
        std::filesystem::remove(m_log);
        auto sensors = ThermwatchSensorTable(81);
        TempDbPublisher pub(m_file, sensors);
        ASSERT_TRUE(pub.Service(0));
        TEMP_SENSE_TBL &core = sensors[TEMP_SENSOR_CORE1];
        {
            Holder holder(m_file);
            ASSERT_TRUE(holder.Held());
            c.change(pub, core, 1);
            for (time_t t = 1; t <= 20; ++t) {
                EXPECT_TRUE(pub.Service(t)); // run t
                c.change(pub, core, static_cast<int>(t)); // marked again between its runs
                EXPECT_TRUE(pub.Pending()) << t;
            }
            EXPECT_TRUE(LogLines(m_log, "SQL error").empty());
            EXPECT_TRUE(pub.Service(21)); // its 21st run
            EXPECT_FALSE(pub.Pending());
            EXPECT_EQ(LogLines(m_log, "SQL error"), std::vector<std::string>{c.dropped});
            holder.Release();
        }
        EXPECT_TRUE(pub.Service(22));
        EXPECT_EQ(LogLines(m_log, "SQL error"), std::vector<std::string>{c.dropped});
        const Row row = Rows()[TEMP_SENSOR_CORE1];
        EXPECT_EQ(row.stat, "Uninitialized");
        EXPECT_EQ(std::make_pair(row.warn, row.crit), std::make_pair(0, 0));
    }
}

// A round that can neither drop the old table nor empty it (each statement run 21 times, a second apart, one per
// pass) ends, and the next round starts 120 s after; the monitor is never held up meanwhile.
TEST_F(TempDbRetries, ARoundThatCannotMakeTheTableIsFollowedByTheNext120SecondsLater)
{
    sqlite3 *pOld = nullptr;
    sqlite3_open(m_file.c_str(), &pOld);
    sqlite3_exec(pOld, "CREATE TABLE tempdb (tempname TEXT);", nullptr, nullptr, nullptr);
    sqlite3_close(pOld);
    auto sensors = ThermwatchSensorTable(81);
    TempDbPublisher pub(m_file, sensors);
    {
        Holder holder(m_file);
        ASSERT_TRUE(holder.Held());
        for (time_t t = 0; t <= 40; ++t) {
            EXPECT_FALSE(pub.Service(t)) << t; // DROP runs 1-21 (t 0-20), then DELETE runs 1-21 (t 21-41)
        }
        EXPECT_EQ(LogLines(m_log, "SQL error"),
                  (std::vector<std::string>{"SQL error. Cmd: DROP TABLE IF EXISTS 'tempdb'; RC: 5, database is locked\r"}))
            << "the DELETE's first run waits for the pass after the DROP's last";
        EXPECT_FALSE(pub.Service(41));
        EXPECT_EQ(LogLines(m_log, "SQL error"),
                  (std::vector<std::string>{"SQL error. Cmd: DROP TABLE IF EXISTS 'tempdb'; RC: 5, database is locked\r",
                                            "SQL error. Cmd: DELETE FROM tempdb ; RC: 5, database is locked\r",
                                            "SQL error Attempting to clear state\r"}));
        holder.Release();
    }
    // The database is free from here on: a call that ran a statement before the next round would build the table.
    for (time_t t = 42; t <= 160; ++t) {
        EXPECT_FALSE(pub.Service(t)) << t;
    }
    EXPECT_TRUE(pub.Service(161));
    EXPECT_FALSE(pub.Pending());
    EXPECT_EQ(Rows().size(), 5u);
}

TEST(TempDbEscape, BackslashesDoubled)
{
    EXPECT_EQ(TempDbCopyAndEscape("tr -d '\\r\\n'"), "tr -d '\\\\r\\\\n'");
    EXPECT_EQ(TempDbCopyAndEscape("it's"), "it's");
}

} // namespace
