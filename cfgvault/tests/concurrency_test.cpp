// Several processes on one database file, as cmdpost runs, firstlight and thermwatch meet there: they wait for
// each other under SQLite's locking and no write is lost.
#include "unit_support.h"

#include <sys/wait.h>

#include <functional>

using namespace cfgvault::testing;

namespace {

class Concurrency : public FilledTable {};

// Runs work(i) in n forked processes at once, each with its own handle; true when every one succeeded.
bool InProcesses(int n, const std::function<bool(sqlite3 *, int)> &work)
{
    std::vector<pid_t> children;
    for (int i = 0; i < n; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            bool bOk = false;
            {
                Db own;
                bOk = own.get() != nullptr && work(own, i);
            }
            _exit(bOk ? 0 : 1);
        }
        children.push_back(pid);
    }
    bool bAll = true;
    for (pid_t pid : children) {
        int status = 0;
        bAll = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && bAll;
    }
    return bAll;
}

} // namespace

TEST_F(Concurrency, WritersAtOnceLoseNothing)
{
    constexpr int kRounds = 40;
    const char *apcKeys[2][5] = {
        {"emailnotifyaddr_1", "emailnotifyaddr_2", "emailnotifyaddr_3", "emailnotifyaddr_4", "emailnotifyaddr_5"},
        {"emailnotifylvl_1", "emailnotifylvl_2", "emailnotifylvl_3", "emailnotifylvl_4", "emailnotifylvl_5"},
    };
    // Each process writes its own keys over and over, and both write one shared key and read it back.
    bool bOk = InProcesses(2, [&](sqlite3 *pDb, int proc) {
        for (int round = 0; round < kRounds; ++round) {
            for (const char *pcKey : apcKeys[proc]) {
                std::string value = std::string(pcKey) + "-" + std::to_string(round);
                if (NVRDBSetStr(pDb, pcKey, "NOQUALIFIER", value.c_str()) != SUCCESS) {
                    return false;
                }
            }
            std::string shared = "p" + std::to_string(proc) + "-" + std::to_string(round);
            if (NVRDBSetStr(pDb, "emailfromaddr", "NOQUALIFIER", shared.c_str()) != SUCCESS ||
                !Take(NVRDBGetStr(pDb, "emailfromaddr", "NOQUALIFIER"))) {
                return false;
            }
        }
        return true;
    });
    EXPECT_TRUE(bOk);
    for (const auto &keys : apcKeys) {
        for (const char *pcKey : keys) {
            EXPECT_EQ(Take(NVRDBGetStrNoCr(db, pcKey, "NOQUALIFIER")), std::string(pcKey) + "-" + std::to_string(kRounds - 1));
        }
    }
    std::optional<std::string> last = Take(NVRDBGetStrNoCr(db, "emailfromaddr", "NOQUALIFIER"));
    EXPECT_TRUE(last == "p0-" + std::to_string(kRounds - 1) || last == "p1-" + std::to_string(kRounds - 1)) << *last;
    EXPECT_EQ(NVRDBGetCount(db), 83);
}

// A consistency check while another process writes: the check neither fails nor undoes the writes.
TEST_F(Concurrency, CheckAndWritesAtOnce)
{
    WriteFile(NVRDB_UPDATED_MARKER, "");
    bool bOk = InProcesses(2, [&](sqlite3 *pDb, int proc) {
        if (proc == 0) {
            return NVRDBConsistencyCheck(pDb) == SUCCESS;
        }
        for (int round = 0; round < 30; ++round) {
            if (NVRDBSetStr(pDb, "emaildelayinfo", "NOQUALIFIER", std::to_string(round).c_str()) != SUCCESS) {
                return false;
            }
        }
        return true;
    });
    EXPECT_TRUE(bOk);
    EXPECT_EQ(Take(NVRDBGetStrNoCr(db, "emaildelayinfo", "NOQUALIFIER")), "29");
    EXPECT_EQ(NVRDBGetCount(db), 83);
    EXPECT_FALSE(Exists(NVRDB_UPDATED_MARKER));
}
