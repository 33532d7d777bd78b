// The Ethernet commands as a whole cmdpost process in a unit: validators at their bounds, each setting seen by the
// kernel (`ip`) and read back, the listings against their golden files, and hostile words that must reach no shell.
#include "clirun.h"
#include "golden.h"

#include "simunit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using kg::test::CallArgvs;
using kg::test::ReadFile;
using kg::test::WriteFile;
using cmdpost::test::Cli;
using cmdpost::test::Console;
using cmdpost::test::Sh;
using cmdpost::test::kUsageStart;

class Ethernet : public cmdpost::test::UnitCli {};

// A refused set prints the validator's own text (if any) and the usage, or only its text when it replaces the
// usage, and changes nothing; an accepted one prints nothing and stores the value.
struct BoundCase {
    std::string command;
    std::string text; // what is printed first
    bool usage;       // the usage text follows
    std::string get;  // the get command that shows whether the value was stored
    std::string stored;
};

TEST_F(Ethernet, ValidatorsAtTheirBounds)
{
    const std::string mtu = "get;EthMTU;DP1", prefix = "get;IPV6Prefix;DP1", mask = "get;IPSubnetMask;DP2";
    const std::string badMask = "ERROR  Invalid Ethernet subnet settings \r\n";
    const auto conflictWith = [](const char *port) { return std::string("Error. IP address conflict with ") + port + ".\r\n"; };
    const std::string conflict = conflictWith("MP1");
    const std::string linkLocal = "Error. Unable to assign link local addresses to DP1/DP2\r\n";
    const std::string mac = "EthHwAddr = " + ReadFile("/sys/class/net/eth0/address");
    const BoundCase cases[] = {
        {"set;EthMTU;DP1;295", "", true, mtu, "EthMTU = 9000\n"},
        {"set;EthMTU;DP1;296", "", false, mtu, "EthMTU = 296\n"},
        {"set;EthMTU;DP1;9024", "", false, mtu, "EthMTU = 9024\n"},
        {"set;EthMTU;DP1;9025", "", true, mtu, "EthMTU = 9024\n"},
        {"set;EthMTU;DP1;1500abc", "", true, mtu, "EthMTU = 9024\n"},
        {"set;EthMTU;DP1;+1500", "", true, mtu, "EthMTU = 9024\n"},
        {"set;EthMTU;DP1;01500", "", false, mtu, "EthMTU = 1500\n"},
        {"set;EthMTU;DP1;jumbo", "", false, mtu, "EthMTU = 9000\n"},
        {"set;EthMTU;DP1;standard", "", false, mtu, "EthMTU = 1500\n"},
        {"set;IPV6Prefix;DP1;0", "", true, prefix, "IPV6Prefix = 64\n"},
        {"set;IPV6Prefix;DP1;129", "", true, prefix, "IPV6Prefix = 64\n"},
        {"set;IPV6Prefix;DP1;128", "", false, prefix, "IPV6Prefix = 128\n"},
        {"set;IPV6Prefix;DP1;1", "", false, prefix, "IPV6Prefix = 1\n"},
        {"set;IPSubnetMask;DP2;255.255.0.255", badMask, false, mask, "IPSubnetMask = 255.240.0.0\n"},
        {"set;IPSubnetMask;DP2;255.255.255.255", badMask, false, mask, "IPSubnetMask = 255.240.0.0\n"},
        {"set;IPSubnetMask;DP2;255.255.255.254", "", false, mask, "IPSubnetMask = 255.255.255.254\n"},
        {"set;IPSubnetMask;DP2;0.0.0.0", "", false, mask, "IPSubnetMask = 0.0.0.0\n"},
        {"set;IPAddress;DP1;192.168.0.1", conflict, true, "get;IPAddress;DP1", "IPAddress = 10.0.0.1\n"},
        // Each data port is checked against both other ports, the management port against both data ports.
        {"set;IPAddress;DP1;172.16.0.1", conflictWith("DP2"), true, "get;IPAddress;DP1", "IPAddress = 10.0.0.1\n"},
        {"set;IPAddress;DP2;10.0.0.1", conflictWith("DP1"), true, "get;IPAddress;DP2", "IPAddress = 172.16.0.1\n"},
        {"set;IPAddress;DP2;192.168.0.1", conflict, true, "get;IPAddress;DP2", "IPAddress = 172.16.0.1\n"},
        {"set;IPAddress;MP1;10.0.0.1", conflictWith("DP1"), true, "get;IPAddress;MP1", "IPAddress = 192.168.0.1\n"},
        {"set;IPAddress;MP1;172.16.0.1", conflictWith("DP2"), true, "get;IPAddress;MP1", "IPAddress = 192.168.0.1\n"},
        {"set;IPAddress;DP1;10.0.0.256", "", true, "get;IPAddress;DP1", "IPAddress = 10.0.0.1\n"},
        {"set;IPV6Address;DP2;fe80::1", linkLocal, true, "get;IPV6Address;DP2", "IPV6Address = fd00::3\n"},
        {"set;IPV6Address;DP2;FE80::1", linkLocal, true, "get;IPV6Address;DP2", "IPV6Address = fd00::3\n"},
        {"set;IPV6Address;DP2;fd00::1", conflict, true, "get;IPV6Address;DP2", "IPV6Address = fd00::3\n"},
        {"set;IPV6Address;DP2;FD00::1", conflict, true, "get;IPV6Address;DP2", "IPV6Address = fd00::3\n"},
        {"set;IPV6Address;MP1;fd00::2", conflictWith("DP1"), true, "get;IPV6Address;MP1", "IPV6Address = fd00::1\n"},
        {"set;IPV6Address;MP1;fd00::3", conflictWith("DP2"), true, "get;IPV6Address;MP1", "IPV6Address = fd00::1\n"},
        // The data ports' IPv6 addresses are checked against the management port only.
        {"set;IPV6Address;DP1;fd00::3", "", false, "get;IPV6Address;DP1", "IPV6Address = fd00::3\n"},
        {"set;IPV6Address;DP2;fd00::30/0", "", true, "get;IPV6Address;DP2", "IPV6Address = fd00::3\n"},
        {"set;EthHwAddr;02:5C:3A:ae:3b:c1", "", true, "get;EthHwAddr;MP1", mac},
        {"set;EthHwAddr;03:5C:3A:ae:3b:c0", "", true, "get;EthHwAddr;MP1", mac},
        {"set;EthHwAddr;02:5C:3A:ae:3b:c", "", true, "get;EthHwAddr;MP1", mac},
        {"set;EthHwAddr;02:5C:3A:ae:3b:100", "", true, "get;EthHwAddr;MP1", mac},
        {"set;EthHwAddr;02:5C:3A:ae::c0", "", true, "get;EthHwAddr;MP1", mac},
        {"set;EthHwAddr;02:5C:3A:ae:3b:c0:", "", true, "get;EthHwAddr;MP1", mac},
        {"set;EthHwAddr;02:5C:3A:ae:3b:+c0", "", true, "get;EthHwAddr;MP1", mac},
        {"set;EthHwAddr;02:5C:3A:ae:3b", "", true, "get;EthHwAddr;MP1", mac},
        {"set;EthCongestionAlgorithm;Reno", "", true, "get;EthCongestionAlgorithm", "EthCongestionAlgorithm = cubic\n"},
        {"set;EthCongestionAlgorithm;reno", "", false, "get;EthCongestionAlgorithm", "EthCongestionAlgorithm = reno\n"},
        {"set;EthFlowControl;MP1;disabled", "", true, "get;EthFlowControl;DP1", "EthFlowControl = enabled\n"},
        {"set;EthFlowControl;all;disabled", "", false, "get;EthFlowControl;DP2", "EthFlowControl = disabled\n"},
        {"set;EthFlowControl;all;disabled", "", false, "get;EthFlowControl;DP1", "EthFlowControl = disabled\n"},
    };
    for (const auto &c : cases) {
        std::string out = Cli(c.command).out;
        EXPECT_EQ(out.substr(0, c.text.size()), c.text) << c.command << "\n" << out;
        EXPECT_EQ(out.substr(c.text.size()).rfind(kUsageStart, 0) == 0, c.usage) << c.command << "\n" << out;
        if (!c.usage) {
            EXPECT_EQ(out, c.text) << c.command;
        }
        EXPECT_EQ(Cli(c.get).out, c.stored) << c.command;
    }
    // Not on the management port: its MTU stays.
    EXPECT_EQ(Cli("set;EthMTU;MP1;1400").out.rfind(kUsageStart, 0), 0u);
    KG_EXPECT_GOLDEN(Cli("get;EthMTU;all").out, "ethernet-mtu-all.txt");
}

