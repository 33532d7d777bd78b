// The Ethernet port table, the address checks and the small helpers that the Ethernet, network-tool and e-mail
// commands share.
#ifndef CMDPOST_COMMANDS_ETHPORTS_H
#define CMDPOST_COMMANDS_ETHPORTS_H

#include "engine/session.h"

/* One port: the name the user types, its Linux interface and its statistics reset attribute. */
typedef struct ethporttbl {
    const char *pcUserName;
    const char *pcIfName;
    const char *pcStatsRst;
} ETH_PORT_TBL, *PETH_PORT_TBL;

#define ETH_NUM_PORTS 3 /* DP1, DP2, MP1; the table's fourth row is the fallback for any other name */

#ifdef __cplusplus
extern "C" {
#endif

/* The row of a port name (any letter case); the fallback row "UNK" (interface "unknown") for any other name. */
const ETH_PORT_TBL *XlateGetTbl(const char *pcPortName);
/* Interface, statistics reset attribute and user name of a port name, through XlateGetTbl. */
const char *XlateInterfaceName(const char *pcPortName);
const char *XlateIfcStatsRst(const char *pcPortName);
const char *GetPortNameStr(const char *pcPortName);
/* 1 when the unit's address checker (net/validateipaddress.py) accepts the text as an address of the family, else
 * 0. The text reaches it as one argument; no shell sees it. */
int IsValidIPv4AddressStr(const char *pcText);
int IsValidIPv6AddressStr(const char *pcText);
/* 1 (and "Error. IP address conflict with <port>." printed) when the other port's value of the key equals the
 * address, without regard to letter case; 0 otherwise, also when that port has no value (a warning is printed). */
int CheckIPAddressConflict(PCLIDATA pThis, const char *pcKey, const char *pcAddress, const char *pcOtherPort);

#ifdef __cplusplus
}

#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

namespace cmdpost::net {

// The session's parameter database, opened on first use; NULL when it cannot be opened.
sqlite3 *Db(PCLIDATA pThis);
// A key's value for a classifier without its line end; nothing when there is none.
std::optional<std::string> Value(PCLIDATA pThis, const char *pcKey, const char *pcClassifier);
// The classifiers of the network ports (DP1, DP2, MP1), in sorted order.
std::vector<std::string> Ports(PCLIDATA pThis);
// The name of the command's record, found again by the word it was typed with.
const char *CommandName(char **argv, PCLIDATA pThis);
// A whole decimal number of 1 to nDigits digits with nothing before or after it.
std::optional<unsigned long> WholeNumber(const char *pcText, size_t nDigits = 9);
// The standard output of a program run by argument vector, line by line (line ends kept); pbStarted tells
// whether it could be started.
std::vector<std::string> OutputLines(const std::vector<std::string> &argv, bool *pbStarted = nullptr);
// A user warning event of cmdpost (source 0, code 0xFEFE).
void UserEvent(PCLIDATA pThis, const char *pcText);

} // namespace cmdpost::net
#endif

#endif
