// Configuration restore and dump, core dumps and raw SQL: RestoreConfiguration, DumpConfiguration, CoreDumpInfo,
// CoreDumpDelete, QueryDB (Diag: diag.cpp). The restore itself (CLIRestoreCfig) is the board's, shared with the
// restore button. The dump replays the model's dump list through the engine; the core-dump commands read and empty
// /var/lib/systemd/coredump.
#include "board/clirestore.h"
#include "board/hwcfg.h"
#include "cfgvault.h"
#include "commands/records.h"
#include "engine/cli.h"
#include "engine/registry.h"
#include "kernel/ossem.h"
#include "progutil.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

namespace {

struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};
struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};

constexpr const char *kCoreDir = "/var/lib/systemd/coredump";
constexpr const char *kDeleteCores = "/home/admin/apps/coredump/deletecores.sh";
// The dump's separator before each line it replays: 36 '='.
constexpr const char *kDumpSeparator = "====================================\r\n%s";

// Identifiers whose lines a dump passes over silently when it skips (only 455, AccelStats, has a record).
constexpr DWORD kDumpSkipIds[] = {CLI_ACCEL_STATS, 457, 493};

bool StartsWithName(const char *pcLine, const char *pcName)
{
    return pcName != nullptr && strncmp(pcLine, pcName, strlen(pcName)) == 0;
}

// What one core dump's information file says; a field it does not give keeps its "unknown" value.
struct CoreInfo {
    std::string name;  // the application, empty when unknown
    long lTime = 0;    // the time of the dump in seconds since the epoch, 0 when unknown
    int iSize = -1;    // the size of the dump in bytes, -1 when unknown
};

CoreInfo ReadCoreInfo(FILE *f)
{
    CoreInfo info;
    char acLine[256];
    while (fgets(acLine, sizeof acLine, f) != nullptr) {
        if (strncmp(acLine, "argv[1]", 7) == 0) {
            char acName[256] = "";
            if (sscanf(acLine, "argv[1]=%255s", acName) == 1)
                info.name = acName;
            else
                cmdpostdebug3("Something went wrong in reading the app name");
        } else if (strncmp(acLine, "argv[2]", 7) == 0) {
            if (sscanf(acLine, "argv[2]=%ld", &info.lTime) != 1)
                cmdpostdebug3("Something went wrong in reading the core date/time");
        } else if (strncmp(acLine, "Total bytes in core dump:", 25) == 0) {
            if (sscanf(acLine, "Total bytes in core dump: %d", &info.iSize) != 1)
                cmdpostdebug3("Something went wrong in reading the core size");
        }
    }
    return info;
}

void PrintCoreInfo(PCLIDATA pThis, const CoreInfo &info)
{
    CLIPrintf(pThis, "App Name:  %s\r\n", info.name.empty() ? "ERROR" : info.name.c_str());
    char acWhen[64] = "ERROR";
    const time_t t = static_cast<time_t>(info.lTime);
    struct tm tmLocal {};
    if (info.lTime != 0 && localtime_r(&t, &tmLocal) != nullptr)
        strftime(acWhen, sizeof acWhen, "%a %Y-%m-%d %H:%M:%S", &tmLocal);
    CLIPrintf(pThis, "Date/Time: %s\r\n", acWhen);
    if (info.iSize == -1)
        CLIPrintf(pThis, "Size:      %s\r\n", "ERROR");
    else
        CLIPrintf(pThis, "Size:      %d bytes\r\n", info.iSize);
    if (!info.name.empty() && info.lTime != 0) {
        const std::string core = "core" + std::to_string(info.lTime) + "_" + info.name;
        struct stat st {};
        // An application name never holds a '/': such a name cannot be a file of the folder.
        const bool bExists =
            core.find('/') == std::string::npos && stat((std::string(kCoreDir) + "/" + core).c_str(), &st) == 0;
        CLIPrintf(pThis, bExists ? "Core File: %s\r\n" : "Core File: %s DOES NOT EXIST!\r\n", core.c_str());
    } else {
        CLIPrintf(pThis, "Core File: %s\r\n", "ERROR");
    }
    CLIPrintf(pThis, "%s", "\r\n");
}

} // namespace

