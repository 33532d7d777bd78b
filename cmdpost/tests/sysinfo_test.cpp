// The system information commands as a user meets them in a described unit: the Info screen, the temperature
// table, the OEM identity, the serial number, the licence list and the uptime.
#include "clirun.h"
#include "golden.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <regex>
#include <string>

#include <unistd.h>

namespace {

using cmdpost::test::Cli;
using cmdpost::test::Sql;
using kg::test::ReadFile;
using kg::test::WriteFile;

constexpr const char *kUsageOemId = "\r\nERROR  Wrong/Missing Parameters\r\nUsage:\r\nget OemId \r\n"
                                    "set OemId [Oem ID,OEM Version]\r\n\r\n";

constexpr const char *kCertDir = "/home/admin/apps/webgui/restgate/";

class SysInfo : public cmdpost::test::UnitCli {};

// The whole screen of a unit with a name, one version file and connector configuration 40, bindery answering
// with the modes of a first start (automatic mapping, managed reservations).
TEST_F(SysInfo, InfoIsOneScreenOfTheUnit)
{
    cmdpost::test::BinderyAnswers();
    WriteFile("/etc/connconfig", "40");
    WriteFile("/etc/vexoversions/cmdpost.vsn", "             cmdpost   2.08.0f4\n");
    ASSERT_EQ(Cli("set ControllerName Lab-Bridge_2").status, 0);
    auto info = Cli("Info");
    EXPECT_EQ(info.status, 0);
    KG_EXPECT_GOLDEN(info.out, "info_screen.txt");
}

TEST_F(SysInfo, SasConfigurationLineOfEachConnectorCount)
{
    cmdpost::test::BinderyAnswers();
    const std::pair<const char *, const char *> cases[] = {
        {"40", "SAS Configuration     = 4 external \n"},
        {"04", "SAS Configuration     = 4 internal \n"},
        {"22", "SAS Configuration     = 2 external 2 internal \n"},
        {"00", "SAS Configuration     = \n"},
        {"4", "SAS Configuration     = unassigned\n"},
    };
    for (const auto &[stored, line] : cases) {
        WriteFile("/etc/connconfig", stored);
        const std::string out = Cli("Info").out;
        EXPECT_NE(out.find("Controller Name"), std::string::npos) << stored;
        EXPECT_NE(out.find(std::string("\n") + line + "Controller Name"), std::string::npos) << stored << "\n" << out;
    }
}

// Missing facts print their Unknown lines and Info still succeeds. The Gui version keeps the line end it is read
// with: a report without it prints the label alone, and a report that cannot be run "Unknown", neither with a
// line end of its own.
TEST_F(SysInfo, InfoWithoutVersionReportCpldOrKernelMarker)
{
    cmdpost::test::BinderyAnswers();
    ASSERT_EQ(::rename("/home/admin/apps/support/version.json", "/home/admin/apps/support/version.away"), 0);
    WriteFile("/sys/bus/platform/devices/2180000.i2c/i2c-3/3-0030/cpld/version", "none\n");
    WriteFile("/run/sim/proc/cmdline", "console=ttyS0,115200 root=/dev/mmcblk0p3\n");
    auto info = Cli("Info");
    EXPECT_EQ(info.status, 0);
    for (const char *line : {"\r\nCPLD Version          = ERROR\r\n",
                             "\nGui Version           = Kernel Type           = Unknown\r\n",
                             "\r\nBuild Date            = \r\n"})
        EXPECT_NE(info.out.find(line), std::string::npos) << line << "\n" << info.out;

    // The report's interpreter is missing: the report cannot be run at all.
    ASSERT_EQ(::rename("/usr/bin/python", "/usr/bin/python.away"), 0);
    info = Cli("Info");
    ASSERT_EQ(::rename("/usr/bin/python.away", "/usr/bin/python"), 0);
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("\nGui Version           = UnknownKernel Type           = "), std::string::npos) << info.out;
}

// The kernel type is the first token of the command line that is exactly a marker; a line without one is passed
// over. (The production marker is the default world's, on the Info screen.)
TEST_F(SysInfo, KernelTypeLineOfTheAlternateKernel)
{
    const std::pair<const char *, const char *> cases[] = {
        {"console=ttyS0,115200 root=/dev/mmcblk0p5 AlternateKnl\n", "Alternate"},
        {"console=ttyS0 ProductionKnlX XAlternateKnl\nAlternateKnl ProductionKnl\n", "Alternate"},
    };
    for (const auto &[cmdline, type] : cases) {
        WriteFile("/run/sim/proc/cmdline", cmdline);
        const std::string out = Cli("Info").out;
        EXPECT_NE(out.find(std::string("\nKernel Type           = ") + type + "\r\n"), std::string::npos)
            << cmdline << "\n" << out;
    }
}

