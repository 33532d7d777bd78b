// Tape commands: started through bindaux, one at a time per drive, and followed to completion through the rows
// bindaux keeps in its status database (table devsts: idx, command name, status, start, end, details).
#include "tdac.h"

#include "alertkit.h"
#include "mapdb.h"
#include "nid.h"
#include "progutil.h"
#include "vexoevents.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <optional>

namespace {

// Passed to sqlite3_busy_timeout: while another connection holds the database lock, a statement
// keeps retrying for up to this many milliseconds before it fails as busy.
constexpr int kTcBusyTimeoutMs = 1000;

// One devsts row, from columns 1 to 5 (column 0 is idx, the key). status is kept apart from the
// other columns so that a NULL status (no result yet) differs from an empty string.
struct TCROW {
    std::string cmd, start, end, notes;
    std::optional<std::string> status; // empty when the column is NULL
};

// Only opens a database file that already exists, read-write, because SQLITE_OPEN_CREATE is not
// given. The handle goes into SqlitePtr before rc is checked, so a handle that sqlite returns
// alongside an error is released when nullptr is returned.
SqlitePtr OpenTcDb()
{
    sqlite3 *pRaw = nullptr;
    int rc = sqlite3_open_v2(kTcDbFile, &pRaw, SQLITE_OPEN_READWRITE, nullptr);
    SqlitePtr db(pRaw);
    if (rc != SQLITE_OK) {
        mappingdebug(1, "Failed open of tc db: %s", pRaw ? sqlite3_errmsg(pRaw) : "no memory");
        return nullptr;
    }
    sqlite3_busy_timeout(pRaw, kTcBusyTimeoutMs);
    return db;
}

// Looks up the row whose idx is the device's dwTcUid, the value bindaux received with -g.
// TdacInitializeFields masks that uid to 31 bits, so the int cast keeps it non-negative.
std::optional<TCROW> ReadRow(sqlite3 *pDb, DWORD dwUid)
{
    std::optional<TCROW> row;
    MapDbStmt s = MapDbQuery(pDb, "SELECT * FROM devsts WHERE idx=?;", {static_cast<int>(dwUid)});
    if (!s) {
        return row;
    }
    sqlite3_stmt *p = s.get();
    TCROW r;
    MapDbGetString(p, r.cmd, 64, 1);
    // The type is checked before the read so that a NULL status leaves the optional empty and is
    // not read as "".
    if (sqlite3_column_type(p, 2) != SQLITE_NULL) {
        std::string status;
        MapDbGetString(p, status, 64, 2);
        r.status = status;
    }
    MapDbGetString(p, r.start, 64, 3);
    MapDbGetString(p, r.end, 64, 4);
    MapDbGetString(p, r.notes, 64, 5);
    row = r;
    return row;
}

// A failed delete is only logged, and the row stays in the table.
void DeleteRow(sqlite3 *pDb, DWORD dwUid)
{
    if (!MapDbExecuteSql(pDb, "DELETE FROM devsts WHERE idx=?;", {static_cast<int>(dwUid)})) {
        mappingdebug(1, "Failed to delete status entry %d", static_cast<int>(dwUid));
    }
}

// True when the command's bindaux has ended (it is reaped here).
bool TcEnded(pid_t &pid)
{
    if (pid <= 0) {
        return true;
    }
    int status;
    if (waitpid(pid, &status, WNOHANG) == 0) {
        return false;
    }
    pid = 0;
    return true;
}

// The caller must pass a row whose status is set. Only "success" gives the success notice at info
// level; any other status gives the failure notice at warning level. The event text is cut to 511
// characters, and the notes get their own event unless they are "none".
void Complete(PTGTMGR pTm, ST &st, const TCROW &row)
{
    bool bOk = *row.status == "success";
    TCINFO &tc = st.lastTc;
    tc.acResult = *row.status;
    tc.acStatus = row.cmd;
    tc.acStartTime = row.start;
    tc.acEndTime = row.end;
    tc.acNotes = row.notes;
    mappingdebug(1, "TC Op %d %s complete %s (%s - %s)", tc.iCmd, tc.acStatus.c_str(), tc.acResult.c_str(),
                 tc.acStartTime.c_str(), tc.acEndTime.c_str());
    NID nid = bOk ? NID_TC_SUCCESS : NID_TC_FAIL;
    DWORD dwCode = EVT_GRP_USER | (bOk ? EVT_LVL_INFO : EVT_LVL_WARN);
    char ac[512];
    snprintf(ac, sizeof ac, "Command %s to %s %s %s %s. %s - %s", tc.acStatus.c_str(), st.acVendor.c_str(),
             st.acModel.c_str(), st.acSn.c_str(), tc.acResult.c_str(), tc.acStartTime.c_str(), tc.acEndTime.c_str());
    TgtMgrEvent(pTm, dwCode, "%s", ac);
    NotifySend(nid, "%s", ac);
    if (tc.acNotes != "none") {
        TgtMgrEvent(pTm, dwCode, "Command details: %s", tc.acNotes.c_str());
        NotifySend(nid, "Command details: %s", tc.acNotes.c_str());
    }
}

} // namespace