TEST_F(Ethernet, DnsListsAtTheirBounds)
{
    const struct {
        std::string command;
        bool accepted;
    } cases[] = {
        {"set;DNSDomain;a.example;b.example;c.example;d.example;e.example;f.example", true},
        {"set;DNSDomain;a.example;b.example;c.example;d.example;e.example;f.example;g.example", false},
        {"set;DNSDomain;Lab.example", false},
        {"set;DNSDomain;lab.e", false},
        {"set;DNSNameServer;10.0.0.254;fd00::102;192.168.0.254", true},
        {"set;DNSNameServer;10.0.0.254;fd00::102;192.168.0.254;172.16.0.254", false},
        {"set;DNSNameServer;10.0.0.254;clear", false},
    };
    for (const auto &c : cases) {
        std::string out = Cli(c.command).out;
        EXPECT_EQ(out.rfind(kUsageStart, 0) == 0, !c.accepted) << c.command << "\n" << out;
    }
}

TEST_F(Ethernet, PingSizeStaysWithinThePortsMtu)
{
    // MP1's MTU is 1500: 1458 bytes and the 42 of the headers fill it.
    std::string accepted = Cli("Ping;MP1;192.168.0.254;1;1458").out;
    EXPECT_EQ(accepted.rfind("PING 192.168.0.254 (192.168.0.254) from 192.168.0.1 eth0: 1458(1486) bytes of data.\n", 0), 0u)
        << accepted;
    EXPECT_NE(accepted.find("1 packets transmitted, 1 received, 0% packet loss"), std::string::npos) << accepted;
    const std::string tooBig = "Incorrect size, exceeds current MTU.\r\nMax size is: 1458.\r\n";
    EXPECT_EQ(Cli("Ping;MP1;192.168.0.254;1;1459").out.substr(0, tooBig.size()), tooBig);
    const std::pair<const char *, const char *> refused[] = {
        {"Ping;MP1", "Incorrect number of arguments.\r\n"},
        {"Ping;XP1;192.168.0.254", "Incorrect ethernet port name.\r\n"},
        {"Ping;MP1;192.168.0.254/24", "Incorrect character found in address.\r\n"},
        {"Ping;MP1;-f", "Incorrect character found in address.\r\n"},
        {"Ping;MP1;192.168.0.254;x", "Incorrect count value specified.\r\n"},
        {"Ping;MP1;192.168.0.254;1;-5", "Incorrect size value specified.\r\n"},
    };
    for (const auto &[command, text] : refused) {
        std::string out = Cli(command).out;
        EXPECT_EQ(out.substr(0, std::string(text).size()), text) << command;
    }
}

