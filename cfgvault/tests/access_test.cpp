// Reading and writing parameters in a unit whose table the boot check has filled.
#include "unit_support.h"

#include <algorithm>
#include <cstring>
#include <regex>
#include <thread>

using namespace cfgvault::testing;

namespace {

// The fixture starts every test from a table the boot check has filled with its 83 default rows.
class Access : public FilledTable {};

std::string ParamVal(sqlite3 *db, const char *pcKey, const char *pcCls)
{
    // CopyOut zeros this buffer even when the read fails, so a failed read returns "" along with
    // the recorded expectation failure.
    char acBuf[NVR_VALUE_LEN];
    EXPECT_EQ(NVRDBGetParamVal(db, pcKey, pcCls, acBuf), SUCCESS) << pcKey;
    return acBuf;
}

} // namespace

TEST_F(Access, TableKeptKeysLiveInTheTable)
{
    EXPECT_EQ(NVRDBSetStr(db, "emailserveraddr", "NOQUALIFIER", "smtp.example.com"), SUCCESS);
    // NVRDBGetStr ends its result in a line feed, NVRDBGetStrNoCr does not, and the raw column
    // holds neither.
    EXPECT_EQ(Take(NVRDBGetStr(db, "emailserveraddr", "NOQUALIFIER")), "smtp.example.com\n");
    EXPECT_EQ(Take(NVRDBGetStrNoCr(db, "emailserveraddr", "NOQUALIFIER")), "smtp.example.com");
    EXPECT_EQ(ParamVal(db, "emailserveraddr", "NOQUALIFIER"), "smtp.example.com");

    // A value is stored as given, quotes included; the empty text is a value too.
    EXPECT_EQ(NVRDBSetStr(db, "controllername", "NOQUALIFIER", "'Rack 4, left'"), SUCCESS);
    EXPECT_EQ(Take(NVRDBGetStr(db, "controllername", "NOQUALIFIER")), "'Rack 4, left'\n");
    EXPECT_EQ(NVRDBSetStr(db, "controllername", "NOQUALIFIER", ""), SUCCESS);
    EXPECT_EQ(Take(NVRDBGetStr(db, "controllername", "NOQUALIFIER")), "\n");
    // Keys kept in the table are written without calling any script.
    EXPECT_EQ(ScriptCalls(), std::vector<Argv>{});

    // An e-mail key without a value has no command to fall back on.
    Sql(db, "UPDATE nvrdb SET paramvalue = NULL WHERE key = 'emailusername';");
    // Setting the column to NULL makes the read fail, because a NULL column gives no text and the
    // key has no get command to fall back on.
    EXPECT_EQ(Take(NVRDBGetStr(db, "emailusername", "NOQUALIFIER")), std::nullopt);
    // A failed read is also reported once as an NVRAM event naming the key and classifier.
    EXPECT_EQ(NvramEvents(), std::vector<std::string>{"0xFEFE NVRAM: Unable to retrieve NVRAM data [emailusername][NOQUALIFIER]"});
}

TEST_F(Access, ShippedKeysTakeTheClassifierInAnyCase)
{
    EXPECT_EQ(NVRDBSetStr(db, "ethflowctlrev1", "dp1", "disabled"), SUCCESS);
    // The lower-case classifier still reaches the script as the port's interface: DP1 is passed as
    // eth1.
    EXPECT_EQ(ScriptCalls(), (std::vector<Argv>{{"net/flowctl.py", "eth1", "set", "disabled"}}));
    EXPECT_EQ(ParamVal(db, "ethflowctlrev1", "DP1"), "disabled");
    // DP2 keeps its default, so the write reached only the DP1 row.
    EXPECT_EQ(ParamVal(db, "ethflowctlrev1", "DP2"), "enabled");
    EXPECT_EQ(Take(NVRDBGetStr(db, "ethflowctlrev1", "Dp1")), "disabled\n");
    // Reads upper-case the classifier as well: "mp1" finds the MP1 row.
    EXPECT_EQ(Take(NVRDBGetStrNoCr(db, "ethmtu", "mp1")), "1500");

    char acIf[NVR_VALUE_LEN];
    // The classifier is matched in any case here too: "dP2" resolves to eth2.
    EXPECT_EQ(NVRDBGetDhcpPort(db, "dP2", acIf), SUCCESS);
    EXPECT_STREQ(acIf, "eth2");
}

