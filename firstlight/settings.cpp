// Parameter-driven settings: root access, and the kernel target's and board's switches.
#include "firstlight.h"
#include "rules.h"
#include "sysfsutil.h"
#include "vexoevents.h"
#include "vexoubootenv.h"

namespace {

constexpr const char *kExtPowerAttr = "/sys/bus/platform/devices/2180000.i2c/i2c-3/3-0030/cpld/p2_ext_pow";

// An on/off key written to a kernel target attribute as "1" or "0".
void ApplySwitch(const FirstlightParams &params, const char *pcKey, const char *pcAttr, const char *pcFallback)
{
    // The fallback is used only when the key cannot be read; any value that is read gives "1" or
    // "0".
    const char *pcValue = SwitchValue(params.Get(pcKey), pcFallback);
    SysFsWriteStr(pcAttr, pcValue);
}

void ApplyExtPower(const FirstlightParams &params)
{
    ExtPowerPlan plan = ExtPowerFor(params.Get("extpowerrev1"));
    // An empty pcLog means there is nothing to log.
    if (*plan.pcLog != '\0') {
        firstlightdebug(1, "%s", plan.pcLog);
    }
    // The key is reset only for a value that is unreadable or not recognised.
    if (plan.bResetKey && !params.Set("extpowerrev1", "disabled")) {
        firstlightdebug(1, "Unable to reset extpowerrev1");
    }
    // The attribute is written in every case; ExtPowerState follows only a recognised value.
    SysFsWriteStr(kExtPowerAttr, plan.pcAttr);
    if (plan.bSetEnv) {
        UpdateUbootEnv("ExtPowerState", plan.pcAttr);
    }
}

} // namespace

void SetRootAccessState(const FirstlightParams &params)
{
    // Root access is set to "disabled" on every boot, whatever value was stored before.
    if (!params.Set("rootaccrev1", "disabled")) {
        FirstlightEvent(EVT_SRC_NVRAM, EVT_FACTORY_WARN, "Failed to configure root access rights");
    }
}

void FirstlightConfigureSysFs(const FirstlightParams &params)
{
    // The fallbacks apply only to keys that cannot be read.
    ApplySwitch(params, "speedwrite", "/sys/kernel/config/target/speedwrite", "1");
    ApplySwitch(params, "speedwriteeomde", "/sys/kernel/config/target/eomde", "0");
    ApplyExtPower(params);
    ApplySwitch(params, "speedread", "/sys/kernel/config/target/readahead", "1");
}
