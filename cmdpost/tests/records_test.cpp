// Every command record against the name, identifier and flag word its command area gives it, written out as numbers
// here so that the symbolic flags of the command files cannot drift.
#include "commands/lists.h"
#include "engine/cli.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

// Marks a row whose flag word is left free. The test compares dwFlags only when a row's value
// differs from this, so such a row still has its name found and its identifier checked.
constexpr DWORD kNotGiven = 0xFFFFFFFFu; // no flag word given for the record: its flags are not pinned

// One expected record. The name is the key looked up among the gathered records, the identifier
// must match exactly, and the flag word must match unless it is kNotGiven.
struct Pinned {
    const char *pcName;
    DWORD dwId;
    DWORD dwFlags;
};

// Names must be unique here, since the test reports any name pinned twice, but identifiers need
// not be: IdentifyBridge and IdentifyController both expect 212 because records are matched by
// name alone. Every record the two command lists yield must have a row. A command added to or
// dropped from either list therefore needs its row added or removed, and the total checked at the
// end of NameIdentifierAndFlagWordOfEveryRecord changed with it.
const Pinned kRecords[] = {
    // System information
    {"Info", 241, 0x6425}, {"Temperature", 218, 0x6004}, {"SFPInfo", 219, 0x200c}, {"SASConnectorStats", 454, 0x2401},
    {"SASPortList", 402, 0x2401}, {"Licenses", 535, 0x405}, {"OemId", 334, 0x2}, {"SN", 280, 0x2},
    {"CmTest", 223, 0x2}, {"Uptime", 419, 0x6405}, {"VendorID", 251, kNotGiven}, {"ProductID", 252, kNotGiven},
    {"ModelNumber", 253, kNotGiven},
    // Settings
    {"SpeedWrite", 147, 0x2a}, {"SendEOMDeferredError", 149, 0x2028}, {"SpeedRead", 207, 0x22},
    {"ExtPower", 277, 0x22}, {"ControllerName", 12, 0x2028}, {"connconfig", 278, 0x2},
    // Passwords and credentials
    {"Password", 65, 0x208}, {"PasswordNonIn", 66, 0xa}, {"RestoreCredentials", 246, 0xb},
    {"RootAccess", 534, kNotGiven},
    // Date and time
    {"Date", 209, 0x6004}, {"TimeZone", 224, 0x2028}, {"TimeZoneList", 225, 0x401}, {"TimesyncServer", 222, 0x202c},
    {"Timesync", 221, kNotGiven},
    // Firmware, restart and boot
    {"FlashStatus", 202, 0x6405}, {"FirmwareRestart", 210, 0x4005}, {"AutobootHalt", 234, 0x2},
    {"AllowPython2Zbd", 3, 0x3}, {"FlashImages", 201, 0x6405}, {"BootOldestImage", 203, 0x4005},
    // HTTPS certificates and web services
    {"CertInfo", 518, 0x4005}, {"CertGen", 520, 0xd}, {"SSDPServer", 335, 0x2002},
    // Configuration restore, dump and diagnostics
    {"RestoreConfiguration", 245, 0xd}, {"DumpConfiguration", 390, 0x4425}, {"Diag", 332, 0x403},
    {"CoreDumpInfo", 435, 0x6405}, {"CoreDumpDelete", 467, 0x7}, {"QueryDB", 249, 0x407},
    // Logs
    {"ClearEventLog", 235, 0x5}, {"DumpEventLog", 237, 0x2405}, {"DumpCliLog", 239, 0x2405},
    {"ClearCliLog", 238, 0x5},
    // Session
    {"Help", 240, 0x4405}, {"Exit", 19, 0x405}, {"CLIJSON", 333, 0x2},
    // Engineering test, documentation generator, sibling models
    {"TEST", 292, 0x207}, {"DocGen", 410, 0x7}, {"AccelStats", 455, kNotGiven}, {"FanInfo", 440, kNotGiven},
    {"ReadSPD", 250, kNotGiven},
    // On no command list of this model: settings of the parameter image, then the rest
    {"AutoMapOnBoot", 1, 0x2028}, {"AutoMapOnBootDelay", 2, 0x2028}, {"SerialPortEcho", 139, 0x2028},
    {"SerialPortBaudRate", 138, 0x2028}, {"LocalTargetReset", 428, 0x2a}, {"TargetAliasing", 514, 0x602a},
    {"AutoLogSense", 337, 0x2028}, {"BootDelay", 400, 0x2228}, {"RemoveLunFromCDB", 275, 0x2e},
    {"SerialConfigPage", 398, 0x2e}, {"SetupCompass", 404, 0x2e}, {"DPConfig", 257, 0x2e},
    {"HttpAuthTimeout", 532, 0x602a}, {"FanConfig", 439, 0x2e}, {"AllLogging", 446, 0x6},
    {"IdentifyBridge", 212, 0x4}, {"IdentifyController", 212, 0x4004}, {"ExtendedPOST", 297, 0x6},
    {"VerboseMode", 248, 0xe024}, {"Reserve", 243, kNotGiven}, {"IsReserved", 242, kNotGiven},
    {"ClearCliReservation", 244, kNotGiven}, {"SaveConfiguration", 247, kNotGiven}, {"DumpHwc", 308, kNotGiven},
    {"BigEndian", 475, kNotGiven}, {"LittleEndian", 476, kNotGiven}, {"HexDump", 286, kNotGiven},
    {"WZ", 288, kNotGiven}, {"WDTTest", 306, kNotGiven}, {"HA", 289, kNotGiven}, {"Cmd", 515, kNotGiven},
    {"HttpsCertParams", 517, kNotGiven},
    {"HttpsDelCert", 519, kNotGiven}, {"HttpsGenDhParam", 521, kNotGiven}, {"OEMConfigFile", 64, kNotGiven},
    {"InBandCliSupport", 336, kNotGiven}, {"SerialNumber", 338, kNotGiven}, {"EpochOffset", 226, kNotGiven},
    {"Voltage", 227, kNotGiven}, {"OverallVoltageStatus", 228, kNotGiven}, {"PassThroughMode", 165, kNotGiven},
    {"PassThroughPersistent", 166, kNotGiven}, {"MaxFtpRxBufSize", 531, kNotGiven}, {"AtSysInfo", 468, kNotGiven},
    {"DeleteSwiftPILOTFiles", 312, kNotGiven}, {"DisplayOEMConfigFile", 296, kNotGiven},
    {"DumpIdent", 477, kNotGiven}, {"DumpIdentHex", 478, kNotGiven}, {"EvProfile", 417, kNotGiven},
    {"ffdel", 301, kNotGiven}, {"FFDir", 282, kNotGiven}, {"FFDump", 284, kNotGiven},
    {"IdentifyOtherUnit", 211, kNotGiven}, {"LT", 307, kNotGiven}, {"MemPool", 287, kNotGiven}, {"PB", 304, kNotGiven},
    {"CliToDram", 450, kNotGiven}, {"CoreDumpGenerate", 436, kNotGiven}, {"DeleteOEMConfigFile", 295, kNotGiven},
    {"ExtendedDRAM", 299, kNotGiven}, {"UpdateDiskUAList", 318, kNotGiven},
    // The sibling models' user names and passwords
    {"Username", 151, 0x208}, {"ReadOnlyUsername", 152, 0x8}, {"OemUsern", 314, 0x2a},
    {"OemReadOnlyUsern", 315, 0x2a}, {"ReadOnlyPassword", 67, 0x208}, {"OemPassd", 258, 0x2a},
    {"oemROpassd", 259, 0x2a}, {"UserAccess", 530, 0x7},
    // Task kernel screens
    {"Tasks", 491, kNotGiven}, {"TaskReadyQueue", 490, kNotGiven},
    // iSCSI mapping
    {"ShowDevices", 48, 0x2405}, {"iSCSIShowMaps", 50, 0x2405}, {"iSCSISetPorts", 51, 0x5},
    {"iSCSIChangeTargetSuffix", 43, 0x5}, {"iSCSIMappingMode", 46, 0x200c}, {"iSCSIReservationMode", 47, 0xe},
    {"iSCSITargetCreate", 52, 0xd}, {"iSCSITargetDelete", 53, 0xd}, {"iSCSIMap", 45, 0xd}, {"iSCSIUnMap", 54, 0xd},
    {"iSCSILogins", 44, 0x2405},
    // iSCSI access control, CHAP, latency and IQN
    {"AccessControl", 349, 0x20}, {"AccessEntry", 350, 0x20}, {"iSCSICHAPMode", 55, 0x20}, {"iSCSICHAP", 56, 0x20},
    {"iSCSILatency", 57, 0x2405}, {"iSCSITargetIqn", 58, 0x23},
    // Ethernet ports
    {"IPAddress", 29, 0x6028}, {"IPV6Address", 30, 0x6028}, {"IPV6Prefix", 31, 0x28}, {"IPSubnetMask", 36, 0x6028},
    {"IPGateway", 35, 0x4028}, {"IPV6Gateway", 41, 0x4028}, {"IPDHCP", 32, 0x2028}, {"IPV6DHCP", 33, 0x2028},
    {"ForceDhcp", 34, 0x5}, {"EthPort", 485, 0x2028}, {"EthMTU", 482, 0x4028}, {"EthHwAddr", 281, 0xa},
    {"EthStats", 487, 0x600c}, {"EthFlowControl", 481, 0x6008}, {"RoCEv2CC", 486, 0x2a},
    {"EthCongestionAlgorithm", 529, 0x6028}, {"EncryptionKey", 537, 0x2005}, {"Iperf3Server", 538, 0x2004},
    {"DNSNameServer", 38, 0x2004}, {"DNSDomain", 39, 0x2004}, {"ShowConnections", 488, 0x2405},
    {"Ping", 300, kNotGiven}, {"IPv6Support", 40, kNotGiven}, {"EthSack", 536, kNotGiven},
    {"SourceRouting", 533, kNotGiven},
    // E-mail notification
    {"EmailNotify", 153, 0x2008}, {"EmailNotifyAddress", 154, 0x2008}, {"EmailFromAddress", 155, 0x2008},
    {"EmailServerAddress", 156, 0x2008}, {"EmailServerPort", 157, 0x2008}, {"EmailServerTls", 158, 0x2008},
    {"EmailServerStartTls", 159, 0x2008}, {"EmailUsername", 160, 0x2008}, {"EmailPassword", 161, 0x8},
    {"EmailDelay", 163, 0x2008}, {"EmailTest", 162, 0x9},
    // Tape
    {"ShowCartridge", 49, 0x2405}, {"TapeCommand", 59, 0x4}, {"TapeLogPage", 60, 0x405},
};