// A write through a script reaches the unit's own files and state; a read gives it back.
TEST_F(Access, ScriptKeptKeysChangeTheUnit)
{
    struct Case {
        // readBack is what a read returns after the write, which can differ from value: case is
        // folded, and the IPv6 prefix length is dropped.
        const char *key, *cls, *value, *readBack;
    };
    const Case cases[] = {
        {"vendorid", "NOQUALIFIER", "ACME", "ACME"},
        {"sernum", "NOQUALIFIER", "QG3310K999999", "QG3310K999999"},
        {"iqnprefixrev1", "NOQUALIFIER", "iqn.2024-01.com.example:t-", "iqn.2024-01.com.example:t-"},
        {"rootaccrev1", "NOQUALIFIER", "enabled", "enabled"},
        {"ipdhcprev1", "DP2", "ENABLED", "enabled"},
        {"ipaddress", "DP1", "10.0.7.9", "10.0.7.9"},
        {"ipsubnetmask", "DP1", "255.255.0.0", "255.255.0.0"},
        {"ipgateway", "DP1", "10.0.0.254", "10.0.0.254"},
        {"ipaddressv6", "DP2", "fd00::33/80", "fd00::33"},
        {"ipv6prefix", "DP2", "96", "96"},
        {"ethmtu", "DP1", "4000", "4000"},
        {"ethhwaddr", "DP2", "02:5C:3A:00:00:A0", "02:5c:3a:00:00:a0"},
        {"ethportupdownrev2", "DP2", "disabled", "disabled"}, // last: a port taken down loses its IPv6 addresses
    };
    // The cases run in order against one unit, so each write sees the state the earlier ones left.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + "/" + c.cls);
        EXPECT_EQ(NVRDBSetStr(db, c.key, c.cls, c.value), SUCCESS);
        EXPECT_EQ(Take(NVRDBGetStrNoCr(db, c.key, c.cls)), c.readBack);
    }
    // These checks read the files the scripts wrote, so they show that the writes reached the unit
    // and not only the table.
    EXPECT_EQ(ReadFile("/etc/vendorid"), "ACME");
    EXPECT_EQ(ReadFile("/etc/sn"), "QG3310K999999");
    std::string ifs = ReadFile("/etc/network/interfaces");
    EXPECT_NE(ifs.find("address 10.0.7.9"), std::string::npos) << ifs;
    EXPECT_NE(ifs.find("iface eth2 inet dhcp"), std::string::npos) << ifs;
    EXPECT_NE(ifs.find("hwaddress ether 02:5C:3A:00:00:A0"), std::string::npos) << ifs;
    // eth2 loses its auto line because its port was taken down by the last case.
    EXPECT_EQ(ifs.find("auto eth2"), std::string::npos) << ifs;
}

TEST_F(Access, FailingScriptsFailTheWriteAndKeepTheValue)
{
    const std::string vendor = ReadFile("/etc/vendorid");
    // The failing script leaves /etc/vendorid as it was, and the stored value is not changed
    // either.
    MakeFail("update.sh");
    EXPECT_EQ(NVRDBSetStr(db, "vendorid", "NOQUALIFIER", "ACME"), FAILURE);
    EXPECT_EQ(ReadFile("/etc/vendorid"), vendor);

    // flowctl.py now exits with status 3, and that status is quoted in the debug log line checked
    // below.
    MakeFail("flowctl.py", 3);
    EXPECT_EQ(NVRDBSetStr(db, "ethflowctlrev1", "DP1", "disabled"), FAILURE);
    // The DP1 row keeps "enabled", so the table is changed only when the script succeeds.
    EXPECT_EQ(ParamVal(db, "ethflowctlrev1", "DP1"), "enabled");
    EXPECT_NE(DebugLog().find("ERROR set ethflowctlrev1 returned 3"), std::string::npos);

    // A read does not look at the command's exit status: a failing get command reads as an empty value.
    MakeFail("getipparam.sh");
    EXPECT_EQ(Take(NVRDBGetStr(db, "ipaddress", "MP1")), "\n");

    // Only the two failed writes raise events; the failed get command raises none.
    EXPECT_EQ(NvramEvents(), (std::vector<std::string>{"0xFEFE NVRAM: Unable to store NVRAM data [vendorid][NOQUALIFIER]",
                                                       "0xFEFE NVRAM: Unable to store NVRAM data [ethflowctlrev1][DP1]"}));
}

