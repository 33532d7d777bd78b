// The commands each key runs, as the unit's scripts record them: every get and set command the default rows name
// reaches its script with the argument vector of the row, the value of a set as one last argument.
#include "unit_support.h"

#include "progutil.h"

#include <map>

using namespace cfgvault::testing;

namespace {

// Path handed as first argument to the Python scripts that read or rewrite interface settings; the
// shell scripts take the interface name instead.
constexpr const char *kIfs = "/etc/network/interfaces";

// One expectation: key and classifier pick the row, and get and set are the exact argument vectors
// the script calls must record, compared whole, order included.
struct CommandCase {
    std::string key;
    std::string cls;
    Argv get;          // the script a read runs; empty: the read runs no script of the unit (cat, or no command)
    std::string value; // written with NVRDBSetStr
    Argv set;          // the script the write runs; empty: none
};

// Builds every expectation from three ports plus unit-wide rows; hwaddrs is indexed by port
// position, so it must hold at least three addresses in MP1, DP1, DP2 order.
std::vector<CommandCase> Cases(const std::vector<std::string> &hwaddrs)
{
    struct Port {
        const char *cls, *eth, *ip, *ip6, *mask, *dhcp, *mtu, *flowctl;
    };
    // Each classifier is bound to its interface here, so a case fails if a row names another
    // port's interface.
    const Port ports[] = {
        {"MP1", "eth0", "192.168.0.1", "fd00::1", "255.255.0.0", "enabled", "1500", "auto"},
        {"DP1", "eth1", "10.0.0.1", "fd00::2", "255.0.0.0", "disabled", "9000", "enabled"},
        {"DP2", "eth2", "172.16.0.1", "fd00::3", "255.240.0.0", "disabled", "9000", "enabled"},
    };
    std::vector<CommandCase> c;
    for (size_t i = 0; i < std::size(ports); ++i) {
        const Port &p = ports[i];
        auto set = [&](const char *field, const std::string &v) {
            return Argv{"net/setipparam.py", kIfs, p.eth, field, v};
        };
        c.push_back({"ipaddress", p.cls, {"net/getipparam.sh", p.eth, "broadcast", "2"}, p.ip, set("address", p.ip)});
        c.push_back({"ipaddressv6", p.cls, {"net/getipparam.sh", p.eth, "prefixlen", "2"}, p.ip6,
                     set("address6", p.ip6)});
        c.push_back({"ipsubnetmask", p.cls, {"net/getipparam.sh", p.eth, "netmask", "4"}, p.mask,
                     set("netmask", p.mask)});
        c.push_back({"ipdhcprev1", p.cls, {"net/getdhcp.py", kIfs, p.eth, "dhcp"}, p.dhcp, set("dhcp", p.dhcp)});
        c.push_back({"ipdhcpv6rev1", p.cls, {"net/getdhcp.py", kIfs, p.eth, "dhcp6"}, p.dhcp, set("dhcp6", p.dhcp)});
        // Gateways are written as "none" on every port, so the value cannot tell ports apart; only
        // the interface word does.
        c.push_back({"ipgateway", p.cls, {"net/getgateway.sh", p.eth}, "none", set("gateway", "none")});
        c.push_back({"ipgatewayv6", p.cls, {"net/getgatewayv6.sh", p.eth}, "none", set("gateway6", "none")});
        c.push_back({"ethportupdownrev2", p.cls, {"net/getupdowndis.py", kIfs, p.eth}, "enabled",
                     set("admin", "enabled")});
        c.push_back({"ethmtu", p.cls, {"net/getipparam.sh", p.eth, "mtu", "4"}, p.mtu, set("mtu", p.mtu)});
        c.push_back({"ethhwaddr", p.cls, {"net/getipparamspcsep.sh", p.eth, "ether", "2"}, hwaddrs[i],
                     set("hwaddress", hwaddrs[i])});
        // No set vector: the write of the port speed must succeed while running no script of the
        // unit.
        c.push_back({"ethportspeed", p.cls, {"net/getportspeed.sh", p.eth}, "1000", {}});
        c.push_back({"ipv6prefix", p.cls, {"net/getipparam.sh", p.eth, "prefixlen", "4"}, "64", set("netmask6", "64")});
        // flowctl keeps its own word order (interface, verb, value) and takes no interfaces file,
        // unlike the setipparam writes.
        c.push_back({"ethflowctlrev1", p.cls, {"net/flowctl.py", p.eth, "get"}, p.flowctl,
                     {"net/flowctl.py", p.eth, "set", p.flowctl}});
    }
    // Unit-wide keys follow, all under the NOQUALIFIER classifier.
    const std::string tcpCc = "net.ipv4.tcp_congestion_control";
    c.push_back({"ethcongestionrev1", "NOQUALIFIER", {"net/getsysctl.sh", tcpCc}, "reno",
                 {"net/setsysctl.sh", tcpCc, "reno"}});
    c.push_back({"ethsackrev1", "NOQUALIFIER", {"net/getsysctl.sh", "net.ipv4.tcp_sack"}, "disabled",
                 {"net/setsysctl.sh", "net.ipv4.tcp_sack", "disabled"}});
    c.push_back({"ipv6supp", "NOQUALIFIER", {"net/cfgipv6.py", "get"}, "enabled", {"net/cfgipv6.py", "set", "enabled"}});
    // Empty get: these keys are read with cat, which ScriptCalls drops because its argv[0] lies
    // under neither net/ nor system/.
    c.push_back({"sernum", "NOQUALIFIER", {}, "QG3310K000777", {"system/updatesn.sh", "/etc/sn", "QG3310K000777"}});
    c.push_back({"vendorid", "NOQUALIFIER", {}, "ACME", {"system/update.sh", "/etc/vendorid", "ACME"}});
    c.push_back({"productid", "NOQUALIFIER", {}, "Bridge", {"system/update.sh", "/etc/productid", "Bridge"}});
    c.push_back({"model", "NOQUALIFIER", {}, "3311K", {"system/update.sh", "/etc/model", "3311K"}});
    c.push_back({"iqnprefixrev1", "NOQUALIFIER", {}, "iqn.2024-01.com.example:x-",
                 {"system/update.sh", "/etc/iqnprefix", "iqn.2024-01.com.example:x-"}});
    c.push_back({"passwdvfycur", "NOQUALIFIER", {}, "Not the password",
                 {"system/passwd.py", "verifycurr", "admin", "Not the password"}});
    c.push_back({"passwdupdate", "NOQUALIFIER", {}, "N3wPassword",
                 {"system/passwd.py", "update", "admin", "N3wPassword"}});
    c.push_back({"timesyncrev2", "NOQUALIFIER", {"system/timesync.sh", "get"}, "disabled",
                 {"system/timesync.sh", "set", "disabled"}});
    // Read and write of this key run different scripts, a .sh and a .py.
    c.push_back({"rootaccrev1", "NOQUALIFIER", {"system/rootaccess.sh"}, "enabled", {"system/rootaccess.py", "enabled"}});
    c.push_back({"sasfwversion", "NOQUALIFIER", {"system/storcli.py", "show", "firmware"}, "x", {}});
    c.push_back({"connconfigrev1", "NOQUALIFIER", {}, "40", {"system/update.sh", "/etc/connconfig", "40"}});
    c.push_back({"extpowerrev1", "NOQUALIFIER", {}, "enabled", {"system/update.sh", "/etc/extpower", "enabled"}});
    return c;
}

// FilledTable opens the handle, runs the consistency check that fills the table, and clears
// recorded calls before each test.
class Commands : public FilledTable {};

} // namespace

