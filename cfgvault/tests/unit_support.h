// What the library's tests inside a simulated unit share: the database handle, the unit's files, the calls of its
// parameter scripts, the event log and the debug log.
#ifndef CFGVAULT_UNIT_SUPPORT_H
#define CFGVAULT_UNIT_SUPPORT_H

#include "cfgvault.h"

#include <gtest/gtest.h>
#include "simunit.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace cfgvault::testing {

using kg::test::ClearCalls;

using Argv = std::vector<std::string>;

inline constexpr const char *kEventLog = "/home/admin/apps/vexoevlogdb.sqlite";
inline constexpr const char *kFailDir = "/run/sim/fail/";

inline bool InUnit()
{
    return access("/run/sim/world.json", F_OK) == 0;
}

inline std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

inline void WriteFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline bool Exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

// Argument vectors of the unit's own parameter scripts (their argv[0] is their path under /home/admin/apps).
inline std::vector<Argv> ScriptCalls()
{
    std::vector<Argv> out;
    for (const kg::test::Call &c : kg::test::ReadCalls()) {
        if (!c.argv.empty() && (c.argv[0].rfind("net/", 0) == 0 || c.argv[0].rfind("system/", 0) == 0)) {
            out.push_back(c.argv);
        }
    }
    return out;
}

// Argument vectors of one stand-in program, without argv[0].
inline std::vector<Argv> StandinCalls(const std::string &prog)
{
    std::vector<Argv> out;
    for (const Argv &argv : kg::test::CallArgvs(prog)) {
        if (!argv.empty()) {
            out.emplace_back(argv.begin() + 1, argv.end());
        }
    }
    return out;
}

// Makes a script or stand-in fail with the given exit status until the marker is removed.
inline void MakeFail(const std::string &name, int status = 1)
{
    WriteFile(kFailDir + name, std::to_string(status));
}

// Texts of the events of the parameter library (source 1) in the unit's event log.
inline std::vector<std::string> NvramEvents()
{
    std::vector<std::string> texts;
    std::istringstream lines(ReadFile(kEventLog));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string seq, stamp, source, code;
        words >> seq >> stamp >> source >> code;
        std::string text;
        std::getline(words, text);
        if (source == "1") {
            texts.push_back(code + text);
        }
    }
    return texts;
}

inline std::string DebugLog()
{
    return ReadFile(NVRDB_LOG_PATH);
}

// An open parameter database, closed at the end of the scope.
class Db {
public:
    Db() : m_pDb(NVRDBInitialize()) {}
    ~Db() { NVRDBClose(m_pDb); }
    Db(const Db &) = delete;
    Db &operator=(const Db &) = delete;
    sqlite3 *get() const { return m_pDb; }
    operator sqlite3 *() const { return m_pDb; }

private:
    sqlite3 *m_pDb;
};

// A text result of the library, freed at the end of the scope; nullopt for NULL.
inline std::optional<std::string> Take(char *pc)
{
    if (pc == nullptr) {
        return std::nullopt;
    }
    std::string s(pc);
    free(pc);
    return s;
}

// SQL of the test itself, on the library's handle.
inline void Sql(sqlite3 *pDb, const std::string &sql)
{
    char *pcErr = nullptr;
    ASSERT_EQ(sqlite3_exec(pDb, sql.c_str(), nullptr, nullptr, &pcErr), SQLITE_OK) << sql << ": " << (pcErr ? pcErr : "");
    sqlite3_free(pcErr);
}

// The first column of the first row, nullopt for no row or NULL.
inline std::optional<std::string> SqlValue(sqlite3 *pDb, const std::string &sql)
{
    sqlite3_stmt *pStmt = nullptr;
    std::optional<std::string> value;
    if (sqlite3_prepare_v2(pDb, sql.c_str(), -1, &pStmt, nullptr) == SQLITE_OK && sqlite3_step(pStmt) == SQLITE_ROW &&
        sqlite3_column_text(pStmt, 0) != nullptr) {
        value = reinterpret_cast<const char *>(sqlite3_column_text(pStmt, 0));
    }
    sqlite3_finalize(pStmt);
    return value;
}

// Every case starts in a fresh unit; these need the table filled as the unit's boot fills it.
class UnitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!InUnit()) {
            GTEST_SKIP() << "runs only inside a simulated unit";
        }
    }
};

class FilledTable : public UnitTest {
protected:
    void SetUp() override
    {
        UnitTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        m_db.emplace();
        db = m_db->get();
        ASSERT_NE(db, nullptr);
        ASSERT_EQ(NVRDBConsistencyCheck(db), SUCCESS);
        ClearCalls();
    }
    std::optional<Db> m_db;
    sqlite3 *db = nullptr;
};

} // namespace cfgvault::testing

#endif
