// The network tools among the Ethernet commands: the SSH server keys (EncryptionKey), the iperf3 test server, the
// global DNS servers and domains, the list of open connections, and Ping.
#include "commands/ethports.h"
#include "commands/records.h"
#include "engine/cli.h"

#include "progutil.h"

#include <regex.h>
#include <signal.h>
#include <strings.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace cmdpost::net;

namespace {

// Run under python3 by CLISetDNS with two further arguments: "dns" or "domain", then the values
// joined into one string.
constexpr const char *kSetDnsScript = "/home/admin/apps/net/setdns.py";
constexpr const char *kKeyGenScript = "/home/admin/apps/system/keygen.sh";
constexpr const char *kKeyDispScript = "/home/admin/apps/system/keydisp.sh";
constexpr const char *kIperf3 = "iperf3";
// The port handed to iperf3 through -p. The messages in CLIIperf3Set and CLIIperf3Get spell out
// 5201 on their own, so changing this value means changing those strings as well.
constexpr const char *kIperf3Port = "5201";
// The per-port setting that ValidatePing reads to bound the echo size.
constexpr const char *kMtuKey = "ethmtu";

} // namespace

// --- EncryptionKey ---

int ValidateEncryptionKey(int argc, char **argv, PCLIDATA)
{
    // Exactly one word after the command, "generate" or "display" in any case; anything else, or
    // any extra word, is refused.
    return argc == 2 && (strcasecmp(argv[1], "generate") == 0 || strcasecmp(argv[1], "display") == 0);
}

int CLIEncryptionKey(int argc, char **argv, const char *, PCLIDATA pThis)
{
    // Any word but "generate" leads to the display script; the validator has already narrowed
    // argv[1] to the two accepted words.
    const bool generate = argc >= 2 && strcasecmp(argv[1], "generate") == 0;
    if (generate)
        pThis->SrlPrintf("%s", "\r\nGenerating new keys...\r\n");
    // OutputLines sets started to report whether the script could be run. Each line it yields is
    // printed as is, the error is printed only when started stays false, and the command returns 0
    // in both cases.
    bool started = false;
    for (const auto &line : OutputLines({generate ? kKeyGenScript : kKeyDispScript}, &started))
        pThis->SrlPrintf("%s", line.c_str());
    if (!started)
        pThis->SrlPrintf("%s", generate ? "\r\nERROR: Unable to generate key files.\r\n"
                                        : "\r\nERROR: Unable to display key files.\r\n");
    return 0;
}

CLI_CMD_TBL CliCmdEncryptionKey = {CLIEncryptionKey, ValidateEncryptionKey, nullptr, nullptr,
    ImmediateCmd | NoReservation | DumpConfig, "EncryptionKey", nullptr,
    "[Generate | Display]", "",
    "Allows the SSH/SFTP server-side encryption keys to be generated or\r\ndisplayed. Displaying the encryption "
    "keys will cause all available\r\nserver-side public keys to be displayed, as well as the signatures\r\nof the "
    "server-side private keys. Revoking existing keys can be\r\nperformed with the Generate option.",
    CLI_ENCRYPTION_KEY};

// --- Iperf3Server ---

