// The configuration restore. It ends in a restart: what it changes takes effect at the next boot, where the boot
// program reads the request left in the boot environment.
#include "board/clirestore.h"
#include "engine/cli.h"
#include "board/bindclient.h"
#include "board/clirestart.h"
#include "cfgvault.h"
#include "journalkit.h"
#include "progutil.h"
#include "vexoevents.h"
#include "vexoubootenv.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace {

// Pairs unique_ptr with free, so a C string from the parameter database is freed with free when
// its CString leaves scope, on every path out.
struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};
using CString = std::unique_ptr<char, FreeDeleter>;

// Every parameter back to its default, the serial number kept by making it its own default.
void RestoreParameters(PCLIDATA pThis)
{
    sqlite3 *pDb = CLIDb(pThis);
    CString sn{NVRDBGetStrNoCr(pDb, "sernum", NVR_NOQUALIFIER)};
    // The serial number must become its own default before the restore below, or the restore would
    // overwrite it. A missing value (null) is stored as an empty default rather than passed on as
    // null.
    NVRDBSetDfltVal(pDb, "sernum", NVR_NOQUALIFIER, sn ? sn.get() : "");
    NVRDBRestoreDefaults(pDb);
}

// Closes the session's database handle and nulls it before deleting the file, so nothing later in
// the session uses a handle to a removed file. Only the database delete, which must answer 1, can
// make this answer -1. The netplan and interfaces removals are not checked.
int DeleteConfiguration(PCLIDATA pThis)
{
    if (pThis->pDbHandle != nullptr) {
        NVRDBClose(pThis->pDbHandle);
        pThis->pDbHandle = nullptr;
    }
    if (NVRDBDeleteDbFile() != 1) {
        pThis->SrlPrintf("%s", "Failed to delete DB file\n");
        return -1;
    }
    kg::ProgRunShell("rm -rf /etc/netplan/eth*.yaml");
    unlink("/etc/network/interfaces");
    return 0;
}

} // namespace

int CLISSDPServer(int argc, char **argv, const char *, PCLIDATA pThis)
{
    // A missing first word, or any word other than "enabled" in any case, means disable.
    const bool bOn = argc > 1 && strcasecmp(argv[1], "enabled") == 0;
    if (!kg::ProgRun({"systemctl", bOn ? "enable" : "disable", "--now", "--quiet", "vexo_ssdp_server.service"})
             .Ok()) {
        pThis->SrlPrintf("%s", "Failed to change SSDP server status. Please reboot.\r\n");
        return -1;
    }
    return 0;
}

int CLIRestoreCfig(int argc, char **argv, const char *, PCLIDATA pThis)
{
    // A missing word is refused. So is any running update, and since ask is 0 the user is never
    // prompted here.
    if (argc < 2 || CLIIsRestartAllowed(pThis, 0) != 0)
        return -1;
    const char *pcHow = argv[1];
    // Any word other than "Clear" restores the parameters. That includes a word matched by neither
    // branch below, which still reaches the restart with no boot request recorded.
    const bool bClear = strcasecmp(pcHow, "Clear") == 0;
    if (!bClear)
        RestoreParameters(pThis);
    else if (DeleteConfiguration(pThis) != 0)
        return -1;
    CLIiSCSISetMappingMode(pThis, "automatic", 1, nullptr);
    CLIiSCSISetReservationMode(pThis, "managed", 1, nullptr);
    // CLISSDPServer takes non-const char *argv, so the words live in writable local arrays. Its
    // result is ignored, so a failed enable does not stop the restore.
    char ssdpName[] = "SSDPServer";
    char ssdpOn[] = "enabled";
    char *ssdpArgv[] = {ssdpName, ssdpOn};
    CLISSDPServer(2, ssdpArgv, nullptr, pThis);
    if (strcasecmp(pcHow, "factory") == 0) {
        pThis->SrlPrintf("%s", "Restore Configuration Started\n");
        UpdateUbootEnv("RC", "RC=ResCfigFactory");
        LogAsciiEvent(pThis->pLMHandle, EVT_SRC_GEN, EVT_USER_INFO, "%s", "Started RestoreConfiguration process");
    } else if (strcasecmp(pcHow, "default") == 0) {
        pThis->SrlPrintf("%s", "INFO: Running RestoreConfiguration default\n");
        UpdateUbootEnv("RC", "RC=ResCfigDefault");
        if (NVRDBSetStr(CLIDb(pThis), "uniquepassword", NVR_NOQUALIFIER, "dudpihfcarfi") != SUCCESS) {
            pThis->SrlPrintf("%s", "ERROR: Failed to default password!\n");
            return -1;
        }
    }
    // The restart's result is ignored. Reaching the return means the reboot was refused or could
    // not start, and the command still answers 0.
    IMDoFirmwareRestart(pThis, RESTART_RESTORE_CONFIGURATION, 0);
    return 0;
}
