// The consistency check as the unit's boot runs it: a fresh unit, a table of an older release, a busy or broken
// database; and the defaults and port addresses it applies.
#include "unit_support.h"

#include "progutil.h"

#include <sys/wait.h>

#include <algorithm>

using namespace cfgvault::testing;

namespace {

std::string FirstLine(const std::string &path)
{
    std::string text = ReadFile(path);
    return text.substr(0, text.find('\n'));
}

std::string Dflt(sqlite3 *db, const std::string &key, const std::string &cls = "NOQUALIFIER")
{
    return SqlValue(db, "SELECT dflt FROM nvrdb WHERE key = '" + key + "' AND classifier = '" + cls + "'")
        .value_or("(null)");
}

std::string Value(sqlite3 *db, const std::string &key, const std::string &cls = "NOQUALIFIER")
{
    return SqlValue(db, "SELECT paramvalue FROM nvrdb WHERE key = '" + key + "' AND classifier = '" + cls + "'")
        .value_or("(null)");
}

// The hardware addresses written to the ports' stanzas of the interfaces file, in port order.
std::vector<std::string> HwAddressWrites()
{
    std::vector<std::string> addrs;
    for (const Argv &argv : ScriptCalls()) {
        if (argv.size() == 5 && argv[3] == "hwaddress") {
            addrs.push_back(argv[2] + " " + argv[4]);
        }
    }
    return addrs;
}

class Check : public UnitTest {};
class Filled : public FilledTable {};

} // namespace

TEST_F(Check, FreshUnitGetsEveryDefaultRow)
{
    Db db;
    ASSERT_NE(db.get(), nullptr);
    EXPECT_EQ(NVRDBGetCount(db), 0);
    EXPECT_EQ(NVRDBConsistencyCheck(db), SUCCESS);
    EXPECT_EQ(NVRDBGetCount(db), 83);

    // Identity defaults come from the unit's files, the rest from the default table.
    EXPECT_EQ(Dflt(db, "sernum"), FirstLine("/etc/sn"));
    EXPECT_EQ(Dflt(db, "vendorid"), FirstLine("/etc/vendorid"));
    EXPECT_EQ(Dflt(db, "productid"), FirstLine("/etc/productid"));
    EXPECT_EQ(Dflt(db, "model"), FirstLine("/etc/model"));
    EXPECT_EQ(Dflt(db, "ethhwaddr", "MP1"), "(null)");
    EXPECT_EQ(Dflt(db, "iqnprefixrev1"), "(null)");
    EXPECT_EQ(Dflt(db, "controllername"), "");
    EXPECT_EQ(Dflt(db, "ethmtu", "DP2"), "9000");

    // Every default is applied: table-kept keys hold theirs, the ports get their addresses from /etc/wwn.
    EXPECT_EQ(Value(db, "speedread"), "enabled");
    EXPECT_EQ(Value(db, "emailpassword"), "none");
    EXPECT_EQ(Value(db, "controllername"), "");
    EXPECT_EQ(Value(db, "ethflowctlrev1", "MP1"), "auto");
    std::optional<std::vector<std::string>> addrs = kg::PortHwAddresses(ReadFile("/etc/wwn"), 3);
    ASSERT_TRUE(addrs);
    EXPECT_EQ(HwAddressWrites(), (std::vector<std::string>{"eth0 " + (*addrs)[0], "eth1 " + (*addrs)[1],
                                                           "eth2 " + (*addrs)[2]}));
    std::string ifs = ReadFile("/etc/network/interfaces");
    for (const std::string &addr : *addrs) {
        EXPECT_NE(ifs.find("hwaddress ether " + addr), std::string::npos) << addr << "\n" << ifs;
    }
    EXPECT_NE(DebugLog().find("NVRAM DB consistency check pass"), std::string::npos);
}

// The boot tool reports the check's result; a table that is already complete is left as it is.
TEST_F(Check, BootToolPassesAndASecondRunChangesNothing)
{
    const std::string tool = Exists("/usr/libexec/kgsim/nvrdbcheck") ? "/usr/libexec/kgsim/nvrdbcheck" : "";
    if (tool.empty()) {
        GTEST_SKIP() << "the unit has no boot tool";
    }
    kg::ProgResult first = kg::ProgRun({tool}, {}, true);
    EXPECT_TRUE(first.Ok());
    EXPECT_EQ(first.out, "pass\n");

    ClearCalls();
    kg::ProgResult second = kg::ProgRun({tool}, {}, true);
    EXPECT_TRUE(second.Ok());
    EXPECT_EQ(second.out, "pass\n");
    EXPECT_EQ(ScriptCalls(), std::vector<Argv>{});
    EXPECT_NE(DebugLog().find("nvrdbcheck[1]"), std::string::npos);
}