// Every record of the full list and of model 81's list, by name.
std::map<std::string, PCLI_CMD_TBL> AllRecords()
{
    // Keyed by name, so a record on both lists is kept once. Because emplace leaves an existing
    // entry in place, a name on both lists keeps the entry from the full list, which is walked
    // first.
    std::map<std::string, PCLI_CMD_TBL> all;
    for (PPCLI_CMD_TBL list : {ppAllCLICmdsTbl, ppEnCLICmdTbl3310K}) {
        // Each list ends either at a null pointer or at a record whose identifier is
        // CLI_NUMBER_OF_COMMANDS, whichever comes first. The ending record itself is never added
        // to the map.
        for (PPCLI_CMD_TBL pp = list; *pp != nullptr && (*pp)->dwIdentifier != CLI_NUMBER_OF_COMMANDS; ++pp)
            all.emplace((*pp)->pcCmdName, *pp);
    }
    return all;
}

// Checks in both directions: each row must name a gathered record with the pinned identifier and
// flags, and each gathered record must have a row.
TEST(Records, NameIdentifierAndFlagWordOfEveryRecord)
{
    std::map<std::string, PCLI_CMD_TBL> all = AllRecords();
    std::set<std::string> pinned;
    for (const Pinned &p : kRecords) {
        // insert reports false for a name already seen, which flags a repeated row without
        // stopping the test.
        EXPECT_TRUE(pinned.insert(p.pcName).second) << "pinned twice: " << p.pcName;
        auto it = all.find(p.pcName);
        // ASSERT ends the test at the first missing name, so the rows after it go unchecked until
        // that name is found again.
        ASSERT_NE(it, all.end()) << "no record " << p.pcName;
        EXPECT_EQ(it->second->dwIdentifier, p.dwId) << p.pcName;
        if (p.dwFlags != kNotGiven) {
            // On a mismatch the record's actual flag word is printed in hex, in the form the row
            // writes it.
            EXPECT_EQ(it->second->dwFlags, p.dwFlags) << p.pcName << std::hex << " flags 0x" << it->second->dwFlags;
        }
    }
    // The reverse check: a record on either list with no row in kRecords fails here, reported by
    // name.
    for (const auto &[name, rec] : all)
        EXPECT_TRUE(pinned.count(name)) << "record not pinned: " << name;
    // Pins the count of distinct names on the two lists. When the checks above all pass, names and
    // rows correspond one to one, so this count then also equals the number of rows in kRecords.
    EXPECT_EQ(all.size(), 182u);
}

// The end record: no name and no handlers, flag word 0x4 and identifier 539, compared as plain
// numbers like the rows above.
TEST(Records, TheEndRecord)
{
    EXPECT_EQ(CliCmdNULL.pcCmdName, nullptr);
    EXPECT_EQ(CliCmdNULL.dwFlags, 0x4u);
    EXPECT_EQ(CliCmdNULL.dwIdentifier, 539u);
    EXPECT_EQ(CliCmdNULL.DoCmd, nullptr);
    EXPECT_EQ(CliCmdNULL.GetCmd, nullptr);
}

} // namespace
