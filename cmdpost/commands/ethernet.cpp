// The Ethernet ports, DNS and network tools: addresses, masks, prefixes, gateways, DHCP, port switch, MTU, hardware
// address, statistics, flow control, RoCEv2, congestion algorithm, SSH keys, iperf3, DNS, connections, Ping and the
// IPv6, SACK and source-routing switches. This file holds the port settings; the SSH keys, iperf3, DNS, connections
// and Ping are in commands/nettools.cpp.
// Settings are rows of the parameter table per port (classifier MP1, DP1, DP2): the parameter library's set scripts
// apply them to the interfaces. Outside programs run by argument vector: no user word reaches a shell.
// Records whose handler is not built yet (IPv6Support, EthSack, SourceRouting) point at the unsupported-command
// handlers.
#include "commands/ethports.h"
#include "commands/records.h"
#include "engine/cli.h"

#include "cfgvault.h"
#include "progutil.h"
#include "sysfsutil.h"
#include "uniquefd.h"

#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace cmdpost::net;

namespace {

// Sets and shows the Ethernet port settings, each a per-port row of the parameter table.
// Validators check port names, words and numbers, including that an address is not already used by
// a conflicting port (ConflictPorts, HasConflict). Address, mask, prefix and gateway stores go
// through CLIDhcpCheckSetPorts, which notes when DHCP overrides the new value. The port switch,
// flow control, MTU, statistics, hardware address and forced DHCP use their own handlers, which
// write rows directly, run ip, ifup, ethtool or udhcpc, write sysfs reset files, or replace
// /etc/wwn.
constexpr const char *kDhcpKey = "ipdhcprev1";
constexpr const char *kDhcpV6Key = "ipdhcpv6rev1";
constexpr const char *kWwnPath = "/etc/wwn";
constexpr const char *kDhcpEnabledText = "\r\nDHCP is enabled. Configuration will not take effect until disabled.\r\n";

bool IsAll(const char *pcWord)
{
    // Case-insensitive, so "ALL" and "All" both select every port.
    return strcasecmp(pcWord, "all") == 0;
}

// Port names beginning with 'm' are the management port's.
bool IsManagementPort(const char *pcPort)
{
    // Judged only by the first letter, so every name starting with 'm' or 'M' counts as a
    // management port.
    return pcPort[0] == 'm' || pcPort[0] == 'M';
}

bool IsPortOrAll(PCLIDATA pThis, const char *pcWord)
{
    return IsAll(pcWord) || CheckEthPortName(pThis, pcWord);
}

bool IsEnaDis(const char *pcWord)
{
    // Case-sensitive: "Enabled" is rejected by the validators that use this.
    return std::strcmp(pcWord, "enabled") == 0 || std::strcmp(pcWord, "disabled") == 0;
}

std::string Upper(const char *pcText)
{
    // The port name is upper-cased so "dp1" and "DP1" compare equal with the fixed names below.
    std::string s(pcText);
    for (auto &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The other ports an address of this port must not equal: a data port's IPv4 address neither of the two others,
// its IPv6 address not the management port's; the management port's addresses not the data ports'.
std::vector<const char *> ConflictPorts(const std::string &port, bool bIPv6)
{
    // DP1 IPv4 checks DP2 and MP1, while DP1 IPv6 checks only MP1. MP1, or any other name, checks
    // DP1 and DP2 for either family.
    if (port == "DP1")
        return bIPv6 ? std::vector<const char *>{"MP1"} : std::vector<const char *>{"DP2", "MP1"};
    if (port == "DP2")
        return bIPv6 ? std::vector<const char *>{"MP1"} : std::vector<const char *>{"DP1", "MP1"};
    return {"DP1", "DP2"};
}

bool HasConflict(PCLIDATA pThis, const char *pcKey, const std::string &address, const std::string &port, bool bIPv6)
{
    // Stops at the first conflicting port; pcKey is passed through unchanged to each check.
    for (const char *pcOther : ConflictPorts(port, bIPv6)) {
        if (CheckIPAddressConflict(pThis, pcKey, address.c_str(), pcOther))
            return true;
    }
    return false;
}

} // namespace

// --- the store with the DHCP note, shared by the address, mask, prefix and gateway commands ---

// Stores the value for the port (or every port for "all") and notes when DHCP, which overrides it, is on there.
int CLIDhcpCheckSetPorts(int argc, char **argv, const char *pcDbKey, const char *pcDhcpKey, PCLIDATA pThis)
{
    if (argc < 3)
        return -1;
    // The DHCP state is read before the store. With "all", a single port with DHCP enabled is
    // enough, and a missing row counts as off.
    bool dhcp = false;
    for (const auto &port : IsAll(argv[1]) ? Ports(pThis) : std::vector<std::string>{argv[1]})
        dhcp = dhcp || Value(pThis, pcDhcpKey, port.c_str()).value_or("") == "enabled";
    // The note is printed only after the store succeeded; a failed store returns -1 with no note.
    if (CLIGenericSetPorts(argc, argv, pcDbKey, pThis) != 0)
        return -1;
    if (dhcp)
        pThis->SrlPrintf("%s", kDhcpEnabledText);
    return 0;
}

// --- IPAddress, IPV6Address ---

int ValidateIPPortAddress(int argc, char **argv, PCLIDATA pThis)
{
    if (argc != 3 || !CheckEthPortName(pThis, argv[1]) || !IsValidIPv4AddressStr(argv[2]))
        return 0;
    // CheckEthPortName has already accepted the name; only these three ports get a conflict list,
    // so any other accepted name is refused here.
    std::string port = Upper(argv[1]);
    if (port != "DP1" && port != "DP2" && port != "MP1") {
        pThis->SrlPrintf("%s", "Error. Port not handled.\r\n");
        return 0;
    }
    return HasConflict(pThis, "ipaddress", argv[2], port, false) ? 0 : 1;
}

int ValidateIPPortAddressV6(int argc, char **argv, PCLIDATA pThis)
{
    if (argc != 3 || !CheckEthPortName(pThis, argv[1]) || std::strchr(argv[2], ':') == nullptr)
        return 0;
    // An address may carry its prefix length ("2001:db8::5/64"): the address goes to the checker, the length must
    // be 1 to 128.
    const std::string text = argv[2];
    // For "2001:db8::5/64" the address is "2001:db8::5" and the prefix text is "64". Without a
    // '/', find gives npos, the whole text is kept, and the sizes match.
    const std::string address = text.substr(0, text.find('/'));
    if (address.size() != text.size()) {
        std::optional<unsigned long> prefix = WholeNumber(text.c_str() + address.size() + 1, 3);
        if (!prefix || *prefix < 1 || *prefix > 128)
            return 0;
    }
    if (!IsValidIPv6AddressStr(address.c_str()))
        return 0;
    std::string port = Upper(argv[1]);
    if (port == "DP1" || port == "DP2") {
        // The test covers only the first four letters in any case, so "FE80::1" to DP2 is refused
        // while MP1 may take it.
        if (strncasecmp(address.c_str(), "fe80", 4) == 0) {
            pThis->SrlPrintf("%s", "Error. Unable to assign link local addresses to DP1/DP2\r\n");
            return 0;
        }
    } else if (port != "MP1") {
        pThis->SrlPrintf("%s", "Error. Port not handled.\r\n");
        return 0;
    }
    // The conflict check uses the address without its prefix length.
    return HasConflict(pThis, "ipaddressv6", address, port, true) ? 0 : 1;
}

int CLISetIpAddress(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis)
{
    if (argc < 3)
        return -1;
    // The command name picks the family. For IPv6 a prefix after '/' is first stored under
    // "ipv6prefix". The address row then gets argv[2] as typed, prefix included.
    if (strcasecmp(argv[0], "IPV6Address") == 0) {
        const char *pcSlash = std::strchr(argv[2], '/');
        if (pcSlash != nullptr && pcSlash[1] != '\0') {
            std::string prefix = pcSlash + 1;
            char *prefixArgv[] = {argv[0], argv[1], prefix.data(), nullptr};
            // A new three-word argument vector reuses the generic per-port store for the prefix;
            // prefix lives until the call returns.
            if (CLIGenericSetPorts(3, prefixArgv, "ipv6prefix", pThis) != 0) {
                pThis->SrlPrintf("%s", "ERROR ipv6 address CLI command failed to set prefix.\r\n");
                return -1;
            }
        }
        return CLIDhcpCheckSetPorts(argc, argv, pcDbKey, kDhcpV6Key, pThis);
    }
    if (strcasecmp(argv[0], "IPAddress") == 0)
        return CLIDhcpCheckSetPorts(argc, argv, pcDbKey, kDhcpKey, pThis);
    pThis->SrlPrintf("%s", "ERROR ipv4 or ipv6 address CLI command changed.\r\n");
    return -1;
}

CLI_CMD_TBL CliCmdIPAddress = {CLISetIpAddress, ValidateIPPortAddress, ValidateEthPortNameOrAll, CLIGenericGetPorts,
    DisableOnError | OemConfigAllowed | DumpConfig | InBandCmd, "IPAddress", "ipaddress",
    "[DP[n] | MP[n]] [xxx.xxx.xxx.xxx]", "[DP[n] | MP[n] | all]",
    "Configures the current IP address of any Ethernet port(s).\r\nIf IPDHCP is enabled, the 'get' command "
    "reports the current\r\nIP address assigned by the network DHCP server, followed by the\r\n(DHCP) "
    "identifier.",
    CLI_IP_ADDRESS};
CLI_CMD_TBL CliCmdIPV6Address = {CLISetIpAddress, ValidateIPPortAddressV6, ValidateEthPortNameOrAll, CLIGenericGetPorts,
    DisableOnError | OemConfigAllowed | DumpConfig | InBandCmd, "IPV6Address", "ipaddressv6",
    "[DP[n] | MP[n]] [IPv6 Address]", "[DP[n] | MP[n] | all]",
    "Configures the current IPv6 address of any Ethernet port(s).\r\nIf IPV6DHCP is enabled, the 'get' command "
    "reports the current\r\nIP address assigned by the network DHCP server, followed by the\r\n(DHCP) "
    "identifier.",
    CLI_IPV6_ADDRESS};

// --- IPV6Prefix, IPSubnetMask ---

int ValidateIPV6Prefix(int argc, char **argv, PCLIDATA pThis)
{
    if (argc != 3 || !CheckEthPortName(pThis, argv[1]))
        return 0;
    // Prefix lengths 1 to 128 only; 0 is refused.
    std::optional<unsigned long> v = WholeNumber(argv[2], 3);
    return v && *v >= 1 && *v <= 128;
}

int CLISetIPV6Prefix(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis)
{
    return CLIDhcpCheckSetPorts(argc, argv, pcDbKey, kDhcpV6Key, pThis);
}

CLI_CMD_TBL CliCmdIPV6Prefix = {CLISetIPV6Prefix, ValidateIPV6Prefix, ValidateEthPortNameOrAll, CLIGenericGetPorts,
    DisableOnError | OemConfigAllowed, "IPV6Prefix", "ipv6prefix",
    "[DP[n] | MP[n]] [Prefix length]", "[DP[n] | MP[n] | all]",
    "IPV6Prefix controls the current IPv6 prefix of any Ethernet port(s).\r\n", CLI_IPV6_PREFIX};

int ValidateIPSubnetMask(int argc, char **argv, PCLIDATA pThis)
{
    if (argc != 3 || !CLIIsIPV4Address(argv[2], pThis))
        return 0;
    unsigned long mask = 0;
    const char *p = argv[2];
    for (int i = 0; i < 4; ++i) {
        char *end = nullptr;
        mask = (mask << 8) | std::strtoul(p, &end, 10);
        p = end + 1;
    }
    const unsigned long hostBits = ~mask & 0xffffffffUL;
    if (mask == 0xffffffffUL || (hostBits & (hostBits + 1)) != 0) {
        CLISetLastError(pThis, "%s", "ERROR  Invalid Ethernet subnet settings \r\n");
        return 0;
    }
    // The port is checked last, so a bad mask reports its error even when the port word is wrong
    // too.
    return IsPortOrAll(pThis, argv[1]);
}

int CLISetIPSubnetMask(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis)
{
    return CLIDhcpCheckSetPorts(argc, argv, pcDbKey, kDhcpKey, pThis);
}

CLI_CMD_TBL CliCmdIPSubnetMask = {CLISetIPSubnetMask, ValidateIPSubnetMask, ValidateEthPortNameOrAll, CLIGenericGetPorts,
    DisableOnError | OemConfigAllowed | DumpConfig | InBandCmd, "IPSubnetMask", "ipsubnetmask",
    "[DP[n] | MP[n] | all] [xxx.xxx.xxx.xxx]", "[DP[n] | MP[n] | all]",
    "Configures the current subnet masks used by the specified Ethernet port.", CLI_IP_SUBNET_MASK};

// --- IPGateway, IPV6Gateway ---

int ValidateSetIPGateway(int argc, char **argv, PCLIDATA pThis)
{
    if (argc != 3 || !CheckEthPortName(pThis, argv[1]))
        return 0;
    // "none" (any case) clears a gateway of either family and skips the address checks.
    if (strcasecmp(argv[2], "none") == 0)
        return 1;
    if (strcasecmp(argv[0], "IPGateway") == 0)
        return IsValidIPv4AddressStr(argv[2]);
    if (strcasecmp(argv[0], "IPV6Gateway") == 0)
        return std::strchr(argv[2], ':') != nullptr && IsValidIPv6AddressStr(argv[2]);
    return 0;
}

int CLISetIPGateway(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis)
{
    // The command name picks the DHCP row that decides the note: IPv4 or IPv6.
    if (strcasecmp(argv[0], "IPGateway") == 0)
        return CLIDhcpCheckSetPorts(argc, argv, pcDbKey, kDhcpKey, pThis);
    if (strcasecmp(argv[0], "IPV6Gateway") == 0)
        return CLIDhcpCheckSetPorts(argc, argv, pcDbKey, kDhcpV6Key, pThis);
    pThis->SrlPrintf("%s", "ERROR ipv4 or ipv6 gateway CLI command changed.\r\n");
    return -1;
}

CLI_CMD_TBL CliCmdIPV6Gateway = {CLISetIPGateway, ValidateSetIPGateway, ValidateEthPortNameOrAll, CLIGenericGetPorts,
    DisableOnError | OemConfigAllowed | InBandCmd, "IPV6Gateway", "ipgatewayv6",
    "[DP[n] | MP[n]] [IP Address | none]", "[DP[n] | MP[n] | all]",
    "Configure the IPv6 gateway used by an Ethernet port.\r\nSpecify 'none' to remove the gateway.\r\n",
    CLI_IPV6_GATEWAY};

void CLIGetIPGateway(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis)
{
    if (argc < 2)
        return;
    const bool all = IsAll(argv[1]);
    // A single port gets the "name = " label; "all" gets a heading block, and each port row then
    // starts with its name.
    if (pThis->bVerboseFlag) {
        if (all)
            pThis->SrlPrintf("; Port %s\r\n;================================= \r\n", CommandName(argv, pThis));
        else
            CLIPrintf(pThis, "%q = ", CommandName(argv, pThis));
    }
    if (!all) {
        // A port without a stored value prints an empty line.
        pThis->SrlPrintf("%s\r\n", Value(pThis, pcDbKey, argv[1]).value_or("").c_str());
        return;
    }
    for (const auto &port : Ports(pThis)) {
        pThis->SrlPrintf("  %s  ", port.c_str());
        pThis->SrlPrintf("%s\r\n", Value(pThis, pcDbKey, port.c_str()).value_or("").c_str());
    }
}

CLI_CMD_TBL CliCmdIPGateway = {CLISetIPGateway, ValidateSetIPGateway, ValidateEthPortNameOrAll, CLIGetIPGateway,
    DisableOnError | OemConfigAllowed | InBandCmd, "IPGateway", "ipgateway",
    "[DP[n] | MP[n]] [IP Address | none]", "[DP[n] | MP[n] | all]",
    "Configure the IPv4 gateway used by an Ethernet port.\r\nSpecify 'none' to remove the gateway.\r\n",
    CLI_IP_GATEWAY};

// --- IPDHCP, IPV6DHCP, EthPort, EthFlowControl: enabled / disabled per port ---

int ValidateEnaDisNameOrAll(int argc, char **argv, PCLIDATA pThis)
{
    return argc == 3 && IsEnaDis(argv[2]) && IsPortOrAll(pThis, argv[1]);
}

CLI_CMD_TBL CliCmdIPDHCP = {CLIGenericSetPorts, ValidateEnaDisNameOrAll, ValidateEthPortNameOrAll, CLIGenericGetPorts,
    DisableOnError | OemConfigAllowed | DumpConfig, "IPDHCP", "ipdhcprev1",
    "[DP[n] | MP[n] | all] [enabled | disabled]", "[DP[n] | MP[n] | all]",
    "Configures the current DHCP setting. DHCP allows acquisition of\r\nan IP address from a network DHCP server. "
    "When this option is \r\ndisabled, the IP address used is specified by the \"IPAddress\"\r\ncommand.",
    CLI_IP_DHCP};
CLI_CMD_TBL CliCmdIPV6DHCP = {CLIGenericSetPorts, ValidateEnaDisNameOrAll, ValidateEthPortNameOrAll, CLIGenericGetPorts,
    DisableOnError | OemConfigAllowed | DumpConfig, "IPV6DHCP", "ipdhcpv6rev1",
    "[DP[n] | MP[n] | all] [enabled | disabled]", "[DP[n] | MP[n] | all]",
    "Configures the current DHCPv6 setting. DHCP allows acquisition of\r\nan IP address from a network DHCP "
    "server. When this option is \r\ndisabled, the IP address used is specified by the \"IPV6Address\"\r\n"
    "command.",
    CLI_IPV6_DHCP};

int ValidateEnaDisDPOrAll(int argc, char **argv, PCLIDATA pThis)
{
    // "all" passes, because its first letter is not 'm'; a named management port is refused.
    return ValidateEnaDisNameOrAll(argc, argv, pThis) && !IsManagementPort(argv[1]);
}

int ValidateEthDPPortNameOrAll(int argc, char **argv, PCLIDATA pThis)
{
    // The get side of the data-port commands: one word, either "all" or a data port name.
    return argc == 2 && (IsAll(argv[1]) || (CheckEthPortName(pThis, argv[1]) && !IsManagementPort(argv[1])));
}

// "disabled" takes the link down and then stores the setting; "enabled" stores it, brings the interface up and
// stores it again. The result says whether every store worked: what ip and ifup answer is not judged (a port
// without a link still keeps its setting for the next start).
int CLISetEthPort(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis)
{
    if (argc < 3 || Db(pThis) == nullptr)
        return -1;
    std::vector<std::string> ports;
    if (IsAll(argv[1])) {
        // "all" here is this fixed list, not the ports Ports() reports.
        for (const char *pcPort : {"MP1", "DP1", "DP2"})
            ports.emplace_back(pcPort);
    } else {
        ports.emplace_back(argv[1]);
    }
    const bool enable = std::strcmp(argv[2], "enabled") == 0;
    bool ok = true;
    for (const auto &port : ports) {
        const std::string ifname = XlateInterfaceName(port.c_str());
        // Each port gets the same argv[2] text under its own row.
        auto store = [&] { return NVRDBSetStr(pThis->pDbHandle, pcDbKey, port.c_str(), argv[2]) == SUCCESS; };
        if (enable) {
            // The store is called before "&& ok" so that it runs even after an earlier port
            // failed.
            ok = store() && ok;
            // The setting is stored both before and after ifup; only the store results decide the
            // return value.
            kg::ProgRun({"ifup", ifname});
            ok = store() && ok;
        } else {
            // The link goes down before the row is stored; the ip result is not checked.
            kg::ProgRun({"ip", "link", "set", ifname, "down"});
            ok = store() && ok;
        }
    }
    return ok ? 0 : -1;
}

void CLIEthPortList(int, char **, const char *pcDbKey, PCLIDATA pThis)
{
    if (pThis->bVerboseFlag)
        pThis->SrlPrintf("%s", "; Port Status   Speed\r\n;========================\r\n");
    for (const auto &port : Ports(pThis)) {
        pThis->SrlPrintf("  %s  ", port.c_str());
        // The status is its first word; the speed keeps the line end the library read.
        std::optional<std::string> status = Value(pThis, pcDbKey, port.c_str());
        if (status)
            status->resize(std::min(status->find(' '), status->size()));
        pThis->SrlPrintf("%-8s ", status ? status->c_str() : "Error");
        // NVRDBGetStr's result is released with std::free when the loop step ends. A null result
        // prints "Error" with its own line end, because a stored speed brings its line end with
        // it.
        std::unique_ptr<char, decltype(&std::free)> speed{NVRDBGetStr(pThis->pDbHandle, "ethportspeed", port.c_str()),
                                                          &std::free};
        if (speed)
            pThis->SrlPrintf("%s", speed.get());
        else
            pThis->SrlPrintf("%s\r\n", "Error");
    }
}

CLI_CMD_TBL CliCmdEthPort = {CLISetEthPort, ValidateEnaDisNameOrAll, ValidateNoArgs, CLIEthPortList,
    DisableOnError | OemConfigAllowed | DumpConfig, "EthPort", "ethportupdownrev2",
    "[DP[n] | MP[n] | all] [enabled | disabled]", "",
    "Lists the available Ethernet ports, current status (Up or Down),\r\nand link speed. Specifying a port name "
    "followed by enabled or disabled\r\nconfigures the port to be persistently enabled or disabled, respectively.",
    CLI_ETH_PORT_LIST};

int CLIEthFlowControlSet(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis)
{
    if (argc < 3 || Db(pThis) == nullptr)
        return -1;
    // A named port is a single store. "all" covers only DP1 and DP2 and stops at the first failed
    // store, leaving later ports unchanged.
    if (!IsAll(argv[1]))
        return NVRDBSetStr(pThis->pDbHandle, pcDbKey, argv[1], argv[2]) == SUCCESS ? 0 : -1;
    for (const char *pcPort : {"DP1", "DP2"}) {
        if (NVRDBSetStr(pThis->pDbHandle, pcDbKey, pcPort, argv[2]) != SUCCESS)
            return -1;
    }
    return 0;
}

CLI_CMD_TBL CliCmdEthFlowControl = {CLIEthFlowControlSet, ValidateEnaDisDPOrAll, ValidateEthDPPortNameOrAll, CLIGenericGetPorts,
    DisableOnError | DumpConfig | InBandCmd, "EthFlowControl", "ethflowctlrev1",
    "[DP[n] | all] [enabled | disabled]", "[DP[n] | all]",
    "Sets the PAUSE frame behavior for the given data port(s). The \"enabled\"\r\nand \"disabled\" settings affect "
    "both rx and tx.",
    CLI_ETH_FLOW_CONTROL};

// --- EthMTU ---

// Whole numbers only, stored as the number itself ("01500" is stored as "1500").
int ValidateEthernetMTU(int argc, char **argv, PCLIDATA pThis)
{
    // Data ports only; the management port keeps its MTU.
    if (argc != 3 || !CheckEthPortName(pThis, argv[1]) || IsManagementPort(argv[1]))
        return 0;
    if (std::strcmp(argv[2], "standard") == 0 || std::strcmp(argv[2], "jumbo") == 0)
        return 1;
    std::optional<unsigned long> v = WholeNumber(argv[2]);
    // 296 to 9024 inclusive; "standard" and "jumbo" skip the range test.
    return v && *v >= 296 && *v <= 9024;
}

int CLISetEthMTU(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis)
{
    if (argc < 3 || Db(pThis) == nullptr)
        return -1;
    std::string value;
    // "standard" becomes 1500 and "jumbo" becomes 9000, so the row always holds a plain number.
    if (std::strcmp(argv[2], "standard") == 0)
        value = "1500";
    else if (std::strcmp(argv[2], "jumbo") == 0)
        value = "9000";
    else if (std::optional<unsigned long> v = WholeNumber(argv[2]))
        value = std::to_string(*v);
    else
        return -1;
    return NVRDBSetStr(pThis->pDbHandle, pcDbKey, argv[1], value.c_str()) == SUCCESS ? 0 : -1;
}

CLI_CMD_TBL CliCmdEthMTU = {CLISetEthMTU, ValidateEthernetMTU, ValidateEthDPPortNameOrAll, CLIGenericGetPorts,
    DisableOnError | OemConfigAllowed | InBandCmd, "EthMTU", "ethmtu",
    "[DP[n]] [296 - 9024 | standard | jumbo]", "[DP[n] | MP[n] | all]",
    "Configures the MTU, or maximum transmission unit (Frame Size), used\r\nby the specified ethernet port. "
    "Standard equates to 1500 and jumbo 9000.",
    CLI_ETH_MTU};

// --- EthHwAddr ---

// Six bytes of two hexadecimal digits parted by ':'; a unicast address (bit 0 of the first byte clear) whose last
// byte leaves room for the three ports (its low four bits zero).
namespace {

// Six ':'-separated bytes of hexadecimal digits only, each below 256, written back with two digits a byte (the
// form /etc/wwn holds); nullopt for anything else. The digits keep the letter case they were typed in.
std::optional<std::string> HwAddrText(const char *pcText)
{
    std::string out;
    const char *p = pcText;
    for (int i = 0; i < 6; ++i) {
        const size_t n = std::strspn(p, "0123456789abcdefABCDEF");
        // Each byte takes one or more hex digits whose value is at most 0xFF, so "0005" passes as
        // 5, while "100" fails.
        if (n == 0 || std::strtoul(std::string(p, n).c_str(), nullptr, 16) > 0xFF)
            return std::nullopt;
        std::string digits(p, n);
        // Short fields are padded to two digits and long ones cut to their last two. Since the
        // value is at most 0xFF, only leading zeros are dropped: "2" becomes "02" and "00ff"
        // becomes "ff".
        digits.insert(0, digits.size() < 2 ? 2 - digits.size() : 0, '0');
        out += digits.substr(digits.size() - 2);
        p += n;
        if (i < 5) {
            if (*p++ != ':')
                return std::nullopt;
            out += ':';
        }
    }
    // Text after the sixth byte fails; the result is always 17 characters (12 digits and 5
    // colons).
    if (*p != '\0')
        return std::nullopt;
    return out;
}

} // namespace

int ValidateEthHwAddr(int argc, char **argv, PCLIDATA)
{
    if (argc != 2)
        return 0;
    const std::optional<std::string> text = HwAddrText(argv[1]);
    if (!text)
        return 0;
    // Both bytes are read from the normalised 17-character text: the first at offset 0, the last
    // at offset 15.
    const unsigned first = static_cast<unsigned>(std::strtoul(text->substr(0, 2).c_str(), nullptr, 16));
    const unsigned last = static_cast<unsigned>(std::strtoul(text->substr(15, 2).c_str(), nullptr, 16));
    // A multicast base address could not be given to any port.
    return (first & 0x01) == 0 && (last & 0x0f) == 0;
}

// The unit's base address goes to /etc/wwn in one rename (a reader never meets half a file); the parameter library
// then gives each port its address derived from it.
int CLIEthHwAddr(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis)
{
    if (argc < 2 || Db(pThis) == nullptr)
        return -1;
    // The temporary file sits beside /etc/wwn, so the rename stays within one file system.
    std::string tmp = std::string(kWwnPath) + ".XXXXXX";
    kg::UniqueFd fd{mkstemp(tmp.data())};
    if (!fd) {
        UserEvent(pThis, "Unable to open EthHwAddr");
        return -1;
    }
    // The validator has already accepted the text, so normally the normalised form is written.
    const std::string text = HwAddrText(argv[1]).value_or(argv[1]);
    // Each step must succeed: the full write, mode 0644, then fsync before the rename, so the
    // renamed file holds the complete text.
    bool written = write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                   fchmod(fd.get(), 0644) == 0 && fsync(fd.get()) == 0;
    // The descriptor is closed before the rename.
    fd.reset();
    if (!written || rename(tmp.c_str(), kWwnPath) != 0) {
        // A failed write or rename removes the temporary file, leaving any earlier /etc/wwn in
        // place.
        unlink(tmp.c_str());
        UserEvent(pThis, "Unable to write EthHwAddr");
        return -1;
    }
    // The parameter library is told to apply the new base address only after /etc/wwn is in place.
    if (NVRDBSetGlobalHwAddress(pThis->pDbHandle, pcDbKey) != SUCCESS) {
        UserEvent(pThis, "Unable to store EthHwAddr");
        return -1;
    }
    return 0;
}

CLI_CMD_TBL CliCmdEthHwAddr = {CLIEthHwAddr, ValidateEthHwAddr, ValidateEthPortNameOrAll, CLIGenericGetPorts,
    HiddenCmd | DisableOnError, "EthHwAddr", "ethhwaddr",
    "[Eth Hw Address for MP1]", "[DP[n] | MP[n] | all]",
    "Displays the Ethernet Hardware Address for the specified ports.\r\nExample usage: \"set ethhwaddr "
    "02:5C:3A:ae:3b:c0\"\r\nA reboot is required after changing this setting.",
    CLI_ETH_HW_ADDR};

// --- EthStats ---

int ValidateSetEthStats(int argc, char **argv, PCLIDATA pThis)
{
    return argc == 3 && std::strcmp(argv[2], "clear") == 0 && IsPortOrAll(pThis, argv[1]);
}

int CLISetEthStats(int argc, char **argv, const char *, PCLIDATA)
{
    if (argc < 2)
        return -1;
    bool ok = true;
    if (IsAll(argv[1])) {
        // Every port is attempted even after one fails, and a write counts only when SysFsWriteStr
        // returns 1.
        for (const char *pcPort : {"DP1", "DP2", "MP1"})
            ok = SysFsWriteStr(XlateIfcStatsRst(pcPort), "1") == 1 && ok;
    } else {
        ok = SysFsWriteStr(XlateIfcStatsRst(argv[1]), "1") == 1;
    }
    return ok ? 0 : -1;
}

void CLIGetEthStats(int argc, char **argv, const char *, PCLIDATA pThis)
{
    if (argc < 2)
        return;
    auto dump = [&](const char *pcPort, bool bHeading) {
        // A single port always gets a heading; with "all", headings appear only in verbose
        // sessions.
        if (bHeading)
            pThis->SrlPrintf("\r\nDumping Port Statistics for : %s\r\n\r\n", GetPortNameStr(pcPort));
        // The ethtool lines are printed as given, with no line end added.
        for (const auto &line : OutputLines({"/usr/sbin/ethtool", "-S", XlateInterfaceName(pcPort)}))
            pThis->SrlPrintf("%s", line.c_str());
    };
    if (!IsAll(argv[1])) {
        dump(argv[1], true);
        return;
    }
    for (const auto &port : Ports(pThis))
        dump(port.c_str(), pThis->bVerboseFlag);
}

CLI_CMD_TBL CliCmdEthStats = {CLISetEthStats, ValidateSetEthStats, ValidateEthPortNameOrAll, CLIGetEthStats,
    NoReservation | DisableOnError | DumpConfig | InBandCmd, "EthStats", nullptr, "[DP[n] | MP[n] | all] [clear]",
    "[DP[n] | MP[n] | all]",
    "Displays port statistics for the selected Ethernet port.  Use the set\r\nand clear option to reset "
    "statistics.\r\n",
    CLI_ETH_STATS};

// --- EthCongestionAlgorithm ---

int ValidateCongestionAlgorithm(int argc, char **argv, PCLIDATA)
{
    return argc == 2 && (std::strcmp(argv[1], "cubic") == 0 || std::strcmp(argv[1], "reno") == 0);
}

CLI_CMD_TBL CliCmdEthCongestionAlgorithm = {CLIGenericSetUnit, ValidateCongestionAlgorithm, ValidateNoArgs, CLIGenericGetUnit,
    DisableOnError | OemConfigAllowed | DumpConfig | InBandCmd, "EthCongestionAlgorithm",
    "ethcongestionrev1", "[cubic | reno]", "",
    "Configures the congestion algorithm for Ethernet traffic on the\r\nunit's data ports.", CLI_CONGESTION_ALGORITHM};

// --- ForceDhcp: a DHCP negotiation now, on a port that takes its address from DHCP ---

int ValidateForceDHCP(int argc, char **argv, PCLIDATA pThis)
{
    if (argc != 2)
        return 0;
    if (!IsPortOrAll(pThis, argv[1])) {
        pThis->SrlPrintf("\r\nPort Name %s invalid.\r\n", argv[1]);
        return 0;
    }
    // Only the IPv4 DHCP row is checked.
    if (Value(pThis, kDhcpKey, argv[1]).value_or("") != "enabled") {
        pThis->SrlPrintf("\r\nDHCP not enabled for port %s\r\n", argv[1]);
        return 0;
    }
    return 1;
}

// The parameter library names the port's interface; the DHCP client asks once (five tries) and goes.
int CLIForceDhcp(int argc, char **argv, const char *, PCLIDATA pThis)
{
    char acIfName[NVR_VALUE_LEN] = {};
    if (argc < 2 || Db(pThis) == nullptr || NVRDBGetDhcpPort(pThis->pDbHandle, argv[1], acIfName) != SUCCESS) {
        pThis->SrlPrintf("%s", "\r\nError when fetching port information\r\n");
        return -1;
    }
    // The program's result is not checked: the command returns 0 once udhcpc has run, whether a
    // lease came or not.
    kg::ProgRun({"udhcpc", "-n", "-t", "5", "-i", acIfName});
    return 0;
}

CLI_CMD_TBL CliCmdForceDhcp = {CLIForceDhcp, ValidateForceDHCP, nullptr, nullptr,
    ImmediateCmd | NoReservation, "ForceDhcp", "ipdhcprev1", "[DP[n] | MP[n] ]", "",
    "Causes a DHCP negotiation to begin immediately on the specified port.", CLI_FORCE_DHCP};

// --- RoCEv2CC: RoCEv2 congestion control per data port ---

// Each port's setting as stored (its line end kept), or "unsupported" for a port without one.
void CLIRoCEv2CC(int, char **, const char *pcDbKey, PCLIDATA pThis)
{
    if (pThis->bVerboseFlag)
        pThis->SrlPrintf("%s", "; Port Status\r\n;=================\r\n");
    for (const auto &port : Ports(pThis)) {
        pThis->SrlPrintf("  %s  ", port.c_str());
        // NVRDBGetStr's buffer is released with std::free; a null result prints "unsupported".
        std::unique_ptr<char, decltype(&std::free)> value{NVRDBGetStr(pThis->pDbHandle, pcDbKey, port.c_str()),
                                                          &std::free};
        if (value)
            pThis->SrlPrintf("%s", value.get());
        else
            pThis->SrlPrintf("%s", "unsupported\r\n");
    }
}

// The set path reuses the generic per-port store, restricted to data ports by
// ValidateEnaDisDPOrAll.
CLI_CMD_TBL CliCmdRoCEv2CC = {CLIGenericSetPorts, ValidateEnaDisDPOrAll, ValidateNoArgs, CLIRoCEv2CC,
    HiddenCmd | DisableOnError | OemConfigAllowed, "RoCEv2CC", "rocev2cc", "[DP[n] | all] [enabled | disabled]",
    "", "Configures RoCEv2 congestion control for supported Ethernet ports.", CLI_ETH_ROCEV2CC};

// Records whose handlers are not in this build yet.
CLI_CMD_TBL CliCmdIPv6Support = {CLIUnsupported, ValidateEnableDisable, ValidateNoArgs, CLIGetUnsupported,
    DisableOnError | OemConfigAllowed | DumpConfig, "IPv6Support", nullptr, "[enabled | disabled]", "",
    nullptr, CLI_IPV6};
CLI_CMD_TBL CliCmdEthSack = {CLIUnsupported, ValidateEnableDisable, ValidateNoArgs, CLIGetUnsupported,
    DisableOnError | OemConfigAllowed | DumpConfig, "EthSack", nullptr, "[enabled | disabled]", "", nullptr,
    CLI_ETH_SACK};
CLI_CMD_TBL CliCmdSourceRouting = {CLIUnsupported, ValidateEnableDisable, ValidateNoArgs, CLIGetUnsupported,
    DisableOnError | OemConfigAllowed | DumpConfig, "SourceRouting", nullptr, "[enabled | disabled]",
    "", nullptr, CLI_SOURCE_ROUTING};