// Each setting goes through the parameter library's set script to the interface: the kernel shows it, and the get
// reads it back.
TEST_F(Ethernet, SettingsReachTheInterfacesAndReadBack)
{
    const struct {
        std::string set, shell, seen, get, value;
    } cases[] = {
        {"set;IPAddress;DP1;10.0.0.5", "ip -4 -o addr show dev eth1", " 10.0.0.5/8 ", "get;IPAddress;DP1",
         "IPAddress = 10.0.0.5\n"},
        {"set;IPSubnetMask;DP1;255.255.0.0", "ip -4 -o addr show dev eth1", " 10.0.0.5/16 ", "get;IPSubnetMask;DP1",
         "IPSubnetMask = 255.255.0.0\n"},
        {"set;IPV6Address;DP2;fd00::33/80", "ip -6 -o addr show dev eth2 scope global", " fd00::33/80 ",
         "get;IPV6Address;DP2", "IPV6Address = fd00::33\n"},
        {"get;IPV6Prefix;DP2", "true", "", "get;IPV6Prefix;DP2", "IPV6Prefix = 80\n"},
        {"set;IPV6Prefix;DP1;96", "ip -6 -o addr show dev eth1 scope global", " fd00::2/96 ", "get;IPV6Prefix;DP1",
         "IPV6Prefix = 96\n"},
        {"set;IPGateway;DP1;10.0.0.254", "ip -4 route show default dev eth1", "default via 10.0.0.254",
         "get;IPGateway;DP1", "IPGateway = 10.0.0.254\r\n"},
        {"set;IPGateway;DP1;none", "ip -4 route show default dev eth1; echo end", "end", "get;IPGateway;DP1",
         "IPGateway = none\r\n"},
        {"set;IPV6Gateway;DP2;fd00::103", "ip -6 route show default dev eth2", "default via fd00::103",
         "get;IPV6Gateway;DP2", "IPV6Gateway = fd00::103\n"},
        {"set;EthMTU;DP2;4000", "ip -o link show dev eth2", " mtu 4000 ", "get;EthMTU;DP2", "EthMTU = 4000\n"},
        {"set;EthPort;DP2;disabled", "ip -o link show dev eth2", "state DOWN", "get;EthPort", ""},
        {"set;EthPort;DP2;enabled", "ip -o link show dev eth2", ",UP", "get;EthPort", ""},
        {"set;IPDHCP;DP2;enabled", "cat /etc/network/interfaces", "iface eth2 inet dhcp", "get;IPDHCP;DP2",
         "IPDHCP = enabled\n"},
        {"set;IPV6DHCP;DP2;enabled", "cat /etc/network/interfaces", "iface eth2 inet6 dhcp", "get;IPV6DHCP;DP2",
         "IPV6DHCP = enabled\n"},
        // Bytes of one digit, and a byte of three digits below 256, are taken as the bytes they stand for.
        {"set;EthHwAddr;2:5C:3A:2:034:0", "ip -o link show dev eth1", "link/ether 02:5c:3a:02:34:01 ",
         "get;EthHwAddr;DP2", "EthHwAddr = 02:5c:3a:02:34:02\n"},
        {"set;EthHwAddr;02:5C:3A:12:34:50", "ip -o link show dev eth1", "link/ether 02:5c:3a:12:34:51 ",
         "get;EthHwAddr;DP2", "EthHwAddr = 02:5c:3a:12:34:52\n"},
    };
    for (const auto &c : cases) {
        cmdpost::test::CliReply r = Cli(c.set);
        EXPECT_EQ(r.status, 0) << c.set << "\n" << r.out;
        std::string seen = Sh(c.shell);
        EXPECT_NE(seen.find(c.seen), std::string::npos) << c.set << ": " << seen;
        if (!c.value.empty()) {
            EXPECT_EQ(Cli(c.get).out, c.value) << c.set;
        }
    }
    EXPECT_EQ(ReadFile("/etc/wwn"), "02:5C:3A:12:34:50");
    KG_EXPECT_GOLDEN(Cli("get;EthPort").out, "ethernet-ethport.txt");
}