// A key or classifier without a row fails; a key without any row is retried for about 20 s first.
TEST_F(Access, MissingRowsFail)
{
    EXPECT_EQ(Take(NVRDBGetStr(db, "ipaddress", "DP3")), std::nullopt);
    EXPECT_EQ(NVRDBSetStr(db, "ipaddress", "DP3", "10.1.1.1"), FAILURE);
    // A key with neither a command nor table keeping accepts a write but gives nothing back on a
    // read.
    EXPECT_EQ(NVRDBSetStr(db, "porttranslate", "MP1", "eth7"), SUCCESS); // no command, not table-kept
    EXPECT_EQ(Take(NVRDBGetStr(db, "porttranslate", "MP1")), std::nullopt);
    // Writing to every classifier of an unknown key succeeds because there is nothing to write,
    // and reading all its values fills nothing.
    EXPECT_EQ(NVRDBSetAll(db, "nosuchkey", "x"), SUCCESS);
    char acBuf[64];
    EXPECT_EQ(NVRDBGetAllBuf(db, "nosuchkey", nullptr, acBuf, sizeof acBuf), 0);
    EXPECT_EQ(NVRDBGetKeyCount(db, "nosuchkey"), 0);

    // Both waits at once, each on its own handle.
    std::optional<std::string> read = "unset";
    VSTAT write = SUCCESS;
    // Each thread opens its own handle, and running the two long waits side by side keeps the test
    // near one wait's length instead of two.
    std::thread reader([&] {
        Db own;
        read = Take(NVRDBGetStr(own, "nosuchkey", "MP1"));
    });
    std::thread writer([&] {
        Db own;
        write = NVRDBSetStr(own, "nosuchkey", "MP1", "x");
    });
    reader.join();
    writer.join();
    EXPECT_EQ(read, std::nullopt);
    EXPECT_EQ(write, FAILURE);
    // Neither missing-row write reached a script.
    EXPECT_EQ(ScriptCalls(), std::vector<Argv>{});

    std::vector<std::string> events = NvramEvents();
    // Each failed store is reported exactly once, even after its retries.
    EXPECT_EQ(std::count(events.begin(), events.end(), "0xFEFE NVRAM: Unable to store NVRAM data [ipaddress][DP3]"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "0xFEFE NVRAM: Unable to store NVRAM data [nosuchkey][MP1]"), 1);
}

// A value is one argument whatever it holds: quotes, blanks, command substitutions and separators arrive as text
// and run nothing.
TEST_F(Access, ValuesReachTheScriptUnchanged)
{
    const std::string canary = "/run/sim/state/cfgvault-canary";
    // Every shell device in this value would create the canary file if any shell ran it.
    const std::string value = "it's \"quoted\" $(touch " + canary + ") `touch " + canary + "`; touch " + canary +
                              " &  two  blanks";
    EXPECT_EQ(NVRDBSetStr(db, "connconfigrev1", "NOQUALIFIER", value.c_str()), SUCCESS);
    // The script gets the value as a single argument, byte for byte.
    EXPECT_EQ(ScriptCalls(), (std::vector<Argv>{{"system/update.sh", "/etc/connconfig", value}}));
    EXPECT_EQ(ReadFile("/etc/connconfig"), value);
    EXPECT_EQ(Take(NVRDBGetStrNoCr(db, "connconfigrev1", "NOQUALIFIER")), value);
    // The canary is absent, so no part of the value was run.
    EXPECT_FALSE(Exists(canary));
}

