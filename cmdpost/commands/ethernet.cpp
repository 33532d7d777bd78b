// The Ethernet ports, DNS and network tools: addresses, masks, prefixes, gateways, DHCP, port switch, MTU, hardware
// address, statistics, flow control, RoCEv2, congestion algorithm, SSH keys, iperf3, DNS, connections, Ping and the
// IPv6, SACK and source-routing switches.
// Every record whose handler is not built yet points at the unsupported-command handlers.
#include "commands/records.h"
#include "engine/cli.h"

CLI_CMD_TBL CliCmdIPAddress = {CLIUnsupported, nullptr, ValidateEthPortNameOrAll, CLIGenericGetPorts,
    DisableOnError | OemConfigAllowed | DumpConfig | InBandCmd, "IPAddress", "ipaddress",
    "[DP[n] | MP[n]] [xxx.xxx.xxx.xxx]", "[DP[n] | MP[n] | all]",
    "Configures the current IP address of any Ethernet port(s).\r\nIf IPDHCP is enabled, the 'get' command "
    "reports the current\r\nIP address assigned by the network DHCP server, followed by the\r\n(DHCP) "
    "identifier.",
    CLI_IP_ADDRESS};
CLI_CMD_TBL CliCmdIPV6Address = {CLIUnsupported, nullptr, ValidateEthPortNameOrAll, CLIGenericGetPorts,
    DisableOnError | OemConfigAllowed | DumpConfig | InBandCmd, "IPV6Address", "ipaddressv6",
    "[DP[n] | MP[n]] [IPv6 Address]", "[DP[n] | MP[n] | all]",
    "Configures the current IPv6 address of any Ethernet port(s).\r\nIf IPV6DHCP is enabled, the 'get' command "
    "reports the current\r\nIP address assigned by the network DHCP server, followed by the\r\n(DHCP) "
    "identifier.",
    CLI_IPV6_ADDRESS};
CLI_CMD_TBL CliCmdIPV6Prefix = {CLIUnsupported, nullptr, ValidateEthPortNameOrAll, CLIGenericGetPorts,
    DisableOnError | OemConfigAllowed, "IPV6Prefix", "ipv6prefix",
    "[DP[n] | MP[n]] [Prefix length]", "[DP[n] | MP[n] | all]",
    "IPV6Prefix controls the current IPv6 prefix of any Ethernet port(s).\r\n", CLI_IPV6_PREFIX};
CLI_CMD_TBL CliCmdIPSubnetMask = {CLIUnsupported, nullptr, ValidateEthPortNameOrAll, CLIGenericGetPorts,
    DisableOnError | OemConfigAllowed | DumpConfig | InBandCmd, "IPSubnetMask", "ipsubnetmask",
    "[DP[n] | MP[n] | all] [xxx.xxx.xxx.xxx]", "[DP[n] | MP[n] | all]",
    "Configures the current subnet masks used by the specified Ethernet port.", CLI_IP_SUBNET_MASK};
CLI_CMD_TBL CliCmdIPGateway = {CLIUnsupported, nullptr, ValidateEthPortNameOrAll, CLIGetUnsupported,
    DisableOnError | OemConfigAllowed | InBandCmd, "IPGateway", "ipgateway",
    "[DP[n] | MP[n]] [IP Address | none]", "[DP[n] | MP[n] | all]",
    "Configure the IPv4 gateway used by an Ethernet port.\r\nSpecify 'none' to remove the gateway.\r\n",
    CLI_IP_GATEWAY};
CLI_CMD_TBL CliCmdIPV6Gateway = {CLIUnsupported, nullptr, ValidateEthPortNameOrAll, CLIGenericGetPorts,
    DisableOnError | OemConfigAllowed | InBandCmd, "IPV6Gateway", "ipgatewayv6",
    "[DP[n] | MP[n]] [IP Address | none]", "[DP[n] | MP[n] | all]",
    "Configure the IPv6 gateway used by an Ethernet port.\r\nSpecify 'none' to remove the gateway.\r\n",
    CLI_IPV6_GATEWAY};
CLI_CMD_TBL CliCmdIPDHCP = {CLIUnsupported, nullptr, ValidateEthPortNameOrAll, CLIGenericGetPorts,
    DisableOnError | OemConfigAllowed | DumpConfig, "IPDHCP", "ipdhcprev1",
    "[DP[n] | MP[n] | all] [enabled | disabled]", "[DP[n] | MP[n] | all]",
    "Configures the current DHCP setting. DHCP allows acquisition of\r\nan IP address from a network DHCP server. "
    "When this option is \r\ndisabled, the IP address used is specified by the \"IPAddress\"\r\ncommand.",
    CLI_IP_DHCP};