TEST_F(Ethernet, SetsOnADhcpPortCarryTheNote)
{
    ASSERT_EQ(Cli("set;IPDHCP;DP1;enabled").status, 0);
    EXPECT_EQ(Cli("set;IPAddress;DP1;10.0.0.7").out,
              "\r\nDHCP is enabled. Configuration will not take effect until disabled.\r\n");
    EXPECT_EQ(Cli("set;IPV6Prefix;DP1;72").out, ""); // IPv6 still takes its settings by hand
    // "all" sets every port and notes DHCP when one of them has it.
    EXPECT_EQ(Cli("set;IPSubnetMask;all;255.255.0.0").out,
              "\r\nDHCP is enabled. Configuration will not take effect until disabled.\r\n");
    EXPECT_EQ(Cli("get;IPSubnetMask;DP2").out, "IPSubnetMask = 255.255.0.0\n");
}

// EthPort stores the setting whatever ifup answers (the command does not judge it); EthHwAddr leaves /etc/wwn
// alone unless the address is usable, and a store that fails is reported and logged.
TEST_F(Ethernet, FailuresAreReported)
{
    ASSERT_EQ(Cli("set;EthPort;DP1;disabled").status, 0);
    WriteFile("/run/sim/fail/ifup", "");
    EXPECT_EQ(Cli("set;EthPort;DP1;enabled").status, 0);
    EXPECT_EQ(kg::test::CallArgvs("ifup").back(), (std::vector<std::string>{"ifup", "eth1"}));
    EXPECT_NE(Cli("get;EthPort").out.find("  DP1  enabled "), std::string::npos) << "the setting is kept";
    unlink("/run/sim/fail/ifup");
    EXPECT_EQ(Cli("set;EthPort;DP1;enabled").status, 0);

    const std::string wwn = ReadFile("/etc/wwn");
    Cli("set;EthHwAddr;01:5C:3A:12:34:50"); // multicast
    EXPECT_EQ(ReadFile("/etc/wwn"), wwn);
    WriteFile("/run/sim/fail/setipparam.py", "");
    EXPECT_EQ(Cli("set;EthHwAddr;02:5C:3A:12:34:60").status, 255);
    EXPECT_EQ(kg::test::Lines("/home/admin/apps/vexoevlogdb.sqlite", {" 0 0xFEFE Unable to store EthHwAddr"}).size(), 1u)
        << ReadFile("/home/admin/apps/vexoevlogdb.sqlite");
}