// A password goes to its script as given, quotes and all; it still verifies, and the debug log never shows it.
TEST_F(Access, PasswordsRoundTripAndStayOutOfTheLog)
{
    const std::string password = "Pa'ss $(w0rd); \"x\"";
    EXPECT_EQ(NVRDBSetStr(db, "passwdupdate", "NOQUALIFIER", password.c_str()), SUCCESS);
    EXPECT_EQ(NVRDBSetStr(db, "passwdvfycur", "NOQUALIFIER", password.c_str()), SUCCESS);
    // The quoted form fails verification because the quotes are kept as part of the value.
    EXPECT_EQ(NVRDBSetStr(db, "passwdvfycur", "NOQUALIFIER", ("'" + password + "'").c_str()), FAILURE);
    EXPECT_EQ(NVRDBSetStr(db, "emailpassword", "NOQUALIFIER", "U2UxqgW6JXQaoPS="), SUCCESS);
    EXPECT_EQ(ParamVal(db, "emailpassword", "NOQUALIFIER"), "U2UxqgW6JXQaoPS=");

    const std::string log = DebugLog();
    // No part of either password appears anywhere in the log.
    for (const char *pcSecret : {"Pa'ss", "w0rd", "U2UxqgW6JXQaoPS="}) {
        EXPECT_EQ(log.find(pcSecret), std::string::npos) << pcSecret;
    }
    EXPECT_NE(log.find("NVRDBSetStr - Key:passwdupdate, Value:********"), std::string::npos);
    // For the verify key, the log records only that the command ran, with no masked value.
    EXPECT_NE(log.find("Executing command with Key [passwdvfycur]"), std::string::npos);
    EXPECT_NE(log.find("NVRDBSetStr - Key:emailpassword, Value:********"), std::string::npos);
}

// Every value is stored and handed on exactly as given: quotes around it stay part of it, and an empty value is
// one empty argument.
TEST_F(Access, ValuesAreStoredAsGiven)
{
    // The empty string and lone quotes are included so that no quote stripping or empty-argument
    // dropping goes unnoticed.
    for (const std::string value : {"'bob'", "''", "'", "\"quoted\"", ""}) {
        SCOPED_TRACE(value);
        // Recorded calls are cleared so each pass sees only its own script call.
        ClearCalls();
        EXPECT_EQ(NVRDBSetStr(db, "connconfigrev1", "NOQUALIFIER", value.c_str()), SUCCESS);
        EXPECT_EQ(ScriptCalls(), (std::vector<Argv>{{"system/update.sh", "/etc/connconfig", value}}));
        EXPECT_EQ(ReadFile("/etc/connconfig"), value);
        EXPECT_EQ(NVRDBSetStr(db, "emailusername", "NOQUALIFIER", value.c_str()), SUCCESS);
        EXPECT_EQ(ParamVal(db, "emailusername", "NOQUALIFIER"), value);
    }
}

TEST_F(Access, WalksGiveClassifiersAndKeysInTableOrder)
{
    // The lambda consumes a walk to its end, so NVRDBGetNextClassifier finalizes each statement.
    auto classifiers = [&](sqlite3_stmt *it) {
        std::vector<std::string> names;
        for (; it != nullptr; it = NVRDBGetNextClassifier(db, it)) {
            char acName[8];
            int n = NVRDBGetClassifierStr(db, it, acName, sizeof acName);
            // The returned count must equal the terminated length, which fits the 8-byte buffer
            // for every classifier here.
            EXPECT_EQ(n, static_cast<int>(strlen(acName)));
            names.push_back(acName);
        }
        return names;
    };
    EXPECT_EQ(classifiers(NVRDBGetFirstClassifier(db, "net")), (std::vector<std::string>{"MP1", "DP1", "DP2", ""}));
    // NOQUALIFIER becomes "" and sorts after MP1.
    EXPECT_EQ(classifiers(NVRDBGetFirstClassifierSorted(db, "net")), (std::vector<std::string>{"DP1", "DP2", "MP1", ""}));
    EXPECT_EQ(NVRDBGetFirstClassifier(db, "nosuchsubsystem"), nullptr);

    std::vector<std::string> keys;
    for (sqlite3_stmt *it = NVRDBGetFirstKey(db, "system"); it != nullptr; it = NVRDBGetNextKey(db, it)) {
        char acKey[6]; // shorter than most keys: cut, always terminated
        // A 6-byte buffer holds at most 5 characters plus the terminator.
        EXPECT_LE(NVRDBGetKeyStr(db, it, acKey, sizeof acKey), 5);
        keys.push_back(acKey);
    }
    EXPECT_EQ(keys.size(), 18u);
    EXPECT_EQ(keys[0], "portt");
    EXPECT_EQ(keys[1], "sernu");

    // A walk left early is finalised by its caller.
    sqlite3_stmt *it = NVRDBGetFirstKey(db, "net");
    ASSERT_NE(it, nullptr);
    // Stopping after the first key leaves the statement open, so it is finalized here.
    sqlite3_finalize(it);

    EXPECT_EQ(NVRDBGetKeyCount(db, "ethmtu"), 3);
    // 83 is the row count the boot check creates; a null handle counts as 0.
    EXPECT_EQ(NVRDBGetCount(db), 83);
    EXPECT_EQ(NVRDBGetCount(nullptr), 0);
}

