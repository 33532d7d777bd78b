// What the unit promises across a restart, tried as a user would: through the serial console, an SSH login, the
// REST service and direct command runs, each case in a started unit of its own that restarts.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "startedunit.h"
#include "tokens.h"

using kg::test::StartedUnit;
using kg::test::UnitResult;

namespace {

const std::string kCli = "/home/admin/apps/cmdpost.elf";
const std::string kSn = "QG3310K004217"; // the default world's
const std::string kDefaultPassword = "Kg7" + kSn;
const std::string kTargetPrefix = "iqn.2016-10.com.vexo:kgatexn.sn-qg3310k004217.";
const std::string kHost1 = "iqn.1993-08.org.debian:01:host1";
const std::string kHost2 = "iqn.1993-08.org.debian:01:host2";

// Direct command runs, as the REST service makes them: each command's words joined by ';'. Their output.
std::string Direct(const StartedUnit &unit, const std::vector<std::string> &commands)
{
    std::string line = kCli;
    for (const auto &c : commands) line += " -n '" + c + "'";
    return unit.Shell(line).out;
}

// The mapping report once bindery has restored its targets (at most 30 s): the boot is up before the console's
// session tells bindery the boot is complete, and bindery restores the saved maps after that.
std::string RestoredMaps(const StartedUnit &unit)
{
    return unit
        .Shell("for i in $(seq 300); do " + kCli + " -n iSCSIShowMaps | grep -q '^Target ID' && break; sleep 0.1; "
               "done; " + kCli + " -n iSCSIShowMaps")
        .out;
}

// The HTTP status of a REST request made inside the unit, once the REST service answers at all (at most 20 s).
std::string RestStatus(const StartedUnit &unit, const std::string &password, const std::string &method = "GET",
                       const std::string &path = "", const std::string &body = "")
{
    return unit
        .Shell("for i in $(seq 200); do c=$(curl -s -k -o /dev/null -w '%{http_code}' -X " + method +
               (body.empty() ? "" : " -H 'Content-Type: application/json' -d '" + body + "'") + " -u 'admin:" +
               password + "' https://192.168.0.1/api/1.0" + path + "); [ \"$c\" != 000 ] && break; sleep 0.1; done;"
               "printf %s \"$c\"")
        .out;
}

// A bearer token for the client "e2e", signed with the REST service's token key as the unit holds it now.
std::string TokenNow(const StartedUnit &unit)
{
    const std::string key = unit.Shell("cat /home/admin/apps/webgui/restgate/token.key").out;
    return restgate::test::MakeToken(JWT_ALG_HS256, key, "e2e", std::time(nullptr) + 3600);
}

// The HTTP status of a REST request with a bearer token, made inside the unit.
std::string BearerStatus(const StartedUnit &unit, const std::string &token)
{
    return unit
        .Shell("curl -s -k -o /dev/null -w '%{http_code}' -H 'Authorization: Bearer " + token +
               "' -H 'vexo-client-id: e2e' https://192.168.0.1/api/1.0")
        .out;
}

// The unit's boot count once its boot is done, as its holder records it; 0 when it is not known.
int Boots(const StartedUnit &unit)
{
    std::ifstream f("/run/kgsim/" + unit.Name() + "/boot.json");
    const auto j = nlohmann::json::parse(f, nullptr, false);
    return j.is_object() && j["up"].get<bool>() ? j["boot"].get<int>() : 0;
}

// Waits (at most 60 s) until the unit has booted the given number of times.
bool BootedTimes(const StartedUnit &unit, int boots)
{
    for (int i = 0; i < 600; ++i) {
        if (Boots(unit) >= boots) return Boots(unit) == boots;
        ::usleep(100000);
    }
    return false;
}

// An inquiry of one LUN (tgt's numbering: the kernel's LUN + 1) from the hosts' network; true when it answered.
bool Inquiry(const StartedUnit &unit, const std::string &target, int lun, const std::string &initiator,
             const std::string &creds = "")
{
    return unit
               .Shell("timeout -k 2 15 ip netns exec hosts iscsi-inq -i " + initiator + " iscsi://" + creds + "10.0.0.1/" + target +
                      "/" + std::to_string(lun) + " >/dev/null 2>&1")
               .status == 0;
}

// Waits (at most 30 s) until the LUN answers the initiator: the target's settings reach the initiators a moment
// after the command that made them.
bool Served(const StartedUnit &unit, const std::string &target, int lun, const std::string &initiator,
            const std::string &creds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Inquiry(unit, target, lun, initiator, creds)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        ::usleep(200000);
    }
    return true;
}

} // namespace

