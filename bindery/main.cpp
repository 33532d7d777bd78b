// bindery: the iSCSI target and LUN mapping daemon. Restores its configuration, reports READY=1 to systemd, then
// serves one bindlink request at a time until opcode 2 or SIGINT, which end it in order (its targets and backstores
// torn down). SIGTERM has no handler: it ends the process at once and leaves the kernel target as it is, which the
// next start clears before it restores.
#include "bindery.h"

#include "journalkit.h"
#include "sysfsutil.h"
#include "vexoevents.h"

#include <signal.h>
#include <systemd/sd-daemon.h>

#include <memory>

namespace {

// Set by the signal handler, read by the loop: the handler does nothing else.
volatile sig_atomic_t g_iStopSignal = 0;

void BinderyStop(int iSignal) { g_iStopSignal = iSignal; }

bool InstallStopHandler()
{
    struct sigaction sa {};
    sa.sa_handler = BinderyStop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: the request wait ends so that the loop sees the flag
    return sigaction(SIGINT, &sa, nullptr) == 0;
}

struct BindlinkDeleter {
    void operator()(BINDLINK *p) const { BindlinkDelete(p); }
};

} // namespace

int main()
{
    SysFsSetTrace(mappingdebug);
    // Before anything else, so that a stop during the restore is not lost.
    if (!InstallStopHandler()) {
        mappingdebug(0, "Failed to install the stop handler");
        return -1;
    }
    auto pTheTgtMgr = std::make_unique<TGTMGR>();
    std::unique_ptr<BINDLINK, BindlinkDeleter> pTheBindlink(BindlinkNew(1));
    if (!pTheBindlink) {
        mappingdebug(0, "Call to BindlinkNew failed!");
        return -1;
    }
    TgtMgrInitialize(pTheTgtMgr.get());
    pTheTgtMgr->pLMH = LogMgrRegister();
    if (pTheTgtMgr->pLMH == nullptr) {
        mappingdebug(0, "Failed to register with the event log manager");
    }
    TgtMgrRestoreConfiguration(pTheTgtMgr.get());
    // Started again after this boot's boot-complete request (a crash and the service manager's restart): no new
    // session may come to send it, so the devices are exported at once.
    if (TgtMgrBootCompleteRequested()) {
        mappingdebug(1, "Boot complete already requested in this boot");
        TgtMgrStart(pTheTgtMgr.get());
    }

    mappingdebug(0, "Bindery waiting for commands");
    sd_notify(0, "READY=1");
    while (pTheTgtMgr->bActive && g_iStopSignal == 0) {
        BinderyIngest(pTheTgtMgr.get(), pTheBindlink.get());
    }
    if (g_iStopSignal != 0) {
        mappingdebug(0, "Stop");
        TgtMgrEvent(pTheTgtMgr.get(), EVT_FACTORY_WARN, "Mapping shutdown");
    }
    mappingdebug(1, "Stopping the Bindery");
    sd_notify(0, "STOPPING=1");
    pTheBindlink.reset();
    TgtMgrShutdown(pTheTgtMgr.get());
    if (pTheTgtMgr->pLMH) {
        LogMgrRelease(pTheTgtMgr->pLMH);
        pTheTgtMgr->pLMH = nullptr;
    }
    return 0;
}