TEST_F(Access, AllValuesOfAKeyFillOnlyTheBuffer)
{
    std::optional<std::string> all = Take(NVRDBGetAll(db, "ipaddress", "> "));
    ASSERT_TRUE(all);
    // Each classifier of the key gives the prefix, the classifier, two blanks and the address,
    // ending in "\n\r".
    EXPECT_TRUE(std::regex_match(*all, std::regex("> MP1  [0-9.]+\n\r> DP1  [0-9.]+\n\r> DP2  [0-9.]+\n\r"))) << *all;

    // A small buffer takes whole pieces only and is never written past its end.
    char acBuf[40];
    // Filling with '#' shows whether any byte past the given size was written.
    memset(acBuf, '#', sizeof acBuf);
    int n = NVRDBGetAllBuf(db, "ipaddress", nullptr, acBuf, 24);
    // The returned count includes the terminator.
    EXPECT_EQ(n, static_cast<int>(strlen(acBuf)) + 1);
    EXPECT_TRUE(std::regex_match(acBuf, std::regex("MP1  [0-9.]+\n\rDP1  "))) << acBuf;
    // Bytes 24 to 39 still hold '#', so nothing was written past the given size.
    EXPECT_EQ(std::string(acBuf + 24, 16), std::string(16, '#'));
    EXPECT_EQ(Take(NVRDBGetAll(db, "porttranslate", nullptr)), std::nullopt); // no get command
}

// Values longer than the 4096-byte results are cut, still ending in a line feed and a terminator.
TEST_F(Access, LongValuesAreCutToTheirBuffers)
{
    Sql(db, "UPDATE nvrdb SET getscript = 'head -c 5000 /dev/zero | tr ''\\000'' x; true' WHERE key = 'sasfwversion';"
            "UPDATE nvrdb SET paramvalue = printf('%.5000c', 'y') WHERE key = 'speedwrite';");
    std::optional<std::string> fromCommand = Take(NVRDBGetStr(db, "sasfwversion", "NOQUALIFIER"));
    // With 4096-byte results, 5000 characters come back as 4094 characters, a line feed and the
    // terminator.
    EXPECT_EQ(fromCommand, std::string(NVR_VALUE_LEN - 2, 'x') + "\n");
    std::optional<std::string> fromTable = Take(NVRDBGetStr(db, "speedwrite", "NOQUALIFIER"));
    EXPECT_EQ(fromTable, std::string(NVR_VALUE_LEN - 2, 'y') + "\n");

    // The 16 extra '#' bytes detect any write past NVR_VALUE_LEN.
    std::vector<char> buf(NVR_VALUE_LEN + 16, '#');
    EXPECT_EQ(NVRDBGetParamVal(db, "speedwrite", "NOQUALIFIER", buf.data()), SUCCESS);
    // The raw column read keeps NVR_VALUE_LEN - 1 characters, because it adds no line feed.
    EXPECT_EQ(std::string(buf.data()), std::string(NVR_VALUE_LEN - 1, 'y'));
    EXPECT_EQ(std::string(buf.data() + NVR_VALUE_LEN, 16), std::string(16, '#'));
}

