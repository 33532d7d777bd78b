/*
 * Shared helpers and fixture for the iSCSI end-to-end tests: they run cmdpost as a child, read
 * bindery's device and target reports, and bring up a fresh bindery per case. SetUp checks the
 * parameter table and rewrites the simulated world so no device logs ask for cleaning.
 * StartBindery stores a mode, then calls RestartBindery, which stops any running daemon, starts a
 * new one, sends request 1 and waits for the device report.
 */
#include "iscsi_fixture.h"

#include "progutil.h"
#include "simunit.h"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <regex>

namespace iscsi_test {

using namespace std::chrono_literals;

std::ostream &operator<<(std::ostream &os, const Cli &c)
{
    return os << "status " << c.status << ", output:\n" << c.out;
}

Cli Cmdpost(const std::string &command, bool bJson)
{
    std::vector<std::string> argv = {"/home/admin/apps/cmdpost.elf"};
    if (bJson)
        argv.push_back("-j");
    argv.insert(argv.end(), {"-n", command});
    kg::ProgResult r = kg::ProgRun(argv, {}, true);
    return {r.out, r.iStatus};
}

std::string MaskDates(const std::string &text)
{
    static const std::regex date(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
    return std::regex_replace(text, date, "YYYY-MM-DD hh:mm:ss");
}

std::vector<MAPDRIVES> Devices(const bindreq::Reply &r)
{
    std::vector<MAPDRIVES> out;
    // The copy stops at the first entry whose id is -1, so entries after such a gap are never
    // returned.
    for (int i = 0; i < MAP_REPORT_ENTRIES && r.Payload().aDrvs[i].iId != -1; ++i)
        out.push_back(r.Payload().aDrvs[i]);
    return out;
}

std::vector<std::string> TargetNames(bindreq::Daemon &d)
{
    std::vector<std::string> out;
    for (const auto &t : bindery_test::Targets(d.Send(8)))
        out.push_back(t.acName);
    return out;
}

DWORD PortMask(bindreq::Daemon &d, const std::string &name)
{
    for (const auto &t : bindery_test::Targets(d.Send(8)))
        if (t.acName == name)
            return t.dwPortMask;
    // A sentinel rather than 0, so a target whose real mask is 0 can still be told from a missing
    // one.
    return 0xffffffff;
}

std::pair<int, std::string> Mapping(bindreq::Daemon &d, int iDevice)
{
    for (const auto &dev : Devices(d.Send(7)))
        if (dev.iId == iDevice)
            return {dev.iLun, dev.acTgtName};
    // -2 because -1 already means a listed but unmapped device.
    return {-2, ""};
}

void IscsiUnit::SetUp()
{
    ASSERT_EQ(chdir("/home/admin/apps"), 0);
    ASSERT_TRUE(kg::ProgRun({"/usr/libexec/kgsim/nvrdbcheck"}).Ok());
    // The tape status reads would otherwise report the world's second drive as asking for cleaning.
    auto world = nlohmann::json::parse(kg::test::ReadFile("/run/sim/world.json"));
    for (auto &[label, dev] : world["devices"].items()) {
        // Devices without a "logs" object are written back unchanged.
        if (dev.contains("logs") && dev["logs"].is_object()) {
            dev["logs"]["cleaning_required"] = false;
            dev["logs"]["tapealert"] = nlohmann::json::array();
        }
    }
    kg::test::WriteFile("/run/sim/world.json", world.dump());
}

void IscsiUnit::StartBindery(const char *pcMode)
{
    bindery_test::SaveMode(pcMode);
    RestartBindery();
}

void IscsiUnit::RestartBindery()
{
    if (pBindery) {
        // The old daemon is stopped before the pointer is replaced, so two instances never run at
        // once.
        ASSERT_EQ(pBindery->Stop(), 0);
    }
    pBindery = std::make_unique<bindreq::Daemon>();
    ASSERT_TRUE(pBindery->Start());
    ASSERT_EQ(pBindery->Send(1).iStatus, MAP_STATUS_OK);
    // Only automatic mode (from the request 5 config) makes the wait also require every device to
    // have a LUN.
    WaitForDevices(pBindery->Send(5).Payload().cfg.curMode == MAP_AUTO);
}

void IscsiUnit::WaitForDevices(bool bLinked)
{
    ASSERT_TRUE(bindreq::WaitFor(20s, [&] {
        auto devs = Devices(pBindery->Send(7));
        return devs.size() == 3 &&
               (!bLinked || std::all_of(devs.begin(), devs.end(), [](const MAPDRIVES &d) { return d.iLun != -1; }));
    })) << "bindery did not list the unit's three devices";
}

} // namespace iscsi_test
