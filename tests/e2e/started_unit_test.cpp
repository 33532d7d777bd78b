// A started unit as it runs once booted: its serial console, the devices it exports before anybody logs in,
// and what `sim/unit start` refuses.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "startedunit.h"

using kg::test::StartedUnit;

namespace {

nlohmann::json DefaultWorld()
{
    std::ifstream f(kg::test::SimUnitPath().substr(0, kg::test::SimUnitPath().rfind('/')) + "/world/default.json");
    return nlohmann::json::parse(f);
}

std::string Sn()
{
    return DefaultWorld()["identity"]["sn"].get<std::string>();
}

// A REST resource read inside the unit with the unit's own password, once it answers with members (at most 30 s).
std::string RestMembersOnceListed(const StartedUnit &unit, const std::string &path)
{
    const auto res = unit.Shell("pw=Kg7$(head -c 13 /etc/sn); for i in $(seq 300); do"
                                "  body=$(curl -s -k -u \"admin:$pw\" https://192.168.0.1/api/1.0/Systems/0/" +
                                path +
                                ");"
                                "  case \"$body\" in *'\"Members\":[{'*) break;; esac; sleep 0.1;"
                                "done; printf '%s' \"$body\"");
    return res.out;
}

size_t Count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The pids of the cmdpost sessions running in the unit, and the terminal of each.
std::string CmdpostSessions(const StartedUnit &unit)
{
    return unit
        .Shell("for p in $(pgrep -x cmdpost.elf); do echo \"$p $(readlink /proc/$p/fd/0)\"; done")
        .out;
}

} // namespace

TEST(StartedUnit, ExportsItsDevicesOnceBootedWithNoSessionOpen)
{
    const StartedUnit unit("e2e-exports");
    KG_SKIP_WITHOUT_UNIT(unit.Started());
    ASSERT_TRUE(unit.Up()) << unit.Started().err;

    const auto devices = nlohmann::json::parse(RestMembersOnceListed(unit, "StorageDevices"), nullptr, false);
    ASSERT_TRUE(devices.is_object()) << "StorageDevices never answered";
    const auto world = DefaultWorld();
    std::string sn = Sn();
    std::transform(sn.begin(), sn.end(), sn.begin(), [](unsigned char c) { return std::tolower(c); });
    std::set<std::string> listed, expected, targetsListed, targetsExpected;
    std::multiset<std::string> seen, wanted;
    for (const auto &m : devices["Members"]) listed.insert(m["SerialNumber"].get<std::string>());
    for (const auto &dev : world["devices"]) {
        expected.insert(dev["serial"].get<std::string>());
        const std::string target = "iqn.2016-10.com.vexo:kgatexn.sn-" + sn + "." + std::to_string(dev["phy"].get<int>());
        targetsExpected.insert(target);
        wanted.insert(target + " " + dev["type"].get<std::string>());
    }
    EXPECT_EQ(listed, expected) << "every device of the world is listed";

    // Automatic mapping: the devices on PHY n are the LUNs of target n.
    const auto targets = nlohmann::json::parse(RestMembersOnceListed(unit, "StorageTargets"), nullptr, false);
    ASSERT_TRUE(targets.is_object());
    for (const auto &m : targets["Members"])
        if (!m["LogicalUnits"]["Members"].empty()) targetsListed.insert(m["AdapPortDesc"].get<std::string>());
    EXPECT_EQ(targetsListed, targetsExpected) << targets.dump();

    // A real initiator on the hosts' network sees each device as a LUN of the target of its PHY.
    const auto ls = unit.Shell("ip netns exec hosts iscsi-ls -s iscsi://10.0.0.1/");
    ASSERT_EQ(ls.status, 0) << ls.err;
    std::istringstream in(ls.out);
    std::string target;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Target:", 0) == 0)
            target = line.substr(7, line.find(' ') - 7);
        else if (line.find("SEQUENTIAL_ACCESS") != std::string::npos || line.find("MEDIA_CHANGER") != std::string::npos)
            seen.insert(target + (line.find("MEDIA") != std::string::npos ? " changer" : " tape"));
    }
    EXPECT_EQ(seen, wanted) << ls.out;

    const std::string sessions = CmdpostSessions(unit);
    EXPECT_EQ(Count(sessions, "\n"), 1u) << "only the console's session runs: " << sessions;
}

TEST(StartedUnit, SerialConsoleRunsFromBootAndIsStartedAgainAfterExit)
{
    const StartedUnit unit("e2e-console");
    KG_SKIP_WITHOUT_UNIT(unit.Started());
    ASSERT_TRUE(unit.Up()) << unit.Started().err;

    // The session started at boot and printed its banner and prompt with nobody attached.
    const auto before = unit.Shell("for i in $(seq 100); do grep -q Ready. /var/log/kgsim/console.log && break;"
                                   " sleep 0.1; done; cat /var/log/kgsim/boot.log; readlink /dev/ttyS0");
    EXPECT_NE(before.out.find("service cmdpost started on the serial console\n"), std::string::npos) << before.out;
    EXPECT_NE(before.out.find("/dev/pts/"), std::string::npos) << "the console's terminal stands in for ttyS0";
    const std::string session = CmdpostSessions(unit);
    ASSERT_EQ(Count(session, "\n"), 1u) << session;
    EXPECT_NE(session.find(" /dev/pts/"), std::string::npos) << "cmdpost runs on the console's terminal";

    // Attaching shows what was printed meanwhile, and what is typed reaches that same session.
    const auto typed = unit.Console("get sn\r");
    EXPECT_EQ(typed.status, 0) << typed.err;
    EXPECT_NE(typed.out.find("For help, type HELP."), std::string::npos) << typed.out;
    EXPECT_NE(typed.out.find("SN = " + Sn()), std::string::npos) << typed.out;
    EXPECT_EQ(CmdpostSessions(unit), session) << "detaching leaves the session running";

    // Exit ends the session; the console starts a new one, as a getty would.
    EXPECT_EQ(unit.Console("exit\r").status, 0);
    const auto after = unit.Shell("for i in $(seq 100); do [ $(grep -c 'For help, type HELP.' "
                                  "/var/log/kgsim/console.log) = 2 ] && break; sleep 0.1; done;"
                                  "grep -c 'For help, type HELP.' /var/log/kgsim/console.log");
    EXPECT_EQ(after.out, "2\n");
    const std::string again = CmdpostSessions(unit);
    EXPECT_EQ(Count(again, "\n"), 1u) << again;
    EXPECT_NE(again, session) << "a new session, on a new terminal";
    EXPECT_NE(unit.Console("get sn\r").out.find("SN = " + Sn()), std::string::npos);
}
