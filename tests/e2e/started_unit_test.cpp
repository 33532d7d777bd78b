// A started unit as it runs once booted: its serial console, the devices it exports before anybody logs in,
// what `sim/unit start` refuses, and that the units a test starts end with the test's process.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "progutil.h"
#include "startedunit.h"
#include "starter.h"
#include "waitfor.h"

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

// The pids of the cmdpost sessions running in the unit, and the terminal of each. A direct run that a service
// makes meanwhile (its input is no terminal) is no session.
std::string CmdpostSessions(const StartedUnit &unit)
{
    return unit
        .Shell("for p in $(pgrep -x cmdpost.elf); do t=$(readlink /proc/$p/fd/0);"
               " case $t in /dev/pts/*) echo \"$p $t\";; esac; done")
        .out;
}

// A direct run's output in the unit.
std::string Direct(const StartedUnit &unit, const std::string &command)
{
    return unit.Shell("cd /home/admin/apps && ./cmdpost.elf -n " + command).out;
}

// Straight after a command returned, ShowDevices lists every device of the world and iSCSIShowMaps each of them as
// a LUN of the target of its PHY.
void ExpectDevicesListedAndMapped(const StartedUnit &unit, const std::string &after)
{
    const std::string devices = Direct(unit, "ShowDevices");
    const std::string maps = Direct(unit, "iSCSIShowMaps");
    std::string sn = Sn();
    std::transform(sn.begin(), sn.end(), sn.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto world = DefaultWorld();
    ASSERT_FALSE(world["devices"].empty());
    for (const auto &dev : world["devices"]) {
        const std::string serial = dev["serial"].get<std::string>();
        EXPECT_NE(devices.find(serial), std::string::npos) << after << ": ShowDevices\n" << devices;
        const std::string target = "kgatexn.sn-" + sn + "." + std::to_string(dev["phy"].get<int>());
        const size_t at = maps.find(target);
        EXPECT_NE(at, std::string::npos) << after << ": iSCSIShowMaps\n" << maps;
        EXPECT_NE(maps.find(serial, at), std::string::npos) << after << ": iSCSIShowMaps\n" << maps;
    }
}

} // namespace

// sim/unit start and reboot return once bindery has had the console's boot-complete request and lists the devices:
// scripts built on them need no waiting of their own, also when bindery's log moves into the archive meanwhile. The
// console's session starts 3 s after each boot here, so bindery scans nothing until well after the boot list is
// done.
TEST(StartedUnit, StartAndRebootReturnOnceBinderyListsTheDevices)
{
    const StartedUnit unit("e2e-ready", R"({"console": {"start_seconds": 3}})");
    KG_SKIP_WITHOUT_UNIT(unit.Started());
    ASSERT_TRUE(unit.Up()) << unit.Started().err;
    EXPECT_NE(unit.Started().out.find("; ready: bindery lists its devices\n"), std::string::npos) << unit.Started().out;
    ExpectDevicesListedAndMapped(unit, "after start");

    const auto reboot = unit.Command("reboot");
    ASSERT_EQ(reboot.status, 0) << reboot.err;
    EXPECT_NE(reboot.out.find("; ready: bindery lists its devices\n"), std::string::npos) << reboot.out;
    ExpectDevicesListedAndMapped(unit, "after reboot");

    // bindery's debug log all but full: its first line of the next boot moves it into the archive, and its start is
    // seen in the new log.
    ASSERT_EQ(unit.Shell("head -c 1048570 /dev/zero | tr '\\0' x > /var/log/sysrec/bindery.log").status, 0);
    const auto moved = unit.Command("reboot");
    ASSERT_EQ(moved.status, 0) << moved.err;
    EXPECT_NE(moved.out.find("; ready: bindery lists its devices\n"), std::string::npos) << moved.out;
    EXPECT_EQ(unit.Shell("wc -c < /var/log/sysrec/archive/bindery.log.1").out, "1048570\n");
}