TEST_F(Access, DumpsAndRawQueries)
{
    std::optional<std::string> tables = Take(NVRDBDumpTable(db, nullptr));
    ASSERT_TRUE(tables);
    // With no table name, the dump lists the schema's tables, starting with nvrdb.
    EXPECT_EQ(tables->rfind("table nvrdb nvrdb ", 0), 0u) << *tables;

    std::optional<std::string> dump = Take(NVRDBDumpTable(db, "nvrdb"));
    ASSERT_TRUE(dump);
    // One line per row: 83.
    EXPECT_EQ(std::count(dump->begin(), dump->end(), '\n'), 83);
    // Fields follow the column order of kCreateTableSql, with NULL shown as "(null)" and each row
    // ending in " \r\n".
    EXPECT_EQ(dump->rfind("net ipaddress MP1 eth0 broadcast 2 (null) /etc/network/interfaces eth0 address (null) "
                          "net/getipparam.sh python net/setipparam.py (null) 192.168.0.1 0 \r\n",
                          0),
              0u)
        << dump->substr(0, 200);

    // Only a plain table name is taken into the statement.
    std::optional<std::string> refused = Take(NVRDBDumpTable(db, "nvrdb; DROP TABLE nvrdb"));
    EXPECT_EQ(refused, "Error executing SELECT * FROM nvrdb; DROP TABLE nvrdb Error Code = 1\r\n");
    // The count is unchanged, so the DROP in the refused name never ran.
    EXPECT_EQ(NVRDBGetCount(db), 83);

    EXPECT_EQ(Take(NVRDBExecCommand(db, "SELECT key, paramvalue, dflt FROM nvrdb WHERE key = 'speedread'")),
              "speedread enabled enabled \r\n");
    EXPECT_EQ(Take(NVRDBExecCommand(db, "bogus")), "Error executing bogus Error Code = 1\r\n");
}

// Each debug line names the program that loaded the library; level 4 only while the verbose marker exists.
TEST_F(Access, DebugLinesNameTheProgram)
{
    // Emptying the log first keeps earlier output out of the line checks below.
    WriteFile(NVRDB_LOG_PATH, "");
    EXPECT_EQ(Take(NVRDBGetStr(db, "speedread", "NOQUALIFIER")), "enabled\n");
    nvramdebug(1, "marker %d", 1);
    // Without the verbose marker, level 4 lines are dropped.
    nvramdebug(4, "hidden %d", 4);
    WriteFile("/var/tmp/verboselog", "");
    EXPECT_NE(GetVerboseLogging(), 0);
    nvramdebug(4, "shown %d", 4);
    // Removing the marker keeps verbose logging from reaching later tests.
    unlink("/var/tmp/verboselog");

    // Each line is a ctime-style date, the program name, the level from 0 to 4, the process id,
    // the message and a trailing carriage return.
    const std::regex line("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4} "
                          "cfgvault_access_test\\[([0-4])\\]\\[" +
                          std::to_string(getpid()) + "\\]: (.*)\r");
    std::vector<std::string> messages;
    std::istringstream lines(DebugLog());
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << text;
        messages.push_back(m[2]);
    }
    EXPECT_NE(std::find(messages.begin(), messages.end(), "marker 1"), messages.end());
    EXPECT_EQ(std::find(messages.begin(), messages.end(), "hidden 4"), messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), "shown 4"), messages.end());
}

using AccessDeathTest = Access;

// Each null argument ends the process with a message that names the argument.
TEST_F(AccessDeathTest, MissingArgumentsStopTheProgram)
{
    char acBuf[NVR_VALUE_LEN];
    EXPECT_DEATH(NVRDBGetStr(db, nullptr, "MP1"), "pcKey");
    EXPECT_DEATH(NVRDBSetStr(db, "ethmtu", "DP1", nullptr), "pcValue");
    EXPECT_DEATH(NVRDBGetParamVal(db, "ethmtu", nullptr, acBuf), "pcClassifier");
    EXPECT_DEATH(NVRDBGetDhcpPort(nullptr, "MP1", acBuf), "pDb");
}
