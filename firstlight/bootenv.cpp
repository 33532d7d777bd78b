// The firmware installer's logs, the boot environment's reconciliation and the boot notification.
#include "alertkit.h"
#include "firstlight.h"
#include "rules.h"
#include "vexoevents.h"
#include "vexoubootenv.h"

#include <unistd.h>

namespace {

// Both install sides are checked, because a firmware update may have written to either.
constexpr const char *kInstallLogs[] = {"/usr/apps_tar_a/install_log", "/usr/apps_tar_b/install_log"};

// Returns nothing when the variable cannot be read; the zeroed buffer of UBOOTENV_VAL_MAX keeps
// the copied value terminated.
std::optional<std::string> EnvValue(const char *pcName)
{
    char acValue[UBOOTENV_VAL_MAX] = {};
    if (!GetUbootEnvVal(pcName, acValue)) {
        return std::nullopt;
    }
    return std::string(acValue);
}

// Whether a firmware update left an install log on either side.
bool InstallLogExists()
{
    return FileExists(kInstallLogs[0]) || FileExists(kInstallLogs[1]);
}

} // namespace

void WriteInstallLogToLogMgr()
{
    if (!InstallLogExists()) {
        return;
    }
    // Each log is read and deleted on its own; an unreadable one is skipped and left in place.
    for (const char *pcPath : kInstallLogs) {
        auto text = ReadWholeFile(pcPath);
        if (!text) {
            continue;
        }
        // Every line becomes one user event, its line end included.
        for (size_t pos = 0; pos < text->size();) {
            size_t nl = text->find('\n', pos);
            // A last line without a line end runs to the end of the text. Example: "a\nb" gives
            // the events "a\n" and "b".
            size_t end = nl == std::string::npos ? text->size() : nl + 1;
            FirstlightEvent(EVT_SRC_FIRSTLIGHT, EVT_USER_INFO, text->substr(pos, end - pos));
            pos = end;
        }
        // The log is deleted after it has been forwarded, so the next boot does not report it
        // again.
        if (unlink(pcPath) != 0) {
            firstlightdebug(1, "Unable to delete %s", pcPath);
        }
    }
}

void FirstlightReconcileBootEnv()
{
    // A configuration restore asked for through RC is not carried out here; the request is logged and reset.
    if (ExistsInUbootEnvVar("RC", "ResCfigNone")) {
        firstlightdebug(1, "%s - %s found in %s", "main", "ResCfigNone", "RC");
    } else {
        // ResCfigDefault only adds a log line; any value other than ResCfigNone is reset below.
        if (ExistsInUbootEnvVar("RC", "ResCfigDefault")) {
            firstlightdebug(1, "%s - %s not found in %s", "main", "ResCfigNone", "RC");
        }
        firstlightdebug(1, "%s - Setting %s to %s", "main", "RC", "ResCfigNone");
        // The stored value holds the whole text "RC=ResCfigNone", which is what
        // ExistsInUbootEnvVar finds on the check above.
        UpdateUbootEnv("RC", "RC=ResCfigNone");
    }

    DWORD dwCur = 0, dwPrev = 0;
    bool bCur = GetUbootEnvValDword("vexo_env_ver", &dwCur) == 1;
    bool bPrev = GetUbootEnvValDword("vexo_env_ver_prev", &dwPrev) == 1;
    if (bCur && bPrev && dwCur == dwPrev) {
        firstlightdebug(1, "%s - UBOOT ENV versions match Curr:%u, Prev:%u", "main", dwCur, dwPrev);
    } else if (bCur) {
        if (bPrev) {
            firstlightdebug(1, "%s - UBOOT ENV version mismatch Curr:%u, Prev:%u", "main", dwCur, dwPrev);
        }
        // The current value is copied as the text read back, not as the formatted dwCur.
        if (auto text = EnvValue("vexo_env_ver")) {
            UpdateUbootEnv("vexo_env_ver_prev", text->c_str());
        }
    }

    if (ExistsInUbootEnvVar("AutobootHalt", "enabled")) {
        firstlightdebug(1, "%s - %s found in %s", "main", "enabled", "AutobootHalt");
        UpdateUbootEnv("AutobootHalt", "disabled");
    }
}

void FirstlightSendBootNotification()
{
    // A missing RebootReason counts the same as FirmwareRestart.
    int nid = BootNidForReason(EnvValue("RebootReason"));
    NotifySendNid(nid);
    // The reason is reset after it is reported, so a later boot with no new reason sends
    // NID_BOOT_UNKNOWN.
    UpdateUbootEnv("RebootReason", "Unknown");
}