// A device bindery does not take (its PHY is not one the connector configuration allows) keeps the unit from being
// ready: start says so once its wait is over, and the unit runs. The wait is long enough for bindery to list the
// other two devices however slowly the unit runs (the sanitizers, a busy machine): tape1 never comes, so start
// always waits it out.
TEST(StartedUnit, StartSaysWhatIsStillStarting)
{
    ::setenv("KGSIM_READY_SECONDS", "20", 1);
    const StartedUnit unit("e2e-starting", R"({"devices": {"tape1": {"phy": 12}}})");
    ::unsetenv("KGSIM_READY_SECONDS");
    KG_SKIP_WITHOUT_UNIT(unit.Started());
    ASSERT_TRUE(unit.Up()) << unit.Started().err;
    EXPECT_NE(unit.Started().out.find("; still starting: bindery lists 2 of the world's 3 devices (not yet: tape1)\n"),
              std::string::npos)
        << unit.Started().out;
    EXPECT_NE(Direct(unit, "ShowDevices").find("AL8000417"), std::string::npos);
}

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

// bindery killed in a running unit: the unit starts it again, as its service file asks, and the new process exports
// every device at once, before anybody logs in (the boot-complete request came in this boot, from the console's
// session, which stays the only one).
TEST(StartedUnit, AKilledBinderyIsStartedAgainAndExportsTheDevicesWithNoNewSession)
{
    const StartedUnit unit("e2e-crash");
    KG_SKIP_WITHOUT_UNIT(unit.Started());
    ASSERT_TRUE(unit.Up()) << unit.Started().err;
    // The hosts' initiator reads the drives and the changer; then the kill, and again, within 30 s of it (the
    // restart, bindery's restore and its device pass, under the sanitizers too). The counts reported are the ones the
    // waits last saw, not a fresh listing that might fail on its own.
    const std::string count =
        "luns() { ip netns exec hosts iscsi-ls -s iscsi://10.0.0.1/ 2>/dev/null | "
        "grep -cE 'SEQUENTIAL_ACCESS|MEDIA_CHANGER'; };"
        "links() { find /sys/kernel/config/target/iscsi -path '*/lun/lun_*/*' -type l | wc -l; };";
    const auto before =
        unit.Shell(count + "for i in $(seq 300); do n=$(luns); [ \"$n\" = 3 ] && break; sleep 0.1; done; echo \"$n\"");
    ASSERT_EQ(before.out, "3\n") << before.err;
    const std::string sessions = CmdpostSessions(unit);
    ASSERT_EQ(Count(sessions, "\n"), 1u) << sessions;

    const auto after = unit.Shell(
        count + "old=$(pidof bindery.elf); kill -9 $old; t0=$(date +%s);"
                "until new=$(pidof bindery.elf) && grep -q 'service bindery ready (restart)' "
                "/var/log/kgsim/boot.log; do [ $(($(date +%s) - t0)) -ge 30 ] && break; sleep 0.05; done;"
                "until l=$(links); n=$(luns); [ \"$l\" = 3 ] && [ \"$n\" = 3 ]; do"
                " [ $(($(date +%s) - t0)) -ge 30 ] && break; sleep 0.1; done;"
                "echo \"$([ -n \"$new\" ] && [ \"$new\" != \"$old\" ] && echo new) $l $n\";"
                "grep -c 'Restart=on-failure' /var/log/kgsim/bindery.log");
    EXPECT_EQ(after.out, "new 3 3\n1\n") << "a new bindery, its LUN links and the initiator's LUNs: " << after.err;
    EXPECT_EQ(CmdpostSessions(unit), sessions) << "no session was opened";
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

namespace {

// A port of the host's loopback that this test holds (so it is taken) for as long as the object lives.
class HeldPort {
public:
    HeldPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(m_fd, 1) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            m_port = std::to_string(ntohs(a.sin_port));
    }
    ~HeldPort() { Release(); }
    void Release()
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    HeldPort(const HeldPort &) = delete;
    HeldPort &operator=(const HeldPort &) = delete;
    const std::string &Port() const { return m_port; }

private:
    int m_fd = -1;
    std::string m_port;
};

} // namespace