TEST(UnitRestart, SettingsMadeBeforeARestartHoldAfterIt)
{
    const StartedUnit unit("e2e-settings");
    KG_SKIP_WITHOUT_UNIT(unit.Started());
    ASSERT_TRUE(unit.Up()) << unit.Started().err;
    // Set on the serial console; the password changed as the REST service changes it.
    const auto typed = unit.Console("set IPAddress DP2 172.16.5.1\r"
                                    "set EthMTU DP2 1500\r"
                                    "set DNSNameServer 10.0.0.53\r"
                                    "set EmailNotifyAddress 1 ops@example.com warning\r"
                                    "set TimeZone PST\r"
                                    "set ControllerName KeptAcross\r");
    ASSERT_EQ(typed.status, 0) << typed.err;
    Direct(unit, {"set;PasswordNonIn;" + kDefaultPassword + ";Newpass123;Newpass123"});
    const std::vector<std::string> reads = {"get;IPAddress;DP2", "get;EthMTU;DP2", "get;DNSNameServer",
                                            "get;EmailNotifyAddress;1", "get;TimeZone", "get;ControllerName"};
    ASSERT_EQ(reads.size(), 6u) << "at most six commands in one direct run";
    // The settings as read back, without the clock lines of the time-zone report; the port as it runs.
    const std::string read = kCli + " -n '" + reads[0] + "' -n '" + reads[1] + "' -n '" + reads[2] + "' -n '" +
                             reads[3] + "' -n '" + reads[4] + "' -n '" + reads[5] +
                             "' | grep -v ' time: '; ip -br -4 addr show eth2; cat /sys/class/net/eth2/mtu";
    const std::string before = unit.Shell(read).out;

    ASSERT_EQ(unit.Command("reboot").status, 0);
    const std::string after = unit.Shell(read).out;
    EXPECT_EQ(after, before);
    for (const char *value : {"IPAddress = 172.16.5.1", "EthMTU = 1500", "10.0.0.53", "ops@example.com", "warning",
                              "America/Los_Angeles", "ControllerName = KeptAcross", "172.16.5.1/12", "\n1500\n"})
        EXPECT_NE(after.find(value), std::string::npos) << value << " in\n" << after;
    EXPECT_EQ(RestStatus(unit, "Newpass123"), "200");
    EXPECT_EQ(RestStatus(unit, kDefaultPassword), "401");
}