// Scaled readings of every divisor kind; a missing sensor is left out; a sensor that gives no reading shows
// none instead of the previous row's value.
TEST_F(SysInfo, TemperatureTable)
{
    Sql("CREATE TABLE IF NOT EXISTS 'tempdb' ('tempname' TEXT,'readcmd' TEXT,'divisor' INTEGER,'warntemp' INTEGER,"
        "'crittemp' INTEGER,'currstat' TEXT);"
        "INSERT INTO tempdb VALUES ('Controller', 'echo 45500', 1000, 75000, 85000, 'Normal');"
        "INSERT INTO tempdb VALUES ('SFP DP1', 'echo 38', 1, 75, 85, 'Normal');"
        "INSERT INTO tempdb VALUES ('SFP DP2', 'echo 39', 1, 75, 85, 'Missing');"
        "INSERT INTO tempdb VALUES ('Inverted probe', 'echo 20', -1, -70, -80, 'Warning');"
        "INSERT INTO tempdb VALUES ('Cold plate', 'echo -45500', 1000, 75000, 85000, 'Normal');"
        "INSERT INTO tempdb VALUES ('Board', 'echo 55', 0, 70, 80, 'Normal');"
        "INSERT INTO tempdb VALUES ('DDR', 'false', 1000, 95000, 105000, 'Normal');");
    auto t = Cli("get Temperature");
    EXPECT_EQ(t.status, 0);
    KG_EXPECT_GOLDEN(t.out, "temperature.txt");
}

TEST_F(SysInfo, TemperatureWithoutTableIsTheHeadingOnly)
{
    Sql("DROP TABLE IF EXISTS tempdb;");
    EXPECT_EQ(Cli("get Temperature").out,
              "Sensor (Degrees C)            Current   Warn      Crit      Status\r\n" + std::string(70, '=') +
                  "\r\n");
}

TEST_F(SysInfo, OemIdWithoutFile)
{
    ASSERT_EQ(::unlink("/etc/oem"), 0);
    EXPECT_EQ(Cli("get OemId").out, "OEM ID:      NONE\r\nOEM VERSION: 0\r\n"
                                        "ERROR: File not found => /etc/oem\n"
                                        "ERROR: File not found => /etc/oem\n"
                                        "ERROR: File not found => /etc/oem\n");
}

TEST_F(SysInfo, OemIdReadAndWritten)
{
    const struct {
        const char *file;
        std::string out;
    } gets[] = {
        {"00010001", "RAW:         00010001\r\nOEM NAME:    VEXO\r\nOEM VERSION: 1\r\n"},
        {"0004ffff", "RAW:         0004ffff\r\nOEM NAME:    KORVALE\r\nOEM VERSION: 65535\r\n"},
        {"00050001", "RAW:         00050001\r\nOEM NAME:    UNKNOWN\r\nOEM VERSION: 1\r\n"},
        {"xyz", "ERROR: Unable to read from /etc/oem\r\n"},
    };
    const std::string identity = "OEM Vendor:  VEXO\r\nOEM Product: KestrelGATE\r\nOEM Model:   3310K\r\n";
    for (const auto &g : gets) {
        WriteFile("/etc/oem", g.file);
        const bool readable = std::string(g.file) != "xyz";
        EXPECT_EQ(Cli("get OemId").out, g.out + (readable ? identity : "")) << g.file;
    }

    const struct {
        const char *args;
        std::string out;
        const char *file; // what /etc/oem holds afterwards
    } sets[] = {
        {"2 3", "INFO: New Oem Id is: 00020003\r\n", "00020003"},
        {"4 0x10002", "INFO: New Oem Id is: 00040002\r\n", "00040002"},
        {"5 1", std::string("ERROR: OemIdArg invalid: Too Large, Max is 4\r\n") + kUsageOemId, "00040002"},
        {"65540 1", std::string("ERROR: OemIdArg invalid: Too Large, Max is 4\r\n") + kUsageOemId, "00040002"},
        {"2", std::string("ERROR: Wrong number of arguments, expecting 2, received 2\r\n") + kUsageOemId,
         "00040002"},
        // A word that is not a number is a usage error, not a number too large.
        {"abc 1", kUsageOemId, "00040002"},
        {"2x 1", kUsageOemId, "00040002"},
        {"\"\" 1", kUsageOemId, "00040002"},
        {"0x3 7", "INFO: New Oem Id is: 00030007\r\n", "00030007"},
    };
    for (const auto &s : sets) {
        EXPECT_EQ(Cli(std::string("set OemId ") + s.args).out, s.out) << s.args;
        EXPECT_EQ(ReadFile("/etc/oem"), s.file) << s.args;
    }
}

