// The built-in default rows of nvrdb, in the order they are inserted. Rows are inserted in this order, so walks
// over classifiers meet MP1, DP1, DP2 and then NOQUALIFIER.
#include "cfgvault.h"

// The interfaces file path is stored as a plain word in the get or set parameter columns of the
// port rows, naming the file that the network commands read and rewrite.
#define IFS "/etc/network/interfaces"
// One stored column holding two words; command.cpp joins stored words unquoted, so the shell
// splits this into the interpreter and its script, while a caller's value still goes in as one
// quoted word.
#define SETIP "python net/setipparam.py"

// Columns: subsystem, key, classifier, getparam1-4, setparam1-4, getscript, setscript, paramvalue, dflt, flags.

// The thirteen keys of one Ethernet port.
#define NET_PORT_ROWS(CLS, ETH, IP, IP6, MASK, DHCP, DHCP6, MTU, FLOWCTL)                                           \
    {"net", "ipaddress", CLS, ETH, "broadcast", "2", nullptr, IFS, ETH, "address", nullptr, "net/getipparam.sh",    \
     SETIP, nullptr, IP, 0},                                                                                        \
    {"net", "ipaddressv6", CLS, ETH, "prefixlen", "2", nullptr, IFS, ETH, "address6", nullptr,                      \
     "net/getipparam.sh", SETIP, nullptr, IP6, 0},                                                                  \
    {"net", "ipsubnetmask", CLS, ETH, "netmask", "4", nullptr, IFS, ETH, "netmask", nullptr, "net/getipparam.sh",   \
     SETIP, nullptr, MASK, 0},                                                                                      \
    {"net", "ipdhcprev1", CLS, IFS, ETH, "dhcp", nullptr, IFS, ETH, "dhcp", nullptr, "python net/getdhcp.py",       \
     SETIP, nullptr, DHCP, 0},                                                                                      \
    {"net", "ipdhcpv6rev1", CLS, IFS, ETH, "dhcp6", nullptr, IFS, ETH, "dhcp6", nullptr, "python net/getdhcp.py",   \
     SETIP, nullptr, DHCP6, 0},                                                                                     \
    {"net", "ipgateway", CLS, ETH, nullptr, nullptr, nullptr, IFS, ETH, "gateway", nullptr, "net/getgateway.sh",    \
     SETIP, nullptr, "none", 0},                                                                                    \
    {"net", "ipgatewayv6", CLS, ETH, nullptr, nullptr, nullptr, IFS, ETH, "gateway6", nullptr,                      \
     "net/getgatewayv6.sh", SETIP, nullptr, "none", 0},                                                             \
    {"net", "ethportupdownrev2", CLS, IFS, ETH, nullptr, nullptr, IFS, ETH, "admin", nullptr,                       \
     "python net/getupdowndis.py", SETIP, nullptr, "enabled", 0},                                                   \
    {"net", "ethmtu", CLS, ETH, "mtu", "4", nullptr, IFS, ETH, "mtu", nullptr, "net/getipparam.sh", SETIP, nullptr, \
     MTU, 0},                                                                                                       \
    {"net", "ethhwaddr", CLS, ETH, "ether", "2", nullptr, IFS, ETH, "hwaddress", nullptr,                           \
     "net/getipparamspcsep.sh", SETIP, nullptr, "02:5C:3A:AA:BB:C0", 0},                                            \
    {"net", "ethportspeed", CLS, ETH, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,                \
     "net/getportspeed.sh", nullptr, nullptr, "-1", 0},                                                             \
    {"net", "ipv6prefix", CLS, ETH, "prefixlen", "4", nullptr, IFS, ETH, "netmask6", nullptr, "net/getipparam.sh",  \
     SETIP, nullptr, "64", 0},                                                                                      \
    {"net", "ethflowctlrev1", CLS, ETH, "get", nullptr, nullptr, ETH, "set", nullptr, nullptr,                      \
     "python net/flowctl.py", "python net/flowctl.py", nullptr, FLOWCTL, NVR_FLAG_IN_TABLE}

// A unit-wide key with get and set commands of one stored word each.
#define UNIT_ROW(SUB, KEY, GETSCRIPT, GETP1, SETSCRIPT, SETP1, DFLT, FLAGS)                                          \
    {SUB, KEY, NVR_NOQUALIFIER, GETP1, nullptr, nullptr, nullptr, SETP1, nullptr, nullptr, nullptr, GETSCRIPT,       \
     SETSCRIPT, nullptr, DFLT, FLAGS}

// A table-kept key without commands; the e-mail keys store the words "get" and "set", which never run.
#define KEPT_ROW(SUB, KEY, DFLT) UNIT_ROW(SUB, KEY, nullptr, nullptr, nullptr, nullptr, DFLT, NVR_FLAG_IN_TABLE)
// Same as KEPT_ROW except that getparam1 is "get" and setparam1 is "set"; getscript and setscript
// stay NULL. Every e-mail key, emailpassword included, is table-kept, so its value sits in
// paramvalue as plain table text.
#define EMAIL_ROW(KEY, DFLT) UNIT_ROW("net", KEY, nullptr, "get", nullptr, "set", DFLT, NVR_FLAG_IN_TABLE)

// An identity or state file under /etc, read with cat and written by a system script.
#define ETC_ROW(KEY, FILE, SETSCRIPT, DFLT) UNIT_ROW("system", KEY, "cat " FILE, nullptr, SETSCRIPT, FILE, DFLT, 0)

// A port's Linux interface name kept in dflt under the port's classifier; the row has no scripts,
// no parameters and flags 0, so nothing is run for it.
#define PORTTRANSLATE_ROW(CLS, ETH)                                                                                 \
    {"system", "porttranslate", CLS, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,        \
     nullptr, nullptr, nullptr, ETH, 0}