// Exactly one of "factory", "default" and "Clear" (any case), and the configuration not reserved by another
// session; a free reservation is taken for this session.
int ValidateRestoreConfig(int argc, char **argv, PCLIDATA pThis)
{
    if (argc != 2)
        return 0;
    const bool bReserved = CLIRegistrationGetReservedFlag() != 0;
    const DWORD dwHolder = CLIRegistrationGetCurrentUser();
    if (bReserved && dwHolder != pThis->dwCliId) {
        pThis->SrlPrintf(CLI_RESERVED_TEXT, static_cast<int>(dwHolder), static_cast<int>(pThis->dwCliId));
        return 0;
    }
    if (strcasecmp(argv[1], "factory") != 0 && strcasecmp(argv[1], "default") != 0 &&
        strcasecmp(argv[1], "Clear") != 0)
        return 0;
    if (!bReserved)
        CLIRegistrationReserve(pThis->dwCliId);
    return 1;
}

CLI_CMD_TBL CliCmdRestoreConfiguration = {CLIRestoreCfig, ValidateRestoreConfig, nullptr, nullptr,
    ImmediateCmd | NoReservation | DisableOnError, "RestoreConfiguration", nullptr,
    "<default>", "",
    "Restores the configuration back to defaults. Use the default option to revert\r\nthe SSH/SFTP admin password "
    "back to the original password. All Ethernet\r\nconfiguration settings and iSCSI maps are also reset to "
    "defaults.  The default\r\noption is equivalent to pressing and holding the reset button for 5 seconds to\r\n"
    "restore settings.  The unit will reboot as part of the process.\r\n",
    CLI_RESTORE_CONFIGURATION};
// No word, or one of "SkipEvtLog" and "list".
int ValidateDumpConfig(int argc, char **argv, PCLIDATA)
{
    return argc == 1 || (argc == 2 && (CLICmpArg(argc, argv, 1, "SkipEvtLog") || CLICmpArg(argc, argv, 1, "list")));
}

// "list" prints the model's dump list; otherwise each of its lines is announced and run through the engine as if
// typed, with a line reader that hands back the line already in the input buffer, so that no question waits.
// Skipping (the word "SkipEvtLog", or an in-band session) announces the event-log line without running it.
int CLIDumpConfig(int argc, char **argv, const char *, PCLIDATA pThis)
{
    const char *const *ppLines = GetHwcCliDumpAllCmdsPtr();
    if (ppLines == nullptr)
        return 0;
    if (CLICmpArg(argc, argv, 1, "list")) {
        for (const char *const *pp = ppLines; *pp != nullptr; ++pp)
            CLIPrintf(pThis, "%s", *pp);
        return 0;
    }
    const bool bSkip = CLICmpArg(argc, argv, 1, "SkipEvtLog") || (pThis->dwAccess & CLI_ACCESS_INBAND);
    const char *pcEventLog = CLICmdGetName(ppCLICmd, CLI_DUMP_EVENT_LOG);
    const CLI_GETLINE savedGetLine = pThis->GetLine;
    pThis->GetLine = DumpAllGetLine;
    for (const char *const *pp = ppLines; *pp != nullptr; ++pp) {
        snprintf(pThis->acInputBuf, sizeof pThis->acInputBuf, "%s", *pp);
        bool bPassOver = false;
        for (DWORD dwId : kDumpSkipIds)
            bPassOver = bPassOver || (bSkip && StartsWithName(*pp, CLICmdGetName(ppCLICmd, dwId)));
        if (bPassOver)
            continue;
        CLIPrintf(pThis, kDumpSeparator, *pp);
        if (bSkip && StartsWithName(*pp, pcEventLog))
            continue;
        CLIProcessLine(pThis);
        OsTimerWait(1); // one timer tick between replayed lines
    }
    pThis->GetLine = savedGetLine;
    return 0;
}

