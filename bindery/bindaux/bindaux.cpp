// bindaux: runs one long tape operation on a drive and reports it as one row of table devsts in
// "/home/admin/apps/vexotc.sqlite" (idx, command name, status, start, end, details): "in progress" while it runs,
// then "success" or "fail". The drive is driven through sg_raw on its SCSI generic node; with -e the operation is
// emulated and the drive left alone. -r clears every row.
//
//   bindaux.elf -s /dev/nstN -d /dev/sgN -g ID -c COMMAND [-p PARAMETER] [-n VOLUME] [-e]
//   bindaux.elf -r
#include "progutil.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr const char *kDbFile = "/home/admin/apps/vexotc.sqlite";
constexpr const char *kCreate = "CREATE TABLE IF NOT EXISTS devsts (idx INTEGER PRIMARY KEY, cmd TEXT, status TEXT, "
                                "starttime TEXT, endtime TEXT, details TEXT);";
constexpr int kBusyTimeoutMs = 5000;

struct SqliteClose {
    void operator()(sqlite3 *p) const { sqlite3_close(p); }
};
using Db = std::unique_ptr<sqlite3, SqliteClose>;
struct StmtFinalize {
    void operator()(sqlite3_stmt *p) const { sqlite3_finalize(p); }
};

Db Open()
{
    sqlite3 *p = nullptr;
    int rc = sqlite3_open(kDbFile, &p);
    Db db(p);
    if (rc != SQLITE_OK) {
        fprintf(stderr, "bindaux: cannot open %s\n", kDbFile);
        return nullptr;
    }
    sqlite3_busy_timeout(p, kBusyTimeoutMs);
    if (sqlite3_exec(p, kCreate, nullptr, nullptr, nullptr) != SQLITE_OK) {
        fprintf(stderr, "bindaux: %s\n", sqlite3_errmsg(p));
        return nullptr;
    }
    return db;
}

// One statement run to its end: the row's idx bound to ?1, the texts to ?2 onwards.
bool Exec(sqlite3 *pDb, const char *pcSql, long long idx, std::initializer_list<const std::string *> values)
{
    sqlite3_stmt *pRaw = nullptr;
    if (sqlite3_prepare_v2(pDb, pcSql, -1, &pRaw, nullptr) != SQLITE_OK) {
        return false;
    }
    std::unique_ptr<sqlite3_stmt, StmtFinalize> stmt(pRaw);
    int i = 1;
    sqlite3_bind_int64(pRaw, i++, idx);
    for (const std::string *v : values) {
        sqlite3_bind_text(pRaw, i++, v->c_str(), -1, SQLITE_TRANSIENT);
    }
    return sqlite3_step(pRaw) == SQLITE_DONE;
}

std::string Now()
{
    time_t t = time(nullptr);
    struct tm tmNow {};
    localtime_r(&t, &tmNow);
    char ac[32];
    strftime(ac, sizeof ac, "%Y-%m-%d %H:%M:%S", &tmNow);
    return ac;
}

// One SCSI command: its bytes, the data it sends (none when empty), how long the drive may take.
struct Cdb {
    std::vector<std::string> bytes;
    std::string dataOut;
    int iTimeoutS;
};

const Cdb kRewind{{"01", "00", "00", "00", "00", "00"}, {}, 3600};

// The mode parameter list that switches the data compression page (0x0F) on or off.
std::string CompressionPage(bool bOn)
{
    std::string d(20, '\0');
    d[2] = 0x10;                 // buffered mode 1
    d[4] = 0x0F;                 // data compression page
    d[5] = 0x0E;                 // its length
    d[6] = bOn ? char(0xC0) : char(0x40); // DCE (on), DCC (the drive can compress)
    d[7] = char(0x80);           // DDE: decompression on
    d[11] = bOn ? 1 : 0;         // compression algorithm: the drive's default
    d[15] = 1;                   // decompression algorithm
    return d;
}

struct Operation {
    std::string name; // the command name reported in the row
    std::vector<Cdb> steps;
};

// The operation of a command word and parameter; an empty name when they name none.
Operation Lookup(std::string_view cmd, std::string_view param)
{
    auto is = [&](const char *c, const char *p) { return cmd == c && param == p; };
    if (is("loadunload", "load")) {
        return {"load", {{{"1b", "00", "00", "00", "01", "00"}, {}, 3600}}};
    }
    if (is("loadunload", "unload")) {
        return {"unload", {{{"1b", "00", "00", "00", "00", "00"}, {}, 3600}}};
    }
    if (is("rewind", "")) {
        return {"rewind", {kRewind}};
    }
    if (is("erase", "quick")) {
        return {"quick erase", {kRewind, {{"19", "00", "00", "00", "00", "00"}, {}, 3600}}};
    }
    if (is("erase", "long") || is("erase", "secure")) {
        // A long erase overwrites the whole medium; it is also what a secure erase of a tape comes to.
        return {param == "long" ? "long erase" : "secure erase",
                {kRewind, {{"19", "01", "00", "00", "00", "00"}, {}, 172800}}};
    }
    if (is("retension", "")) {
        return {"retension", {{{"1b", "00", "00", "00", "03", "00"}, {}, 7200}}};
    }
    if (is("compression", "on") || is("compression", "off")) {
        return {param == "on" ? "compression on" : "compression off",
                {{{"15", "10", "00", "00", "14", "00"}, CompressionPage(param == "on"), 600}}};
    }
    if (is("format", "ltfs")) {
        return {"format ltfs", {kRewind, {{"04", "00", "01", "00", "00", "00"}, {}, 7200}}};
    }
    if (is("format", "wipe")) {
        return {"format wipe", {kRewind, {{"04", "00", "00", "00", "00", "00"}, {}, 7200}}};
    }
    return {};
}

