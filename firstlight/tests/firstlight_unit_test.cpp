// firstlight in a simulated unit: a fresh unit, the same unit booted again, a unit without its parameter
// database, and a password change that fails. Each case runs in a fresh unit.
#include "cfgvault.h"
#include "progutil.h"
#include "rules.h"
#include "vexoubootenv.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "simunit.h"

using kg::test::ReadFile;
using kg::test::WriteFile;
using kg::test::Lines;

namespace {

constexpr const char *kCpld = "/sys/bus/platform/devices/2180000.i2c/i2c-3/3-0030/cpld";
constexpr const char *kTarget = "/sys/kernel/config/target";
constexpr const char *kNotifyLog = "/var/spool/alertkit/notify.log";
constexpr const char *kEventLog = "/home/admin/apps/vexoevlogdb.sqlite";
constexpr const char *kCallLog = "/run/sim/calls.log";

// The calls recorded by the unit's stand-ins, in order: one JSON object a line, {"prog", "argv", "pid"}.
std::vector<std::vector<std::string>> Calls()
{
    std::vector<std::vector<std::string>> calls;
    std::istringstream in(ReadFile(kCallLog));
    for (std::string line; std::getline(in, line);) {
        auto call = nlohmann::json::parse(line, nullptr, false);
        if (call.is_object() && call.contains("argv") && call["argv"].is_array()) {
            calls.push_back(call["argv"].get<std::vector<std::string>>());
        }
    }
    return calls;
}

std::string Env(const char *pcName)
{
    char acValue[UBOOTENV_VAL_MAX] = {};
    return GetUbootEnvVal(pcName, acValue) ? acValue : "(none)";
}

// A parameter as stored in the table (paramvalue).
std::string Stored(const char *pcKey)
{
    sqlite3 *pDb = nullptr;
    std::string value = "(none)";
    if (sqlite3_open_v2("/home/admin/apps/vexonvrdb.sqlite", &pDb, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *p = nullptr;
        sqlite3_prepare_v2(pDb, "SELECT paramvalue FROM nvrdb WHERE key=?1", -1, &p, nullptr);
        sqlite3_bind_text(p, 1, pcKey, -1, SQLITE_STATIC);
        if (sqlite3_step(p) == SQLITE_ROW && sqlite3_column_text(p, 0) != nullptr) {
            value = reinterpret_cast<const char *>(sqlite3_column_text(p, 0));
        }
        sqlite3_finalize(p);
    }
    sqlite3_close(pDb);
    return value;
}

int Run(const std::vector<std::string> &argv)
{
    return kg::ProgRun(argv).iStatus;
}

// The unit's boot up to firstlight: the parameter table brought in line, then firstlight itself.
void CheckTable()
{
    ASSERT_EQ(Run({"/usr/libexec/kgsim/nvrdbcheck"}), 0);
}

int RunFirstlight()
{
    return Run({"/home/admin/apps/firstlight.elf"});
}

// What firstlight may change, as file contents: identity, accounts, network files, boot environment, markers.
std::map<std::string, std::string> Snapshot()
{
    std::map<std::string, std::string> snap;
    for (const char *pcPath :
         {"/etc/sn", "/etc/wwn", "/etc/vendorid", "/etc/productid", "/etc/model", "/etc/iqnprefix",
          "/etc/ftpdpassword", "/etc/passwd", "/etc/group", "/etc/shadow", "/etc/network/interfaces",
          "/etc/netplan/eth0.yaml", "/etc/netplan/eth1.yaml", "/etc/netplan/eth2.yaml", "/var/lib/ubootenv/uboot.env",
          "/var/tmp/reboot_required", "/etc/vexoversions/firstlight.vsn"}) {
        snap[pcPath] = access(pcPath, F_OK) == 0 ? ReadFile(pcPath) : "(missing)";
    }
    for (const char *pcKey : {"uniquepassword", "rootaccrev1", "extpowerrev1", "speedwrite", "speedread"}) {
        snap[std::string("nvrdb:") + pcKey] = Stored(pcKey);
    }
    for (const std::string attr : {"speedwrite", "readahead", "eomde"}) {
        snap[attr] = ReadFile(std::string(kTarget) + "/" + attr);
    }
    snap["p2_ext_pow"] = ReadFile(std::string(kCpld) + "/p2_ext_pow");
    return snap;
}

TEST(FirstlightUnit, FreshUnit)
{
    CheckTable();
    unlink("/etc/wwn");
    unlink("/etc/iqnprefix");
    UpdateUbootEnv("RebootReason", "overtemperature");
    UpdateUbootEnv("RC", "RC=ResCfigDefault");
    UpdateUbootEnv("AutobootHalt", "enabled");
    UpdateUbootEnv("vexo_env_ver", "4");
    const std::string sn = ReadFile("/etc/sn");

    ASSERT_EQ(RunFirstlight(), 0);

    // Identity: only the missing files are written; the WWN leaves room for the three ports.
    EXPECT_EQ(ReadFile("/etc/sn"), sn);
    EXPECT_TRUE(std::regex_match(ReadFile("/etc/wwn"), std::regex("02:5C:3A:[0-9A-F]{2}:[0-9A-F]{2}:[0-9A-F]0")))
        << ReadFile("/etc/wwn");
    EXPECT_EQ(ReadFile("/etc/iqnprefix"), KG_DEFAULT_IQN_PREFIX);
    EXPECT_EQ(ReadFile("/etc/ftpdpassword"), "admin Vq7#Lm2x users /\n");
    struct stat st {};
    ASSERT_EQ(stat("/etc/ftpdpassword", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFile("/etc/vexoversions/firstlight.vsn"), "          firstlight   2.08.0f4\n");
    EXPECT_EQ(Lines(kEventLog, {" 5 0xFFFE Writing new WWN"}).size(), 1u);
    EXPECT_TRUE(Lines(kEventLog, {"Writing template SN file"}).empty());
    EXPECT_EQ(Lines(kEventLog, {" 5 0xFFFF System boot"}).size(), 1u);
    EXPECT_EQ(Lines(kEventLog, {" 5 0xFFFF Starting VEXO Target Initialization: QG3310K"}).size(), 1u);

    // Core dumps go to the handler.
    const std::vector<std::string> core = {"sysctl", "-w",
                                           "kernel.core_pattern=|/home/admin/apps/coredump/coredump_handler.elf %e %t"};
    auto calls = Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), core), 1);

