// The Ethernet port table (user name, interface, statistics reset attribute), the address checks and the helpers
// that the Ethernet, network-tool and e-mail commands share.
#include "commands/ethports.h"

#include "engine/cli.h"

#include "cfgvault.h"
#include "journalkit.h"
#include "progutil.h"
#include "vexoevents.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

namespace {

// One row per port, indexed in the order XlateGetTbl searches; the row at index ETH_NUM_PORTS is
// never matched by name and is returned for every unknown or null name.
constexpr ETH_PORT_TBL kPortTbl[ETH_NUM_PORTS + 1] = {
    {"DP1", "eth1", "/sys/devices/platform/soc/1a00000.fman/1af0000.ethernet/net/eth1/stat_rst"},
    {"DP2", "eth2", "/sys/devices/platform/soc/1a00000.fman/1af2000.ethernet/net/eth2/stat_rst"},
    {"MP1", "eth0", "/sys/devices/platform/soc/1a00000.fman/1ae4000.ethernet/net/eth0/stat_rst"},
    {"UNK", "unknown", "/dev/null"},
};

constexpr const char *kValidateScript = "/home/admin/apps/net/validateipaddress.py";

// Returns 1 only when the checker's run reports success, so a checker that fails to start counts
// as rejecting the text; a null text returns 0 without running anything.
int CheckAddress(const char *pcFamily, const char *pcText)
{
    if (pcText == nullptr)
        return 0;
    return kg::ProgRun({"python3", kValidateScript, pcFamily, pcText}).Ok() ? 1 : 0;
}

} // namespace

namespace cmdpost::net {

// The handle is kept in the session, so later calls reuse it; if opening fails, the next call
// tries again.
sqlite3 *Db(PCLIDATA pThis)
{
    if (pThis->pDbHandle == nullptr)
        pThis->pDbHandle = NVRDBInitialize();
    return pThis->pDbHandle;
}

std::optional<std::string> Value(PCLIDATA pThis, const char *pcKey, const char *pcClassifier)
{
    // The unique_ptr frees the string that NVRDBGetStrNoCr returns; no database and no value both
    // end as nullptr and so as nullopt.
    std::unique_ptr<char, decltype(&std::free)> v{
        Db(pThis) ? NVRDBGetStrNoCr(pThis->pDbHandle, pcKey, pcClassifier) : nullptr, &std::free};
    if (!v)
        return std::nullopt;
    return std::string(v.get());
}

std::vector<std::string> Ports(PCLIDATA pThis)
{
    std::vector<std::string> ports;
    if (Db(pThis) == nullptr)
        return ports;
    char acName[4096];
    // Walks the classifiers of the "net" key with the database's own cursor, from the sorted first
    // to the last.
    for (sqlite3_stmt *it = NVRDBGetFirstClassifierSorted(pThis->pDbHandle, "net"); it != nullptr;
         it = NVRDBGetNextClassifier(pThis->pDbHandle, it)) {
        // Cleared on each pass so a classifier whose name cannot be read is skipped rather than
        // repeating the previous name.
        acName[0] = '\0';
        NVRDBGetClassifierStr(pThis->pDbHandle, it, acName, sizeof acName);
        if (acName[0] != '\0')
            ports.emplace_back(acName);
    }
    return ports;
}

const char *CommandName(char **argv, PCLIDATA pThis)
{
    PCLI_CMD_TBL pCmd = CLICmdLookup(ppCLICmd, argv[0], pThis);
    return pCmd ? pCmd->pcCmdName : argv[0];
}

// Text must be digits only: "0123" gives 123, while "", "12a", "+5" and ten digits (with the
// default of 9) give nullopt.
std::optional<unsigned long> WholeNumber(const char *pcText, size_t nDigits)
{
    size_t n = std::strlen(pcText);
    if (n == 0 || n > nDigits || std::strspn(pcText, "0123456789") != n)
        return std::nullopt;
    return std::strtoul(pcText, nullptr, 10);
}

std::vector<std::string> OutputLines(const std::vector<std::string> &argv, bool *pbStarted)
{
    kg::ProgResult r = kg::ProgRun(argv, {}, true);
    if (pbStarted != nullptr)
        *pbStarted = r.bStarted;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(in.eof() ? line : line + "\n");
    return lines;
}

void UserEvent(PCLIDATA pThis, const char *pcText)
{
    LogAsciiEvent(pThis->pLMHandle, EVT_SRC_GEN, EVT_USER_WARN, "%s", pcText);
}

} // namespace cmdpost::net

const ETH_PORT_TBL *XlateGetTbl(const char *pcPortName)
{
    // Only the named rows are searched, and a null name skips every comparison, so it falls
    // through to the fallback row.
    for (int i = 0; i < ETH_NUM_PORTS; ++i) {
        if (pcPortName != nullptr && strcasecmp(pcPortName, kPortTbl[i].pcUserName) == 0)
            return &kPortTbl[i];
    }
    return &kPortTbl[ETH_NUM_PORTS];
}

const char *XlateInterfaceName(const char *pcPortName)
{
    return XlateGetTbl(pcPortName)->pcIfName;
}

const char *XlateIfcStatsRst(const char *pcPortName)
{
    return XlateGetTbl(pcPortName)->pcStatsRst;
}

const char *GetPortNameStr(const char *pcPortName)
{
    return XlateGetTbl(pcPortName)->pcUserName;
}

int IsValidIPv4AddressStr(const char *pcText)
{
    return CheckAddress("IPv4", pcText);
}

int IsValidIPv6AddressStr(const char *pcText)
{
    return CheckAddress("IPv6", pcText);
}

int CheckIPAddressConflict(PCLIDATA pThis, const char *pcKey, const char *pcAddress, const char *pcOtherPort)
{
    std::optional<std::string> value = cmdpost::net::Value(pThis, pcKey, pcOtherPort);
    if (!value) {
        pThis->SrlPrintf("Warning. Unable check conflict with %s\r\n", pcOtherPort);
        return 0;
    }
    // Addresses match without regard to letter case, so IPv6 "FE80::1" conflicts with "fe80::1".
    if (strcasecmp(value->c_str(), pcAddress) != 0)
        return 0;
    pThis->SrlPrintf("Error. IP address conflict with %s.\r\n", pcOtherPort);
    return 1;
}