CLI_CMD_TBL CliCmdIPV6DHCP = {CLIUnsupported, nullptr, ValidateEthPortNameOrAll, CLIGenericGetPorts,
    DisableOnError | OemConfigAllowed | DumpConfig, "IPV6DHCP", "ipdhcpv6rev1",
    "[DP[n] | MP[n] | all] [enabled | disabled]", "[DP[n] | MP[n] | all]",
    "Configures the current DHCPv6 setting. DHCP allows acquisition of\r\nan IP address from a network DHCP "
    "server. When this option is \r\ndisabled, the IP address used is specified by the \"IPV6Address\"\r\n"
    "command.",
    CLI_IPV6_DHCP};
CLI_CMD_TBL CliCmdForceDhcp = {CLIUnsupported, nullptr, nullptr, nullptr,
    ImmediateCmd | NoReservation, "ForceDhcp", "ipdhcprev1", "[DP[n] | MP[n] ]", "",
    "Causes a DHCP negotiation to begin immediately on the specified port.", CLI_FORCE_DHCP};
CLI_CMD_TBL CliCmdEthPort = {CLIUnsupported, nullptr, ValidateNoArgs, CLIGetUnsupported,
    DisableOnError | OemConfigAllowed | DumpConfig, "EthPort", "ethportupdownrev2",
    "[DP[n] | MP[n] | all] [enabled | disabled]", "",
    "Lists the available Ethernet ports, current status (Up or Down),\r\nand link speed. Specifying a port name "
    "followed by enabled or disabled\r\nconfigures the port to be persistently enabled or disabled, respectively.",
    CLI_ETH_PORT_LIST};
CLI_CMD_TBL CliCmdEthMTU = {CLIUnsupported, nullptr, nullptr, CLIGenericGetPorts,
    DisableOnError | OemConfigAllowed | InBandCmd, "EthMTU", "ethmtu",
    "[DP[n]] [296 - 9024 | standard | jumbo]", "[DP[n] | MP[n] | all]",
    "Configures the MTU, or maximum transmission unit (Frame Size), used\r\nby the specified ethernet port. "
    "Standard equates to 1500 and jumbo 9000.",
    CLI_ETH_MTU};
CLI_CMD_TBL CliCmdEthHwAddr = {CLIUnsupported, nullptr, ValidateEthPortNameOrAll, CLIGenericGetPorts,
    HiddenCmd | DisableOnError, "EthHwAddr", "ethhwaddr",
    "[Eth Hw Address for MP1]", "[DP[n] | MP[n] | all]",
    "Displays the Ethernet Hardware Address for the specified ports.\r\nExample usage: \"set ethhwaddr "
    "02:5C:3A:ae:3b:c0\"\r\nA reboot is required after changing this setting.",
    CLI_ETH_HW_ADDR};
CLI_CMD_TBL CliCmdEthStats = {CLIUnsupported, nullptr, ValidateEthPortNameOrAll, CLIGetUnsupported,
    NoReservation | DisableOnError | DumpConfig | InBandCmd, "EthStats", nullptr, "[DP[n] | MP[n] | all] [clear]",
    "[DP[n] | MP[n] | all]",
    "Displays port statistics for the selected Ethernet port.  Use the set\r\nand clear option to reset "
    "statistics.\r\n",
    CLI_ETH_STATS};
CLI_CMD_TBL CliCmdEthFlowControl = {CLIUnsupported, nullptr, nullptr, CLIGenericGetPorts,
    DisableOnError | DumpConfig | InBandCmd, "EthFlowControl", "ethflowctlrev1",
    "[DP[n] | all] [enabled | disabled]", "[DP[n] | all]",
    "Sets the PAUSE frame behavior for the given data port(s). The \"enabled\"\r\nand \"disabled\" settings affect "
    "both rx and tx.",
    CLI_ETH_FLOW_CONTROL};
CLI_CMD_TBL CliCmdRoCEv2CC = {CLIUnsupported, nullptr, ValidateNoArgs, CLIGetUnsupported,
    HiddenCmd | DisableOnError | OemConfigAllowed, "RoCEv2CC", "rocev2cc", "[DP[n] | all] [enabled | disabled]",
    "", "Configures RoCEv2 congestion control for supported Ethernet ports.", CLI_ETH_ROCEV2CC};