    // Accounts: sftp and i2c exist, "user" is locked, sftp shares admin's new password.
    EXPECT_EQ(Lines("/etc/group", {"sftp:x:1002:"}).size(), 1u);
    EXPECT_EQ(Lines("/etc/group", {"i2c:x:118:"}).size(), 1u);
    EXPECT_EQ(Lines("/etc/passwd", {"sftp:x:1002:1002:"}).size(), 1u);
    EXPECT_EQ(Lines("/etc/shadow", {"user:!:"}).size(), 1u);
    auto admin = Lines("/etc/shadow", {"admin:$1$"});
    ASSERT_EQ(admin.size(), 1u) << ReadFile("/etc/shadow");
    EXPECT_EQ(Lines("/etc/shadow", {"sftp:" + admin[0].substr(6)}).size(), 1u) << ReadFile("/etc/shadow");
    EXPECT_TRUE(std::filesystem::is_directory("/home/sftp/sftp"));
    // The clear password never appears on a command line.
    EXPECT_TRUE(Lines(kCallLog, {FirstlightClearPassword(sn.substr(0, 13))}).empty());
    EXPECT_EQ(Stored("uniquepassword"), "alreadyconfig");

    // Kernel settings follow the table; the board hears that the system is ready.
    EXPECT_EQ(ReadFile(std::string(kTarget) + "/speedwrite"), "1");
    EXPECT_EQ(ReadFile(std::string(kTarget) + "/eomde"), "0");
    EXPECT_EQ(ReadFile(std::string(kTarget) + "/readahead"), "1");
    EXPECT_EQ(ReadFile(std::string(kCpld) + "/p2_ext_pow"), "disabled");
    EXPECT_EQ(ReadFile(std::string(kCpld) + "/ready"), "1");

