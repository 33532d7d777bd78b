// kill -9 at any moment of a write, of a reconcile and of the check's rebuild loses nothing in the parameter
// table: the next program finds the file sound (integrity_check ok), every row present and every stored value
// either the old or the new one; a check killed while it rebuilds is done whole by the next check.
#include "unit_support.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>

using namespace cfgvault::testing;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char *kDbFile = "/home/admin/apps/vexonvrdb.sqlite";
constexpr const char *kSaved = "/run/sim/state/nvrdb-before.sqlite";
constexpr int kRows = 83; // the default table's rows

// What the next program finds: the file opened as any program opens it (a journal left by the killed process is
// rolled back then), its integrity and the whole table as text.
struct Found {
    std::string integrity;
    int rows = -1;
    std::string table;
};

Found Inspect()
{
    Found f;
    sqlite3 *p = nullptr;
    if (sqlite3_open(kDbFile, &p) == SQLITE_OK) {
        sqlite3_busy_timeout(p, 5000);
        f.integrity = SqlValue(p, "PRAGMA integrity_check").value_or("(none)");
        f.rows = std::stoi(SqlValue(p, "SELECT COUNT(*) FROM nvrdb").value_or("-1"));
        sqlite3_stmt *s = nullptr;
        // Every column quoted, so that NULL and an empty text differ; rows sorted, their order is no state.
        const char *pcSql = "SELECT quote(subsystem)||' '||quote(key)||' '||quote(classifier)||' '||quote(getparam1)||"
                            "' '||quote(getparam2)||' '||quote(getparam3)||' '||quote(getparam4)||' '||"
                            "quote(setparam1)||' '||quote(setparam2)||' '||quote(setparam3)||' '||quote(setparam4)||"
                            "' '||quote(getscript)||' '||quote(setscript)||' '||quote(paramvalue)||' '||quote(dflt)||"
                            "' '||quote(flags) AS r FROM nvrdb ORDER BY r";
        if (sqlite3_prepare_v2(p, pcSql, -1, &s, nullptr) == SQLITE_OK) {
            while (sqlite3_step(s) == SQLITE_ROW) {
                f.table += reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
                f.table += '\n';
            }
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(p);
    return f;
}

// Runs op on its own handle in a child process. With a delay the child is killed (SIGKILL) after it; true when
// the kill came before the child ended.
bool RunChild(const std::function<void(sqlite3 *)> &op, std::optional<std::chrono::microseconds> killAfter)
{
    pid_t pid = fork();
    if (pid == 0) {
        sqlite3 *p = NVRDBInitialize();
        op(p);
        NVRDBClose(p);
        _exit(0);
    }
    if (killAfter) {
        usleep(static_cast<useconds_t>(killAfter->count()));
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

void SaveFiles()
{
    fs::copy_file(kDbFile, kSaved, fs::copy_options::overwrite_existing);
}

// The database as it was saved, and the marker of a reconcile request when asked for.
void RestoreFiles(bool bMarker)
{
    fs::remove(std::string(kDbFile) + "-journal");
    fs::copy_file(kSaved, kDbFile, fs::copy_options::overwrite_existing);
    if (bMarker) {
        WriteFile(NVRDB_UPDATED_MARKER, "");
    }
}

// Kills op at evenly spread moments of its uninterrupted duration; each time the table found is the one before or
// the one after op, and the file is sound. Answers the table after op.
std::string KillAtEveryMoment(const std::function<void(sqlite3 *)> &op, bool bMarker, int nMoments)
{
    SaveFiles();
    const std::string before = Inspect().table;
    RestoreFiles(bMarker);
    auto start = Clock::now();
    EXPECT_FALSE(RunChild(op, std::nullopt));
    auto whole = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    const Found after = Inspect();
    EXPECT_NE(after.table, before) << "the operation changes the table";
    int nKilled = 0;
    for (int i = 0; i < nMoments; ++i) {
        RestoreFiles(bMarker);
        nKilled += RunChild(op, whole * i / nMoments) ? 1 : 0;
        const Found f = Inspect();
        SCOPED_TRACE("killed at " + std::to_string(i) + "/" + std::to_string(nMoments) + " of " +
                     std::to_string(whole.count()) + " us");
        EXPECT_EQ(f.integrity, "ok");
        EXPECT_TRUE(f.table == before || f.table == after.table) << f.rows << " rows, neither before nor after";
    }
    EXPECT_GE(nKilled, nMoments / 2) << "most kills land before the end";
    return after.table;
}

class KillLoop : public FilledTable {};

TEST_F(KillLoop, AWriteIsWholeOrNotAtAll)
{
    const std::string before = Inspect().table;
    std::string last = "none";
    for (int round = 0; round < 40; ++round) {
        // The child writes one value after another until it is killed.
        RunChild(
            [round](sqlite3 *p) {
                for (int n = 0;; ++n) {
                    std::string v = "mail" + std::to_string(round) + "-" + std::to_string(n) + ".example.com";
                    NVRDBSetStr(p, "emailserveraddr", "NOQUALIFIER", v.c_str());
                    NVRDBSetStr(p, "ethflowctlrev1", "DP1", n % 2 ? "disabled" : "enabled");
                }
            },
            std::chrono::microseconds(2000 + round * 1500));
        const Found f = Inspect();
        SCOPED_TRACE(round);
        ASSERT_EQ(f.integrity, "ok");
        ASSERT_EQ(f.rows, kRows);
        Db d;
        const std::string v = SqlValue(d, "SELECT paramvalue FROM nvrdb WHERE key='emailserveraddr'").value_or("");
        EXPECT_TRUE(v == last || std::regex_match(v, std::regex("mail" + std::to_string(round) + "-[0-9]+\\.example\\.com")))
            << v;
        last = v;
        const std::string flow = SqlValue(d, "SELECT paramvalue FROM nvrdb WHERE key='ethflowctlrev1' AND "
                                             "classifier='DP1'").value_or("");
        EXPECT_TRUE(flow == "enabled" || flow == "disabled") << flow;
    }
    // Nothing but the two values changed.
    Db d;
    Sql(d, "UPDATE nvrdb SET paramvalue = 'none' WHERE key = 'emailserveraddr';"
           "UPDATE nvrdb SET paramvalue = 'enabled' WHERE key = 'ethflowctlrev1' AND classifier = 'DP1';");
    EXPECT_TRUE(Inspect().table == before) << "a row other than the two written changed";
}

TEST_F(KillLoop, AReconcileIsWholeOrDoneByTheNextCheck)
{
    Sql(db, "DELETE FROM nvrdb WHERE key IN ('speedread', 'extpowerrev1', 'ethflowctlrev1');"
            "INSERT INTO nvrdb (subsystem, key, classifier, paramvalue, dflt, flags) VALUES "
            "('system', 'extpower', 'NOQUALIFIER', 'enabled', 'disabled', 2), "
            "('net', 'ethflowctl', 'DP1', 'enabled', 'enabled', 2);"
            "UPDATE nvrdb SET paramvalue = 'mail.example.com' WHERE key = 'emailserveraddr';");
    const std::string after =
        KillAtEveryMoment([](sqlite3 *p) { NVRDBConsistencyCheck(p); }, true, 16);
    // A check killed before its end left the request in place: the next one reconciles.
    Db d;
    EXPECT_EQ(NVRDBConsistencyCheck(d), SUCCESS);
    EXPECT_FALSE(Exists(NVRDB_UPDATED_MARKER));
    const Found f = Inspect();
    EXPECT_EQ(f.rows, kRows);
    EXPECT_TRUE(f.table == after) << "the next check leaves what an uninterrupted one leaves";
}

TEST_F(KillLoop, ARebuildIsWholeOrDoneByTheNextCheck)
{
    Sql(db, "DELETE FROM nvrdb;");
    const std::string after =
        KillAtEveryMoment([](sqlite3 *p) { NVRDBConsistencyCheck(p); }, false, 16);
    Db d;
    EXPECT_EQ(NVRDBConsistencyCheck(d), SUCCESS);
    const Found f = Inspect();
    EXPECT_EQ(f.rows, kRows);
    EXPECT_TRUE(f.table == after) << "the next check leaves what an uninterrupted one leaves";
}

} // namespace
