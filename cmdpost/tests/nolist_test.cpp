// The records that no command list of this model holds, run through the engine by a session with engineering
// access (inside a unit: the engine writes its audit log, some records touch the unit's files).
#include "unitsession.h"
#include "commands/nolist.h"
#include "console/oemcfgff.h"
#include "engine/cli.h"
#include "util/pki.h"

#include <sqlite3.h>

#include "cfgvault.h"
#include "journalkit.h"
#include "progutil.h"
#include "simunit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

// The ForceDhcp handler (commands/ethernet.cpp), called here with a port the validator would refuse.
int CLIForceDhcp(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);

namespace {

using cmdpost::testing::Captured;
using cmdpost::testing::MakeSession;

// Read, write and debug access. The debug bit is what lets these records be found, as
// OnlyEngineeringAccessReachesThem shows.
constexpr DWORD kEngineering = CLI_ACCESS_READ | CLI_ACCESS_WRITE | CLI_ACCESS_DEBUG;

// The fixture's session s carries engineering access, and Line runs one line through the engine on
// it.
class NoList : public cmdpost::testing::UnitSessionTest {
protected:
    NoList() : UnitSessionTest(kEngineering) {}
};

TEST_F(NoList, OnlyEngineeringAccessReachesThem)
{
    // A session built with MakeSession's default access, which lacks the debug bit.
    CLIDATA plain = MakeSession();
    std::string line = "set AutoMapOnBoot enabled";
    char *argv[CLI_MAX_ARGS] = {};
    int argc = 0;
    // The line is parsed and processed directly on the plain session, not through Line.
    ASSERT_EQ(CLIParseCmdLine(line.data(), &argc, argv, &plain), 0);
    EXPECT_EQ(CLIProcessCmdLine(argc, argv, &plain), 0);
    // The record is not found for this session, so the Invalid Command text is printed and the
    // setting stays 0.
    EXPECT_EQ(Captured(), "ERROR  Invalid Command. Type 'Help' for command list. \r\n");
    EXPECT_EQ(CLINvramGetAutoMapOnBoot(&plain), 0);
    EXPECT_EQ(Line("set AutoMapOnBoot enabled"), 0);
    EXPECT_EQ(CLINvramGetAutoMapOnBoot(&s), 1);
}

TEST_F(NoList, SettingsOfTheParameterImage)
{
    // bRestart tells whether the set must raise bNeedRebootAfterSaveCfg. Some rows pin what the
    // get shows rather than the value set: DPConfig stays enabled after "disabled", FanConfig 2
    // reads Quantity = 0, and AllLogging reads "enabled".
    const struct {
        const char *pcSet;
        const char *pcGet;
        const char *pcShown;
        bool bRestart;
    } cases[] = {
        {"set AutoMapOnBoot enabled", "get AutoMapOnBoot", "AutoMapOnBoot = enabled\r\n", true},
        {"set AutoMapOnBoot disabled", "get AutoMapOnBoot", "AutoMapOnBoot = disabled\r\n", true},
        {"set AutoMapOnBootDelay 256", "get AutoMapOnBootDelay", "AutoMapOnBootDelay = 256\r\n", true},
        {"set SerialPortEcho ENABLED", "get SerialPortEcho", "SerialPortEcho = enabled\r\n", true},
        {"set SerialPortBaudRate 115200", "get SerialPortBaudRate", "SerialPortBaudRate = 115200", true},
        {"set SerialPortBaudRate 9600", "get SerialPortBaudRate", "SerialPortBaudRate = 9600", true},
        {"set SerialPortBaudRate 19200", "get SerialPortBaudRate", "SerialPortBaudRate = 19200", true},
        {"set SerialPortBaudRate 38400", "get SerialPortBaudRate", "SerialPortBaudRate = 38400", true},
        {"set SerialPortBaudRate 57600", "get SerialPortBaudRate", "SerialPortBaudRate = 57600", true},
        {"set LocalTargetReset enabled", "get LocalTargetReset", "LocalTargetReset = enabled\r\n", true},
        {"set TargetAliasing enabled", "get TargetAliasing", "TargetAliasing = enabled\r\n", true},
        {"set AutoLogSense enabled", "get AutoLogSense", "AutoLogSense = enabled\r\n", true},
        {"set BootDelay 255", "get BootDelay", "BootDelay = 255\r\n", true},
        {"set RemoveLunFromCDB enabled", "get RemoveLunFromCDB", "RemoveLunFromCDB = enabled\r\n", false},
        {"set SerialConfigPage enabled", "get SerialConfigPage", "SerialConfigPage = enabled\r\n", false},
        {"set SetupCompass enabled", "get SetupCompass", "SetupCompass = enabled\r\n", false},
        {"set DPConfig disabled", "get DPConfig", "DPConfig = disabled\r\n", false},
        {"set DPConfig enabled", "get DPConfig", "DPConfig = enabled\r\n", false},
        {"set DPConfig disabled", "get DPConfig", "DPConfig = enabled\r\n", false},
        {"set HttpAuthTimeout 30", "get HttpAuthTimeout", "HttpAuthTimeout = 30 minutes", false},
        {"set FanConfig 2", "get FanConfig", "FanConfig Quantity = 0\r\n", false},
        {"set AllLogging disabled", "get AllLogging", "enabled\r\n", false},
    };
    for (const auto &c : cases) {
        // The flag is reset before each set, so each case shows only whether its own line raised
        // it.
        s.bNeedRebootAfterSaveCfg = 0;
        EXPECT_EQ(Line(c.pcSet), 0) << c.pcSet;
        EXPECT_EQ(Captured(), "") << c.pcSet;
        EXPECT_EQ(s.bNeedRebootAfterSaveCfg, c.bRestart ? 1 : 0) << c.pcSet;
        EXPECT_EQ(Line(c.pcGet), 0) << c.pcGet;
        EXPECT_EQ(Captured(), c.pcShown) << c.pcSet;
    }
    // Enabled is -1, and "disabled" stores nothing: it stays -1.
    EXPECT_EQ(CLINvramGetDpConfig(&s), -1);
    // The baud rate is kept as its code: 1 for 2400 up to 6 for 115200; an unknown code shows as 0.
    const std::pair<const char *, BYTE> codes[] = {{"2400", 1}, {"9600", 2}, {"19200", 3}, {"38400", 4},
                                                   {"57600", 5}, {"115200", 6}, {"0", 0}, {"0", 7}};
    // Codes 2 to 6 are first set by their text, and the stored code is checked. Then every code is
    // stored directly, so that 1 (2400, which the set refuses) and the unknown 7 are shown too.
    for (const auto &[rate, code] : codes) {
        if (code >= 2 && code <= 6) {
            EXPECT_EQ(Line((std::string("set SerialPortBaudRate ") + rate).c_str()), 0) << rate;
            EXPECT_EQ(CLINvramGetSPBaudRate(&s), code) << rate;
        }
        CLINvramSetSPBaudRate(&s, code);
        Captured();
        EXPECT_EQ(Line("get SerialPortBaudRate"), 0);
        EXPECT_EQ(Captured(), std::string("SerialPortBaudRate = ") + rate) << int(code);
    }
    // With verbose off, a get prints just the value: "30" without its unit, and "255" with its
    // line end.
    s.bVerboseFlag = 0;
    EXPECT_EQ(Line("get HttpAuthTimeout"), 0);
    EXPECT_EQ(Captured(), "30");
    EXPECT_EQ(Line("get BootDelay"), 0);
    EXPECT_EQ(Captured(), "255\r\n");
}

// Each refused line prints Wrong/Missing Parameters, yet Line still returns 0. The get that
// follows shows the value unchanged from its starting state.
TEST_F(NoList, RefusedValuesLeaveTheImageAlone)
{
    const struct {
        const char *pcLine;
        const char *pcShownBy;
        const char *pcShown;
    } cases[] = {
        {"set AutoMapOnBootDelay 257", "get AutoMapOnBootDelay", "AutoMapOnBootDelay = 0\r\n"},
        {"set AutoMapOnBootDelay 12x", "get AutoMapOnBootDelay", "AutoMapOnBootDelay = 0\r\n"},
        {"set SerialPortBaudRate 2400", "get SerialPortBaudRate", "SerialPortBaudRate = 0"},
        {"set SerialPortBaudRate 4800", "get SerialPortBaudRate", "SerialPortBaudRate = 0"},
        {"set BootDelay 256", "get BootDelay", "BootDelay = 0\r\n"},
        {"set BootDelay", "get BootDelay", "BootDelay = 0\r\n"},
        {"set DPConfig on", "get DPConfig", "DPConfig = disabled\r\n"},
        {"set AutoMapOnBoot enabled now", "get AutoMapOnBoot", "AutoMapOnBoot = disabled\r\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Line(c.pcLine), 0) << c.pcLine;
        EXPECT_NE(Captured().find("ERROR  Wrong/Missing Parameters"), std::string::npos) << c.pcLine;
        EXPECT_EQ(Line(c.pcShownBy), 0);
        EXPECT_EQ(Captured(), c.pcShown) << c.pcLine;
    }
    // A timeout of 0 is refused with the bare error and no usage text.
    EXPECT_EQ(Line("set HttpAuthTimeout 0"), 0);
    EXPECT_EQ(Captured(), "\r\nERROR  Wrong/Missing Parameters\r\n");
}

TEST_F(NoList, VerboseModeAndInBandSessions)
{
    // In verbose mode the get names the setting, and after "disabled" it prints only the value.
    EXPECT_EQ(Line("get VerboseMode"), 0);
    EXPECT_EQ(Captured(), "VerboseMode = enabled");
    EXPECT_EQ(Line("set VerboseMode disabled"), 0);
    EXPECT_EQ(s.bVerboseFlag, 0);
    EXPECT_EQ(Line("get VerboseMode"), 0);
    EXPECT_EQ(Captured(), "disabled");
    EXPECT_EQ(Line("set VerboseMode enabled"), 0);
    EXPECT_EQ(s.bVerboseFlag, 1);
    s.dwAccess |= CLI_ACCESS_INBAND;
    // In-band access refuses the set with -1 and leaves the flag as it was.
    EXPECT_EQ(Line("set VerboseMode disabled"), -1);
    EXPECT_EQ(Captured(), "ERROR Unsupported In-Band Command\r\n");
    EXPECT_EQ(s.bVerboseFlag, 1);
}

TEST_F(NoList, ExtendedSelfTestJumper)
{
    // The setting lives as a file on the boot filesystem: "enabled" creates it and "disabled"
    // removes it.
    EXPECT_EQ(Line("set ExtendedPOST enabled"), 0);
    EXPECT_EQ(access("/mnt/bootfs/ExtendedPost.txt", F_OK), 0);
    EXPECT_EQ(Line("get ExtendedPOST"), 0);
    EXPECT_EQ(Captured(), "ExtendedPOST = enabled\r\n");
    EXPECT_EQ(Line("set ExtendedPOST disabled"), 0);
    EXPECT_NE(access("/mnt/bootfs/ExtendedPost.txt", F_OK), 0);
    EXPECT_EQ(Line("get ExtendedPOST"), 0);
    EXPECT_EQ(Captured(), "ExtendedPOST = disabled\r\n");
    // Nothing to remove: the hook refuses and the command fails.
    EXPECT_EQ(Line("set ExtendedPOST disabled"), -1);
}

// Each of these records prints nothing. Some return -1 and others 0, as listed.
TEST_F(NoList, RecordsThatAnswerAtOnce)
{
    const struct {
        const char *pcLine;
        int iResult;
    } cases[] = {
        {"AtSysInfo", -1}, {"DeleteSwiftPILOTFiles", -1}, {"DumpIdent", -1}, {"DumpIdentHex", -1}, {"EvProfile", -1},
        {"ffdel", -1}, {"LT", -1}, {"MemPool", -1}, {"PB", -1}, {"CliToDram", -1}, {"set EpochOffset 5", -1},
        {"set PassThroughMode all", -1}, {"PassThroughPersistent", -1}, {"CoreDumpGenerate", 0},
        {"DeleteOEMConfigFile", 0}, {"ExtendedDRAM", 0}, {"ClearCliReservation", 0}, {"set MaxFtpRxBufSize 4096", 0},
        {"UpdateDiskUAList", -1}, {"get OEMConfigFile", 0}, {"get InBandCliSupport", 0}, {"get SerialNumber", 0},
        {"get EpochOffset", 0}, {"get OverallVoltageStatus", 0}, {"get PassThroughMode", 0},
        {"IdentifyOtherUnit 2 enabled", -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Line(c.pcLine), c.iResult) << c.pcLine;
        EXPECT_EQ(Captured(), "") << c.pcLine;
    }
}

TEST_F(NoList, DebuggingRecords)
{
    // HexDump only reports that it is not implemented.
    EXPECT_EQ(Line("HexDump"), 0);
    EXPECT_EQ(Captured(), "Not currently implemented.\r\n");
    EXPECT_EQ(Line("WDTTest"), 0);
    EXPECT_EQ(Captured(), "\r\nEither the watchdog timer FAILED or a watchdog \r\ntimer does not exist in this system. \r\n");
    // BigEndian and LittleEndian set and clear the global bHexDumpBigEndian that hex dumps read.
    EXPECT_EQ(Line("BigEndian"), 0);
    EXPECT_EQ(bHexDumpBigEndian, 1);
    EXPECT_EQ(Line("LittleEndian"), 0);
    EXPECT_EQ(bHexDumpBigEndian, 0);
    EXPECT_EQ(Line("IsReserved"), 0);
    EXPECT_EQ(Captured(), "Reserve Flag \"NOT set\"\r\n");
    // "norestart" returns -1, while an unknown word prints the usage and returns 0.
    EXPECT_EQ(Line("SaveConfiguration norestart"), -1);
    EXPECT_EQ(Line("SaveConfiguration later"), 0);
    EXPECT_NE(Captured().find("SaveConfiguration <restart | norestart>"), std::string::npos);
    EXPECT_EQ(Line("Reserve"), 0);
    EXPECT_EQ(Captured(), " Reserve Successful. ");
}

// HA checks its forms and alters nothing: an accepted line prints only the byte count it was given.
TEST_F(NoList, HexAlterForms)
{
    // The usage is printed for a zero store given more than a mask, and for a repeated or
    // contradictory choice.
    const std::string usage = "\r\nERROR  Wrong/Missing Parameters\r\nUsage:\r\nHA <Addr> <Value> [1 | 2 | 4] "
                              "[reverse | noreverse] [validate | novalidate] | <Addr> 0 <Mask>\r\n\r\n";
    const struct {
        const char *pcLine;
        std::string shown;
    } cases[] = {
        {"HA", "Not Enough Arguments\r\n"},
        {"HA 1000", "Not Enough Arguments\r\n"},
        {"HA 1000 5", ""},
        {"HA 0xFFFFFFFF ffffffff", ""},
        {"HA 0x100000000 5", "Can't Convert Address\r\n"},
        {"HA 0 5", "Can't Convert Address\r\n"},
        {"HA 1g00 5", "Can't Convert Address\r\n"},
        {"HA -1 5", "Can't Convert Address\r\n"},
        {"HA 1000 100000000", "Cant Convert Value to Store\r\n"},
        {"HA 1000 five", "Cant Convert Value to Store\r\n"},
        // A zero store takes a mask of 1 to 0xf instead of a byte count.
        {"HA 1000 0", "No mask for zero value\r\n"},
        {"HA 1000 0x0 0x1", ""},
        {"HA 1000 0 0xf", ""},
        {"HA 1000 0 F", ""},
        {"HA 1000 0 0", "Mask cannot be zero when store value is zero\r\n"},
        {"HA 1000 0 0x10", "Mask cannot be > 0xf when store value is zero\r\n"},
        {"HA 1000 0 m", "Can't Convert Mask\r\n"},
        {"HA 1000 0 1 reverse", usage},
        // A non-zero store: a byte count of 1, 2 or 4, then the two choices.
        {"HA 1000 5 1", "Writing/forcing [ByCnt:1] bytes\r\n"},
        {"HA 1000 5 2", "Writing/forcing [ByCnt:2] bytes\r\n"},
        {"HA 1000 5 4", "Writing/forcing [ByCnt:4] bytes\r\n"},
        {"HA 1000 5 0", "Invalid ByCnt\r\n"},
        {"HA 1000 5 3", "Invalid ByCnt\r\n"},
        {"HA 1000 5 5", "Invalid ByCnt\r\n"},
        {"HA 1000 5 8", "Invalid ByCnt\r\n"},
        {"HA 1000 5 two", "Can't Convert ByCnt\r\n"},
        {"HA 1000 5 4 reverse validate", "Writing/forcing [ByCnt:4] bytes\r\n"},
        {"HA 1000 5 2 NOVALIDATE noreverse", "Writing/forcing [ByCnt:2] bytes\r\n"},
        {"HA 1000 5 noreverse", ""},
        {"HA 1000 5 validate reverse", ""},
        {"HA 1000 5 4 reverse reverse", usage},
        {"HA 1000 5 4 reverse noreverse", usage},
        {"HA 1000 5 4 reverse validate 1", "Wrong number of parms for non-zero store\r\n"},
    };
    // Every form returns 0, so the outcome shows only in the printed text. Addresses of 0 or above
    // 0xFFFFFFFF are refused, while 0xFFFFFFFF is accepted.
    for (const auto &c : cases) {
        EXPECT_EQ(Line(c.pcLine), 0) << c.pcLine;
        EXPECT_EQ(Captured(), c.shown) << c.pcLine;
    }
    // Only engineering access reaches it.
    s.dwAccess &= ~CLI_ACCESS_DEBUG;
    EXPECT_EQ(Line("HA 1000 5"), 0);
    EXPECT_EQ(Captured(), "ERROR  Invalid Command. Type 'Help' for command list. \r\n");
}

// The shell escape serves console and SSH sessions: a direct run (the REST service's way in), an in-band session
// and a configuration file never get as far as its password question.
TEST_F(NoList, ShellEscapeRefusedOutsideTheConsole)
{
    // A non-interactive session, the direct way in, is refused with -1 before anything is asked.
    s.dwFlags |= CLI_FLAG_NONINTERACTIVE;
    EXPECT_EQ(Line("Cmd"), -1);
    EXPECT_EQ(Captured(), "ERROR Unsupported In-Band Command\r\n");
    s.dwFlags &= ~CLI_FLAG_NONINTERACTIVE;
    // In-band access is refused the same way.
    s.dwAccess |= CLI_ACCESS_INBAND;
    EXPECT_EQ(Line("Cmd"), -1);
    EXPECT_EQ(Captured(), "ERROR Unsupported In-Band Command\r\n");
    s.dwAccess &= ~CLI_ACCESS_INBAND;
    // A configuration file whose second line is Cmd, read from memory.
    std::string file = "header\nCmd\n";
    FILE *in = fmemopen(file.data(), file.size(), "r");
    ASSERT_NE(in, nullptr);
    Captured().clear();
    // The reader takes the stream, the session, and the executors for set, get and immediate
    // lines.
    OEMCFF reader{in, &s, OemCfgFFExecuteSetCmd, OemCfgFFExecuteGetCmd, OemCfgFFExecuteImmedCmd};
    EXPECT_EQ(OemCfgFFRun(&reader), 0);
    std::fclose(in);
    LogMgrRelease(s.pLMHandle); // the run's event about the refused line took it
    s.pLMHandle = nullptr;
    const std::string sep = "\r\n******************************\r\n\r\n";
    // The run itself returns 0. The file's Cmd line is reported as an unknown command between two
    // separator banners.
    EXPECT_EQ(Captured(), sep + "ERROR  Invalid Command. Type 'Help' for command list. \r\n" + sep);
    // A word after it is refused before anything is asked.
    EXPECT_EQ(Line("Cmd now"), 0);
    EXPECT_EQ(Captured(), "\r\nERROR  Wrong/Missing Parameters\r\nUsage:\r\nCmd \r\n\r\n");
}

TEST_F(NoList, CertificateAttributes)
{
    // The words after the attribute name are joined with single spaces into the stored value.
    EXPECT_EQ(Line("set HttpsCertParams CN my unit (east)"), 0);
    EXPECT_EQ(Captured(),
        "A new HTTPS certificate will be generated with the new attributes after the\r\n next reboot.\r\n");
    EXPECT_STREQ(s.Nvram.BrNvram.pkiParams.acCommonName, "my unit (east)");
    // A lower-case attribute name is accepted, and it stores the country.
    EXPECT_EQ(Line("set HttpsCertParams c DE"), 0);
    EXPECT_STREQ(s.Nvram.BrNvram.pkiParams.acCountry, "DE");
    EXPECT_EQ(Line("get HttpsCertParams"), 0);
    // Reading the attributes back is not supported and only prints the error.
    EXPECT_EQ(Captured(), "ERROR: No support for Cert Attributes yet!\r\n");
}

TEST_F(NoList, CertificateDeletion)
{
    // AUTO_YES answers the confirmation question, so the deletion goes ahead without input.
    s.dwFlags |= CLI_FLAG_AUTO_YES;
    ASSERT_EQ(access(PKI_ACTIVE_PEM, F_OK), 0);
    kg::test::ClearCalls();
    EXPECT_EQ(Line("HttpsDelCert"), 0);
    EXPECT_NE(access(PKI_ACTIVE_PEM, F_OK), 0);
    // Deleting the certificate stops lighttpd through exactly one systemctl call.
    EXPECT_EQ(kg::test::CallArgvs("systemctl"),
        (std::vector<std::vector<std::string>>{{"systemctl", "stop", "lighttpd"}}));
    // With the certificate file already gone, a second run returns -1 and prints the failure.
    EXPECT_EQ(Line("HttpsDelCert"), -1);
    EXPECT_NE(Captured().find("ERROR: Certificate deletion failed.\r\n"), std::string::npos);
}

TEST_F(NoList, AcceleratorStatistics)
{
    // Without the metrics files the command returns -1.
    EXPECT_EQ(Line("AccelStats"), -1);
    ASSERT_EQ(system("mkdir -p /sys/kernel/metrics && echo '1500000 2500000 0 0' > "
                     "/sys/kernel/metrics/accelstats_bytes_per_sec && echo '10 20 0 0' > "
                     "/sys/kernel/metrics/accelstats_iops"),
        0);
    EXPECT_EQ(Line("AccelStats"), 0);
    // Bytes per second are divided by 1,000,000: 1500000 gives 1.50 and 2500000 gives 2.50, so the
    // cumulative is 4.00. The IOPS 10 and 20 add up to 30.
    EXPECT_EQ(Captured(), "Performance Summary\r\n-------------------\r\n        Cumulative       DP1       DP2\r\n"
                          " IOPS:          30        10        20\r\n"
                          " MB/s:        4.00      1.50      2.50\r\n");
}

// ForceDhcp takes a port whose DHCP is on; the client runs on that port's interface.
TEST_F(NoList, ForceDhcp)
{
    const std::string usage = "\r\nERROR  Wrong/Missing Parameters\r\nUsage:\r\nForceDhcp [DP[n] | MP[n] ]\r\n\r\n";
    // DHCP is turned on for DP2, so that DP2 and DP1 show both outcomes.
    ASSERT_EQ(Line("set IPDHCP DP2 enabled"), 0);
    const struct {
        const char *pcLine;
        std::string printed;
        const char *pcIfName; // the interface the DHCP client ran on, or nullptr for none
    } cases[] = {
        {"ForceDhcp DP2", "", "eth2"},
        {"ForceDhcp dp2", "", "eth2"},
        {"ForceDhcp DP1", "\r\nDHCP not enabled for port DP1\r\n" + usage, nullptr},
        {"ForceDhcp MP1", "", "eth0"}, // the management port's DHCP is on by default
        {"ForceDhcp all", "\r\nDHCP not enabled for port all\r\n" + usage, nullptr},
        {"ForceDhcp DP3", "\r\nPort Name DP3 invalid.\r\n" + usage, nullptr},
        {"ForceDhcp DP", "\r\nPort Name DP invalid.\r\n" + usage, nullptr},
        {"ForceDhcp", usage, nullptr},
        {"ForceDhcp DP2 now", usage, nullptr},
    };
    for (const auto &c : cases) {
        // The recorded calls are cleared, so each case sees only its own udhcpc runs.
        kg::test::ClearCalls();
        EXPECT_EQ(Line(c.pcLine), 0) << c.pcLine;
        EXPECT_EQ(Captured(), c.printed) << c.pcLine;
        const auto calls = kg::test::CallArgvs("udhcpc");
        // A port with DHCP on runs one udhcpc with -n -t 5 on its interface: DP2 uses eth2 and MP1
        // uses eth0. Every refusal runs none.
        const std::vector<std::vector<std::string>> expected =
            c.pcIfName == nullptr ? std::vector<std::vector<std::string>>{}
                                  : std::vector<std::vector<std::string>>{{"udhcpc", "-n", "-t", "5", "-i", c.pcIfName}};
        EXPECT_EQ(calls, expected) << c.pcLine;
    }
    // A port the parameter library does not know (the validator would have refused it).
    char word0[] = "ForceDhcp", word1[] = "XP9";
    char *argv[] = {word0, word1, nullptr};
    Captured().clear();
    // The handler is called directly with the key "ipdhcprev1" and a port name the validator would
    // refuse. It returns -1 with the fetch error.
    EXPECT_EQ(CLIForceDhcp(2, argv, "ipdhcprev1", &s), -1);
    EXPECT_EQ(Captured(), "\r\nError when fetching port information\r\n");
}

// RoCEv2 congestion control is a setting of the data ports that support it, kept per port; a port without a value
// reads "unsupported". This unit's parameter table has no row of it, and a read of a missing row waits out the
// parameter library's retries (20 s), so the test gives the table rows: two data ports that support it and a
// management port whose row holds no value.
TEST_F(NoList, RoCEv2CC)
{
    const std::string usage = "\r\nERROR  Wrong/Missing Parameters\r\nUsage:\r\nget RoCEv2CC \r\nset RoCEv2CC [DP[n] | "
                              "all] [enabled | disabled]\r\n\r\n";
    // A management port, an unknown value, a value in another case, a fourth data port or an extra
    // word each print only the usage.
    for (const char *pcLine : {"set RoCEv2CC MP1 enabled", "set RoCEv2CC mp1 disabled", "set RoCEv2CC DP1 on",
             "set RoCEv2CC DP1 Enabled", "set RoCEv2CC DP4 enabled", "set RoCEv2CC all enabled now"}) {
        EXPECT_EQ(Line(pcLine), 0) << pcLine;
        EXPECT_EQ(Captured(), usage) << pcLine;
    }
    // Before any row exists, a set without a value and a get naming a port both begin with the
    // error.
    for (const char *pcLine : {"set RoCEv2CC DP1", "get RoCEv2CC DP1"}) {
        EXPECT_EQ(Line(pcLine), 0) << pcLine;
        EXPECT_EQ(Captured().rfind("\r\nERROR  Wrong/Missing Parameters\r\n", 0), 0u) << pcLine << Captured();
    }

    // Rows are inserted straight into the nvrdb table of the session's database. The MP1 row holds
    // NULL as both value and default.
    ASSERT_EQ(sqlite3_exec(CLIDb(&s),
                  "INSERT INTO nvrdb (subsystem, key, classifier, paramvalue, dflt, flags) VALUES "
                  "('net', 'rocev2cc', 'DP1', 'disabled', 'disabled', 2), "
                  "('net', 'rocev2cc', 'DP2', 'disabled', 'disabled', 2), "
                  "('net', 'rocev2cc', 'MP1', NULL, NULL, 2)",
                  nullptr, nullptr, nullptr),
        SQLITE_OK);
    EXPECT_EQ(Line("get RoCEv2CC"), 0);
    // Each port is listed in row order, and the NULL value reads "unsupported". The header lines
    // end in CR LF and the rows in LF.
    EXPECT_EQ(Captured(), "; Port Status\r\n;=================\r\n  DP1  disabled\n  DP2  disabled\n  MP1  unsupported\r\n");
    EXPECT_EQ(Line("set RoCEv2CC DP2 enabled"), 0);
    EXPECT_EQ(Line("get RoCEv2CC"), 0);
    EXPECT_EQ(Captured(), "; Port Status\r\n;=================\r\n  DP1  disabled\n  DP2  enabled\n  MP1  unsupported\r\n");
    // "all" stores the value in every row of the key (here the management port's too).
    EXPECT_EQ(Line("set RoCEv2CC all enabled"), 0);
    // With verbose off, the header is dropped and only the rows are printed.
    s.bVerboseFlag = 0;
    EXPECT_EQ(Line("get RoCEv2CC"), 0);
    EXPECT_EQ(Captured(), "  DP1  enabled\n  DP2  enabled\n  MP1  enabled\n");
}

TEST(NoListValidators, Tables)
{
    // One engineering session serves every validator, and no case changes it before the final
    // check.
    CLIDATA s = MakeSession(kEngineering);
    const struct {
        int (*pfValidate)(int, char **, PCLIDATA);
        std::vector<std::string> words;
        int iValid;
    } cases[] = {
        {ValidateAutoMapOnBootDelay, {"x", "256"}, 1}, {ValidateAutoMapOnBootDelay, {"x", "257"}, 0},
        {ValidateAutoMapOnBootDelay, {"x", "65536"}, 1}, {ValidateAutoMapOnBootDelay, {"x"}, 0},
        {ValidateBootDelay, {"x", "255"}, 1}, {ValidateBootDelay, {"x", "256"}, 0}, {ValidateBootDelay, {"x", "0x10"}, 1},
        {ValidateBootDelay, {"x", "-1"}, 0}, {ValidateBootDelay, {"x", "1", "2"}, 0},
        {ValidateSerBaudEntry, {"x", "9600"}, 1}, {ValidateSerBaudEntry, {"x", "57600"}, 1},
        {ValidateSerBaudEntry, {"x", "19200"}, 1}, {ValidateSerBaudEntry, {"x", "38400"}, 1},
        {ValidateSerBaudEntry, {"x", "115200"}, 1}, {ValidateSerBaudEntry, {"x", "2400"}, 0},
        {ValidateSerBaudEntry, {"x", "230400"}, 0}, {ValidateSerBaudEntry, {"x", "0x2580"}, 0},
        {ValidateHttpAuthTimeout, {"x", "1"}, 1}, {ValidateHttpAuthTimeout, {"x", "0"}, 0},
        {ValidateHttpAuthTimeout, {"x", "5m"}, 0},
        {ValidateMaxSkew, {"x", "7"}, 1}, {ValidateMaxSkew, {"x", "7", "8"}, 0},
        {ValidateEpochOffset, {"x", "1"}, 1}, {ValidateEpochOffset, {"x", "1", "2"}, 1},
        {ValidateEpochOffset, {"x", "1", "2", "3"}, 0}, {ValidateEpochOffset, {"x"}, 0},
        {ValidateEpochOffset, {"x", "1", "b"}, 0},
        {ValidatePassThroughMode, {"x", "all"}, 1}, {ValidatePassThroughMode, {"x", "SES"}, 1},
        {ValidatePassThroughMode, {"x", "non-SES"}, 1}, {ValidatePassThroughMode, {"x", "disabled"}, 1},
        {ValidatePassThroughMode, {"x", "none"}, 0}, {ValidatePassThroughModeEnabled, {"x"}, 1},
        {ValidatePassThroughModeEnabled, {"x", "y"}, 0},
        {ValidateMaxFtpRxBufSz, {"x", "16"}, 1}, {ValidateMaxFtpRxBufSz, {"x", "0"}, 0},
        {ValidateMaxFtpRxBufSz, {"x", "0x10"}, 0},
        {ValidateIdentifyOtherUnit, {"x", "1", "2"}, 1}, {ValidateIdentifyOtherUnit, {"x", "1"}, 0},
        {ValidateAutoMap, {"x"}, 0}, {ValidateDisplayOemCfg, {"x"}, 0}, {ValidateFFDir, {"x"}, 0},
        {ValidateFFDump, {"x"}, 0}, {ValidateVoltage, {"x"}, 0}, {ValidateRouteQG6620, {"x"}, 0},
        {ValidateFanConfig, {"x", "anything"}, 1},
        {ValidateHttpsCertAttributes, {"x", "C", "US"}, 1}, {ValidateHttpsCertAttributes, {"x", "C", "USA"}, 0},
        {ValidateHttpsCertAttributes, {"x", "C"}, 1}, {ValidateHttpsCertAttributes, {"x", "C", "U"}, 0},
        {ValidateHttpsCertAttributes, {"x", "CN", std::string(64, 'a')}, 1},
        {ValidateHttpsCertAttributes, {"x", "CN", std::string(65, 'a')}, 0},
        {ValidateHttpsCertAttributes, {"x", "ST", std::string(128, 'a')}, 1},
        {ValidateHttpsCertAttributes, {"x", "L", std::string(129, 'a')}, 0},
        {ValidateHttpsCertAttributes, {"x", "ST", std::string(129, 'a')}, 0},
        {ValidateHttpsCertAttributes, {"x", "L", std::string(128, 'a')}, 1},
        {ValidateHttpsCertAttributes, {"x", "O", std::string(64, 'a')}, 1},
        {ValidateHttpsCertAttributes, {"x", "O", std::string(65, 'a')}, 0},
        {ValidateHttpsCertAttributes, {"x", "OU", std::string(64, 'a')}, 1},
        {ValidateHttpsCertAttributes, {"x", "OU", std::string(65, 'a')}, 0},
        {ValidateHttpsCertAttributes, {"x", "O", "Acme", "(Storage)", "Co.", "=+?:'/,-"}, 1},
        {ValidateHttpsCertAttributes, {"x", "OU", "a<b"}, 0}, {ValidateHttpsCertAttributes, {"x", "OU", "a;b"}, 0},
        {ValidateHttpsCertAttributes, {"x", "XX", "a"}, 0},
    };
    for (const auto &c : cases) {
        // The words are copied so that data() yields the writable char pointers the validators
        // take. Word 0 plays the command name.
        std::vector<std::string> words = c.words;
        std::vector<char *> argv;
        for (auto &w : words)
            argv.push_back(w.data());
        // Notable rows: BootDelay accepts a hex value while the baud rate refuses one. The
        // certificate country takes exactly two letters or none. CN, O and OU take up to 64
        // characters, ST and L up to 128, and "<" or ";" is refused.
        EXPECT_EQ(c.pfValidate(static_cast<int>(argv.size()), argv.data(), &s), c.iValid)
            << c.words.size() << " words, last " << c.words.back();
    }
    // With the stored pass-through mode set to 2, the Enabled validator refuses even a bare
    // command that it accepted above.
    s.Nvram.BrNvram.dwPassThroughMode = 2;
    char word[] = "x";
    char *argv[] = {word};
    EXPECT_EQ(ValidatePassThroughModeEnabled(1, argv, &s), 0);
}

} // namespace