namespace {

// The running server: a live process whose name is exactly "iperf3"; 0 when there is none.
pid_t FindIperf3()
{
    std::error_code ec;
    // The error_code overloads make an unreadable /proc, or an entry that cannot be read, end the
    // walk instead of throwing. The first matching process ends the search.
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const auto &entry = *it;
        const std::string name = entry.path().filename();
        // Only directories whose names are all digits are processes; entries such as "self" are
        // skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // "<pid> (<comm>) <state> ...": the name is what the outer parentheses hold.
        auto open = line.find('('), close = line.rfind(')');
        // close + 2 must be a valid index, because it is where the state letter after ") " sits.
        if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size())
            continue;
        // close comes from rfind, so a name that itself contains ')' is still read whole. A zombie
        // (state 'Z') counts as not running. For example, "1234 (iperf3) S ..." gives open 5 and
        // close 12; the six characters between them are "iperf3", line[14] is 'S', and the result
        // is 1234.
        if (line.compare(open + 1, close - open - 1, kIperf3) == 0 && line[close + 2] != 'Z')
            return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

// Waits (at most 2 s) until the server runs, or no longer runs, so that a get right after the change sees it.
void WaitForIperf3(bool bRunning)
{
    // At most 100 checks 20 ms apart, which is 2 s. Running out of time is not reported to the
    // caller.
    for (int i = 0; i < 100 && (FindIperf3() != 0) != bRunning; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

} // namespace

// The server is started in a session of its own with its output on /dev/null, so it outlives this command and
// holds none of the caller's descriptors.
int CLIIperf3Set(int argc, char **argv, const char *, PCLIDATA pThis)
{
    // With no word after the command, nothing is done and 0 is returned.
    if (argc < 2)
        return 0;
    pid_t pid = FindIperf3();
    // Only "enabled" (any case) starts the server; any other word stops a running one.
    if (strcasecmp(argv[1], "enabled") == 0) {
        if (pid == 0) {
            // The result of ProgRun is not checked; the only sign of success is the server showing
            // up while WaitForIperf3 waits.
            kg::ProgRun({"setsid", "--fork", kIperf3, "-s", "-p", kIperf3Port});
            WaitForIperf3(true);
        } else {
            pThis->SrlPrintf("%s", "iperf3 server already listening on port 5201\r\n");
        }
    } else if (pid != 0) {
        // FindIperf3 returns the first match only, so one call stops at most one iperf3 process.
        // That process may have been started by something other than this command.
        kill(pid, SIGTERM);
        WaitForIperf3(false);
    }
    return 0;
}

void CLIIperf3Get(int, char **, const char *, PCLIDATA pThis)
{
    pThis->SrlPrintf("%s", FindIperf3() != 0 ? "iperf3 server is listening on port 5201\r\n"
                                             : "iperf3 server is disabled\r\n");
}

CLI_CMD_TBL CliCmdIperf3Server = {CLIIperf3Set, ValidateEnableDisable, ValidateNoArgs, CLIIperf3Get,
    NoReservation | DumpConfig, "Iperf3Server", nullptr, "[enabled | disabled]", "",
    "Enable or disable an iperf3 server to aid network configuration\r\nand troubleshooting.", CLI_IPERF3};

// --- DNSNameServer, DNSDomain ---

namespace {

bool IsClearOnly(int argc, char **argv)
{
    return argc == 2 && strcasecmp(argv[1], "Clear") == 0;
}

bool IsDomainName(const char *pcText)
{
    regex_t re;
    // Lowercase only, since REG_ICASE is not set. Labels are letters and digits with single
    // hyphens inside them; there must be at least one dot, and the last label must be two or more
    // letters. "example.com" matches, while "Example.com" and "localhost" do not. The pattern is
    // compiled on each call, and a compile failure counts as no match.
    if (regcomp(&re, "^([a-z0-9]+(-[a-z0-9]+)*\\.)+[a-z]{2,}$", REG_EXTENDED | REG_NOSUB) != 0)
        return false;
    bool match = regexec(&re, pcText, 0, nullptr, 0) == 0;
    regfree(&re);
    return match;
}

const char *DnsWord(char **argv)
{
    // argv[0] is the command name as typed. "DNSNameServer" in any case gives "dns", and every
    // other name, including DNSDomain, gives "domain". The word serves both as the script's
    // argument and as the resolvectl subcommand.
    return strcasecmp(argv[0], "DNSNameServer") == 0 ? "dns" : "domain";
}

} // namespace

int ValidateDNSNameServer(int argc, char **argv, PCLIDATA)
{
    // One to three values (argc 2 to 4).
    if (argc < 2 || argc >= 5)
        return 0;
    // "Clear" must stand alone. Mixed with addresses, it fails the address check below.
    if (IsClearOnly(argc, argv))
        return 1;
    for (int i = 1; i < argc; ++i) {
        if (!IsValidIPv4AddressStr(argv[i]) && !IsValidIPv6AddressStr(argv[i]))
            return 0;
    }
    return 1;
}

int ValidateDNSDomain(int argc, char **argv, PCLIDATA)
{
    // One to six domains (argc 2 to 7).
    if (argc < 2 || argc >= 8)
        return 0;
    if (IsClearOnly(argc, argv))
        return 1;
    for (int i = 1; i < argc; ++i) {
        if (!IsDomainName(argv[i]))
            return 0;
    }
    return 1;
}

// The values travel to the DNS script as one argument, joined by single blanks (" " clears the list).
int CLISetDNS(int argc, char **argv, const char *, PCLIDATA pThis)
{
    const bool clear = IsClearOnly(argc, argv);
    // Clearing sends a single blank. Otherwise, "DNSDomain a.com b.org" sends "a.com b.org".
    std::string value = clear ? " " : "";
    for (int i = 1; !clear && i < argc; ++i)
        value += (i > 1 ? " " : "") + std::string(argv[i]);
    // A joined value longer than 256 characters fails with -1 and no message; six long domains can
    // reach this limit.
    if (value.size() > 256)
        return -1;
    if (!kg::ProgRun({"python3", kSetDnsScript, DnsWord(argv), value}).Ok())
        return -1;
    // The DHCP note follows every successful set except Clear.
    if (!clear)
        pThis->SrlPrintf("%s", "\r\nIf DHCP is enabled. Static DNS assignments will not take effect until DHCP is "
                               "disabled.\r\n");
    return 0;
}

// The resolver's global servers or domains: its "Global:" line without the label, the values parted by single
// blanks.
void CLIGetDNS(int, char **argv, const char *, PCLIDATA pThis)
{
    for (const auto &line : OutputLines({"resolvectl", DnsWord(argv)})) {
        auto label = line.find("Global:");
        if (label == std::string::npos)
            continue;
        std::istringstream words(line.substr(label + 7));
        std::string out, word;
        while (words >> word)
            out += (out.empty() ? "" : " ") + word;
        pThis->SrlPrintf("%s\n", out.c_str());
    }
}

CLI_CMD_TBL CliCmdDNSNameServer = {CLISetDNS, ValidateDNSNameServer, ValidateNoArgs, CLIGetDNS,
    NoReservation | DumpConfig, "DNSNameServer", nullptr,
    "[[IPv4 Address | IPv6 Address] x 3 | Clear]", "",
    "Configures the global value for the DNS name server.\r\nUp to 3 IPv4 or IPv6 name servers can be specified, "
    "each separated by a space.\r\nThe list can be cleared by calling set with 'Clear' as the value.\r\n",
    CLI_DNS_NAME_SERVER};
CLI_CMD_TBL CliCmdDNSDomain = {CLISetDNS, ValidateDNSDomain, ValidateNoArgs, CLIGetDNS,
    NoReservation | DumpConfig, "DNSDomain", nullptr, "[domain url] x 6 | Clear]", "",
    "Configures the global value for the DNS domain.\r\nUp to 6 domains can be specified, each separated by a "
    "space.\r\nThe list can be cleared by calling set with 'Clear' as the value.\r\n",
    CLI_DNS_DOMAIN};

// --- ShowConnections ---

namespace {

struct Service {
    const char *pcPort;
    const char *pcName;
};
// The local port is matched as an exact string. A port not in this table prints no type column.
constexpr Service kServices[] = {{"21", "FTP"},     {"22", "SSH/SFTP"},     {"443", "HTTPS"},
                                 {"3260", "iSCSI"}, {"4420", "NVMe/TCP"}, {"8009", "NVMe-oF"}};

// The host part of "address:port".
std::string HostOf(const std::string &endpoint)
{
    auto colon = endpoint.rfind(':');
    return colon == std::string::npos ? endpoint : endpoint.substr(0, colon);
}

} // namespace

// Every socket of the unit whose local address is exactly one of a port's addresses, with its peer and the
// service its local port belongs to.
int CLIShowConnections(int, char **, const char *, PCLIDATA pThis)
{
    // The heading is printed only in verbose mode; matching rows are printed either way.
    if (pThis->bVerboseFlag)
        pThis->SrlPrintf("; %-4s  %-39s  %-39s  %-5s\r\n;%s\r\n", "Port", "Local Address", "Connected Address", "Type",
                         std::string(97, '=').c_str());
    std::vector<std::vector<std::string>> sockets;
    for (const auto &line : OutputLines({"netstat", "-n", "--wide"})) {
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string w; in >> w;)
            words.push_back(w);
        // Lines of fewer than five words are dropped. Of the rest, words[3] is netstat's local
        // address and words[4] its foreign address, and a kept heading line never prints because
        // its fourth word matches no address.
        if (words.size() >= 5)
            sockets.push_back(words);
    }
    for (const auto &port : Ports(pThis)) {
        // Each port is checked for its IPv4 and IPv6 addresses; a missing or empty address is
        // skipped. Two ports that share an address each list the same sockets.
        for (const char *pcKey : {"ipaddress", "ipaddressv6"}) {
            std::optional<std::string> address = Value(pThis, pcKey, port.c_str());
            if (!address || address->empty())
                continue;
            for (const auto &s : sockets) {
                if (HostOf(s[3]) != *address)
                    continue;
                pThis->SrlPrintf("  %-4s ", port.c_str());
                pThis->SrlPrintf(" %-39s ", s[3].c_str());
                pThis->SrlPrintf(" %-39s ", s[4].c_str());
                const std::string localPort = s[3].substr(s[3].rfind(':') + 1);
                for (const auto &service : kServices) {
                    if (localPort == service.pcPort)
                        pThis->SrlPrintf(" %-8s ", service.pcName);
                }
                pThis->SrlPrintf("%s", "\r\n");
            }
        }
    }
    return 0;
}

CLI_CMD_TBL CliCmdShowConnections = {CLIShowConnections, nullptr, ValidateNoArgs, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed | DumpConfig, "ShowConnections", nullptr, "", "",
    "Displays active network connections and their type. \r\n", CLI_ETH_CONN};

// --- Ping ---

int ValidatePing(int argc, char **argv, PCLIDATA pThis)
{
    // Port and address are required, and count and size are optional. Words after the size pass
    // the check and are never read.
    if (argc < 3 || argc > 7) {
        pThis->SrlPrintf("%s", "Incorrect number of arguments.\r\n");
        return 0;
    }
    if (!CheckEthPortName(pThis, argv[1])) {
        pThis->SrlPrintf("%s", "Incorrect ethernet port name.\r\n");
        return 0;
    }
    // An address is a host, never an option of ping: it may not begin with '-'.
    const size_t n = std::strlen(argv[2]);
    // Only letters, digits and ":-[]." are allowed. A leading '-' is refused so that ping cannot
    // take the address for an option.
    if (n == 0 || argv[2][0] == '-' ||
        std::strspn(argv[2], "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789:-[].") != n) {
        pThis->SrlPrintf("%s", "Incorrect character found in address.\r\n");
        return 0;
    }
    if (argc > 3 && !WholeNumber(argv[3])) {
        pThis->SrlPrintf("%s", "Incorrect count value specified.\r\n");
        return 0;
    }
    if (argc <= 4)
        return 1;
    std::optional<unsigned long> size = WholeNumber(argv[4]);
    if (!size) {
        pThis->SrlPrintf("%s", "Incorrect size value specified.\r\n");
        return 0;
    }
    std::optional<std::string> mtuText = Value(pThis, kMtuKey, argv[1]);
    // If the port has no stored MTU, any whole-number size is accepted.
    if (!mtuText)
        return 1;
    std::optional<unsigned long> mtu = WholeNumber(mtuText->c_str());
    if (!mtu) {
        pThis->SrlPrintf("%s", "Unable to determine current MTU.\r\n");
        return 0;
    }
    // For example, with an MTU of 1500, a size of 1458 passes (1458 + 42 = 1500), while 1459 gives
    // 1501 and is refused with "Max size is: 1458".
    if (*size + 42 > *mtu) {
        pThis->SrlPrintf("%s", "Incorrect size, exceeds current MTU.\r\n");
        pThis->SrlPrintf("Max size is: %d.\r\n", static_cast<int>(*mtu) - 42);
        return 0;
    }
    return 1;
}

// Echo requests to the address through the port's interface: count (default 4) and size (default 32) as the
// validator let them through; each line ping prints is printed.
int CLIPing(int argc, char **argv, const char *, PCLIDATA pThis)
{
    if (argc < 3)
        return 0;
    // The fallbacks 4 and 32 apply only when WholeNumber fails, which the validator has already
    // ruled out for the words it checked.
    const std::string count = argc > 3 ? std::to_string(WholeNumber(argv[3]).value_or(4)) : "4";
    const std::string size = argc > 4 ? std::to_string(WholeNumber(argv[4]).value_or(32)) : "32";
    for (const auto &line : OutputLines({"ping", "-I", XlateInterfaceName(argv[1]), "-c", count, "-s", size, argv[2]}))
        pThis->SrlPrintf("%s", line.c_str());
    // Returns 0 whatever ping reports; failures appear only in the lines printed.
    return 0;
}

CLI_CMD_TBL CliCmdPing = {CLIPing, ValidatePing, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed, "Ping", nullptr,
    "[DP[n] | MP[n]] [IP Address] <count <size>>", "",
    "Ping will send an ICMP echo request to the specified host via the\r\nspecified network interface.", CLI_PING};