// Disabling a data port takes its link down (the kernel drops its IPv6 addresses with it); enabling it again
// applies the port's whole configuration, both address families, on each end of "all".
TEST_F(Ethernet, EnablingAPortAgainRestoresBothAddresses)
{
    const auto addresses = [](const char *ifname) {
        return cmdpost::test::Sh(std::string("ip -o addr show scope global dev ") + ifname +
                                 " | awk '{print $4}' | sort | tr '\\n' ' '");
    };
    const std::pair<const char *, const char *> ports[] = {
        {"eth0", "192.168.0.1/16 fd00::1/64 "}, {"eth1", "10.0.0.1/8 fd00::2/64 "}, {"eth2", "172.16.0.1/12 fd00::3/64 "}};
    for (const auto &[ifname, want] : ports)
        ASSERT_EQ(addresses(ifname), want) << ifname;
    ASSERT_EQ(Cli("set;EthPort;DP1;disabled").status, 0);
    EXPECT_EQ(addresses("eth1"), "10.0.0.1/8 ");
    ASSERT_EQ(Cli("set;EthPort;DP1;enabled").status, 0);
    EXPECT_EQ(addresses("eth1"), "10.0.0.1/8 fd00::2/64 ");
    ASSERT_EQ(Cli("set;EthPort;all;disabled").status, 0);
    ASSERT_EQ(Cli("set;EthPort;all;enabled").status, 0);
    for (const auto &[ifname, want] : ports) {
        EXPECT_EQ(addresses(ifname), want) << ifname;
        EXPECT_NE(cmdpost::test::Sh(std::string("ip link show dev ") + ifname).find(",UP,"), std::string::npos);
    }
}