CLI_CMD_TBL CliCmdEthCongestionAlgorithm = {CLIUnsupported, nullptr, ValidateNoArgs, CLIGenericGetUnit,
    DisableOnError | OemConfigAllowed | DumpConfig | InBandCmd, "EthCongestionAlgorithm",
    "ethcongestionrev1", "[cubic | reno]", "",
    "Configures the congestion algorithm for Ethernet traffic on the\r\nunit's data ports.", CLI_CONGESTION_ALGORITHM};
CLI_CMD_TBL CliCmdEncryptionKey = {CLIUnsupported, nullptr, nullptr, nullptr,
    ImmediateCmd | NoReservation | DumpConfig, "EncryptionKey", nullptr,
    "[Generate | Display]", "",
    "Allows the SSH/SFTP server-side encryption keys to be generated or\r\ndisplayed. Displaying the encryption "
    "keys will cause all available\r\nserver-side public keys to be displayed, as well as the signatures\r\nof the "
    "server-side private keys. Revoking existing keys can be\r\nperformed with the Generate option.",
    CLI_ENCRYPTION_KEY};
CLI_CMD_TBL CliCmdIperf3Server = {CLIUnsupported, ValidateEnableDisable, ValidateNoArgs, CLIGetUnsupported,
    NoReservation | DumpConfig, "Iperf3Server", nullptr, "[enabled | disabled]", "",
    "Enable or disable an iperf3 server to aid network configuration\r\nand troubleshooting.", CLI_IPERF3};
CLI_CMD_TBL CliCmdDNSNameServer = {CLIUnsupported, nullptr, ValidateNoArgs, CLIGetUnsupported,
    NoReservation | DumpConfig, "DNSNameServer", nullptr,
    "[[IPv4 Address | IPv6 Address] x 3 | Clear]", "",
    "Configures the global value for the DNS name server.\r\nUp to 3 IPv4 or IPv6 name servers can be specified, "
    "each separated by a space.\r\nThe list can be cleared by calling set with 'Clear' as the value.\r\n",
    CLI_DNS_NAME_SERVER};
CLI_CMD_TBL CliCmdDNSDomain = {CLIUnsupported, nullptr, ValidateNoArgs, CLIGetUnsupported,
    NoReservation | DumpConfig, "DNSDomain", nullptr, "[domain url] x 6 | Clear]", "",
    "Configures the global value for the DNS domain.\r\nUp to 6 domains can be specified, each separated by a "
    "space.\r\nThe list can be cleared by calling set with 'Clear' as the value.\r\n",
    CLI_DNS_DOMAIN};
CLI_CMD_TBL CliCmdShowConnections = {CLIUnsupported, nullptr, ValidateNoArgs, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed | DumpConfig, "ShowConnections", nullptr, "", "",
    "Displays active network connections and their type. \r\n", CLI_ETH_CONN};
CLI_CMD_TBL CliCmdPing = {CLIUnsupported, nullptr, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed, "Ping", nullptr,
    "[DP[n] | MP[n]] [IP Address] <count <size>>", "",
    "Ping will send an ICMP echo request to the specified host via the\r\nspecified network interface.", CLI_PING};
CLI_CMD_TBL CliCmdIPv6Support = {CLIUnsupported, ValidateEnableDisable, ValidateNoArgs, CLIGetUnsupported,
    DisableOnError | OemConfigAllowed | DumpConfig, "IPv6Support", nullptr, "[enabled | disabled]", "",
    nullptr, CLI_IPV6};
CLI_CMD_TBL CliCmdEthSack = {CLIUnsupported, ValidateEnableDisable, ValidateNoArgs, CLIGetUnsupported,
    DisableOnError | OemConfigAllowed | DumpConfig, "EthSack", nullptr, "[enabled | disabled]", "", nullptr,
    CLI_ETH_SACK};
CLI_CMD_TBL CliCmdSourceRouting = {CLIUnsupported, ValidateEnableDisable, ValidateNoArgs, CLIGetUnsupported,
    DisableOnError | OemConfigAllowed | DumpConfig, "SourceRouting", nullptr, "[enabled | disabled]",
    "", nullptr, CLI_SOURCE_ROUTING};
