// firstlight: run once at boot, before the mapping daemon, the temperature monitor and the REST service. It brings
// the unit into a known state and always ends with exit status 0.
#include "fileat.h"
#include "firstlight.h"
#include "journalkit.h"
#include "progutil.h"
#include "sysfsutil.h"
#include "vexoevents.h"

#include <unistd.h>

namespace {

constexpr const char *kReadyAttr = "/sys/bus/platform/devices/2180000.i2c/i2c-3/3-0030/cpld/ready";

void FirstlightConfigureCoreDump()
{
    auto res = kg::ProgRun(
        {"sysctl", "-w", "kernel.core_pattern=|/home/admin/apps/coredump/coredump_handler.elf %e %t"});
    if (!res.Ok()) {
        firstlightdebug(1, "Unable to set the core dump handler (%d)", res.iStatus);
    }
}

void RecordModel(int iModel)
{
    const char *pcName = iModel == 80 ? "VA6640" : iModel == HW_MODEL_3310K ? "QG3310K" : iModel == 73 ? "Flint Volume"
                                                                                                        : nullptr;
    if (pcName != nullptr) {
        firstlightdebug(1, "HW model is %s", pcName);
        FirstlightEvent(EVT_SRC_FIRSTLIGHT, EVT_FACTORY_INFO,
                        std::string("Starting VEXO Target Initialization: ") + pcName);
    } else {
        firstlightdebug(1, "Unknown HW model : %x", iModel);
        char acText[64];
        snprintf(acText, sizeof acText, "Unknown VEXO Target Initialization: %x", iModel);
        FirstlightEvent(EVT_SRC_FIRSTLIGHT, EVT_FACTORY_INFO, acText);
    }
}

} // namespace

int main()
{
    FirstlightLogOpen(FIRSTLIGHT_LOG);
    SysFsSetTrace(firstlightdebug);
    FirstlightConfigureCoreDump();

    BrnWriteVersion("firstlight", "2.08.0f4");
    PVOID hLog = LogMgrRegister();
    FirstlightSetEventLog(hLog);
    int iModel = GetHwModel();
    FirstlightEvent(EVT_SRC_FIRSTLIGHT, EVT_FACTORY_INFO, "System boot");
    RecordModel(iModel);

    // A firmware update cannot survive a restart. The marker's folder is the administrator's: its name is removed
    // through the folder's descriptor, never through a link in the folder's place.
    if (const kg::InFolder at = kg::OpenIn("/home/admin/ftp/fwupdating")) {
        unlinkat(at.dir.get(), at.name.c_str(), 0);
    }

    FirstlightCheckFilesExist(iModel);
    FirstlightCheckAccounts();

    {
        FirstlightParams params;
        if (!params.Open()) {
            FirstlightEvent(EVT_SRC_NVRAM, EVT_FACTORY_CRIT, "Failed to initialize the NVRAM database");
        } else {
            SetRootAccessState(params);
            FirstlightCheckDefaultPassword(params);
            FirstlightConfigureSysFs(params);
        }

        WriteInstallLogToLogMgr();

        SysFsWriteStr(kReadyAttr, "1");
        FirstlightSetEventLog(nullptr);
        LogMgrRelease(hLog);

        FirstlightReconcileBootEnv();
    } // the parameter database closes here

    FirstlightSendBootNotification();
    return 0;
}