TEST_F(Commands, EachKeyRunsTheCommandOfItsRow)
{
    // The three port addresses are derived from the unit's /etc/wwn; the ASSERT stops the test
    // when no set can be derived.
    std::string wwn = ReadFile("/etc/wwn");
    std::optional<std::vector<std::string>> hwaddrs = kg::PortHwAddresses(wwn, 3);
    ASSERT_TRUE(hwaddrs) << wwn;
    // Table-kept keys read their get command only while they hold no value.
    Sql(db, "UPDATE nvrdb SET paramvalue = NULL;");

    // Calls are cleared before the read and again before the write, so each comparison sees only
    // that one operation's scripts.
    for (const CommandCase &c : Cases(*hwaddrs)) {
        SCOPED_TRACE(c.key + "/" + c.cls);
        ClearCalls();
        const bool bWriteOnly = c.key == "passwdvfycur" || c.key == "passwdupdate"; // no get command at all
        // Only presence is checked: write-only keys read as NULL, every other key must yield some
        // text.
        EXPECT_EQ(Take(NVRDBGetStr(db, c.key.c_str(), c.cls.c_str())).has_value(), !bWriteOnly);
        // A read runs at most one script, so the expected list is either empty or the single get
        // vector.
        EXPECT_EQ(ScriptCalls(), c.get.empty() ? std::vector<Argv>{} : std::vector<Argv>{c.get});

        ClearCalls();
        const VSTAT expected = c.key == "passwdvfycur" ? FAILURE : SUCCESS; // not the account's password
        // The failing password check still runs its script; its recorded arguments are compared
        // like any other write.
        EXPECT_EQ(NVRDBSetStr(db, c.key.c_str(), c.cls.c_str(), c.value.c_str()), expected);
        EXPECT_EQ(ScriptCalls(), c.set.empty() ? std::vector<Argv>{} : std::vector<Argv>{c.set});
    }
}