// Every port keeps a gateway of its own: a gateway on DP1 next to one on DP2 is applied and read back, for both
// families, and comes back with the ports (ifup, as at a start). A gateway the kernel does not take fails the
// command and leaves the port as it was, live and in the interfaces file.
TEST_F(Ethernet, EveryPortKeepsItsOwnGateway)
{
    for (const char *set : {"set;IPGateway;DP2;172.16.0.254", "set;IPGateway;DP1;10.0.0.254",
                            "set;IPV6Gateway;DP2;fd00::103", "set;IPV6Gateway;DP1;fd00::102"}) {
        const cmdpost::test::CliReply r = Cli(set);
        EXPECT_EQ(r.status, 0) << set << "\n" << r.out;
    }
    const auto applied = [&] {
        EXPECT_EQ(Cli("get;IPGateway;all").out, "; Port IPGateway\r\n;================================= \r\n"
                                                 "  DP1  10.0.0.254\r\n  DP2  172.16.0.254\r\n  MP1  none\r\n");
        EXPECT_EQ(Cli("get;IPV6Gateway;DP1").out, "IPV6Gateway = fd00::102\n");
        EXPECT_EQ(Cli("get;IPV6Gateway;DP2").out, "IPV6Gateway = fd00::103\n");
    };
    applied();
    const std::string ifs = ReadFile("/etc/network/interfaces");
    for (const char *line : {"\tgateway 10.0.0.254\n\tmetric 2\n", "\tgateway 172.16.0.254\n\tmetric 3\n",
                             "\tgateway fd00::102\n\tmetric 2\n", "\tgateway fd00::103\n\tmetric 3\n"})
        EXPECT_NE(ifs.find(line), std::string::npos) << line << ifs;

    // The ports go down (their routes with them) and come up from the interfaces file.
    Sh("ifdown eth1 eth2; ip -6 route flush dev eth1; ip -6 route flush dev eth2; ifup eth1 eth2");
    applied();

    // A gateway outside the port's networks (here DP2's) is refused by the kernel: nothing changes.
    const cmdpost::test::CliReply refused = Cli("set;IPGateway;DP1;172.16.0.254");
    EXPECT_NE(refused.status, 0) << refused.out;
    applied();
    EXPECT_EQ(ReadFile("/etc/network/interfaces"), ifs);

    // none takes the port's gateway away and leaves the other port's.
    ASSERT_EQ(Cli("set;IPGateway;DP1;none").status, 0);
    const std::string routes = Sh("ip -4 route show default");
    EXPECT_EQ(routes.rfind("default via 172.16.0.254 dev eth2 metric 3", 0), 0u) << routes;
    EXPECT_EQ(routes.find("eth1"), std::string::npos) << routes;
    EXPECT_EQ(ReadFile("/etc/network/interfaces").find("\tgateway 10.0.0.254\n"), std::string::npos);
    EXPECT_NE(ReadFile("/etc/network/interfaces").find("\tgateway 172.16.0.254\n\tmetric 3\n"), std::string::npos);

    // A port that is down has no routes: its gateway is kept for when it comes up.
    ASSERT_EQ(Cli("set;EthPort;DP1;disabled").status, 0);
    ASSERT_EQ(Cli("set;IPGateway;DP1;10.0.0.254").status, 0);
    ASSERT_EQ(Cli("set;EthPort;DP1;enabled").status, 0);
    EXPECT_EQ(Cli("get;IPGateway;DP1").out, "IPGateway = 10.0.0.254\r\n");
}

TEST_F(Ethernet, ListingsMatchTheirGoldenFiles)
{
    KG_EXPECT_GOLDEN(Cli("get;EthPort").out, "ethernet-ethport.txt");
    KG_EXPECT_GOLDEN(Cli("get;IPGateway;all").out, "ethernet-ipgateway-all.txt");
}