// What an sg3_utils exit status says.
std::string StatusText(int iStatus)
{
    switch (iStatus) {
    case 2: return "device not ready";
    case 3: return "medium or hardware error";
    case 5: return "illegal request";
    case 6: return "unit attention";
    case 7: return "data protect";
    case 9: return "command not supported";
    case 11: return "aborted command";
    case 15: return "device could not be opened";
    default: return "exit status " + std::to_string(iStatus);
    }
}

// Runs the steps on the drive; empty, or what went wrong.
std::string Run(const std::string &sgDev, const std::vector<Cdb> &steps)
{
    for (const Cdb &c : steps) {
        std::vector<std::string> argv = {"sg_raw", "-t", std::to_string(c.iTimeoutS)};
        if (!c.dataOut.empty()) {
            argv.insert(argv.end(), {"-s", std::to_string(c.dataOut.size())});
        }
        argv.push_back(sgDev);
        argv.insert(argv.end(), c.bytes.begin(), c.bytes.end());
        kg::ProgResult r = kg::ProgRun(argv, c.dataOut);
        if (!r.bStarted) {
            return "sg_raw could not be started";
        }
        if (r.iStatus != 0) {
            return "SCSI command " + c.bytes[0] + " failed: " + StatusText(r.iStatus);
        }
    }
    return {};
}

bool NodeIs(std::string_view path, std::string_view prefix)
{
    if (!path.starts_with(prefix) || path.size() == prefix.size() || path.size() > prefix.size() + 3) {
        return false;
    }
    return std::all_of(path.begin() + static_cast<long>(prefix.size()), path.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

int Usage()
{
    fprintf(stderr, "usage: bindaux.elf -s /dev/nstN -d /dev/sgN -g ID -c COMMAND [-p PARAMETER] [-n VOLUME] [-e]\n"
                    "       bindaux.elf -r\n");
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    std::string tapeDev, sgDev, uid, cmd, param, volume;
    bool bEmulate = false, bReset = false;
    int opt;
    while ((opt = getopt(argc, argv, "s:d:g:c:p:n:er")) != -1) {
        switch (opt) {
        case 's': tapeDev = optarg; break;
        case 'd': sgDev = optarg; break;
        case 'g': uid = optarg; break;
        case 'c': cmd = optarg; break;
        case 'p': param = optarg; break;
        case 'n': volume = optarg; break;
        case 'e': bEmulate = true; break;
        case 'r': bReset = true; break;
        default: return Usage();
        }
    }
    if (optind != argc) {
        return Usage();
    }
    if (bReset) {
        Db db = Open();
        if (!db || sqlite3_exec(db.get(), "DELETE FROM devsts;", nullptr, nullptr, nullptr) != SQLITE_OK) {
            return 1;
        }
        printf("Tape command status cleared\n");
        return 0;
    }
    char *end = nullptr;
    long long idx = uid.empty() ? -1 : strtoll(uid.c_str(), &end, 10);
    Operation op = Lookup(cmd, param);
    if (!NodeIs(tapeDev, "/dev/nst") || !NodeIs(sgDev, "/dev/sg") || idx < 0 || idx > 0x7fffffff || *end != '\0' ||
        op.name.empty() || (!volume.empty() && cmd != "format")) {
        return Usage();
    }
    Db db = Open();
    if (!db) {
        return 1;
    }
    std::string start = Now(), running = "in progress", none = "none";
    if (!Exec(db.get(), "INSERT OR REPLACE INTO devsts VALUES (?1,?2,?3,?4,NULL,?5);", idx,
              {&op.name, &running, &start, &none})) {
        fprintf(stderr, "bindaux: %s\n", sqlite3_errmsg(db.get()));
        return 1;
    }
    std::string failure;
    if (bEmulate) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
    } else {
        failure = Run(sgDev, op.steps);
    }
    std::string status = failure.empty() ? "success" : "fail";
    std::string details = !failure.empty()  ? failure
                          : bEmulate        ? std::string("emulated")
                          : volume.empty()  ? std::string("none")
                                            : "volume name " + volume;
    std::string finish = Now();
    bool bWritten =
        Exec(db.get(), "UPDATE devsts SET status=?2, endtime=?3, details=?4 WHERE idx=?1;", idx, {&status, &finish, &details});
    return bWritten && status == "success" ? 0 : 1;
}