// Runs bindaux -r and waits for it. Each line of its output is logged, even when the run could not
// be started.
void TdacInitialize(PTGTMGR pTm)
{
    (void)pTm;
    mappingdebug(1, "Reset TC DB");
    mappingdebug(1, "running command |%s -r|", kBindauxPath);
    kg::ProgResult r = kg::ProgRun({kBindauxPath, "-r"}, {}, true);
    if (!r.bStarted) {
        mappingdebug(1, "Failed to Reset");
    }
    // Splits the output at newlines. For example, "a\nb\n" logs "a" and then "b", and the final
    // newline yields no empty line.
    size_t start = 0;
    while (start < r.out.size()) {
        size_t end = r.out.find('\n', start);
        std::string line = r.out.substr(start, end == std::string::npos ? std::string::npos : end - start);
        mappingdebug(1, "output(%ld) |%s|", static_cast<long>(line.size()), line.c_str());
        start = end == std::string::npos ? r.out.size() : end + 1;
    }
    // The tool outputs of an earlier run (in the working folder).
    if (DIR *d = opendir(".")) {
        while (dirent *e = readdir(d)) {
            if (strncmp(e->d_name, "tapelog_", 8) == 0) {
                unlink(e->d_name);
            }
        }
        closedir(d);
    }
}

// Maps a command number to bindaux's -c word and its optional -p value. Any number not in the
// table, 1 and 8 among them, gives an empty list. For example, 5 on sg3 and nst0 gives -s
// /dev/nst0 -d /dev/sg3 -g <uid> -c erase -p quick.
std::vector<std::string> TdacTcArgs(PTGTMGR pTm, const ST &st, int iCmd, const std::string &volName)
{
    static const struct {
        int iCmd;
        const char *pcWord;
        const char *pcParam;
    } aCmds[] = {{2, "loadunload", "load"}, {3, "loadunload", "unload"}, {4, "rewind", nullptr},
                 {5, "erase", "quick"},     {6, "erase", "long"},        {7, "retension", nullptr},
                 {9, "erase", "secure"},    {10, "compression", "on"},   {11, "compression", "off"},
                 {12, "format", "ltfs"},    {13, "format", "wipe"}};
    for (const auto &c : aCmds) {
        if (c.iCmd != iCmd) {
            continue;
        }
        std::vector<std::string> argv = {kBindauxPath,       "-s", "/dev/" + st.acNDevName, "-d",
                                         "/dev/" + st.acSgName, "-g", std::to_string(st.dwTcUid), "-c",
                                         c.pcWord};
        if (c.pcParam) {
            argv.insert(argv.end(), {"-p", c.pcParam});
        }
        // A volume name is passed only with format ltfs, and only when one was given.
        if (iCmd == 12 && !volName.empty()) {
            argv.insert(argv.end(), {"-n", volName});
        }
        if (pTm->bEmulateTapeCmds) {
            argv.push_back("-e");
        }
        return argv;
    }
    return {};
}