// The identity keys read their files with cat: the value is the file's content with a line end added.
TEST_F(Commands, IdentityKeysReadTheirFiles)
{
    const std::map<std::string, std::string> files = {{"sernum", "/etc/sn"},
                                                      {"vendorid", "/etc/vendorid"},
                                                      {"productid", "/etc/productid"},
                                                      {"model", "/etc/model"},
                                                      {"iqnprefixrev1", "/etc/iqnprefix"},
                                                      {"connconfigrev1", "/etc/connconfig"},
                                                      {"extpowerrev1", "/etc/extpower"}};
    for (const auto &[key, path] : files) {
        // Checked non-empty before back() is taken below, which would be undefined on an empty
        // string.
        std::string content = ReadFile(path);
        ASSERT_FALSE(content.empty()) << path;
        // The line end is added only when missing: "3311K" becomes "3311K\n", while "3311K\n"
        // stays as it is.
        if (content.back() != '\n') {
            content += '\n';
        }
        EXPECT_EQ(Take(NVRDBGetStr(db, key.c_str(), "NOQUALIFIER")), content) << key;
    }
}

// "NVR_NO_ARG" runs the stored words alone; a table-kept key then stores the word itself.
TEST_F(Commands, NoArgumentRunsTheStoredWordsOnly)
{
    // No value word follows the stored ones, so the script sees only verifycurr and the account
    // name.
    EXPECT_EQ(NVRDBSetStr(db, "passwdvfycur", "NOQUALIFIER", NVR_NO_ARG), FAILURE);
    EXPECT_EQ(ScriptCalls(), (std::vector<Argv>{{"system/passwd.py", "verifycurr", "admin"}}));

    ClearCalls();
    // The failed write leaves the read returning "enabled\n" afterwards.
    EXPECT_EQ(NVRDBSetStr(db, "ipv6supp", "NOQUALIFIER", NVR_NO_ARG), FAILURE); // the script wants a value
    EXPECT_EQ(ScriptCalls(), (std::vector<Argv>{{"net/cfgipv6.py", "set"}}));
    EXPECT_EQ(Take(NVRDBGetStr(db, "ipv6supp", "NOQUALIFIER")), "enabled\n");

    EXPECT_EQ(NVRDBSetStr(db, "speedread", "NOQUALIFIER", NVR_NO_ARG), SUCCESS);
    // The expected text joins NVR_NO_ARG and "\n" by literal concatenation, so the macro must
    // expand to a string literal.
    EXPECT_EQ(Take(NVRDBGetStr(db, "speedread", "NOQUALIFIER")), NVR_NO_ARG "\n");
}