// Password actions with no get script and no paramvalue or dflt: the set words are the verb and
// "admin", so these keys can only be written through a command, never read back.
#define PASSWD_ROW(KEY, VERB)                                                                                       \
    {"system", KEY, NVR_NOQUALIFIER, nullptr, nullptr, nullptr, nullptr, VERB, "admin", nullptr, nullptr, nullptr,  \
     "python system/passwd.py", nullptr, nullptr, 0}

extern "C" {

// Holds 83 rows before the "End" sentinel: 39 port rows (13 keys for each of MP1, DP1, DP2), 4
// further net rows, 20 e-mail rows, 3 porttranslate rows and 17 system rows. Rows use only flag 0
// or NVR_FLAG_IN_TABLE; none sets the case-sensitive or obsolete bit. A key shared by the three
// ports differs only in classifier, so a walk over ipaddress meets eth0, eth1, eth2 in that order.
// The three ports share one ethhwaddr default, which NVRDBSetGlobalHwAddress replaces per port.
// iqnprefixrev1, connconfigrev1 and extpowerrev1 have a NULL dflt, and sasfwversion and
// ethportspeed have no set script.
const NVR_TBL nvramDefaultTbl[] = {
    NET_PORT_ROWS("MP1", "eth0", "192.168.0.1", "fd00::1", "255.255.0.0", "enabled", "enabled", "1500", "auto"),
    NET_PORT_ROWS("DP1", "eth1", "10.0.0.1", "fd00::2", "255.0.0.0", "disabled", "disabled", "9000", "enabled"),
    NET_PORT_ROWS("DP2", "eth2", "172.16.0.1", "fd00::3", "255.240.0.0", "disabled", "disabled", "9000", "enabled"),

    KEPT_ROW("net", "sourcerouting", "enabled"),
    UNIT_ROW("net", "ethcongestionrev1", "net/getsysctl.sh", "net.ipv4.tcp_congestion_control", "net/setsysctl.sh",
             "net.ipv4.tcp_congestion_control", "cubic", NVR_FLAG_IN_TABLE),
    UNIT_ROW("net", "ethsackrev1", "net/getsysctl.sh", "net.ipv4.tcp_sack", "net/setsysctl.sh", "net.ipv4.tcp_sack",
             "enabled", NVR_FLAG_IN_TABLE),
    UNIT_ROW("net", "ipv6supp", "python net/cfgipv6.py", "get", "python net/cfgipv6.py", "set", "enabled",
             NVR_FLAG_IN_TABLE),

    EMAIL_ROW("emailnotify", "disabled"),
    EMAIL_ROW("emailserveraddr", "none"),
    EMAIL_ROW("emailfromaddr", "none"),
    EMAIL_ROW("emailusername", "none"),
    EMAIL_ROW("emailserverport", "none"),
    EMAIL_ROW("emailservertls", "disabled"),
    EMAIL_ROW("emailserverstarttls", "disabled"),
    EMAIL_ROW("emailnotifyaddr_1", "none"),
    EMAIL_ROW("emailnotifylvl_1", "all"),
    EMAIL_ROW("emailnotifyaddr_2", "none"),
    EMAIL_ROW("emailnotifylvl_2", "all"),
    EMAIL_ROW("emailnotifyaddr_3", "none"),
    EMAIL_ROW("emailnotifylvl_3", "all"),
    EMAIL_ROW("emailnotifyaddr_4", "none"),
    EMAIL_ROW("emailnotifylvl_4", "all"),
    EMAIL_ROW("emailnotifyaddr_5", "none"),
    EMAIL_ROW("emailnotifylvl_5", "all"),
    EMAIL_ROW("emailpassword", "none"),
    EMAIL_ROW("emaildelayinfo", "0"),
    EMAIL_ROW("emaildelaywarn", "0"),

    PORTTRANSLATE_ROW("MP1", "eth0"),
    PORTTRANSLATE_ROW("DP1", "eth1"),
    PORTTRANSLATE_ROW("DP2", "eth2"),

    ETC_ROW("sernum", "/etc/sn", "system/updatesn.sh", "QG3310K000000"),
    ETC_ROW("vendorid", "/etc/vendorid", "system/update.sh", "VEXO"),
    ETC_ROW("productid", "/etc/productid", "system/update.sh", "KestrelGATE"),
    ETC_ROW("model", "/etc/model", "system/update.sh", "3310K"),
    ETC_ROW("iqnprefixrev1", "/etc/iqnprefix", "system/update.sh", nullptr),
    PASSWD_ROW("passwdvfycur", "verifycurr"),
    KEPT_ROW("system", "uniquepassword", "dudpihfcarfi"),
    PASSWD_ROW("passwdupdate", "update"),
    UNIT_ROW("system", "timesyncrev2", "system/timesync.sh", "get", "system/timesync.sh", "set", "enabled",
             NVR_FLAG_IN_TABLE),
    UNIT_ROW("system", "rootaccrev1", "system/rootaccess.sh", nullptr, "python system/rootaccess.py", nullptr,
             "disabled", 0),
    KEPT_ROW("system", "speedwrite", "enabled"),
    KEPT_ROW("system", "speedwriteeomde", "disabled"),
    KEPT_ROW("system", "controllername", ""),
    {"system", "sasfwversion", NVR_NOQUALIFIER, "show", "firmware", nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, "python system/storcli.py", nullptr, nullptr, "", 0},
    ETC_ROW("connconfigrev1", "/etc/connconfig", "system/update.sh", nullptr),
    ETC_ROW("extpowerrev1", "/etc/extpower", "system/update.sh", nullptr),
    KEPT_ROW("system", "speedread", "enabled"),

    {"End", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, 0},
};

} // extern "C"