CLI_CMD_TBL CliCmdDumpConfiguration = {CLIDumpConfig, ValidateDumpConfig, nullptr, nullptr,
    ImmediateCmd | NoReservation | OemConfigAllowed | ImmediateROAllowed | InBandCmd, "DumpConfiguration", nullptr,
    "", "",
    "Dumps the configuration of the unit.", CLI_DUMP_CONFIGURATION};

// One block per information file of the core-dump folder. Each file is read on its own: a field that one file does
// not give shows as unknown, never as the previous file's.
int CLIGetCoreDumpInfo(int, char **, const char *, PCLIDATA pThis)
{
    const kg::ProgResult list = kg::ProgRunShell("ls /var/lib/systemd/coredump | grep '.*.info'");
    if (!list.bStarted) {
        CLIPrintf(pThis, "%s", "ERROR locating core dump files\r\n");
        return -1;
    }
    int iCount = 0;
    std::string_view rest = list.out;
    while (!rest.empty()) {
        const size_t end = rest.find_first_of("\r\n");
        const std::string name(rest.substr(0, std::min<size_t>(end, 127)));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (name.empty())
            continue;
        ++iCount;
        std::unique_ptr<FILE, FileCloser> f{fopen((std::string(kCoreDir) + "/" + name).c_str(), "r")};
        if (!f) {
            CLIPrintf(pThis, "ERROR opening file %s\r\n", name.c_str());
            continue;
        }
        PrintCoreInfo(pThis, ReadCoreInfo(f.get()));
    }
    if (iCount == 0)
        CLIPrintf(pThis, "%s", "\r\nNo core dumps found.\r\n");
    return 0;
}

CLI_CMD_TBL CliCmdCoreDumpInfo = {CLIGetCoreDumpInfo, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed | DumpConfig | InBandCmd, "CoreDumpInfo", nullptr, "", "",
    "Displays information concerning all core dumps stored by a prior fault.", CLI_CORE_DUMP_INFO};

int CLICoreDumpDelete(int, char **, const char *, PCLIDATA)
{
    kg::ProgRun({kDeleteCores, "all"});
    return 0;
}

CLI_CMD_TBL CliCmdCoreDumpDelete = {CLICoreDumpDelete, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | HiddenCmd | NoReservation, "CoreDumpDelete", nullptr, "", "",
    "Deletes all core dumps and frees up space in the filesystem.", CLI_CORE_DUMP_DELETE};

// Exactly one word: the statement (quoted when it holds blanks).
int ValidateQueryDB(int argc, char **, PCLIDATA)
{
    return argc == 2;
}

// The statement is the engineer's own SQL, run as given; a statement the database refuses comes back as its
// error line. It belongs to console and SSH sessions: the stored commands it could rewrite run as root, so a direct
// run (the REST service's way in) and a configuration file are refused as the engineering test command is.
int CLIQueryDB(int, char **argv, const char *, PCLIDATA pThis)
{
    if (CLIRefuseOutsideConsole(pThis))
        return -1;
    CLIPrintf(pThis, "%s \r\n\r\n", argv[1]);
    sqlite3 *pDb = CLIDb(pThis);
    if (pDb == nullptr)
        return 0;
    std::unique_ptr<char, FreeDeleter> result{NVRDBExecCommand(pDb, argv[1])};
    if (result)
        CLIPrintf(pThis, "%s", result.get());
    return 0;
}

CLI_CMD_TBL CliCmdQueryDB = {CLIQueryDB, ValidateQueryDB, nullptr, nullptr,
    ImmediateCmd | HiddenCmd | NoReservation | ImmediateROAllowed, "QueryDB", nullptr, "/'Database SQL'/", "",
    "Execute the database query and print all resulting rows.\r\n.", CLI_QUERY_DB};