    // Boot environment reconciled; the reboot reason reported once and reset.
    EXPECT_EQ(Env("RC"), "RC=ResCfigNone");
    EXPECT_EQ(Env("AutobootHalt"), "disabled");
    EXPECT_EQ(Env("vexo_env_ver_prev"), "4");
    EXPECT_EQ(Env("ExtPowerState"), "disabled");
    EXPECT_EQ(Env("RebootReason"), "Unknown");
    auto boots = Lines(kNotifyLog, {"NID_BOOT"});
    ASSERT_EQ(boots.size(), 1u);
    EXPECT_NE(boots[0].find(" 9 NID_BOOT_OT "), std::string::npos) << boots[0];
}

TEST(FirstlightUnit, MissingInterfacesFileIsRebuiltFromTheTemplate)
{
    CheckTable();
    unlink("/etc/network/interfaces");
    // Each port gets the base address with its last digit replaced by the port's number; the other digits stay
    // as written (upper case here).
    WriteFile("/etc/wwn", "02:5C:3A:12:34:AE");
    for (const char *pcYaml : {"/etc/netplan/eth0.yaml", "/etc/netplan/eth1.yaml", "/etc/netplan/eth2.yaml"}) {
        WriteFile(pcYaml, "# old\n");
    }

    ASSERT_EQ(RunFirstlight(), 0);

    const std::string ifaces = ReadFile("/etc/network/interfaces");
    EXPECT_EQ(ifaces.rfind(Chomp(ReadFile("/etc/network/ifaces_template")), 0), 0u) << ifaces;
    for (const char *pcAddr : {"02:5C:3A:12:34:A0", "02:5C:3A:12:34:A1", "02:5C:3A:12:34:A2"}) {
        EXPECT_NE(ifaces.find(std::string("hwaddress ether ") + pcAddr), std::string::npos) << pcAddr << "\n" << ifaces;
    }
    EXPECT_EQ(Lines(kEventLog, {" 5 0xFFFE Writing template Interfaces"}).size(), 1u);
    // The unit's generator made each port's netplan file anew from the rebuilt interfaces file.
    for (const char *pcPort : {"eth0", "eth1", "eth2"}) {
        const std::string yaml = std::string("/etc/netplan/") + pcPort + ".yaml";
        EXPECT_EQ(ReadFile(yaml), ReadFile(std::string(KG_TEST_GOLDEN "/") + pcPort + ".yaml")) << yaml;
    }
    EXPECT_EQ(access("/var/tmp/reboot_required", F_OK), 0);
    EXPECT_EQ(Lines("/var/log/sysrec/firstlight.log", {"Netplan yaml generated. Forcing reboot."}).size(), 1u);
}

// A generator that fails leaves no netplan file behind and asks for no restart.
TEST(FirstlightUnit, FailedNetplanGenerationLeavesNoFileAndNoRestart)
{
    CheckTable();
    unlink("/etc/netplan/eth1.yaml");
    unlink("/var/tmp/reboot_required");
    WriteFile("/run/sim/fail/createnetplan.py", "3");

    ASSERT_EQ(RunFirstlight(), 0);

    EXPECT_NE(access("/etc/netplan/eth1.yaml", F_OK), 0);
    EXPECT_EQ(access("/etc/netplan/eth0.yaml", F_OK), 0) << "files that exist are left alone";
    EXPECT_NE(access("/var/tmp/reboot_required", F_OK), 0);
    EXPECT_EQ(Lines("/var/log/sysrec/firstlight.log", {"Error: Failed to successfully populate configuration file"})
                  .size(),
              1u);
}