// Thirteen characters that an iSCSI name can carry (the serial number ends the targets' IQNs): letters, digits,
// '-' and '.'.
TEST_F(SysInfo, SerialNumberIsThirteenIqnCharacters)
{
    const std::pair<const char *, bool> cases[] = {
        {"QG3310K000999", true},  {"QG3310K00099", false},  {"QG3310K0009999", false},
        {"QG3310K-00099", true},  {"qg3310k.00099", true},  {"QG3310K;rm -f", false},
        {"QG3310K00099$", false}, {"QG3310K/00099", false}, {"QG3310K:00099", false},
        {"QG3310K_00099", false}, {"QG3310K 00099", false},
    };
    // The web service's certificates name the serial number: a new one is set only with them all deleted.
    const std::string cert = std::string(kCertDir) + "192.168.0.1.p12";
    auto certKept = [&] { return access(cert.c_str(), F_OK) == 0; };
    for (const auto &[sn, accepted] : cases) {
        kg::test::ClearCalls();
        WriteFile(cert, "certificate");
        auto r = Cli(std::string("set SN \"") + sn + "\"");
        EXPECT_EQ(ReadFile("/etc/sn"), accepted ? sn : "QG3310K004217") << sn;
        EXPECT_EQ(kg::test::CallArgvs("updatesn.sh").size(), accepted ? 1u : 0u) << sn << r.out;
        EXPECT_EQ(certKept(), !accepted) << sn;
        if (accepted) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(Cli("get SN").out, std::string("SN = ") + sn + "\n");
            WriteFile("/etc/sn", "QG3310K004217");
        }
    }
    // The serial number's script fails: the command fails and the certificates stay.
    WriteFile(cert, "certificate");
    WriteFile("/run/sim/fail/updatesn.sh", "1");
    auto r = Cli("set SN QG3310K000999");
    ::unlink("/run/sim/fail/updatesn.sh");
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile("/etc/sn"), "QG3310K004217");
    EXPECT_TRUE(certKept());
}

TEST_F(SysInfo, LicenceListShape)
{
    auto r = Cli("Licenses");
    EXPECT_EQ(r.status, 0);
    const std::string head = "; Name               Type\r\n;" + std::string(79, '=') + "\r\n";
    ASSERT_EQ(r.out.substr(0, head.size()), head);
    std::map<std::string, int> counts;
    const std::regex row(R"(  (Root FS \(Portions\)|Kernel \(Portions\) |U-Boot \(Portions\) ) (\S.{13,}?)  \r\n)");
    size_t rows = 0;
    for (auto it = std::sregex_iterator(r.out.begin() + head.size(), r.out.end(), row); it != std::sregex_iterator();
         ++it, ++rows)
        ++counts[(*it)[1]];
    EXPECT_EQ(rows, 244u);
    EXPECT_EQ(counts["Root FS (Portions)"], 184);
    EXPECT_EQ(counts["Kernel (Portions) "], 11);
    EXPECT_EQ(counts["U-Boot (Portions) "], 49);
    EXPECT_NE(r.out.find("  Root FS (Portions) MPL 2.0 OR GPL 2.0  \r\n"), std::string::npos);
    EXPECT_NE(r.out.find("  U-Boot (Portions)  GPL 2.0" + std::string(9, ' ') + "\r\n"), std::string::npos);
}

// The SAS PHY reports, from the controller the world describes: a changer alone on the last PHY, error counts on
// the first and the last, the legend only with "verbose". A controller that does not answer prints nothing.
TEST_F(SysInfo, SasPhyReports)
{
    const std::string world = ReadFile("/run/sim/world.json");
    nlohmann::json changed = nlohmann::json::parse(world);
    changed["devices"]["changer0"]["phy"] = 7;
    changed["sas"]["phy_errors"] = {{"0", {{"invalid_dword", 12}, {"reset_problem", 1}}},
                                    {"7", {{"disparity", 3}, {"loss_of_sync", 40000}}}};
    WriteFile("/run/sim/world.json", changed.dump());

    const auto ports = Cli("SASPortList");
    EXPECT_EQ(ports.status, 0);
    KG_EXPECT_GOLDEN(ports.out, "sas_portlist.txt");
    const auto stats = Cli("SASConnectorStats");
    EXPECT_EQ(stats.status, 0);
    KG_EXPECT_GOLDEN(stats.out, "sas_connectorstats.txt");
    const auto verbose = Cli("SASConnectorStats VERBOSE");
    EXPECT_EQ(verbose.status, 0);
    KG_EXPECT_GOLDEN(verbose.out, "sas_connectorstats_verbose.txt");

    ::mkdir("/run/sim/fail", 0755);
    WriteFile("/run/sim/fail/storcli64", "");
    for (const char *command : {"SASPortList", "SASConnectorStats", "SASConnectorStats verbose"}) {
        const auto r = Cli(command);
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_EQ(r.out, "") << command;
    }
}

TEST_F(SysInfo, UptimeLine)
{
    auto r = Cli("Uptime");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(r.out, std::regex(R"( ?\d\d:\d\d:\d\d up [^,\n]*\n)"))) << r.out;
}

} // namespace
