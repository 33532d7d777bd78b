// The per-sensor state machine: Normal, Warning, Critical (and Missing, set by the sensor operations), the entries
// into each state, publishing a changed state name, and the sensor's lock file.
#include "nid.h"
#include "thermwatch.h"
#include "vexoevents.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

const char *StateName(DWORD dwState)
{
    switch (dwState) {
    case TEMP_STATE_NORMAL:
        return "Normal";
    case TEMP_STATE_WARNING:
        return "Warning";
    case TEMP_STATE_CRITICAL:
        return "Critical";
    case TEMP_STATE_MISSING:
        return "Missing";
    default:
        return "Uninitialized";
    }
}

DWORD State(const TEMP_SENSE_TBL *pSensor)
{
    return pSensor->dwFlags & TEMP_STATE_MASK;
}

// The common part of entering a state: event, debug line, state bits and name.
void Enter(TEMP_SENSE_TBL *pSensor, ThermEnv &env, DWORD dwState, DWORD dwCode, const char *pcWord,
           const char *pcShort)
{
    env.Event(dwCode, Formatf("Sensor %s %s at temp %d C", pSensor->pcTempName, pcWord,
                              TempDegrees(*pSensor, pSensor->iPrevTemp)));
    Logf(env, 1, "Sensor %s %s at %d, flags: %08x", pSensor->pcTempName, pcShort, pSensor->iPrevTemp,
         pSensor->dwFlags);
    ThermwatchSetState(pSensor, dwState);
}

} // namespace

void ThermwatchSetState(TEMP_SENSE_TBL *pSensor, DWORD dwState)
{
    pSensor->dwFlags = (pSensor->dwFlags & ~TEMP_STATE_MASK) | dwState;
    pSensor->pcStatusName = StateName(dwState);
}

int TempSensorNormGeneric(TEMP_SENSE_TBL *pSensor, ThermEnv &env)
{
    Enter(pSensor, env, TEMP_STATE_NORMAL, EVT_FACTORY_INFO, "normal", "normal");
    return 0;
}

int TempSensorWarnGeneric(TEMP_SENSE_TBL *pSensor, ThermEnv &env)
{
    Enter(pSensor, env, TEMP_STATE_WARNING, EVT_FACTORY_WARN, "warning", "warn");
    env.Notify(NID_TEMP_WARNING, pSensor->pcTempName);
    return 0;
}

int TempSensorCritGeneric(TEMP_SENSE_TBL *pSensor, ThermEnv &env)
{
    Enter(pSensor, env, TEMP_STATE_CRITICAL, EVT_FACTORY_CRIT, "critical", "crit");
    env.Protect(pSensor->pcTempName);
    return 0;
}

void ThermwatchUpdateStatus(TEMP_SENSE_TBL *pSensor, int32_t iReading, ThermEnv &env, bool bForce)
{
    if (iReading == pSensor->iPrevTemp && !bForce) {
        return;
    }
    if (++env.uChangeCount % 20 == 0) {
        Logf(env, 3, "%s: %d", pSensor->pcTempName, iReading);
    }
    pSensor->iPrevTemp = iReading;
    // Each test sees the state the one before left: a jump from Normal past the critical threshold enters Warning
    // and Critical in one reading; a fall from Critical stops in Warning until the next changed reading.
    if (State(pSensor) == TEMP_STATE_NORMAL && iReading >= pSensor->iWarnTemp) {
        Logf(env, 1, "Norm->Warn %s: %d", pSensor->pcTempName, iReading);
        pSensor->Warn(pSensor, env);
    }
    if (State(pSensor) == TEMP_STATE_WARNING) {
        if (iReading < pSensor->iWarnTemp) {
            Logf(env, 1, "Warn->Norm %s: %d", pSensor->pcTempName, iReading);
            pSensor->Norm(pSensor, env);
        } else if (iReading >= pSensor->iCritTemp) {
            Logf(env, 1, "Warn->Crit %s: %d", pSensor->pcTempName, iReading);
            pSensor->Crit(pSensor, env);
        }
    }
    if (State(pSensor) == TEMP_STATE_CRITICAL && iReading < pSensor->iCritTemp) {
        Logf(env, 1, "Crit->Warn %s: %d", pSensor->pcTempName, iReading);
        pSensor->Warn(pSensor, env);
    }
}

void ThermwatchUpdateCurrStatus(TEMP_SENSE_TBL *pSensor, ThermEnv &env)
{
    if (strcmp(pSensor->pcStatusName, pSensor->acLastStatusName) == 0) {
        return;
    }
    Logf(env, 3, "Update [%s] status: [%s]->[%s]", pSensor->pcTempName, pSensor->acLastStatusName,
         pSensor->pcStatusName);
    snprintf(pSensor->acLastStatusName, sizeof pSensor->acLastStatusName, "%s", pSensor->pcStatusName);
    env.PublishState(*pSensor);
}

namespace {

// The lock held now: its descriptor (none when no lock is held), and for the release's log lines the file and the
// log it was taken with.
struct HeldLock {
    kg::UniqueFd fd;
    ThermEnv *pEnv = nullptr;
    std::string path;
};
HeldLock gLock;

} // namespace

int ThermwatchAcquireLock(const char *pcLockLoc, ThermEnv &env)
{
    if (pcLockLoc == nullptr) {
        return 0;
    }
    if (gLock.fd) {
        Logf(env, 1, "ThermwatchAcquire, fdLock non-zero! [%d]", gLock.fd.get());
        return 0;
    }
    kg::UniqueFd fd(open(pcLockLoc, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        Logf(env, 1, "Err: %d, unable to open lock file %s", errno, pcLockLoc);
        return -1;
    }
    constexpr int kAttempts = 4;
    for (int i = 1; i <= kAttempts; ++i) {
        if (flock(fd.get(), LOCK_SH | LOCK_NB) == 0) {
            gLock = HeldLock{std::move(fd), &env, pcLockLoc};
            return 0;
        }
        if (errno != EWOULDBLOCK || i == kAttempts) {
            Logf(env, 1, "Errno: %d, unable to lock %s after %d times", errno, pcLockLoc, i);
            return -1;
        }
        Logf(env, 4, "Unable to lock %s due to EAGAIN, retrying", pcLockLoc);
        usleep(250 * 1000);
    }
    return -1;
}

void ThermwatchReleaseLock()
{
    if (!gLock.fd) {
        return;
    }
    if (flock(gLock.fd.get(), LOCK_UN) != 0) {
        Logf(*gLock.pEnv, 1, "Errno: %d, unable to unlock %s", errno, gLock.path.c_str());
    }
    ThermEnv &env = *gLock.pEnv;
    gLock = HeldLock{};
    Logf(env, 4, "Thermwatch released lock");
}