// ST_TC_RUNNING keeps tool runs and new commands off the drive until TdacUpdateDevStatus clears
// it. ST_TC_STARTED marks that the begin event is still to be sent. lastTc is cleared but keeps
// the command number for the later events.
int TdacRunTc(PTGTMGR pTm, ST *pSt, int iCmd, const std::vector<std::string> &argv)
{
    pid_t pid = kg::ProgStart(argv, false);
    if (pid < 0) {
        mappingdebug(1, "TC spawn failed");
        return 1;
    }
    pTm->aTcPid[pSt->iId] = pid;
    pSt->dwFlags |= ST_TC_STARTED | ST_TC_RUNNING;
    pSt->lastTc = TCINFO{};
    pSt->lastTc.iCmd = iCmd;
    return 0;
}

int TdacTapeCommand(PTGTMGR pTm, TCOMMAND *pCmd)
{
    // The emulation toggle needs no device and takes no lock. It applies to every command started
    // after it.
    if (pCmd->iCmd == 1) {
        pTm->bEmulateTapeCmds = !pTm->bEmulateTapeCmds;
        TgtMgrSetRsp(pTm, 1, "Tape command emulation %s", pTm->bEmulateTapeCmds ? "enabled" : "disabled");
        return 0;
    }
    std::lock_guard lock(pTm->devTblMutex);
    ST *pSt = TgtMgrGetDevFromId(pTm, pCmd->iId, ST_IN_USE | ST_PRESENT, true, "Invalid device ID",
                                 "Invalid device");
    if (pSt == nullptr) {
        return -1;
    }
    // Reaps an ended bindaux, so the pid check further down refuses only a child that is still
    // alive.
    TcEnded(pTm->aTcPid[pSt->iId]);
    if (pSt->dwFlags & ST_TC_RUNNING) {
        TgtMgrSetRsp(pTm, 1, "A command is already in progress. Try again later.");
        return -1;
    }
    // strnlen keeps the copy inside the buffer even when the name fills it with no terminating
    // NUL.
    std::string volName(pCmd->acVolName, strnlen(pCmd->acVolName, sizeof pCmd->acVolName));
    std::vector<std::string> argv = TdacTcArgs(pTm, *pSt, pCmd->iCmd, volName);
    if (argv.empty()) {
        TgtMgrSetRsp(pTm, 1, "Invalid command");
        return -1;
    }
    if (!TdacValidSgName(pSt->acSgName) || !TgtMgrValidDevName(pSt->acNDevName)) {
        TgtMgrSetRsp(pTm, 1, "Invalid device");
        return -1;
    }
    // A command with a child still running (its state cleared without it) would share the row: refused too.
    if (pTm->aTcPid[pSt->iId] > 0) {
        TgtMgrSetRsp(pTm, 1, "A command is already in progress. Try again later.");
        return -1;
    }
    if (TdacRunTc(pTm, pSt, pCmd->iCmd, argv) != 0) {
        TgtMgrSetRsp(pTm, 1, "Unable to start the tape command");
        return 1;
    }
    return 0;
}

// Returns 1 with the command name (not the status column) and the start time when the row exists.
// Returns 0 when no command is running or bindaux has not yet written the row. A database that
// cannot be opened gives 1 with both values set to "unknown".
int TdacGetTcStatus(PTGTMGR pTm, ST *pSt, std::string *pStatus, std::string *pStart)
{
    (void)pTm;
    if (!(pSt->dwFlags & ST_TC_RUNNING)) {
        return 0;
    }
    SqlitePtr db = OpenTcDb();
    if (!db) {
        mappingdebug(1, "failed to open TC db");
        *pStatus = *pStart = "unknown";
        return 1;
    }
    std::optional<TCROW> row = ReadRow(db.get(), pSt->dwTcUid);
    if (!row) {
        return 0;
    }
    *pStatus = row->cmd.empty() ? "unknown" : row->cmd;
    *pStart = row->start.empty() ? "unknown" : row->start;
    return 1;
}