TEST(UnitRestart, ManualMappingServesItsTargetsMapsAclAndChapAfterARestart)
{
    const StartedUnit unit("e2e-manual");
    KG_SKIP_WITHOUT_UNIT(unit.Started());
    ASSERT_TRUE(unit.Up()) << unit.Started().err;
    // The mode change asks for the restart that makes it take effect.
    const auto changed = unit.Console("set iSCSIMappingMode manual\ry\r");
    EXPECT_NE(changed.out.find("Reboot required for mapping change to take effect"), std::string::npos)
        << changed.out;
    EXPECT_NE(changed.out.find("Reboot now? (y/n) ? "), std::string::npos);
    ASSERT_TRUE(BootedTimes(unit, 2)) << "the answer y restarted the unit";
    EXPECT_NE(Direct(unit, {"get;iSCSIMappingMode"}).find("Current Mapping Mode  = manual"), std::string::npos);

    // A target with the drive at LUN 0 and the changer at LUN 1, an access list and one-way CHAP; then a restart.
    // The devices are mapped once bindery has found them (its watch starts with the console's session).
    ASSERT_EQ(unit.Shell("for i in $(seq 200); do " + kCli +
                         " -n ShowDevices | grep -q AL8000417 && exit 0; sleep 0.1; done; exit 1")
                  .status,
              0);
    const std::string made = Direct(unit, {"iSCSITargetCreate;lib;all", "iSCSIMap;0;0;0", "iSCSIMap;0;2;1"});
    // A new target takes a moment to come up ("Target not ready. Try again.").
    const auto secured = unit.Shell(
        "for i in $(seq 50); do out=$(" + kCli + " -n 'set;AccessControl;0;enabled' -n 'set;AccessEntry;0;" + kHost1 +
        "' -n 'set;iSCSICHAPMode;0;one-way' -n 'set;iSCSICHAP;0;in;" + kHost1 +
        ";user1;abcdefghijkl'); s=$?; case \"$out\" in *'not ready'*) sleep 0.2;; *) break;; esac; done;"
        "printf %s \"$out\"; exit $s");
    ASSERT_EQ(secured.status, 0) << made << secured.out;
    const std::string target = kTargetPrefix + "lib";
    const std::string creds = "user1%abcdefghijkl@";
    ASSERT_TRUE(Served(unit, target, 1, kHost1, creds));
    ASSERT_FALSE(Inquiry(unit, target, 1, kHost1)) << "CHAP holds before the restart";
    const std::string maps = Direct(unit, {"iSCSIShowMaps"});
    ASSERT_EQ(unit.Command("reboot").status, 0);

    EXPECT_EQ(RestoredMaps(unit), maps) << "the targets and maps are restored";
    EXPECT_TRUE(Served(unit, target, 1, kHost1, creds))
        << "the drive at LUN 0 is served to the initiator in the list, with its secret";
    EXPECT_TRUE(Inquiry(unit, target, 2, kHost1, creds)) << "the changer at LUN 1";
    EXPECT_FALSE(Inquiry(unit, target, 1, kHost1)) << "CHAP holds: no secret, no login";
    EXPECT_FALSE(Inquiry(unit, target, 1, kHost1, "user1%abcdefghijkm@")) << "nor with a wrong one";
    EXPECT_FALSE(Inquiry(unit, target, 1, kHost2, creds)) << "the access list holds";
    EXPECT_FALSE(Inquiry(unit, kTargetPrefix + "0", 1, kHost1)) << "no automatic targets in manual mode";
}

TEST(UnitRestart, RestoreConfigurationDefaultRestartsIntoTheDefaults)
{
    const StartedUnit unit("e2e-restore");
    KG_SKIP_WITHOUT_UNIT(unit.Started());
    ASSERT_TRUE(unit.Up()) << unit.Started().err;
    const std::vector<std::string> reads = {"get;IPAddress;DP1", "get;ControllerName", "get;iSCSIMappingMode",
                                            "get;SSDPServer"};
    const std::string defaults = Direct(unit, reads);
    const std::string sn = Direct(unit, {"get;sn"});
    Direct(unit, {"set;IPAddress;DP1;10.9.9.9", "set;ControllerName;Changed", "set;SSDPServer;disabled",
                  "set;PasswordNonIn;" + kDefaultPassword + ";Newpass123;Newpass123"});
    ASSERT_NE(Direct(unit, reads), defaults);

    unit.Console("RestoreConfiguration default\r");
    ASSERT_TRUE(BootedTimes(unit, 2));
    EXPECT_EQ(unit.Shell("grep -c 'INFO: Running RestoreConfiguration default' /var/log/kgsim/console.log").out, "1\n")
        << "the console's transcript";
    EXPECT_EQ(Direct(unit, reads), defaults) << "the settings, the mapping mode and SSDP are back to the defaults";
    EXPECT_EQ(Direct(unit, {"get;sn"}), sn) << "the serial number is kept";
    EXPECT_NE(sn.find(kSn), std::string::npos) << sn;
    EXPECT_NE(unit.Shell("ip -br -4 addr show eth1").out.find("10.0.0.1/"), std::string::npos);
    EXPECT_EQ(unit.Shell("grep -x 'RC=RC=ResCfigNone' /var/lib/ubootenv/uboot.env").status, 0)
        << "the boot program took the restore request";
    EXPECT_EQ(RestStatus(unit, kDefaultPassword), "200") << "the unique default password again";
    EXPECT_EQ(RestStatus(unit, "Newpass123"), "401");
}