// A table written by an older release: obsolete keys go, new keys come with their defaults, stored values stay,
// and the old external-power value moves to its successor.
TEST_F(Filled, ReconcileBringsAnOlderTableUpToDate)
{
    Sql(db, "DELETE FROM nvrdb WHERE key IN ('speedread', 'extpowerrev1', 'ethflowctlrev1');"
            "INSERT INTO nvrdb (subsystem, key, classifier, paramvalue, dflt, flags) VALUES "
            "('system', 'extpower', 'NOQUALIFIER', 'enabled', 'disabled', 2), "
            "('system', 'timesyncrev1', 'NOQUALIFIER', 'enabled', 'enabled', 2), "
            "('net', 'ethflowctl', 'DP1', 'enabled', 'enabled', 2);"
            "UPDATE nvrdb SET paramvalue = 'mail.example.com' WHERE key = 'emailserveraddr';"
            "UPDATE nvrdb SET dflt = 'stale' WHERE key IN ('speedwrite', 'sernum', 'vendorid', 'productid', 'model');"
            "UPDATE nvrdb SET dflt = 'stale' WHERE key = 'ethhwaddr' AND classifier = 'MP1';");
    EXPECT_EQ(NVRDBGetCount(db), 81);
    WriteFile("/etc/extpower", "disabled");
    WriteFile(NVRDB_UPDATED_MARKER, "");

    EXPECT_EQ(NVRDBConsistencyCheck(db), SUCCESS);
    EXPECT_FALSE(Exists(NVRDB_UPDATED_MARKER));
    EXPECT_EQ(NVRDBGetCount(db), 83);
    EXPECT_EQ(NVRDBGetKeyCount(db, "extpower"), 0);
    EXPECT_EQ(NVRDBGetKeyCount(db, "timesyncrev1"), 0);
    EXPECT_EQ(NVRDBGetKeyCount(db, "ethflowctl"), 0);

    EXPECT_EQ(Value(db, "speedread"), "enabled");            // new key, table-kept default stored
    EXPECT_EQ(Value(db, "ethflowctlrev1", "DP2"), "enabled"); // new key, default applied through its script
    EXPECT_EQ(Value(db, "emailserveraddr"), "mail.example.com");
    // Defaults follow the default table, but for the serial number's and the port addresses', which stay.
    EXPECT_EQ(Dflt(db, "speedwrite"), "enabled");
    EXPECT_EQ(Dflt(db, "vendorid"), "VEXO");
    EXPECT_EQ(Dflt(db, "productid"), "KestrelGATE");
    EXPECT_EQ(Dflt(db, "model"), "3310K");
    EXPECT_EQ(Dflt(db, "sernum"), "stale");
    EXPECT_EQ(Dflt(db, "ethhwaddr", "MP1"), "stale");
    EXPECT_EQ(ReadFile("/etc/extpower"), "enabled");

    std::vector<Argv> calls = ScriptCalls();
    for (const Argv &argv : {Argv{"net/flowctl.py", "eth0", "set", "auto"}, Argv{"net/flowctl.py", "eth2", "set", "enabled"},
                             Argv{"system/update.sh", "/etc/extpower", "enabled"}}) {
        EXPECT_NE(std::find(calls.begin(), calls.end(), argv), calls.end()) << argv[0] << " " << argv[1];
    }
    EXPECT_EQ(HwAddressWrites().size(), 3u);
}

// A table that cannot be read now is not an empty one: the check waits while the database is busy, and fails
// without rebuilding when it stays unreadable.
TEST_F(Filled, BusyDatabaseIsWaitedForNotRebuilt)
{
    Sql(db, "UPDATE nvrdb SET paramvalue = 'kept' WHERE key = 'emailserveraddr';");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        Db holder;
        bool bLocked = sqlite3_exec(holder, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr) == SQLITE_OK;
        (void)!write(ready[1], bLocked ? "1" : "0", 1);
        sleep(3);
        sqlite3_exec(holder, "COMMIT;", nullptr, nullptr, nullptr);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, '1');

    EXPECT_EQ(NVRDBGetCount(db), 83);
    EXPECT_EQ(NVRDBConsistencyCheck(db), SUCCESS);
    int status = 0;
    waitpid(pid, &status, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(Value(db, "emailserveraddr"), "kept");
    EXPECT_EQ(ScriptCalls(), std::vector<Argv>{});
    EXPECT_EQ(DebugLog().find("Regenerating"), DebugLog().rfind("Regenerating")); // only the fixture's own
}

