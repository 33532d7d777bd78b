// The iSCSI mapping commands end to end: device, map and login reports (text and -j) against golden files, a
// mode change that waits for a restart, every set command's effect in configfs and in bindery's reports, the
// validators at their bounds, and hostile words that never reach bindery.
#include "iscsi_fixture.h"

#include "progutil.h"
#include "simunit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace iscsi_test;
using bindery_test::Targets;
using kg::test::ReadFile;

namespace {

constexpr const char *kIscsi = "/sys/kernel/config/target/iscsi";
constexpr int kFailed = 255; // a direct run whose first command failed
const std::string kWatchdog = "Starting Watchdog Timer"; // the orderly restart arms the watchdog first

// What the engine prints when a validator refuses without a text of its own (immediate commands).
std::string Usage(const std::string &name, const std::string &usage)
{
    return "\r\nERROR  Wrong/Missing Parameters\r\nUsage:\r\n" + name + " " + usage + "\r\n\r\n";
}


bool Exists(const std::string &path) { return fs::exists(path); }

std::string Upper(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST_F(IscsiUnit, DeviceAndMapReportsInTextAndJson)
{
    StartBindery("automatic");
    const struct {
        const char *command;
        bool bJson;
        const char *golden;
    } cases[] = {
        {"ShowDevices", false, "showdevices.txt"},
        {"ShowDevices", true, "showdevices.json"},
        {"iSCSIShowMaps", false, "showmaps.txt"},
        {"iSCSIShowMaps", true, "showmaps.json"},
    };
    for (const auto &c : cases) {
        const Cli r = Cmdpost(c.command, c.bJson);
        KG_EXPECT_GOLDEN(r.out, std::string("iscsi/") + c.golden) << c.command << " json " << c.bJson;
        EXPECT_EQ(r.status, 0) << c.command;
    }
}

// A device that left the bus shows "(removed)" in place of its PHY and cable (and, in automatic mode, no LUN); a
// drive that asks for cleaning gets its line after the table.
TEST_F(IscsiUnit, ShowDevicesOfARemovedDeviceAndADriveThatNeedsCleaning)
{
    StartBindery("automatic");
    auto world = nlohmann::json::parse(ReadFile("/run/sim/world.json"));
    world["devices"]["tape1"]["logs"]["cleaning_required"] = true;
    kg::test::WriteFile("/run/sim/world.json", world.dump());
    ASSERT_TRUE(kg::ProgRun({"/usr/lib/kgsim/behave/kgsim-plug", "unplug", "changer0"}).Ok());
    const std::string head = "Device ID   Vendor Model SN           Type    PHY  Cable LUN iSCSI Target\r\n";
    const std::string want =
        head + "     0      QTAPE LTO9-HH 10WT004217  Drive     0  3 int   0 " + Prefix() + "0\r\n" +
        "     1      QTAPE LTO8-HH 10WT003988  Drive     1  4 int   0 " + Prefix() + "1\r\n" +
        "     2      QTAPE AUTOLDR-8 AL8000417 Changer (removed) \r\n" +
        "\r\nCleaning required for QTAPE LTO8-HH 10WT003988 on cable 4 int\r\n\r\n";
    Cli r;
    EXPECT_TRUE(bindreq::WaitFor(20s, [&] {
        r = Cmdpost("ShowDevices");
        return r.out == want;
    }));
    EXPECT_EQ(r, (Cli{want, 0}));
    const Cli json = Cmdpost("ShowDevices", true);
    EXPECT_NE(json.out.find("\"Location\": \"n/a\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"CleaningRequired\": \"yes\""), std::string::npos) << json.out;
}

// In manual mode a mapped device keeps its place when it leaves the bus: the map report marks it removed, and
// only the ports a target has are shown.
TEST_F(IscsiUnit, ShowMapsMarksAMappedDeviceThatLeftTheBus)
{
    StartBindery("manual");
    ASSERT_EQ(Cmdpost("iSCSITargetCreate lib DP2"), (Cli{"", 0}));
    ASSERT_EQ(Cmdpost("iSCSIMap 0 2 1"), (Cli{"", 0}));
    ASSERT_TRUE(kg::ProgRun({"/usr/lib/kgsim/behave/kgsim-plug", "unplug", "changer0"}).Ok());
    const std::string want = "Target ID    Ports     Target name\r\n     0           DP2   " + Prefix() +
                             "lib\r\n                        LUN:  1 Type: Changer    QTAPE AUTOLDR-8 AL8000417 "
                             "(removed)\r\n\r\n";
    Cli r;
    EXPECT_TRUE(bindreq::WaitFor(20s, [&] {
        r = Cmdpost("iSCSIShowMaps");
        return r.out == want;
    }));
    EXPECT_EQ(r, (Cli{want, 0}));
    EXPECT_NE(Cmdpost("iSCSIShowMaps", true).out.find("\"Present\": false"), std::string::npos);
}

// A target's LUNs run to 16 (17 is refused, below): the map report lists the last two, in text and in JSON.
TEST_F(IscsiUnit, ShowMapsListsLunsFifteenAndSixteen)
{
    StartBindery("manual");
    ASSERT_EQ(Cmdpost("iSCSITargetCreate lib DP1"), (Cli{"", 0}));
    ASSERT_EQ(Cmdpost("iSCSIMap 0 0 16"), (Cli{"", 0}));
    ASSERT_EQ(Cmdpost("iSCSIMap 0 2 15"), (Cli{"", 0}));
    // The map report shows the target once the device pass has opened it to logins.
    Cli r;
    EXPECT_TRUE(bindreq::WaitFor(20s, [&] {
        r = Cmdpost("iSCSIShowMaps");
        return r.out.find("LUN: 16") != std::string::npos;
    })) << r;
    KG_EXPECT_GOLDEN(r.out, "iscsi/showmaps-lun16.txt");
    const Cli json = Cmdpost("iSCSIShowMaps", true);
    KG_EXPECT_GOLDEN(json.out, "iscsi/showmaps-lun16.json");
    EXPECT_EQ(json.status, 0);
}

TEST_F(IscsiUnit, EmptyReportsInManualMode)
{
    StartBindery("manual");
    EXPECT_EQ(Cmdpost("iSCSIShowMaps"), (Cli{"No targets configured\r\n", 0}));
    EXPECT_EQ(Cmdpost("iSCSIShowMaps", true), (Cli{"{\n    \"Targets\": []\n}\r\n", 0}));
    EXPECT_EQ(Cmdpost("iSCSILogins"), (Cli{"No active logins\r\n", 0}));
    EXPECT_EQ(Cmdpost("iSCSILogins", true), (Cli{"{\n    \"Logins\": []\n}\r\n", 0}));
}

TEST_F(IscsiUnit, LoginsActiveInactiveAndNegotiatedParameters)
{
    StartBindery("automatic");
    const std::string target = Prefix() + "0";
    // host1 gives every negotiated value, so the report does not depend on the portal group's defaults.
    const std::string host1 = target + " iqn.1993-08.org.debian:01:host1 MaxConnections=1 InitialR2T=0 "
                                       "ImmediateData=1 MaxBurstLength=1048576 FirstBurstLength=65536 "
                                       "DefaultTime2Wait=2 DefaultTime2Retain=20 MaxOutstandingR2T=1 "
                                       "DataPDUInOrder=1 DataSequenceInOrder=1 ErrorRecoveryLevel=0\n";
    const std::string host2 = target + " iqn.1993-08.org.debian:01:host2\n";
    auto count = [&](DWORD op) {
        const auto r = pBindery->Send(op);
        int n = 0;
        while (n < MAP_LOGIN_ENTRIES && r.Payload().logins.ent[n].iTgtid != -1)
            ++n;
        return n;
    };
    kg::test::WriteFile("/run/sim/logins", host1 + host2);
    ASSERT_TRUE(bindreq::WaitFor(15s, [&] { return count(14) == 2; }));
    kg::test::WriteFile("/run/sim/logins", host1); // host2 logs out
    ASSERT_TRUE(bindreq::WaitFor(15s, [&] { return count(14) == 1 && count(15) == 1; }));

    Cli text = Cmdpost("iSCSILogins");
    KG_EXPECT_GOLDEN(MaskDates(text.out), "iscsi/logins.txt");
    EXPECT_EQ(text.status, 0);
    Cli json = Cmdpost("iSCSILogins", true);
    KG_EXPECT_GOLDEN(MaskDates(json.out), "iscsi/logins.json");
    Cli all = Cmdpost("iSCSILogins all");
    KG_EXPECT_GOLDEN(MaskDates(all.out), "iscsi/logins-all.txt");
    EXPECT_EQ(all.status, 0);
    // The inactive list and the parameters have no JSON form.
    EXPECT_EQ(Cmdpost("iSCSILogins all", true), (Cli{Usage("iSCSILogins", "<all>"), 0}));
}

TEST_F(IscsiUnit, MappingModeChangeWaitsForARestart)
{
    StartBindery("automatic");
    kg::test::WriteFile("/run/sim/fail/shutdown", "1"); // the restart is asked for, and fails: the run goes on
    kg::test::ClearCalls();
    EXPECT_EQ(Cmdpost("set iSCSIMappingMode manual"),
              (Cli{"\r\n\033[31mReboot required for mapping change to take effect\033[0m\r\n" + kWatchdog, 0}));
    // Direct commands answer the question with yes: the orderly restart ran as far as the shutdown.
    EXPECT_EQ(kg::test::CallArgvs("shutdown"), (std::vector<std::vector<std::string>>{{"shutdown", "-r", "now"}}));
    EXPECT_EQ(Cmdpost("get iSCSIMappingMode"),
              (Cli{"Current Mapping Mode  = automatic\r\nNext Mapping Mode     = manual\r\n"
                   "Reservation Mode      = managed\r\n"
                   "FirmwareRestart is required to apply the next mapping mode\r\n",
                   0}));
    // Manual-mode commands stay refused until the restart; bindery says why, the command fails.
    EXPECT_EQ(Cmdpost("iSCSITargetCreate lib all"),
              (Cli{"Incorrect mapping mode.\r\nMapping must be set to manual to execute this command.\r\n", kFailed}));

    RestartBindery();
    EXPECT_EQ(Cmdpost("get iSCSIMappingMode"),
              (Cli{"Current Mapping Mode  = manual\r\nReservation Mode      = managed\r\n", 0}));
    EXPECT_EQ(Cmdpost("iSCSITargetCreate lib all"), (Cli{"", 0}));
    EXPECT_TRUE(Exists(TpgDir("lib")));

    // The reservation mode: the same question, the same restart.
    kg::test::ClearCalls();
    EXPECT_EQ(Cmdpost("set iSCSIReservationMode passthrough"),
              (Cli{"\r\n\033[31mReboot required for reservation change to take effect\033[0m\r\n" + kWatchdog, 0}));
    EXPECT_EQ(kg::test::CallArgvs("shutdown").size(), 1u);
}

// One command line after the other in manual mode; each row says what the command printed and what changed.
TEST_F(IscsiUnit, EachMappingCommandChangesConfigfsAndBinderysReports)
{
    StartBindery("manual");
    const std::string lib = Prefix() + "lib";
    auto &d = *pBindery;
    const struct {
        std::string command;
        Cli expected;
        std::function<bool()> changed;
    } steps[] = {
        {"iSCSITargetCreate Lib DP1", {"", 0},
         [&] { return Exists(TpgDir("lib")) && Exists(TpgDir("lib") + "/np/10.0.0.1:3260") &&
                      !Exists(TpgDir("lib") + "/np/172.16.0.1:3260") && PortMask(d, lib) == 1; }},
        {"iSCSISetPorts " + lib + " DP2", {"", 0},
         [&] { return PortMask(d, lib) == 2 && Exists(TpgDir("lib") + "/np/172.16.0.1:3260") &&
                      !Exists(TpgDir("lib") + "/np/10.0.0.1:3260"); }},
        {"iSCSISetPorts 0 all", {"", 0}, [&] { return PortMask(d, lib) == 3; }},
        {"iSCSIMap 0 1 16", {"", 0},
         [&] { return Mapping(d, 1) == std::make_pair(16, lib) && Exists(TpgDir("lib") + "/lun/lun_16"); }},
        {"iSCSIMap " + Upper(lib) + " 0 0", {"", 0},
         [&] { return Mapping(d, 0) == std::make_pair(0, lib) && Exists(TpgDir("lib") + "/lun/lun_0"); }},
        {"iSCSIUnMap 1", {"", 0},
         [&] { return Mapping(d, 1).first == -1 && !Exists(TpgDir("lib") + "/lun/lun_16"); }},
        {"iSCSIUnMap 0", {"", 0}, [&] { return Mapping(d, 0).first == -1; }},
        {"iSCSITargetCreate tapes none", {"", 0},
         // A new target takes requests once the rescan after its creation has opened it to logins.
         [&] { return PortMask(d, Prefix() + "tapes") == 0 && !Exists(TpgDir("tapes") + "/np/10.0.0.1:3260") &&
                      ReadFile(TpgDir("tapes") + "/enable") == "1\n"; }},
        {"iSCSITargetDelete " + Prefix() + "tapes", {"", 0},
         [&] { return !Exists(std::string(kIscsi) + "/" + Prefix() + "tapes") &&
                      TargetNames(d) == std::vector<std::string>{lib}; }},
        {"iSCSITargetDelete 0", {"", 0}, [&] { return TargetNames(d).empty() && !Exists(TpgDir("lib")); }},
    };
    for (const auto &s : steps) {
        EXPECT_EQ(Cmdpost(s.command), s.expected) << s.command;
        // Portals follow within a pass of the target's thread.
        EXPECT_TRUE(bindreq::WaitFor(12s, s.changed)) << s.command;
    }
}

TEST_F(IscsiUnit, SuffixChangeInAutomaticMode)
{
    StartBindery("automatic");
    const std::string dir = std::string(kIscsi) + "/" + Prefix();
    // A renamed target is set up again: its device comes back under the new name.
    auto renamed = [&](int iDevice, const std::string &name) {
        return bindreq::WaitFor(15s, [&] { return Mapping(*pBindery, iDevice).second == name; });
    };
    EXPECT_EQ(Cmdpost("iSCSIChangeTargetSuffix 0 Tapes"), (Cli{"", 0}));
    EXPECT_TRUE(renamed(0, Prefix() + "tapes"));
    EXPECT_TRUE(Exists(dir + "tapes/tpgt_1"));
    // A target is also found by its whole name; no suffix takes the default back.
    EXPECT_EQ(Cmdpost("iSCSIChangeTargetSuffix " + Upper(Prefix()) + "TAPES"), (Cli{"", 0}));
    EXPECT_TRUE(renamed(0, Prefix() + "0"));
    EXPECT_FALSE(Exists(dir + "tapes"));
    // Suffixes of 1-32 characters.
    const std::string newName = "New name must be between 1 and 32 characters in length\r\n";
    const std::string kBadChars = "Invalid. Must contain only a-z 0-9 .-: characters\r\n";
    const struct {
        std::string suffix;
        Cli expected;
    } bounds[] = {
        {"\"\"", {newName, kFailed}},
        {std::string(33, 'b'), {newName, kFailed}},
        {std::string(32, 'b'), {"", 0}},
        {"t", {"", 0}},
        // A path step of its own or an option's look is refused by the mapping daemon; the name stays.
        {".", {kBadChars, kFailed}},
        {"..", {kBadChars, kFailed}},
        {"-t", {kBadChars, kFailed}},
        {"...", {"", 0}},
        {"t-", {"", 0}},
    };
    std::string current = Mapping(*pBindery, 1).second;
    for (const auto &b : bounds) {
        EXPECT_EQ(Cmdpost("iSCSIChangeTargetSuffix 1 " + b.suffix), b.expected) << b.suffix;
        if (b.expected.status == 0) {
            current = Prefix() + b.suffix;
            EXPECT_TRUE(renamed(1, current)) << b.suffix;
        } else {
            EXPECT_EQ(Mapping(*pBindery, 1).second, current) << b.suffix;
        }
    }
    EXPECT_EQ(Cmdpost("iSCSIChangeTargetSuffix 16 t"), (Cli{"Invalid target provided\r\n", kFailed}));
    // Creating targets belongs to manual mode: bindery refuses, the command fails.
    EXPECT_EQ(Cmdpost("iSCSITargetCreate lib all"),
              (Cli{"Incorrect mapping mode.\r\nMapping must be set to manual to execute this command.\r\n", kFailed}));
}

// Each validator at its bounds: the last value accepted and the first refused. Accepted lines reach bindery.
TEST_F(IscsiUnit, ValidatorsAtTheirBounds)
{
    StartBindery("manual");
    ASSERT_EQ(Cmdpost("iSCSITargetCreate lib all").status, 0);
    const std::string s32(32, 'a'), s33(33, 'a');
    const std::string noTarget = "Target is not in use\r\n";
    // A validator prints its own line; the engine's usage text follows it.
    const std::string kNameLength = "Target names must be between 1 and 32 characters in length.\r\n";
    const std::string kBadLun = "Invalid LUN. The LUN must be between 0 and 16\r\n";
    const std::string kBadDevice = "Invalid device ID provided\r\n";
    const std::string kCreateUsage = "[IQN suffix] [DP1 | DP2 | all | none]";
    const std::string kMapUsage = "[Target ID | name] [Device ID] [LUN]";
    const struct {
        std::string command;
        Cli expected;
    } cases[] = {
        // Target numbers 0-15; 16 and above, and names that match no target, are refused before any request.
        {"iSCSISetPorts 15 all", {noTarget, kFailed}},
        {"iSCSISetPorts 16 all", {"Invalid target specified\r\n", kFailed}},
        {"iSCSISetPorts 99 all", {"Invalid target specified\r\n", kFailed}},
        {"iSCSISetPorts 100 all", {"Invalid target specified\r\n", kFailed}},
        {"iSCSISetPorts lib all", {"Invalid target specified\r\n", kFailed}}, // a suffix is no name
        {"iSCSISetPorts " + Prefix() + "lib DP1", {"", 0}},
        {"iSCSITargetDelete 16", {"Invalid target provided\r\n", kFailed}},
        // Port masks: one word "all" or "none", or data port names; never a mix, never MP1.
        {"iSCSISetPorts 0 DP1 DP2", {"", 0}},
        {"iSCSISetPorts 0 dp2", {"", 0}},
        {"iSCSISetPorts 0 none", {"", 0}},
        {"iSCSISetPorts 0 DP1 all", {Usage("iSCSISetPorts", "[Target ID | name] [DP1 | DP2 | all | none]"), 0}},
        {"iSCSISetPorts 0 MP1", {Usage("iSCSISetPorts", "[Target ID | name] [DP1 | DP2 | all | none]"), 0}},
        {"iSCSISetPorts 0 DP3", {Usage("iSCSISetPorts", "[Target ID | name] [DP1 | DP2 | all | none]"), 0}},
        {"iSCSISetPorts lib", {Usage("iSCSISetPorts", "[Target ID | name] [DP1 | DP2 | all | none]"), 0}},
        {"iSCSITargetCreate t1 DP1 DP2", {"", 0}},
        {"iSCSITargetCreate t2 MP1", {"Invalid port or port combination provided.\r\n", kFailed}},
        {"iSCSITargetCreate t2 none DP1", {"Invalid port or port combination provided.\r\n", kFailed}},
        // IQN suffixes of 1-32 characters.
        {"iSCSITargetCreate " + s33 + " all", {kNameLength + Usage("iSCSITargetCreate", kCreateUsage), 0}},
        {"iSCSITargetCreate \"\" all", {kNameLength + Usage("iSCSITargetCreate", kCreateUsage), 0}},
        {"iSCSITargetCreate " + s32 + " all", {"", 0}},
        {"iSCSITargetCreate b all", {"", 0}},
        // Device ids 0-15, LUNs 0-16.
        {"iSCSIMap 0 0 16", {"", 0}},
        {"iSCSIMap 0 1 17", {kBadLun + Usage("iSCSIMap", kMapUsage), 0}},
        {"iSCSIMap 0 15 1", {"ID is not in use\r\n", kFailed}},
        {"iSCSIMap 0 16 1", {kBadDevice + Usage("iSCSIMap", kMapUsage), 0}},
        {"iSCSIMap 0 1 001", {kBadLun + Usage("iSCSIMap", kMapUsage), 0}},
        {"iSCSIUnMap 15", {"ID is not in use\r\n", kFailed}},
        {"iSCSIUnMap 16", {kBadDevice + Usage("iSCSIUnMap", "[Device ID]"), 0}},
        {"iSCSIUnMap x", {kBadDevice + Usage("iSCSIUnMap", "[Device ID]"), 0}},
        // Mode words.
        {"set iSCSIMappingMode Manual", {"", 0}},
        {"set iSCSIMappingMode auto",
         {"\r\nERROR  Wrong/Missing Parameters\r\nUsage:\r\nget iSCSIMappingMode \r\nset iSCSIMappingMode "
          "[automatic | manual]\r\n\r\n",
          0}},
        {"iSCSILogins none", {Usage("iSCSILogins", "<all>"), 0}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Cmdpost(c.command), c.expected) << c.command;
}

// Words a shell or a path would read otherwise reach bindery as one word, or not at all; nothing outside the
// target tree appears.
TEST_F(IscsiUnit, HostileWordsAreRefused)
{
    StartBindery("manual");
    const char *words[] = {"x;touch /tmp/pwned", "$(touch /tmp/pwned)", "'x'", "../../x", "a\nb", "`x`", "x/y"};
    for (const char *w : words) {
        const Cli r = Cmdpost(std::string("iSCSITargetCreate ") + w + " all");
        EXPECT_TRUE(r.out.find("Invalid") != std::string::npos || r.out.find("ERROR") != std::string::npos)
            << w << r;
    }
    EXPECT_TRUE(TargetNames(*pBindery).empty());
    EXPECT_FALSE(Exists("/tmp/pwned"));
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(kIscsi))
        left.push_back(e.path().filename());
    EXPECT_EQ(left, (std::vector<std::string>{"discovery_auth", "lio_version"}));
}

} // namespace