// The database is opened once, at the first running device, and shared by the later ones. While
// opening fails, it is tried again for each running device.
void TdacUpdateDevStatus(PTGTMGR pTm)
{
    std::lock_guard lock(pTm->devTblMutex);
    TdacReapTools(pTm);
    SqlitePtr db;
    for (auto &st : pTm->devTable) {
        pid_t &pid = pTm->aTcPid[st.iId];
        bool bEnded = TcEnded(pid); // before the row is read: a row written before the end is then seen
        // Devices that are idle or not in use are skipped, but their bindaux was still reaped on
        // the line above.
        if ((st.dwFlags & (ST_IN_USE | ST_TC_RUNNING)) != (ST_IN_USE | ST_TC_RUNNING)) {
            continue;
        }
        if (!db && !(db = OpenTcDb())) {
            if (bEnded) {
                // bindaux ended without a database to report in: nothing can come any more.
                st.dwFlags &= ~(ST_TC_STARTED | ST_TC_RUNNING);
                TgtMgrEvent(pTm, EVT_USER_WARN, "Command %d to %s %s %s ended without a result", st.lastTc.iCmd,
                            st.acVendor.c_str(), st.acModel.c_str(), st.acSn.c_str());
            }
            continue;
        }
        std::optional<TCROW> row = ReadRow(db.get(), st.dwTcUid);
        // Without ST_TC_STARTED the begin was already announced, so a missing row means the
        // command is over. With ST_TC_STARTED the row is awaited until bindaux ends.
        if (!row) {
            if (!(st.dwFlags & ST_TC_STARTED)) {
                mappingdebug(1, "Op in progress with no status");
                st.dwFlags &= ~ST_TC_RUNNING;
            } else if (bEnded) {
                st.dwFlags &= ~(ST_TC_STARTED | ST_TC_RUNNING);
                TgtMgrEvent(pTm, EVT_USER_WARN, "Command %d to %s %s %s ended without a result", st.lastTc.iCmd,
                            st.acVendor.c_str(), st.acModel.c_str(), st.acSn.c_str());
            }
            continue;
        }
        if (!row->status) {
            mappingdebug(1, "TC Unable to determine TC status");
        }
        // The first time the row is seen, the begin event is sent, and only once.
        if (st.dwFlags & ST_TC_STARTED) {
            st.dwFlags &= ~ST_TC_STARTED;
            TgtMgrEvent(pTm, EVT_USER_INFO, "Command %s to %s %s %s begins %s", row->cmd.c_str(),
                        st.acVendor.c_str(), st.acModel.c_str(), st.acSn.c_str(), row->start.c_str());
        }
        // The row is deleted before Complete reports it, so a later tick cannot find it and
        // announce the result a second time. Complete works from the copy held in row.
        if (row->status && (*row->status == "success" || *row->status == "fail")) {
            st.dwFlags &= ~ST_TC_RUNNING;
            DeleteRow(db.get(), st.dwTcUid);
            Complete(pTm, st, *row);
        } else if (bEnded) {
            // bindaux died before it wrote its result: the drive must not stay busy for ever.
            st.dwFlags &= ~ST_TC_RUNNING;
            DeleteRow(db.get(), st.dwTcUid);
            TgtMgrEvent(pTm, EVT_USER_WARN, "Command %s to %s %s %s ended without a result", row->cmd.c_str(),
                        st.acVendor.c_str(), st.acModel.c_str(), st.acSn.c_str());
        }
    }
}