TEST(StartedUnit, StartRefusesATakenPortAndANameInUse)
{
    const HeldPort held;
    ASSERT_FALSE(held.Port().empty());
    const StartedUnit onTakenPort("e2e-taken", {}, held.Port());
    KG_SKIP_WITHOUT_UNIT(onTakenPort.Started());
    EXPECT_NE(onTakenPort.Started().status, 0);
    EXPECT_NE(onTakenPort.Started().err.find("port 127.0.0.1:" + held.Port() + " is taken"), std::string::npos)
        << onTakenPort.Started().err;
    EXPECT_NE(onTakenPort.Shell("true").status, 0) << "no unit was made";

    const StartedUnit first("e2e-name");
    ASSERT_TRUE(first.Up()) << first.Started().err;
    const auto again = kg::test::RunSimUnit({"start", "--name", first.Name(), "--build", kg::test::BuildDir(),
                                             "--https-port", "0"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("the name is in use"), std::string::npos) << again.err;
    EXPECT_EQ(first.Shell("true").status, 0) << "the running unit is left as it was";
}

namespace {

bool PortFree(const std::string &port) { return kg::test::LoopbackPortFree(std::stoi(port)); }

bool Listed(const std::string &name)
{
    return ("\n" + kg::test::RunSimUnit({"status"}).out).find("\n" + name + ": ") != std::string::npos;
}

} // namespace

// Whatever ends a test's process (ctest's timeout kills it with SIGKILL, a crash), what it started through the
// fixtures ends with it within seconds: a started unit (its holder and every process in it, its forwarded port, its
// state folder and its line in `sim/unit status`) and a run (its command). A unit started by hand, without the
// fixtures, keeps running after whoever started it is gone.
TEST(StartedUnit, UnitsATestStartsEndWithItsProcess)
{
    HeldPort probe; // a free port, released for the unit just before it starts
    const std::string port = probe.Port();
    probe.Release();
    const std::string byHand = "e2e-byhand-" + std::to_string(::getpid());
    const std::vector<std::string> unitMarker = {"sleep", "987661"}, runMarker = {"sleep", "987662"};
    std::string tied;
    std::optional<StartedUnit> unit; // the child's, which it holds until it is killed
    kg::test::Starter test(
        [&] {
            unit.emplace("e2e-tied", std::string(), port);
            if (kg::test::UnitUnavailable(unit->Started())) return std::string("unavailable");
            const auto marker = unit->Shell("sleep 987661 >/dev/null 2>&1 &");
            const auto hand = kg::ProgRun({kg::test::SimUnitPath(), "start", "--name", byHand, "--build",
                                           kg::test::BuildDir(), "--https-port", "0"},
                                          {}, true);
            return unit->Name() + " " + std::to_string(unit->Started().status) + " " + std::to_string(marker.status) +
                   " " + std::to_string(hand.iStatus);
        },
        [&] { kg::test::RunInUnit(runMarker); });
    std::istringstream said(test.Said(std::chrono::seconds(240)));
    int started = -1, marker = -1, hand = -1;
    said >> tied >> started >> marker >> hand;
    if (tied == "unavailable") GTEST_SKIP() << "no simulated unit on this machine";
    // Whatever the outcome, nothing of this test is left running.
    struct Cleanup {
        const std::string &tied, &byHand;
        const std::vector<std::string> &runMarker;
        ~Cleanup()
        {
            for (const pid_t pid : kg::test::HostProcesses(runMarker)) ::kill(pid, SIGKILL);
            for (const auto *name : {&tied, &byHand})
                if (!name->empty() && Listed(*name)) kg::test::RunSimUnit({"stop", "--name", *name});
        }
    } cleanup{tied, byHand, runMarker};
    ASSERT_EQ(started, 0) << "the test's unit started";
    ASSERT_EQ(marker, 0);
    ASSERT_EQ(hand, 0) << "the unit started by hand started";
    ASSERT_TRUE(kg::test::WaitFor(std::chrono::seconds(30), [&] { return kg::test::HostProcesses(runMarker).size() == 1; }))
        << "the run's command started";
    std::ifstream infoFile("/run/kgsim/" + tied + "/info.json");
    const auto info = nlohmann::json::parse(infoFile, nullptr, false);
    ASSERT_TRUE(info.is_object() && info.contains("pid")) << "the unit's state names its holder";
    const kg::UniqueFd holder = kg::test::OpenPidfd(info["pid"].get<pid_t>());
    ASSERT_TRUE(holder);
    ASSERT_FALSE(PortFree(port)) << "the unit's REST service is forwarded";

    test.Kill();
    kg::test::WaitFor(std::chrono::seconds(20), [&] {
        return kg::test::Ended(holder) && !Listed(tied) && !std::filesystem::exists("/run/kgsim/" + tied) &&
               kg::test::HostProcesses(unitMarker).empty() && kg::test::HostProcesses(runMarker).empty() &&
               PortFree(port);
    });
    EXPECT_TRUE(kg::test::Ended(holder)) << "the unit's holder ended";
    EXPECT_TRUE(kg::test::HostProcesses(unitMarker).empty()) << "the processes in the unit ended";
    EXPECT_TRUE(PortFree(port)) << "its forward ended";
    EXPECT_FALSE(std::filesystem::exists("/run/kgsim/" + tied)) << "its state folder is gone";
    EXPECT_FALSE(Listed(tied)) << kg::test::RunSimUnit({"status"}).out;
    EXPECT_TRUE(kg::test::HostProcesses(runMarker).empty()) << "the run's command ended";
    EXPECT_NE(kg::test::RunSimUnit({"status"}).out.find(byHand + ": running"), std::string::npos)
        << "the unit started by hand runs on";
}

// The start command itself may be killed at any moment (ctest's timeout kills a test's whole process group): a unit
// it was starting for a test still ends with the test. Killed right after it has forked the unit's holder, and
// again once the holder is under way: after the test's process is gone, nothing of the unit is left running and its
// state folder is gone.
TEST(StartedUnit, AUnitWhoseStartCommandIsKilledStillEndsWithTheTest)
{
    for (const char *point : {"holder", "watched"}) {
        const std::string name = std::string("e2e-killed-") + point + "-" + std::to_string(::getpid());
        struct Cleanup {
            const std::string &name;
            ~Cleanup()
            {
                for (const pid_t pid : kg::test::HostProcessesNaming(name)) ::kill(pid, SIGKILL);
                kg::test::RunSimUnit({"stop", "--name", name});
            }
        } cleanup{name};
        kg::test::Starter test(
            [&] {
                ::setenv("KGSIM_KILL_AT", point, 1);
                const auto started = kg::test::RunSimUnit({"start", "--name", name, "--build", kg::test::BuildDir(),
                                                           "--https-port", "0"});
                return kg::test::UnitUnavailable(started) ? std::string("unavailable") : std::to_string(started.status);
            },
            [] {});
        const std::string said = test.Said(std::chrono::seconds(240));
        if (said == "unavailable") GTEST_SKIP() << "no simulated unit on this machine";
        ASSERT_EQ(said, std::to_string(128 + SIGKILL)) << point << ": the start command was killed";
        test.Kill();
        const bool gone = kg::test::WaitFor(std::chrono::seconds(30), [&] {
            return kg::test::HostProcessesNaming(name).empty() && !std::filesystem::exists("/run/kgsim/" + name);
        });
        EXPECT_TRUE(kg::test::HostProcessesNaming(name).empty()) << point << ": the unit's holder is still running";
        EXPECT_FALSE(std::filesystem::exists("/run/kgsim/" + name)) << point << ": its state folder is left";
        EXPECT_TRUE(gone) << point;
    }
}

// A unit never outlives its holder, even one killed outright (as `stop` kills a holder that has not ended 5 s after
// its SIGTERM): every process in the unit ends with it.
TEST(StartedUnit, EveryProcessInAUnitEndsWithItsHolder)
{
    const StartedUnit unit("e2e-holder");
    KG_SKIP_WITHOUT_UNIT(unit.Started());
    ASSERT_TRUE(unit.Up()) << unit.Started().err;
    const std::vector<std::string> marker = {"sleep", "987663"};
    ASSERT_EQ(unit.Shell("sleep 987663 >/dev/null 2>&1 &").status, 0);
    ASSERT_EQ(kg::test::HostProcesses(marker).size(), 1u);
    std::ifstream infoFile("/run/kgsim/" + unit.Name() + "/info.json"), bootFile("/run/kgsim/" + unit.Name() + "/boot.json");
    const auto info = nlohmann::json::parse(infoFile, nullptr, false);
    const auto boot = nlohmann::json::parse(bootFile, nullptr, false);
    ASSERT_TRUE(info.is_object() && info.contains("pid")) << "the unit's state names its holder";
    ASSERT_TRUE(boot.is_object() && boot.contains("init")) << "and its init";
    const pid_t init = boot["init"].get<pid_t>();
    const kg::UniqueFd initFd = kg::test::OpenPidfd(init);
    ::kill(info["pid"].get<pid_t>(), SIGKILL);
    const bool ended = kg::test::WaitFor(std::chrono::seconds(10), [&] {
        return kg::test::Ended(initFd) && kg::test::HostProcesses(marker).empty();
    });
    if (!kg::test::Ended(initFd)) ::kill(init, SIGKILL); // this test leaves nothing behind
    EXPECT_TRUE(ended) << "the processes in the unit ended with its holder";
}

namespace {

// The unit's boot count and whether that boot is done, as its holder records them.
std::string BootState(const StartedUnit &unit)
{
    std::ifstream f("/run/kgsim/" + unit.Name() + "/boot.json");
    const auto j = nlohmann::json::parse(f, nullptr, false);
    return j.is_object() ? std::to_string(j["boot"].get<int>()) + (j["up"].get<bool>() ? " up" : " booting") : "none";
}

// Waits (at most 60 s) until the unit's boot state is the one given.
std::string WaitForBoot(const StartedUnit &unit, const std::string &state)
{
    std::string now;
    for (int i = 0; i < 600 && (now = BootState(unit)) != state; ++i) ::usleep(100000);
    return now;
}

} // namespace

TEST(StartedUnit, RestartKeepsWhatAPowerCycleKeepsAndEmptiesTheRest)
{
    const StartedUnit unit("e2e-restart");
    KG_SKIP_WITHOUT_UNIT(unit.Started());
    ASSERT_TRUE(unit.Up()) << unit.Started().err;
    const auto before = unit.Shell(
        "for f in /home/admin/kept /etc/kept /mnt/qspifs/kept /var/tmp/kept /var/log/kept /tmp/gone /run/gone "
        "/dev/shm/gone; do echo here > $f; done; echo KgKept=1 >> /var/lib/ubootenv/uboot.env;"
        "/home/admin/apps/cmdpost.elf -n 'set;controllername;KeptName' >/dev/null;"
        "touch /run/sim/fail/kgsim-kept; setsid sleep 987661 >/dev/null 2>&1 < /dev/null &"
        "echo $(pgrep -x cmdpost.elf) $(pgrep -x bindery.elf)");
    ASSERT_EQ(before.status, 0) << before.err;

    const auto restarted = unit.Command("reboot");
    ASSERT_EQ(restarted.status, 0) << restarted.err;
    EXPECT_NE(restarted.out.find("restarted in"), std::string::npos) << restarted.out;
    EXPECT_EQ(BootState(unit), "2 up");

    const auto after = unit.Shell(
        "for f in /home/admin/kept /etc/kept /mnt/qspifs/kept /var/tmp/kept /var/log/kept /tmp/gone /run/gone "
        "/dev/shm/gone /run/sim/fail/kgsim-kept; do [ -e $f ] && echo \"$f\"; done;"
        "grep -c KgKept=1 /var/lib/ubootenv/uboot.env; /home/admin/apps/cmdpost.elf -n 'get;controllername';"
        "pgrep -x sleep || echo no sleep; echo $(pgrep -x cmdpost.elf) $(pgrep -x bindery.elf);"
        "grep -c 'service cmdpost started on the serial console' /var/log/kgsim/boot.log;"
        "ls /sys/kernel/config/target/iscsi | grep -c '^iqn'");
    EXPECT_EQ(after.out.substr(0, after.out.find("ControllerName")),
              "/home/admin/kept\n/etc/kept\n/mnt/qspifs/kept\n/var/tmp/kept\n/var/log/kept\n"
              "/run/sim/fail/kgsim-kept\n1\n")
        << after.out;
    EXPECT_NE(after.out.find("KeptName"), std::string::npos) << "the database is kept: " << after.out;
    EXPECT_NE(after.out.find("no sleep\n"), std::string::npos) << "every process ended: " << after.out;
    EXPECT_EQ(after.out.find(before.out), std::string::npos) << "cmdpost and bindery are new processes";
    EXPECT_NE(after.out.find("\n2\n16\n"), std::string::npos)
        << "the boot list ran again and bindery restored its 16 targets into an emptied configfs: " << after.out;
}

TEST(StartedUnit, ProgramsInTheUnitRestartItOrPowerItOff)
{
    const StartedUnit unit("e2e-asks");
    KG_SKIP_WITHOUT_UNIT(unit.Started());
    ASSERT_TRUE(unit.Up()) << unit.Started().err;
    // Each way a program asks for a restart; the boot count goes up by one for each.
    const std::vector<std::string> asks = {
        "shutdown -r now", "reboot", "systemctl reboot",
        "python3 -c 'import ctypes; ctypes.CDLL(None).reboot(0x01234567)'", // reboot(2) itself
    };
    int boot = 1;
    for (const auto &ask : asks) {
        SCOPED_TRACE(ask);
        unit.Shell(ask);
        const std::string next = std::to_string(++boot) + " up";
        EXPECT_EQ(WaitForBoot(unit, next), next);
    }
    // With the recorder's failure switch set, shutdown fails and nothing restarts.
    const auto refused = unit.Shell("touch /run/sim/fail/shutdown; shutdown -r now; echo $?; rm /run/sim/fail/shutdown");
    EXPECT_EQ(refused.out, "1\n");
    ::usleep(500000);
    EXPECT_EQ(BootState(unit), std::to_string(boot) + " up");

    // Power-off ends the unit.
    unit.Shell("shutdown -h now");
    std::string status;
    for (int i = 0; i < 100 && (status = kg::test::RunSimUnit({"status"}).out).find(unit.Name() + ": running") !=
                                   std::string::npos;
         ++i)
        ::usleep(100000);
    EXPECT_NE(status.find(unit.Name() + ": not running"), std::string::npos) << status;
}

TEST(StartedUnit, RestServiceAndSshFollowTheRestartedUnit)
{
    HeldPort probe; // a free port, released for the unit just before it starts
    const std::string port = probe.Port();
    probe.Release();
    const StartedUnit unit("e2e-follow", {}, port);
    KG_SKIP_WITHOUT_UNIT(unit.Started());
    ASSERT_TRUE(unit.Up()) << unit.Started().err;
    ASSERT_EQ(unit.Command("reboot").status, 0);
    const std::string password = "Kg7" + Sn().substr(0, 13);
    std::string code;
    for (int i = 0; i < 100 && code != "200"; ++i) {
        code = kg::ProgRun({"/usr/bin/curl", "-s", "-k", "-o", "/dev/null", "-w", "%{http_code}", "-u",
                            "admin:" + password, "https://127.0.0.1:" + port + "/api/1.0"},
                           {}, true)
                   .out;
        if (code != "200") ::usleep(100000);
    }
    EXPECT_EQ(code, "200") << "the forward reaches the rebooted unit's REST service";
    const auto ssh = unit.Shell("ip netns exec hosts bash -c 'exec 3<>/dev/tcp/192.168.0.1/22; head -c 8 <&3'");
    EXPECT_EQ(ssh.out, "SSH-2.0-") << ssh.err;
}