// The statistics are ethtool's, under a heading with the port's name; clear writes the port's reset attribute.
TEST_F(Ethernet, StatisticsAndTheirReset)
{
    // The port's counters move between the two reads (the kernel sends on a live link): counts are compared as N.
    const auto counts = [](const std::string &text) { return std::regex_replace(text, std::regex("[0-9]+"), "N"); };
    EXPECT_EQ(counts(Cli("get;EthStats;DP2").out),
              counts("\r\nDumping Port Statistics for : DP2\r\n\r\n" + Sh("/usr/sbin/ethtool -S eth2")));
    const std::string rst = "/sys/devices/platform/soc/1a00000.fman/1af2000.ethernet/net/eth2/stat_rst";
    WriteFile(rst, "0\n");
    EXPECT_EQ(Cli("set;EthStats;DP2;clear").status, 0);
    EXPECT_EQ(ReadFile(rst), "1");
}

// Servers and domains reach the resolver whole (an IPv6 server is not cut at its first colon) and clear.
TEST_F(Ethernet, DnsRoundTrip)
{
    EXPECT_EQ(Cli("get;DNSNameServer").out, "192.168.0.254\n");
    EXPECT_EQ(Cli("set;DNSNameServer;10.0.0.254;fd00::102").out,
              "\r\nIf DHCP is enabled. Static DNS assignments will not take effect until DHCP is disabled.\r\n");
    EXPECT_EQ(CallArgvs("setdns.py").back(),
              (std::vector<std::string>{"net/setdns.py", "dns", "10.0.0.254 fd00::102"}));
    EXPECT_EQ(Cli("get;DNSNameServer").out, "10.0.0.254 fd00::102\n");
    EXPECT_EQ(Cli("set;DNSDomain;lab.example;ops-1.example").status, 0);
    EXPECT_EQ(Cli("get;DNSDomain").out, "lab.example ops-1.example\n");
    EXPECT_EQ(Cli("set;DNSNameServer;clear").out, "");
    EXPECT_EQ(Cli("get;DNSNameServer").out, "\n");
    WriteFile("/run/sim/fail/setdns.py", "");
    EXPECT_EQ(Cli("set;DNSDomain;lab.example").status, 255);
}

// Only the process named exactly iperf3 is the server; it runs on in its own session after the command ends.
TEST_F(Ethernet, Iperf3ServerStartsDetachedAndStops)
{
    Sh("cp /bin/sleep /tmp/iperf3x && (/tmp/iperf3x 300 >/dev/null 2>&1 &)");
    EXPECT_EQ(Cli("get;Iperf3Server").out, "iperf3 server is disabled\r\n");
    cmdpost::test::CliReply on = Cli("set;Iperf3Server;enabled"); // returns: the server holds no pipe of it
    EXPECT_EQ(on.status, 0);
    EXPECT_EQ(on.out, "");
    EXPECT_EQ(Cli("get;Iperf3Server").out, "iperf3 server is listening on port 5201\r\n");
    std::string pid = Sh("pgrep -x iperf3 | tr -d '\\n'");
    ASSERT_FALSE(pid.empty());
    EXPECT_EQ(Sh("readlink /proc/" + pid + "/fd/1"), "/dev/null\n");
    EXPECT_EQ(Sh("ps -o sid= -p " + pid + " | tr -d ' '"), pid + "\n");
    EXPECT_EQ(Cli("set;Iperf3Server;enabled").out, "iperf3 server already listening on port 5201\r\n");
    EXPECT_EQ(Cli("set;Iperf3Server;disabled").status, 0);
    EXPECT_EQ(Cli("get;Iperf3Server").out, "iperf3 server is disabled\r\n");
    EXPECT_EQ(Sh("pgrep -x iperf3x >/dev/null && echo alive"), "alive\n");
}