TEST_F(Check, UnreadableFileIsLeftAlone)
{
    const std::string garbage(4096, 'x');
    WriteFile(NVRDB_FILE, garbage);
    WriteFile(NVRDB_UPDATED_MARKER, "");
    Db db;
    ASSERT_NE(db.get(), nullptr);
    EXPECT_EQ(NVRDBConsistencyCheck(db), FAILURE);
    EXPECT_EQ(NVRDBGetCount(db), 0);
    EXPECT_EQ(ReadFile(NVRDB_FILE), garbage);
    EXPECT_TRUE(Exists(NVRDB_UPDATED_MARKER)); // the next check tries again
    EXPECT_EQ(ScriptCalls(), std::vector<Argv>{});
    EXPECT_NE(DebugLog().find("NVRAM DB consistency check fail"), std::string::npos);
    EXPECT_EQ(NVRDBConsistencyCheck(nullptr), FAILURE);
}

// A table whose columns are not the schema's can hold no usable row: it is made again.
TEST_F(Check, BrokenTableIsRebuilt)
{
    {
        Db db;
        Sql(db, "DROP TABLE nvrdb; CREATE TABLE nvrdb(key TEXT, value TEXT); INSERT INTO nvrdb VALUES ('a', 'b');");
    }
    Db db;
    EXPECT_EQ(NVRDBConsistencyCheck(db), SUCCESS);
    EXPECT_EQ(NVRDBGetCount(db), 83);
    EXPECT_EQ(Take(NVRDBGetStr(db, "speedread", "NOQUALIFIER")), "enabled\n");
}

// Ports get consecutive addresses from the unit's base address; a base that is malformed, has a line end, or
// would carry into the next byte is refused before any port is written.
TEST_F(Filled, PortAddressesComeFromTheBaseAddress)
{
    struct Case {
        std::string wwn;
        VSTAT result;
        std::vector<std::string> writes;
    };
    const std::vector<Case> cases = {
        {"02:5C:3A:12:34:50", SUCCESS, {"eth0 02:5C:3A:12:34:50", "eth1 02:5C:3A:12:34:51", "eth2 02:5C:3A:12:34:52"}},
        {"02:5C:3A:12:34:FD", SUCCESS, {"eth0 02:5C:3A:12:34:fd", "eth1 02:5C:3A:12:34:fe", "eth2 02:5C:3A:12:34:ff"}},
        {"02:5C:3A:12:34:FE", FAILURE, {}},
        {"02:5C:3A:12:34:50\n", FAILURE, {}},
        {"02:5C:3A:12:34:5", FAILURE, {}},
        {"02-5C-3A-12-34-50", FAILURE, {}},
        {"zz:5C:3A:12:34:50", FAILURE, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wwn);
        WriteFile("/etc/wwn", c.wwn);
        ClearCalls();
        EXPECT_EQ(NVRDBSetGlobalHwAddress(db, "ethhwaddr"), c.result);
        EXPECT_EQ(HwAddressWrites(), c.writes);
    }
    EXPECT_EQ(NVRDBSetGlobalHwAddress(db, "nosuchkey"), FAILURE);
}

// Restoring defaults holds the network daemon, rewrites every value and keeps the unit's identity.
TEST_F(Filled, RestoreDefaultsRewritesEveryValue)
{
    const std::string sn = ReadFile("/etc/sn");
    ASSERT_EQ(NVRDBSetStr(db, "emailserveraddr", "NOQUALIFIER", "smtp.example.com"), SUCCESS);
    ASSERT_EQ(NVRDBSetStr(db, "ethmtu", "DP1", "4000"), SUCCESS);
    ASSERT_EQ(NVRDBSetStr(db, "ethflowctlrev1", "DP2", "disabled"), SUCCESS);
    ClearCalls();

    EXPECT_EQ(NVRDBRestoreDefaults(db), SUCCESS);
    EXPECT_EQ(Value(db, "emailserveraddr"), "none");
    EXPECT_EQ(Value(db, "ethflowctlrev1", "DP2"), "enabled");
    EXPECT_EQ(Take(NVRDBGetStrNoCr(db, "ethmtu", "DP1")), "9000");
    EXPECT_EQ(ReadFile("/etc/sn"), sn);
    EXPECT_EQ(StandinCalls("systemctl"), (std::vector<Argv>{{"stop", "systemd-networkd.service"},
                                                            {"mask", "systemd-networkd.service"},
                                                            {"unmask", "systemd-networkd.service"},
                                                            {"start", "systemd-networkd.service"}}));
}
