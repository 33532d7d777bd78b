// What the iSCSI command tests share: the real bindery started as systemd starts it (after the boot complete
// request, with every device in its report), the real cmdpost run as the REST service runs it, golden files
// beside the tests, and bindery's own reports and configfs to see what a command changed. The unit is the
// default world: two drives and a changer.
#pragma once

#include "bindery_unit_fixture.h"
#include "golden.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace iscsi_test {

using bindery_test::Prefix;
using bindery_test::TpgDir;

inline constexpr const char *kAuditLog = "/var/log/sysrec/clicmd.log";

struct Cli {
    std::string out;
    int status = -1;
    bool operator==(const Cli &) const = default;
};
std::ostream &operator<<(std::ostream &os, const Cli &c);

// cmdpost.elf -n COMMAND (-j -n COMMAND when bJson), in the programs' folder; words split at blanks and ';'.
Cli Cmdpost(const std::string &command, bool bJson = false);
// Login and logout times (SQLite's "YYYY-MM-DD hh:mm:ss") replaced by that very pattern.
std::string MaskDates(const std::string &text);
// The device report's entries, and the active targets of the target report.
std::vector<MAPDRIVES> Devices(const bindreq::Reply &r);
// The names of the targets in bindery's report, and the port mask of one of them (0xffffffff: no such target).
std::vector<std::string> TargetNames(bindreq::Daemon &d);
DWORD PortMask(bindreq::Daemon &d, const std::string &name);
// Device id -> LUN (-1 unmapped) and target name, from the device report ({-2, ""}: no such device).
std::pair<int, std::string> Mapping(bindreq::Daemon &d, int iDevice);

// Each case: a fresh unit whose drives ask for no cleaning (so device reports do not depend on tape status
// reads), the parameter table checked, the mapping mode as an earlier run left it, bindery started and told that
// the boot is complete; the case begins once the device report lists all three devices (linked, in automatic
// mode).
class IscsiUnit : public ::testing::Test {
protected:
    void SetUp() override;
    // Starts bindery in MODE ("automatic", "manual") and waits for the devices.
    void StartBindery(const char *pcMode = "automatic");
    // Stops bindery and starts it again in whatever mode it stored (a restart of the unit, as far as it matters).
    void RestartBindery();
    std::unique_ptr<bindreq::Daemon> pBindery;

private:
    void WaitForDevices(bool bLinked);
};

} // namespace iscsi_test