TEST_F(Ethernet, EncryptionKeysAreMadeAndShown)
{
    cmdpost::test::CliReply gen = Cli("EncryptionKey;Generate");
    EXPECT_EQ(gen.out.rfind("\r\nGenerating new keys...\r\n", 0), 0u) << gen.out;
    EXPECT_EQ(CallArgvs("keygen.sh"), (std::vector<std::vector<std::string>>{{"system/keygen.sh"}}));
    cmdpost::test::CliReply disp = Cli("EncryptionKey;display");
    EXPECT_EQ(disp.out, Sh("/home/admin/apps/system/keydisp.sh"));
    EXPECT_NE(disp.out.find("ssh-ed25519 "), std::string::npos);
}

// Connections of a port are those whose local address is exactly the port's: 10.0.0.10 is not DP1's 10.0.0.1.
TEST_F(Ethernet, ShowConnectionsComparesAddressesExactly)
{
    Sh("ip addr add 10.0.0.10/32 dev lo && ip -6 addr add fd00::33/128 dev lo nodad");
    Sh("python3 -c '"
       "import socket, os, sys\n"
       "def pair(fam, srv, cli):\n"
       "    s = socket.socket(fam); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(srv); s.listen()\n"
       "    c = socket.socket(fam); c.bind(cli); c.connect(srv); a, _ = s.accept(); return [s, c, a]\n"
       "keep = pair(socket.AF_INET, (\"10.0.0.1\", 3260), (\"10.0.0.10\", 40000))\n"
       "keep += pair(socket.AF_INET6, (\"fd00::3\", 443), (\"fd00::33\", 40443))\n"
       "if os.fork(): sys.exit(0)\n"
       "os.setsid(); sys.stdout.flush(); os.close(1); os.close(2)\n"
       "import time; time.sleep(300)\n"
       "'");
    KG_EXPECT_GOLDEN(Cli("ShowConnections").out, "ethernet-showconnections.txt");
}

// Hostile words never reach a shell: refused, or handed to the unit's scripts as one argument each.
TEST_F(Ethernet, HostileWordsReachNoShell)
{
    const std::vector<std::string> lines = {
        "set IPAddress DP1 \"10.0.0.9;touch /tmp/pwned\"",
        "set IPGateway DP1 \"$(touch /tmp/pwned)\"",
        "set IPV6Address DP1 \"fd00::9`reboot`\"",
        "set DNSNameServer \"1.1.1.1 'x'\" \"$(touch /tmp/pwned)\"",
        "set DNSDomain ../etc \"a.example;touch /tmp/pwned\"",
        "set EthMTU DP1 \"1500;reboot\"",
        "set EthHwAddr \"02:5C:3A:12:34:50;touch /tmp/pwned\"",
        "Ping DP1 \"10.0.0.254;touch /tmp/pwned\"",
    };
    std::string input;
    for (const auto &line : lines)
        input += line + "\r\n";
    Console(input);
    EXPECT_NE(access("/tmp/pwned", F_OK), 0);
    EXPECT_EQ(ReadFile("/etc/wwn").find(';'), std::string::npos);
    const std::vector<std::vector<std::string>> checked = {
        {"net/validateipaddress.py", "IPv4", "10.0.0.9;touch /tmp/pwned"},
        {"net/validateipaddress.py", "IPv4", "$(touch /tmp/pwned)"},
        {"net/validateipaddress.py", "IPv6", "fd00::9`reboot`"},
        {"net/validateipaddress.py", "IPv4", "1.1.1.1 'x'"},
        {"net/validateipaddress.py", "IPv6", "1.1.1.1 'x'"},
    };
    EXPECT_EQ(CallArgvs("validateipaddress.py"), checked);
    EXPECT_TRUE(CallArgvs("setdns.py").empty());
    EXPECT_EQ(Cli("get;EthMTU;DP1").out, "EthMTU = 9000\n");
    EXPECT_EQ(Cli("set;IPAddress;DP1;\"10.0.0.9\nreboot\"").status, 255); // a line break inside a word
    EXPECT_EQ(Cli("get;IPAddress;DP1").out, "IPAddress = 10.0.0.1\n");
}

} // namespace