TEST(UnitRestart, FirmwareRestartIsReportedByTheNextBoot)
{
    // The unit was last restarted for no known reason: its first boot reports that.
    const StartedUnit unit("e2e-fwrestart", R"({"bootenv": {"RebootReason": "Unknown"}})");
    KG_SKIP_WITHOUT_UNIT(unit.Started());
    ASSERT_TRUE(unit.Up()) << unit.Started().err;
    const std::string sent = "/var/log/kgsim/notifier-sent.log";
    ASSERT_EQ(unit.Shell("for i in $(seq 100); do grep -q ' NID_BOOT_UNKNOWN ' " + sent +
                         " && exit 0; sleep 0.1; done; exit 1")
                  .status,
              0);

    // The browser interface's restart: the checked FirmwareRestart, a few seconds later.
    EXPECT_EQ(RestStatus(unit, kDefaultPassword, "POST", "/Systems/0/Reboot", R"({"Url": "x", "Commands": ["restart"]})"),
              "200");
    ASSERT_TRUE(BootedTimes(unit, 2));
    const auto after = unit.Shell(
        "for i in $(seq 100); do grep -q ' 14 NID_BOOT ' " + sent + " && break; sleep 0.1; done;"
        "cut -d' ' -f4- " + sent + " | grep -E '^(9|10|14|19) '; echo @@;"
        "grep -x 'RebootReason=Unknown' /var/lib/ubootenv/uboot.env; echo @@;" + kCli +
        " -n 'DumpEventLog' | grep -E 'Firmware restart requested|System boot' | cut -d' ' -f3-");
    EXPECT_EQ(after.out, "10 NID_BOOT_UNKNOWN - \n19 NID_FW_RESTART final \n14 NID_BOOT - \n@@\n"
                         "RebootReason=Unknown\n@@\n"
                         "5 0xFFFF System boot\r\n0 0xFEFF Firmware restart requested, 2. Resetting unit.\r\n"
                         "5 0xFFFF System boot\r\n");
}

TEST(UnitRestart, RestoreCredentialsBringsBackTheDefaultPassword)
{
    const StartedUnit unit("e2e-creds");
    KG_SKIP_WITHOUT_UNIT(unit.Started());
    ASSERT_TRUE(unit.Up()) << unit.Started().err;
    ASSERT_EQ(RestStatus(unit, kDefaultPassword), "200");
    const std::string first = TokenNow(unit);
    EXPECT_EQ(BearerStatus(unit, first), "200");
    Direct(unit, {"set;PasswordNonIn;" + kDefaultPassword + ";Newpass123;Newpass123"});
    ASSERT_EQ(RestStatus(unit, "Newpass123"), "200");
    // A token taken before the password change is refused after it; the renewed key signs the ones that work.
    EXPECT_EQ(BearerStatus(unit, first), "401");
    const std::string changed = TokenNow(unit);
    EXPECT_EQ(BearerStatus(unit, changed), "200");

    // In an SSH login with the changed password: the question is answered yes, and the unit restarts.
    const auto ssh = unit.Shell("SSHPASS=Newpass123 ip netns exec hosts sshpass -e ssh -tt -o StrictHostKeyChecking=no"
                                " -o UserKnownHostsFile=/dev/null admin@192.168.0.1 2>&1 <<'EOF'\n"
                                "RestoreCredentials\rY\r\nEOF\n");
    EXPECT_NE(ssh.out.find("defaulted and the unit will be rebooted."), std::string::npos) << ssh.out;
    ASSERT_TRUE(BootedTimes(unit, 2));
    EXPECT_EQ(RestStatus(unit, kDefaultPassword), "200");
    EXPECT_EQ(RestStatus(unit, "Newpass123"), "401");
    // The reset was applied by the boot, while the REST service did not run: it renewed the key when it started.
    EXPECT_EQ(BearerStatus(unit, changed), "401");
    EXPECT_EQ(BearerStatus(unit, TokenNow(unit)), "200");
    const auto login = [&](const std::string &password) {
        return unit
            .Shell("SSHPASS=" + password +
                   " ip netns exec hosts sshpass -e ssh -tt -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null"
                   " admin@192.168.0.1 >/dev/null 2>&1 <<'EOF'\nexit\r\nEOF\n")
            .status;
    };
    EXPECT_EQ(login(kDefaultPassword), 0) << "an SSH login with the default password";
    EXPECT_EQ(login("Newpass123"), 5) << "sshpass: the old password is refused";
}
