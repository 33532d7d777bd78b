// The unit's programs on the real Linux kernel: one virtual machine (sim/vm) per test group, with its iSCSI port
// forwarded to a free port of this machine's loopback, and the libiscsi initiator on this side of it.
#pragma once

#include "waitfor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace realkernel {

struct Result {
    int status = -1;
    std::string out; // standard output and standard error, in their order
    bool Ok() const { return status == 0; }
};

// The default world's identity and devices as the guest's kernel presents them (scsi_debug numbers its units'
// serial numbers itself: 2000 for host 0 target 0, 3000 for target 1, 4001 for host 1's LUN 1).
inline const std::string kPrefix = "iqn.2016-10.com.vexo:kgatexn.sn-qg3310k004217.";
inline const std::string kHost1 = "iqn.1993-08.org.debian:01:host1";
inline const std::string kHost2 = "iqn.1993-08.org.debian:01:host2";
inline constexpr const char *kTarget = "/sys/kernel/config/target";

class Guest {
public:
    // Boots a machine named after the group and this process, which it ends with (whatever ends this process, the
    // machine does not outlive it); Up() tells whether it came up.
    explicit Guest(const std::string &group);
    ~Guest();
    Guest(const Guest &) = delete;
    Guest &operator=(const Guest &) = delete;

    const std::string &Name() const { return name_; }
    bool Up() const { return up_; }
    const std::string &StartOutput() const { return startOutput_; }
    int IscsiPort() const { return iscsiPort_; }

    // A shell script in the guest (busybox sh), in the programs' folder.
    Result Shell(const std::string &script) const;
    // sim/vm device: the guest's devices (world labels) taken away and added back as what they were, replug with
    // pause seconds between the two ("" or "0": at once).
    Result Device(const std::string &verb, const std::vector<std::string> &labels, const std::string &pause = "") const;
    // cmdpost -n "COMMAND" in the guest, as the REST service runs it; its standard output.
    Result Cli(const std::string &command) const;
    // The paths below the kernel target's configfs folder, sorted, one a line (without the attributes' files and
    // the groups the kernel makes itself): what bindery has made.
    std::string TargetObjects() const;
    // bindery stopped in order (SIGINT, waited for), ended by a signal it has no handler for (SIGKILL, or SIGTERM,
    // the service manager's stop; waited for), and started as the unit's service manager starts it (READY=1 waited
    // for).
    bool StopBindery() const;
    bool KillBindery(const char *pcSignal = "KILL") const;
    bool StartBindery() const;
    // Waits until portals take logins again after bindery's start (its portal pass runs every few seconds).
    bool WaitForPortal(const std::string &target) const;

    // "iscsi://[user%secret@]127.0.0.1:PORT/TARGET/LUN"
    std::string Url(const std::string &target, int lun, const std::string &creds = "") const;

private:
    std::string name_;
    int iscsiPort_ = 0;
    bool up_ = false;
    std::string startOutput_;
};

// Why this machine runs no virtual machine ("" when it can): a build with the sanitizers, or no QEMU (the
// machine check of sim/vm, which fails under CI instead).
std::string SkipReason();

// What the initiator sees of one LUN: iscsi-inq's standard inquiry and unit serial number pages.
Result Inquiry(const std::string &url, const std::string &initiator = kHost1, bool bSerial = false);
// The LUNs a REPORT LUNS of the target answers after a login to its LUN 0 (libiscsi), or why the login failed.
struct LunReport {
    bool bLoggedIn = false;
    std::string error;
    std::set<int> luns;
};
LunReport ReportLuns(const std::string &portal, const std::string &target, const std::string &initiator = kHost1);
// Whether a discovery session on the portal lists the target (iscsi-ls without LUNs: the portals it names are
// the guest's own addresses, which this side does not reach).
bool Discovers(const std::string &portal, const std::string &target, const std::string &creds = "");

// Polls pred every 200 ms (each look runs commands in the guest or over the network) for at most limit.
template <class Pred>
bool WaitFor(std::chrono::milliseconds limit, Pred &&pred)
{
    return kg::test::WaitFor(limit, pred, std::chrono::milliseconds(200));
}

// The default world's devices as the guest presents them: each one's target (name part) and LUN, scsi_debug's serial
// number, and how bindery's trace names it ("<phy> ID: <id> <vendor> <model> <serial>").
struct Device {
    std::string label;
    std::string target;
    int lun;
    std::string serial;
    std::string phy;
    std::string seen;
};
extern const std::vector<Device> kDevices;
// What the initiator reads as each device's LUN serial number, and what it reads when each reads its own.
std::string Serials(const Guest &guest);
std::string OwnSerials();
// The lines of a trace (each ending in "\r\n") whose message, after the time stamp and program, is what for a device
// ("Removal", "Known arrival") at its own PHY.
size_t Traced(const std::string &trace, const std::string &what, const Device &d);

// One machine per test group, booted before the group's first case and stopped after its last.
class GuestTest : public ::testing::Test {
protected:
    static void SetUpGroup(const std::string &group);
    static void TearDownTestSuite();
    void SetUp() override;
    static std::unique_ptr<Guest> guest;
    static std::string skip;
};

} // namespace realkernel