TEST(FirstlightUnit, SecondBootChangesNothing)
{
    CheckTable();
    ASSERT_EQ(RunFirstlight(), 0);
    unlink("/var/tmp/reboot_required");
    auto before = Snapshot();
    const size_t nCalls = Calls().size();

    ASSERT_EQ(RunFirstlight(), 0);

    EXPECT_EQ(Snapshot(), before);
    // The second run changes no account and generates no network file.
    auto calls = Calls();
    for (size_t i = nCalls; i < calls.size(); ++i) {
        for (const auto &word : calls[i]) {
            for (const char *pcProg : {"groupadd", "useradd", "usermod", "createnetplan.py", "setipparam.py"}) {
                EXPECT_EQ(word.find(pcProg), std::string::npos) << word;
            }
        }
    }
    auto boots = Lines(kNotifyLog, {"NID_BOOT"});
    ASSERT_EQ(boots.size(), 2u);
    EXPECT_NE(boots[1].find(" 10 NID_BOOT_UNKNOWN "), std::string::npos) << boots[1];
}

TEST(FirstlightUnit, WithoutDatabaseTheRestStillHappens)
{
    // A folder where the database file should be: it cannot be opened.
    ASSERT_EQ(mkdir("/home/admin/apps/vexonvrdb.sqlite", 0755), 0);
    WriteFile(std::string(kTarget) + "/eomde", "1");
    UpdateUbootEnv("RC", "RC=ResCfigFactory");
    UpdateUbootEnv("RebootReason", "FirmwareRestart");

    ASSERT_EQ(RunFirstlight(), 0);

    EXPECT_EQ(Lines(kEventLog, {" 1 0xFFFC Failed to initialize the NVRAM database"}).size(), 1u);
    EXPECT_EQ(ReadFile(std::string(kTarget) + "/eomde"), "1") << "kernel settings need the table";
    EXPECT_TRUE(Lines("/etc/shadow", {"admin:$1$"}).empty()) << "the password needs the table";
    EXPECT_EQ(ReadFile(std::string(kCpld) + "/ready"), "1");
    EXPECT_EQ(Env("RC"), "RC=ResCfigNone");
    EXPECT_EQ(Env("RebootReason"), "Unknown");
    EXPECT_EQ(Lines(kNotifyLog, {" 14 NID_BOOT "}).size(), 1u);
    EXPECT_EQ(ReadFile("/etc/ftpdpassword"), "admin Vq7#Lm2x users /\n");
}

TEST(FirstlightUnit, FailedPasswordChangeIsTriedAgainNextBoot)
{
    CheckTable();
    // usermod fails: through the stand-in's fail marker, or for real when the account is not there.
    WriteFile("/run/sim/fail/usermod", "1");
    const std::string passwd = ReadFile("/etc/passwd");
    std::string withoutAdmin;
    std::istringstream in(passwd);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("admin:", 0) != 0) {
            withoutAdmin += line + "\n";
        }
    }
    WriteFile("/etc/passwd", withoutAdmin);

    ASSERT_EQ(RunFirstlight(), 0);

    EXPECT_EQ(Stored("uniquepassword"), "dudpihfcarfi");
    EXPECT_EQ(Lines(kEventLog, {" 1 0xFFFE Unable to initialize unique password"}).size(), 1u);
    EXPECT_TRUE(Lines("/etc/shadow", {"admin:$1$"}).empty());

    unlink("/run/sim/fail/usermod");
    WriteFile("/etc/passwd", passwd);
    ASSERT_EQ(RunFirstlight(), 0);
    EXPECT_EQ(Stored("uniquepassword"), "alreadyconfig");
    EXPECT_EQ(Lines("/etc/shadow", {"admin:$1$"}).size(), 1u);
}

} // namespace
