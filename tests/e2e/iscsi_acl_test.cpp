// Access control, CHAP and the target IQN prefix end to end: each set command's effect in configfs and in
// bindery's reports, the reports against golden files, the validators at their bounds, malformed initiator names
// and prefixes refused, and CHAP secrets kept out of the command log.
#include "iscsi_fixture.h"

#include "progutil.h"
#include "simunit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using namespace iscsi_test;
using kg::test::ReadFile;

namespace {

constexpr int kFailed = 255; // a direct run whose first command failed
constexpr const char *kDiscovery = "/sys/kernel/config/target/iscsi/discovery_auth/";
// Both host names are in lower case, the form configfs gives ACL directories; the steps below type
// them in mixed case to show that the engine lower-cases initiator names.
const std::string kHost1 = "iqn.1993-08.org.debian:01:host1";
const std::string kHost2 = "iqn.1993-08.org.debian:01:host2";

// What the engine prints after a refused set of a command that has both forms.
std::string Usage(const std::string &name, const std::string &getUsage, const std::string &setUsage)
{
    // Every line ends in CR LF, and the get line comes before the set line. The text opens and
    // closes with an empty line.
    return "\r\nERROR  Wrong/Missing Parameters\r\nUsage:\r\nget " + name + " " + getUsage + "\r\nset " + name + " " +
           setUsage + "\r\n\r\n";
}
// The AccessEntry set prints this usage after its specific error message, and such refusals still
// exit with 0, not kFailed.
const std::string kAclUsage =
    Usage("AccessEntry", "[Target name | target ID | all]",
          "[Target name | target ID] [initiator name <delete> | all [delete]]");
// The set form wraps onto a second line, indented with spaces, that carries the discovery form and
// the credentials.
const std::string kChapUsage =
    Usage("iSCSICHAP", "all | discovery | [[Target name | target ID] <Access entry>]",
          "[[Target name | target ID] [in [Access entry] | out]\r\n                            | [discovery] [in | "
          "out]] [username] [password]");

class IscsiAcl : public IscsiUnit {
protected:
    // Each test starts with one target named lib, created and then mapped as target ID 0, so it
    // can be named either as 0 or as Prefix() + "lib".
    void SetUp() override
    {
        IscsiUnit::SetUp();
        StartBindery("manual");
        ASSERT_EQ(Cmdpost("iSCSITargetCreate lib all"), (Cli{"", 0}));
        ASSERT_EQ(Cmdpost("iSCSIMap 0 0 0"), (Cli{"", 0}));
        // A new target takes requests once its first pass has set it up.
        ASSERT_TRUE(bindreq::WaitFor(std::chrono::seconds(15), [&] {
            // Polls request 21 with target ID 0 until bindery answers MAP_STATUS_OK, giving up
            // after 15 seconds; the ASSERT ends the test if the target never comes up.
            return pBindery->Send(21, [](MAPPAYLOAD &pl) { pl.acl.iTgtid = 0; }).iStatus == MAP_STATUS_OK;
        }));
    }
    // The path of an initiator's ACL directory under the lib target's TPG; the tests judge whether
    // an access entry exists by whether this directory exists.
    std::string Acl(const std::string &iqn) const { return TpgDir("lib") + "/acls/" + iqn; }
};

TEST_F(IscsiAcl, EachCommandChangesConfigfsAndBinderysReports)
{
    const std::string tpg = TpgDir("lib");
    // The steps depend on each other, so their order matters. Access control is enabled before the
    // entries, and host1's entry exists before its CHAP in credentials are set. The out
    // credentials are set while the mode is one-way, so they appear as NULL until the two-way step
    // writes them.
    const struct {
        std::string command;
        Cli expected;
        // Runs right after the command and returns true when configfs shows the step's effect.
        std::function<bool()> changed;
    } steps[] = {
        {"set AccessControl " + Prefix() + "lib enabled", {"", 0},
         [&] { return ReadFile(tpg + "/attrib/generate_node_acls") == "0\n"; }},
        // Initiator names are kept in lower case, whatever the command line said.
        {"set AccessEntry " + Prefix() + "LIB IQN.1993-08.org.Debian:01:Host1", {"", 0}, [&] { return fs::is_directory(Acl(kHost1)); }},
        {"set AccessEntry 0 iqn.1993-08.org.debian:01:host2", {"", 0}, [&] { return fs::is_directory(Acl(kHost2)); }},
        {"set iSCSICHAPMode 0 one-way", {"", 0}, [&] { return ReadFile(tpg + "/attrib/authentication") == "1\n"; }},
        {"set iSCSICHAP 0 in iqn.1993-08.org.debian:01:HOST1 user1 abcdefghijkl", {"", 0},
         [&] { return ReadFile(Acl(kHost1) + "/auth/userid") == "user1\n" &&
                      ReadFile(Acl(kHost1) + "/auth/password") == "abcdefghijkl\n"; }},
        {"set iSCSICHAP " + Prefix() + "lib out tuser1 tsecret12345", {"", 0},
         [&] { return ReadFile(Acl(kHost1) + "/auth/userid_mutual") == "NULL\n"; }},
        {"set iSCSICHAPMode 0 two-way", {"", 0},
         [&] { return ReadFile(Acl(kHost1) + "/auth/userid_mutual") == "tuser1\n" &&
                      ReadFile(Acl(kHost1) + "/auth/password_mutual") == "tsecret12345\n"; }},
        {"set iSCSICHAPMode discovery one-way", {"", 0},
         [&] { return ReadFile(std::string(kDiscovery) + "enforce_discovery_auth") == "1\n"; }},
        {"set iSCSICHAP discovery in duser dsecret123456", {"", 0},
         [&] { return ReadFile(std::string(kDiscovery) + "userid") == "duser\n" &&
                      ReadFile(std::string(kDiscovery) + "password") == "dsecret123456\n"; }},
    };
    // Both checks are EXPECTs, so a failing step is reported with its command and the remaining
    // steps still run.
    for (const auto &s : steps) {
        EXPECT_EQ(Cmdpost(s.command), s.expected) << s.command;
        EXPECT_TRUE(s.changed()) << s.command;
    }

    const std::string name = Prefix() + "lib";
    EXPECT_EQ(Cmdpost("get AccessControl " + Prefix() + "lib"), (Cli{"Target Name: " + name + "\r\nAccess Control: ENABLED\r\n", 0}));
    EXPECT_EQ(Cmdpost("get AccessEntry 0"),
              (Cli{"Target Name: " + name + "\r\nAccess Control: ENABLED\r\nInitiators on Access Control List:\r\n\t" +
                       kHost1 + "\r\n\t" + kHost2 + "\r\n",
                   0}));
    // The reports for all targets and discovery are compared with golden files instead of inline
    // strings.
    KG_EXPECT_GOLDEN(Cmdpost("get iSCSICHAPMode all").out, "iscsi/chapmode-all.txt");
    // Discovery's mode report has an empty name and the same padded label column as the target
    // reports.
    EXPECT_EQ(Cmdpost("get iSCSICHAPMode discovery"), (Cli{"Discovery: \r\nCHAP Mode:    ONE-WAY\r\n", 0}));
    KG_EXPECT_GOLDEN(Cmdpost("get iSCSICHAP all").out, "iscsi/chap-all.txt");
    // host2 never got credentials of its own, so its In Username and In Password are empty. The
    // target-wide out credentials and the TWO-WAY mode still show.
    EXPECT_EQ(Cmdpost("get iSCSICHAP 0 " + kHost2),
              (Cli{"Target Name:  " + name + "\r\nChap Mode:    TWO-WAY\r\nOut Username: tuser1\r\n"
                   "Out Password: tsecret12345\r\nAccess Entry: " + kHost2 + "\r\nIn Username:  \r\nIn Password:  \r\n",
                   0}));
    // Slot 1 holds no target. The get reports this with status 0.
    EXPECT_EQ(Cmdpost("get AccessControl 1"), (Cli{"Target is not in use\r\n", 0}));

    // Taking it back: CHAP off, the entries removed (by name in any case, then all), access control off.
    const struct {
        // This table has the same shape as steps. The first entry shows that disabling access
        // control while CHAP is on is refused with kFailed and leaves generate_node_acls at 0. A
        // delete by a mixed-case name matches the lower-case entry. Repeating that delete fails,
        // and host1's directory remains.
        std::string command;
        Cli expected;
        std::function<bool()> changed;
    } undo[] = {
        {"set AccessControl 0 disabled", {"CHAP must be disabled before disabling access control\r\n", kFailed},
         [&] { return ReadFile(tpg + "/attrib/generate_node_acls") == "0\n"; }},
        {"set iSCSICHAPMode 0 disabled", {"", 0}, [&] { return ReadFile(tpg + "/attrib/authentication") == "0\n"; }},
        {"set AccessEntry 0 IQN.1993-08.org.debian:01:HOST2 delete", {"", 0}, [&] { return !fs::exists(Acl(kHost2)); }},
        {"set AccessEntry 0 " + kHost2 + " delete", {"IQN does not exist in target's ACL\r\n", kFailed},
         [&] { return fs::is_directory(Acl(kHost1)); }},
        {"set AccessEntry 0 all delete", {"", 0}, [&] { return !fs::exists(Acl(kHost1)); }},
        {"set AccessControl 0 disabled", {"", 0},
         [&] { return ReadFile(tpg + "/attrib/generate_node_acls") == "1\n"; }},
    };
    // Each undo step runs in order, because access control can only be turned off once CHAP is
    // disabled.
    for (const auto &s : undo) {
        EXPECT_EQ(Cmdpost(s.command), s.expected) << s.command;
        EXPECT_TRUE(s.changed()) << s.command;
    }
    // "all": each target's report followed by a blank line (but the last target's).
    EXPECT_EQ(Cmdpost("get AccessEntry all"),
              (Cli{"Target Name: " + name + "\r\nAccess Control: DISABLED\r\nInitiators on Access Control List:\r\n\r\n",
                   0}));

    // The secrets never reach the command log; the lines that carried them are logged as password lines.
    const std::string log = ReadFile(kAuditLog);
    // These are the three secrets set above: host1's in secret, the target's out secret and
    // discovery's in secret.
    for (const char *secret : {"abcdefghijkl", "tsecret12345", "dsecret123456"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    // The three set iSCSICHAP commands that carried a secret must each appear as exactly one
    // password line.
    EXPECT_EQ(kg::test::Lines(kAuditLog, {"Cmd: (password)"}).size(), 3u) << log;
}

// What the "all" gets print for one target with its defaults, and for discovery (followed by its blank line).
std::string ControlReport(const std::string &name)
{
    // The access control and entry reports use "Target Name: " with one space, while the CHAP
    // reports below pad their labels to one column.
    return "Target Name: " + name + "\r\nAccess Control: DISABLED\r\n";
}
std::string EntryReport(const std::string &name)
{
    return ControlReport(name) + "Initiators on Access Control List:\r\n";
}
std::string ModeReport(const std::string &name)
{
    return "Target Name:  " + name + "\r\nCHAP Mode:    DISABLED\r\n";
}
std::string ChapReport(const std::string &name)
{
    return "Target Name:  " + name + "\r\nChap Mode:    DISABLED\r\nOut Username: \r\nOut Password: \r\n";
}
// The discovery reports end with their own blank line, because in the "all" gets they always come
// before the first target's report.
const std::string kDiscoveryMode = "Discovery: \r\nCHAP Mode:    DISABLED\r\n\r\n";
const std::string kDiscoveryChap = "Discovery: \r\nChap Mode:    DISABLED\r\nOut Username: \r\nOut Password: \r\n"
                                   "In Username:  \r\nIn Password:  \r\n\r\n";

// The "all" gets walk every target slot, the first and the last included (a second target stored in slot 15 and
// restored there at the next start): a blank line after each report but the last slot's.
TEST_F(IscsiAcl, AllFormsReportTheFirstAndTheLastTarget)
{
    // The second target is created through the engine and then moved while bindery is stopped,
    // since the database is edited directly.
    ASSERT_EQ(Cmdpost("iSCSITargetCreate last none"), (Cli{"", 0}));
    ASSERT_EQ(pBindery->Stop(), 0);
    pBindery.reset();
    // Rewrites the stored slot of the target whose IQN ends in "last" to 15, so the restart
    // restores it there.
    ASSERT_TRUE(kg::ProgRun({"sqlite3", "/home/admin/apps/vexomap.sqlite",
                             "UPDATE map_man SET tgtid = 15 WHERE tgtiqn LIKE '%last';"})
                    .Ok());
    RestartBindery();
    // The restart put the target in slot 15, and its defaults show access control disabled.
    ASSERT_EQ(Cmdpost("get AccessControl 15"), (Cli{ControlReport(Prefix() + "last"), 0}));
    const struct {
        const char *command;
        std::string (*report)(const std::string &);
        std::string head;
    } cases[] = {
        {"get AccessControl all", ControlReport, ""},
        {"get AccessEntry all", EntryReport, ""},
        {"get iSCSICHAPMode all", ModeReport, kDiscoveryMode},
        {"get iSCSICHAP all", ChapReport, kDiscoveryChap},
    };
    for (const auto &c : cases) {
        // For example, "get AccessControl all" expects ControlReport(lib), a blank line, then
        // ControlReport(last) with nothing after it, because slot 15 is the last slot.
        const std::string want = c.head + c.report(Prefix() + "lib") + "\r\n" + c.report(Prefix() + "last");
        EXPECT_EQ(Cmdpost(c.command), (Cli{want, 0})) << c.command;
    }
}

// With no target at all the "all" gets say so (after discovery's report for the CHAP gets).
TEST_F(IscsiAcl, AllFormsWithoutTargetsSayNoTargets)
{
    const std::string name = Prefix() + "lib";
    // While lib still exists, its report is followed by a blank line, as in the other "all" gets.
    EXPECT_EQ(Cmdpost("get AccessControl all"), (Cli{ControlReport(name) + "\r\n", 0}));
    // The target is unmapped before it is deleted, leaving no target in any slot.
    ASSERT_EQ(Cmdpost("iSCSIUnMap 0"), (Cli{"", 0}));
    ASSERT_EQ(Cmdpost("iSCSITargetDelete 0"), (Cli{"", 0}));
    const struct {
        const char *command;
        std::string out;
    } cases[] = {
        {"get AccessControl all", "No targets\r\n"},
        {"get AccessEntry all", "No targets\r\n"},
        {"get iSCSICHAPMode all", kDiscoveryMode + "No targets\r\n"},
        {"get iSCSICHAP all", kDiscoveryChap + "No targets\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Cmdpost(c.command), (Cli{c.out, 0})) << c.command;
}

TEST_F(IscsiAcl, ValidatorsAtTheirBounds)
{
    // Only the status is checked here; access control stays enabled for every case below.
    ASSERT_EQ(Cmdpost("set AccessControl 0 enabled").status, 0);
    // n15 counts 15 characters and n16 counts 16, one on each side of the lower bound.
    const std::string n15 = "iqn.2001-01.a:b", n16 = "iqn.2001-01.a:bc";
    // The prefix "iqn.2001-01.com.example:" is 24 characters, so n223 is 24 + 199 = 223 characters
    // and n224 is one past the upper bound.
    const std::string n223 = "iqn.2001-01.com.example:" + std::string(223 - 24, 'x'), n224 = n223 + "x";
    // The secrets bracket the 12-16 bounds: 11 and 17 are refused, 12 and 16 are taken.
    const std::string p11(11, 'p'), p12(12, 'p'), p16(16, 'p'), p17(17, 'p');
    // The user names bracket the 223-character upper bound.
    const std::string u223(223, 'u'), u224(224, 'u');
    const std::string badName = "Invalid initiator name. It cannot contain '/' or be '.' or '..'\r\n";
    // A refused argument prints its error and the usage and exits with 0. A target that is unused
    // (15) or out of range (16) exits with kFailed and no usage. A CHAP entry for an initiator
    // missing from the ACL also fails with kFailed.
    const struct {
        std::string command;
        Cli expected;
    } cases[] = {
        {"set AccessControl 0 on",
         {"Invalid second argument. Use 'enabled' or 'disabled' to set the target's access control status\r\n" +
              Usage("AccessControl", "[Target Name | target ID | all]", "[Target Name | target ID] [enabled | disabled]"),
          0}},
        {"set AccessControl 15 enabled", {"Target is not in use\r\n", kFailed}},
        {"set AccessControl 16 enabled", {"Invalid target specified\r\n", kFailed}},
        // Initiator names of 16-223 characters (what else a name may hold: cmdpost_iscsi_test).
        {"set AccessEntry 0 " + n15, {"Initiator name must be between 16 and 223 characters\r\n" + kAclUsage, 0}},
        {"set AccessEntry 0 " + n16, {"", 0}},
        {"set AccessEntry 0 " + n223, {"", 0}},
        {"set AccessEntry 0 " + n224, {"Initiator name must be between 16 and 223 characters\r\n" + kAclUsage, 0}},
        {"set AccessEntry 0 eui.0123456789ABCDEF", {"", 0}},
        {"set AccessEntry 0 naa.0123456789abcdef", {"", 0}},
        {"set AccessEntry 0 Windows-Host.2001", {"", 0}}, // any name the kernel takes, not only iqn., eui., naa.
        {"set AccessEntry 0 iqn.2001-01.com.example/a_b", {badName + kAclUsage, 0}},
        {"set AccessEntry 0 all", {"Initiator name must be between 16 and 223 characters\r\n" + kAclUsage, 0}},
        {"set AccessEntry 0 " + n16 + " remove",
         {"Invalid third argument. Use 'delete' to remove initiator IQN(s) from the ACL\r\n" + kAclUsage, 0}},
        {"set AccessEntry 0 " + n16 + " delete now", {"Invalid number of arguments provided\r\n" + kAclUsage, 0}},
        {"set AccessEntry 16 " + n16, {"Invalid target specified\r\n", kFailed}},
        // CHAP modes.
        {"set iSCSICHAPMode 0 both",
         {"Invalid second command line arg. Must be one of: 'disabled', 'one-way', or 'two-way'\r\n" +
              Usage("iSCSICHAPMode", "[Target Name | target ID | discovery | all]",
                    "[Target Name | target ID | discovery]\r\n                               [disabled | one-way | "
                    "two-way]"),
          0}},
        // CHAP credentials: the word checks in their order, then user names of 4-223 and secrets of 12-16.
        {"set iSCSICHAP 0 in", {"Invalid number of command line arguments\r\n" + kChapUsage, 0}},
        {"set iSCSICHAP 0 up user1 " + p12, {"Second argument must be one of 'in' or 'out'\r\n" + kChapUsage, 0}},
        {"set iSCSICHAP 0 out " + n16 + " user1 " + p12, {kChapUsage, 0}},
        {"set iSCSICHAP 0 in user1 " + p12, {"Please specify an access entry for the target\r\n" + kChapUsage, 0}},
        {"set iSCSICHAP discovery in " + n16 + " user1 " + p12, {kChapUsage, 0}},
        {"set iSCSICHAP 0 out usr " + p12,
         {"Invalid CHAP username: must be between 4 and 223 characters\r\n" + kChapUsage, 0}},
        {"set iSCSICHAP 0 out user " + p12, {"", 0}},
        {"set iSCSICHAP 0 out " + u223 + " " + p12, {"", 0}},
        {"set iSCSICHAP 0 out " + u224 + " " + p12,
         {"Invalid CHAP username: must be between 4 and 223 characters\r\n" + kChapUsage, 0}},
        {"set iSCSICHAP 0 out nUlL " + p12, {"Invalid CHAP username: cannot be 'NULL'\r\n" + kChapUsage, 0}},
        {"set iSCSICHAP 0 out us@er " + p12,
         {"Invalid CHAP username: contains one or more invalid characters\r\n" + kChapUsage, 0}},
        {"set iSCSICHAP 0 out user " + p11,
         {"Invalid CHAP password: must be between 12 and 16 characters\r\n" + kChapUsage, 0}},
        {"set iSCSICHAP 0 out user " + p16, {"", 0}},
        {"set iSCSICHAP 0 out user " + p17,
         {"Invalid CHAP password: must be between 12 and 16 characters\r\n" + kChapUsage, 0}},
        {"set iSCSICHAP 0 out user \"pppppp pppppp\"",
         {"Invalid CHAP password: contains one or more invalid characters\r\n" + kChapUsage, 0}},
        {"set iSCSICHAP 0 out user pppppp.pppppp",
         {"Invalid CHAP password: contains one or more invalid characters\r\n" + kChapUsage, 0}},
        {"set iSCSICHAP 0 in " + n16 + " user1 " + p12, {"", 0}},
        {"set iSCSICHAP 0 in iqn.2001-01.a:../x user1 " + p12, {badName + kChapUsage, 0}},
        {"set iSCSICHAP 0 in " + kHost1 + " user1 " + p12, {"ACL entry not found on target\r\n", kFailed}},
    };
    // All cases run against the same target, so the accepted entries (n16, n223, the eui., naa.
    // and Windows-Host.2001 names) and the out credentials build up as the table runs.
    for (const auto &c : cases)
        EXPECT_EQ(Cmdpost(c.command), c.expected) << c.command;
    // The accepted "Windows-Host.2001" is stored lower-cased.
    EXPECT_TRUE(fs::is_directory(TpgDir("lib") + "/acls/windows-host.2001"));

    // Every character refused in a user name, and in a secret (quoted, so that the line keeps it in one word).
    const std::string badUser = "Invalid CHAP username: contains one or more invalid characters\r\n" + kChapUsage;
    // Each character is put into "us?er" (for example '@' gives "us@er"), five characters and
    // within 4-223, so the character alone causes the refusal.
    for (char c : std::string("~!@#$^&()+[]{}*:'.,%|<>?/\\=`")) {
        const std::string user = std::string("us") + c + "er";
        EXPECT_EQ(Cmdpost("set iSCSICHAP 0 out \"" + user + "\" " + p12), (Cli{badUser, 0})) << user;
    }
    const std::string badSecret = "Invalid CHAP password: contains one or more invalid characters\r\n" + kChapUsage;
    // Each secret is 6 + 1 + 5 = 12 characters, the lower bound, so only the character can cause
    // the refusal. The quotes keep tab and space inside the word.
    for (char c : std::string("().'`\t ")) {
        const std::string secret = "pppppp" + std::string(1, c) + "ppppp";
        EXPECT_EQ(Cmdpost("set iSCSICHAP 0 out user \"" + secret + "\""), (Cli{badSecret, 0})) << secret;
    }
}

// A name with '/' is refused before any request and never becomes a path; shell syntax in a name is only text
// (whatever becomes of such a name, it is a directory of the ACL list named as given, never a command).
TEST_F(IscsiAcl, HostileInitiatorNamesAreRefusedOrPlainText)
{
    const std::string badName = "Invalid initiator name. It cannot contain '/' or be '.' or '..'\r\n";
    // Both names contain '/', so the usual refusal with usage and status 0 follows.
    for (const char *name : {"iqn.2001-01.com.x/../../../../tmp", "iqn.2001-01.com.x:a/b/c/d"}) {
        EXPECT_EQ(Cmdpost(std::string("set AccessEntry 0 ") + name), (Cli{badName + kAclUsage, 0})) << name;
    }
    // The refused names left the ACL list empty.
    EXPECT_TRUE(fs::is_empty(TpgDir("lib") + "/acls"));
    const std::vector<std::string> names = {"iqn.2001-01.com.x:$(touch /tmp/pwned)",
                                            "iqn.2001-01.com.x:a;touch /tmp/pwned", "iqn.2001-01.com.x:'quoted'",
                                            "\"iqn.2001-01.com.x:a\nb\"", "iqn.2001-01.com.x:`id`"};
    // The output is not checked; only what ends up on disk matters.
    for (const std::string &name : names) {
        Cmdpost("set AccessEntry 0 " + name);
    }
    // Every directory that was made must equal one of the names exactly as given.
    for (const auto &entry : fs::directory_iterator(TpgDir("lib") + "/acls")) {
        const std::string made = entry.path().filename().string();
        EXPECT_NE(std::find(names.begin(), names.end(), made), names.end()) << made;
    }
    // None of the embedded commands ran.
    EXPECT_FALSE(fs::exists("/tmp/pwned"));
}

TEST_F(IscsiAcl, TargetIqnPrefixIsCheckedStoredAndUsedAtTheNextStart)
{
    // Builds what an accepted prefix prints: the new prefix and a note that a reboot is needed,
    // with status 0.
    auto told = [&](const std::string &prefix) {
        return Cli{"\r\nNew target IQN: " + prefix + "\r\nReboot is required for change to take effect\r\n", 0};
    };
    const std::string usage =
        "\r\nERROR  Wrong/Missing Parameters\r\nUsage:\r\niSCSITargetIqn [New target IQN | delete]\r\n\r\n";
    // p14 is 14 characters, the shortest taken, and its first 13 are refused. p64 is 24 + 40 = 64
    // characters, the longest taken, and one more is refused.
    const std::string p14 = "iqn.2020-01.ab", p64 = "iqn.2020-01.com.example:" + std::string(64 - 24, 'x');
    const struct {
        std::string command;
        Cli expected;
        std::string stored; // /etc/iqnprefix afterwards
    } cases[] = {
        {"set iSCSITargetIqn " + p14.substr(0, 13), {usage, 0}, KG_DEFAULT_IQN_PREFIX},
        {"set iSCSITargetIqn " + p14, told(p14), p14},
        {"set iSCSITargetIqn " + p64, told(p64), p64},
        {"set iSCSITargetIqn " + p64 + "x", {usage, 0}, p64},
        {"set iSCSITargetIqn IQN.2020-01.com.example:box.sn-", {usage, 0}, p64},
        {"set iSCSITargetIqn iqn.2020-01.com.example:box/../sn-", {usage, 0}, p64},
        {"set iSCSITargetIqn iqn.2020-01.com.example:box_sn-", {usage, 0}, p64},
        {"set iSCSITargetIqn delete", told(KG_DEFAULT_IQN_PREFIX), KG_DEFAULT_IQN_PREFIX},
        // Stored and shown as typed; bindery lower-cases it when it starts.
        {"set iSCSITargetIqn iqn.2020-01.COM.Example:Box.sn-", told("iqn.2020-01.COM.Example:Box.sn-"),
         "iqn.2020-01.COM.Example:Box.sn-"},
    };
    // After each command the stored file is checked, so a refused prefix is shown to keep the
    // previous value.
    for (const auto &c : cases) {
        EXPECT_EQ(Cmdpost(c.command), c.expected) << c.command;
        EXPECT_EQ(ReadFile("/etc/iqnprefix"), c.stored) << c.command;
    }
    // Unlike the other reports, this get ends with a bare "\n" and shows the prefix with its upper
    // case as stored.
    EXPECT_EQ(Cmdpost("get iSCSITargetIqn"), (Cli{"iSCSITargetIqn = iqn.2020-01.COM.Example:Box.sn-\n", 0}));
    // The restart is where the stored prefix takes effect; the new target name expected below is
    // lower-case.
    RestartBindery();
    // bindery builds its target names from the new prefix and the serial number.
    EXPECT_EQ(std::string(bindery_test::Targets(pBindery->Send(8)).at(0).acName),
              "iqn.2020-01.com.example:box.sn-qg3310k004217.lib");
}

} // namespace
