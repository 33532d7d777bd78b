// The sibling models' user-name and password records, run through the engine by a session with engineering access
// in a unit whose accounts have users: "siteadmin" in the administrator's group vexo-wr and "viewer" in the
// read-only group vexo-rd, each with a known password. The account files are checked afterwards.
#include "unitsession.h"
#include "commands/accounts.h"
#include "engine/cli.h"
#include "util/tests/accountfiles.h"
#include "util/tests/eventlog.h"
#include "util/usermgr.h"

#include "cfgvault.h"
#include "progutil.h"
#include "simunit.h"

#include <crypt.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

using cmdpost::testing::AccountField;
using cmdpost::testing::AccountLine;
using cmdpost::testing::Captured;
using cmdpost::testing::ClearEvents;
using cmdpost::testing::Events;
using cmdpost::testing::MakeSession;
using kg::test::ReadFile;

// Read, write and debug together form engineering access; the fixture opens its session with it,
// and AccountsAccess shows that a plain session cannot reach these commands.
constexpr DWORD kEngineering = CLI_ACCESS_READ | CLI_ACCESS_WRITE | CLI_ACCESS_DEBUG;
// Both passwords pass ValidateLinuxPassword: nine characters, with a digit.
constexpr const char *kAdminPw = "Adm1nPass", *kViewerPw = "View3rPass";
// The engine prints this before a command's usage when a validator refuses the words; tests check
// it as a prefix with rfind(kUsage, 0) == 0.
const char *const kUsage = "\r\nERROR  Wrong/Missing Parameters\r\n";

std::string Crypt(const char *pcPassword, const char *pcSalt)
{
    // crypt_r keeps its working state in d, which must start zeroed.
    crypt_data d{};
    // A stored hash passed as the salt reproduces itself when the password matches; ShadowAccepts
    // relies on this.
    return crypt_r(pcPassword, pcSalt, &d);
}

// True when the password matches the user's hash in /etc/shadow.
bool ShadowAccepts(const std::string &user, const char *pcPassword)
{
    const std::string hash = AccountField("/etc/shadow", user, 1);
    // A field of any other length is refused before crypt_r runs on it, so a missing user or an
    // empty field never counts as a match.
    return hash.size() == USER_HASH_LEN && Crypt(pcPassword, hash.c_str()) == hash;
}

// How often the text holds the word.
size_t Count(const std::string &text, const std::string &word)
{
    size_t n = 0;
    // Counts non-overlapping occurrences, moving past each match by the word's length; "aaaa"
    // holds "aa" twice.
    for (size_t at = 0; (at = text.find(word, at)) != std::string::npos; at += word.size())
        ++n;
    return n;
}

// What the session "types" at the next questions, one line each.
std::deque<std::string> &Typed()
{
    // The static queue survives between calls; SetUp clears it for each test, and a test fills it
    // before a command that asks questions.
    static std::deque<std::string> lines;
    return lines;
}

// Stands in for the session's GetLine. It hands out the front line, cut to iLen - 1 bytes and not
// terminated, and returns its length; when the queue is empty it returns 0. For example, with iLen
// 8, "R3adOnlyPw" gives the 7 bytes "R3adOnl".
int TypedLine(pTTYControl, char *pcBuf, int iLen)
{
    if (Typed().empty())
        return 0;
    const std::string line = Typed().front().substr(0, static_cast<size_t>(iLen - 1));
    Typed().pop_front();
    std::memcpy(pcBuf, line.data(), line.size());
    return static_cast<int>(line.size());
}

void AddUser(const char *pcGroup, const char *pcName, const char *pcPassword)
{
    // A fixed "$6$" salt gives a SHA-512 hash, and useradd -p stores it as it is.
    const std::string hash = Crypt(pcPassword, "$6$abcdefghijklmnop$");
    // A fatal assertion here returns only from AddUser, not from the test that called it.
    ASSERT_TRUE(kg::ProgRun({"useradd", "-g", pcGroup, "-G", "vexo", "-d", "/home/sftp/", "-p", hash, pcName}).Ok());
}

class Accounts : public cmdpost::testing::UnitSessionTest {
protected:
    Accounts() : UnitSessionTest(kEngineering) {}
    void SetUp() override
    {
        // The base SetUp comes first: it makes the unit and the session s that the lines below
        // change.
        UnitSessionTest::SetUp();
        if (WithUsers()) {
            AddUser("vexo-wr", "siteadmin", kAdminPw);
            AddUser("vexo-rd", "viewer", kViewerPw);
            // Keeps the copy under /home/vexo/etc in step with /etc/passwd;
            // OemUserNamesRenameTheLinuxUsers checks that renames keep it so.
            ASSERT_EQ(system("cp /etc/passwd /home/vexo/etc/passwd"), 0);
        }
        // Questions such as "Enter Password:" are answered from Typed(), not from a terminal.
        s.GetLine = TypedLine;
        Typed().clear();
        ClearEvents();
        // Recorded before any command runs, so the password tests can show the Linux user admin is
        // left alone.
        m_adminShadow = AccountLine("/etc/shadow", "admin");
    }
    // AccountsWithoutUsers overrides this to false, so no users are added and /etc/passwd is not
    // copied.
    virtual bool WithUsers() const { return true; }

    std::string UniquePassword()
    {
        // The value comes back allocated, or null when the record is missing, which gives "".
        char *pc = NVRDBGetStrNoCr(CLIDb(&s), "uniquepassword", NVR_NOQUALIFIER);
        std::string value = pc != nullptr ? pc : "";
        free(pc);
        return value;
    }

    std::string m_adminShadow;
};

// A unit whose accounts have no users: the manager has no entries.
class AccountsWithoutUsers : public Accounts {
protected:
    bool WithUsers() const override { return false; }
};

TEST_F(Accounts, GetsShowEachAccountsUserName)
{
    const struct {
        const char *pcLine, *pcShown;
    } cases[] = {
        {"get Username", "\"siteadmin\""}, {"get OemUsern", "\"siteadmin\""},
        {"get ReadOnlyUsername", "\"viewer\""}, {"get OemReadOnlyUsern", "\"viewer\""},
    };
    // The Oem names read the same records as the plain ones, quoted.
    for (const auto &c : cases) {
        EXPECT_EQ(Line(c.pcLine), 0) << c.pcLine;
        EXPECT_EQ(Captured(), c.pcShown) << c.pcLine;
    }
    // An extra word makes the engine print the usage error.
    EXPECT_EQ(Line("get Username now"), 0);
    EXPECT_EQ(Captured().rfind(kUsage, 0), 0u);
}

TEST_F(Accounts, OemUserNamesRenameTheLinuxUsers)
{
    // The rename must keep the user's id (field 2), and the group field must read 1101 here and
    // 1102 for the read-only account.
    const std::string uid = AccountField("/etc/passwd", "siteadmin", 2);
    EXPECT_EQ(Line("set OemUsern boss"), 0);
    EXPECT_EQ(Captured(), "");
    EXPECT_EQ(AccountLine("/etc/passwd", "siteadmin"), "");
    EXPECT_EQ(AccountField("/etc/passwd", "boss", 2), uid);
    EXPECT_EQ(AccountField("/etc/passwd", "boss", 3), "1101");
    EXPECT_TRUE(ShadowAccepts("boss", kAdminPw));
    // The copy under /home/vexo/etc is rewritten with each rename.
    EXPECT_EQ(ReadFile("/home/vexo/etc/passwd"), ReadFile("/etc/passwd"));
    EXPECT_EQ(Line("get OemUsern"), 0);
    EXPECT_EQ(Captured(), "\"boss\"");

    // A dot inside a name is accepted.
    EXPECT_EQ(Line("set OemReadOnlyUsern watcher.2"), 0);
    EXPECT_EQ(AccountField("/etc/passwd", "watcher.2", 3), "1102");
    EXPECT_EQ(AccountLine("/etc/passwd", "viewer"), "");
    EXPECT_EQ(Line("get ReadOnlyUsername"), 0);
    EXPECT_EQ(Captured(), "\"watcher.2\"");
    // Only the Oem records log these events; the plain Username records log none.
    EXPECT_EQ(Events(), (std::vector<std::string>{"0xFEFF Admin account username was modified",
                            "0xFEFF Read-only account username was modified"}));
    // The names live in the account files: a manager made afresh finds them.
    PUSERMGR pMgr = UserMgrLinuxNew();
    ASSERT_NE(pMgr, nullptr);
    pMgr->RestoreUsers(pMgr);
    EXPECT_NE(pMgr->LookupUser(pMgr, "boss"), nullptr);
    EXPECT_NE(pMgr->LookupUser(pMgr, "watcher.2"), nullptr);
    UserMgrLinuxCleanup(pMgr);
}

TEST_F(Accounts, UsernameAsksForTheAdministratorsPassword)
{
    Typed() = {"Wr0ngPass"};
    // A wrong typed password fails the command with -1 and leaves both users as they were.
    EXPECT_EQ(Line("set Username boss"), -1);
    EXPECT_EQ(Captured(), "Enter Password:\r\nThe password you typed does not match.\r\n");
    EXPECT_NE(AccountLine("/etc/passwd", "siteadmin"), "");
    EXPECT_EQ(AccountLine("/etc/passwd", "boss"), "");

    Typed() = {kAdminPw};
    EXPECT_EQ(Line("set Username boss"), 0);
    // The prompt has no line break because the answer comes from Typed(), not from echoed input.
    EXPECT_EQ(Captured(), "Enter Password:");
    EXPECT_EQ(AccountField("/etc/passwd", "boss", 3), "1101");
    EXPECT_EQ(AccountLine("/etc/passwd", "siteadmin"), "");
    // No event for these records.
    EXPECT_TRUE(Events().empty());

    // The read-only account's name needs no password; an in-band session types none either.
    EXPECT_EQ(Line("set ReadOnlyUsername watcher"), 0);
    EXPECT_EQ(Captured(), "");
    EXPECT_EQ(AccountField("/etc/passwd", "watcher", 3), "1102");
    // With CLIACCESS_INBAND added, the direct call renames the administrator without a prompt, and
    // Typed() is already empty.
    s.dwAccess |= CLI_ACCESS_INBAND;
    EXPECT_EQ(CLIUsernameSet(&s, USER_ACCT_ADMIN, "chief", 0x1), 0);
    EXPECT_EQ(Captured(), "");
    EXPECT_EQ(AccountField("/etc/passwd", "chief", 3), "1101");
}

TEST_F(Accounts, NamesRefusedByTheCommands)
{
    const struct {
        const char *pcLine;
        const char *pcShown;
    } cases[] = {
        // Another account's user name, whatever the validator.
        {"set ReadOnlyUsername siteadmin", "Name already in use by Admin Account.\r\n"},
        {"set Username viewer", "Name already in use by Read-only Account.\r\n"},
        // Names the Linux side refuses.
        {"set ReadOnlyUsername Viewer2", "\r\nUsername Viewer2 is not allowed.\r\n"},
        {"set ReadOnlyUsername admin", "\r\nUsername admin is not allowed.\r\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Line(c.pcLine), -1) << c.pcLine;
        EXPECT_EQ(Captured(), c.pcShown) << c.pcLine;
    }
    // Too long for the manager (the records' validators refuse it first).
    Captured().clear();
    // 33 characters are refused by CLIUsernameSet; the 32 characters at 447 pass
    // CLILinuxUsernameSet, which skips the engine's validators.
    EXPECT_EQ(CLIUsernameSet(&s, USER_ACCT_READONLY, ("v" + std::string(32, 'x')).c_str(), 0), -1);
    EXPECT_EQ(Captured(), "Entered username is too long, character limit is 32.\r\n");
    EXPECT_EQ(CLILinuxUsernameSet(&s, USER_ACCT_READONLY, ("v" + std::string(31, 'x')).c_str()), 0);
    EXPECT_EQ(AccountField("/etc/passwd", "v" + std::string(31, 'x'), 3), "1102");
    // Only the read-only account was renamed, so siteadmin is still present.
    EXPECT_NE(AccountLine("/etc/passwd", "siteadmin"), "");
}

TEST_F(Accounts, OemPasswordsSetTheAccountsHashes)
{
    // The administrator's hash is recorded first; changing the read-only password must leave it
    // unchanged.
    const std::string wrBefore = AccountField("/etc/shadow", "siteadmin", 1);
    EXPECT_EQ(Line("set oemROpassd N3wViewPw"), 0);
    EXPECT_EQ(Captured(), "");
    EXPECT_TRUE(ShadowAccepts("viewer", "N3wViewPw"));
    EXPECT_FALSE(ShadowAccepts("viewer", kViewerPw));
    EXPECT_EQ(AccountField("/etc/shadow", "siteadmin", 1), wrBefore);

    EXPECT_EQ(Line("set OemPassd N3wAdminPw"), 0);
    EXPECT_TRUE(ShadowAccepts("siteadmin", "N3wAdminPw"));
    // OemPassd changes siteadmin's hash, not the Linux user admin's.
    EXPECT_EQ(AccountLine("/etc/shadow", "admin"), m_adminShadow);
    // UserAccess reports 0x3 for the administrator's account and 0x1 for the read-only one, using
    // the new passwords.
    EXPECT_EQ(Line("UserAccess siteadmin N3wAdminPw"), 0);
    EXPECT_EQ(Captured(), "Access : 0x3\r\n");
    EXPECT_EQ(Line("UserAccess viewer N3wViewPw"), 0);
    EXPECT_EQ(Captured(), "Access : 0x1\r\n");
    // A refused password changes nothing.
    EXPECT_EQ(Line("set OemPassd abcdefgh"), 0);
    EXPECT_EQ(Captured().rfind("ERROR - Password must contain at least one non-alphabetical character", 0), 0u);
    EXPECT_TRUE(ShadowAccepts("siteadmin", "N3wAdminPw"));
}

TEST_F(Accounts, UserAccessShowsTheAccessOfAMatchingUserAndPassword)
{
    const struct {
        const char *pcLine, *pcShown;
    } cases[] = {
        {"UserAccess siteadmin Adm1nPass", "Access : 0x3\r\n"},
        {"UserAccess viewer View3rPass", "Access : 0x1\r\n"},
        {"UserAccess siteadmin View3rPass", "Access : 0x0\r\n"},   // another account's password
        {"UserAccess siteadmin Adm1nPas", "Access : 0x0\r\n"},
        {"UserAccess admin password", "Access : 0x0\r\n"},         // a Linux user of no account
        {"UserAccess nobody Adm1nPass", "Access : 0x0\r\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Line(c.pcLine), 0) << c.pcLine;
        EXPECT_EQ(Captured(), c.pcShown) << c.pcLine;
    }
    // Too few or too many words print the usage error followed by the command's usage.
    for (const char *pcLine : {"UserAccess siteadmin", "UserAccess siteadmin Adm1nPass extra"}) {
        EXPECT_EQ(Line(pcLine), 0) << pcLine;
        EXPECT_EQ(Captured(), std::string(kUsage) + "Usage:\r\nUserAccess [username] [password]\r\n\r\n") << pcLine;
    }
}

TEST_F(Accounts, ReadOnlyPasswordChangesTheReadOnlyAccountOnly)
{
    // Snapshots taken before the change, compared after it to show it reached only the read-only
    // account.
    const std::string unique = UniquePassword(), sftp = AccountLine("/etc/shadow", "sftp");
    // Emptied so that any notification the command appended would show at 516.
    kg::test::WriteFile("/var/spool/alertkit/notify.log", "");
    // "Sh0rt" has 5 characters, so the command returns -1 after the prompt.
    Typed() = {"Sh0rt"};
    EXPECT_EQ(Line("set ReadOnlyPassword"), -1);
    EXPECT_EQ(Captured(), "\r\nNew Password:\r\nPassword cannot be less than 8 characters\r\n");
    EXPECT_TRUE(ShadowAccepts("viewer", kViewerPw));

    Typed() = {"R3adOnlyPw"};
    EXPECT_EQ(Line("set ReadOnlyPassword"), 0);
    EXPECT_EQ(Captured(), "\r\nNew Password:");
    EXPECT_TRUE(ShadowAccepts("viewer", "R3adOnlyPw"));
    // The manager itself accepts the new password (1), not only the shadow file.
    EXPECT_EQ(pTheUserMgr->ValidatePassword(pTheUserMgr, pTheUserMgr->LookupUser(pTheUserMgr, "viewer"), "R3adOnlyPw"),
        1);
    // The administrator's password, its SFTP copy, "uniquepassword" and the notification stay as they were.
    EXPECT_EQ(AccountLine("/etc/shadow", "admin"), m_adminShadow);
    EXPECT_EQ(AccountLine("/etc/shadow", "sftp"), sftp);
    EXPECT_TRUE(ShadowAccepts("siteadmin", kAdminPw));
    EXPECT_EQ(UniquePassword(), unique);
    EXPECT_EQ(ReadFile("/var/spool/alertkit/notify.log"), "");
}

TEST_F(Accounts, PasswordsStayOutOfTheAuditLogAndTheArguments)
{
    EXPECT_EQ(Line("set OemPassd N3wAdminPw"), 0);
    EXPECT_EQ(Line("set oemROpassd N3wViewPw"), 0);
    EXPECT_EQ(Line("UserAccess siteadmin N3wAdminPw"), 0);
    const std::string log = ReadFile("/var/log/sysrec/clicmd.log");
    EXPECT_EQ(log.find("N3w"), std::string::npos) << log;
    // Each of the three commands is logged with its words replaced by "(password)", and no "N3w"
    // appears anywhere.
    EXPECT_EQ(Count(log, "Cmd: (password)"), 3u) << log;

    // The handler wipes the word it was given.
    char acPassword[] = "Adm1nPass2";
    // The buffer is compared whole, terminator included, against zeros, so every byte must be
    // wiped.
    EXPECT_EQ(CLIOemLinuxPasswordSet(&s, USER_ACCT_ADMIN, acPassword), 0);
    EXPECT_EQ(std::string(acPassword, sizeof acPassword), std::string(sizeof acPassword, '\0'));
    EXPECT_TRUE(ShadowAccepts("siteadmin", "Adm1nPass2"));
}

TEST_F(AccountsWithoutUsers, UnknownAccountsAreRefused)
{
    // One line is queued only to show that nothing reads it: 553 still finds it there.
    Typed() = {"R3adOnlyPw"};
    const struct {
        const char *pcLine;
        int iResult;
        const char *pcShown;
    } cases[] = {
        {"set Username boss", -1, ""}, {"set ReadOnlyUsername watcher", -1, ""}, {"set OemUsern boss", -1, ""},
        {"set OemReadOnlyUsern watcher", -1, ""}, {"set OemPassd N3wAdminPw", -1, ""},
        {"set oemROpassd N3wViewPw", -1, ""}, {"set ReadOnlyPassword", -1, ""}, {"get Username", 0, ""},
        {"get ReadOnlyUsername", 0, ""}, {"UserAccess admin password", 0, "Access : 0x0\r\n"},
    };
    // Every account command fails with -1, and the gets print nothing; UserAccess still answers
    // 0x0.
    for (const auto &c : cases) {
        EXPECT_EQ(Line(c.pcLine), c.iResult) << c.pcLine;
        EXPECT_EQ(Captured(), c.pcShown) << c.pcLine;
    }
    // Nothing was asked and no Linux user made.
    EXPECT_EQ(Typed().size(), 1u);
    EXPECT_EQ(AccountLine("/etc/passwd", "boss"), "");
    EXPECT_EQ(AccountLine("/etc/passwd", "watcher"), "");
    // Nine account commands, the seven sets and the two gets, each log "Bad Account" once;
    // UserAccess logs none.
    EXPECT_EQ(Count(ReadFile("/var/log/sysrec/cmdpost.log"), "Bad Account"), 9u);
}

// Each validator, one word table: every limit on both sides, every refused character, and which message wins when
// a word breaks several rules.
TEST_F(Accounts, Validators)
{
    // n32 is 32 characters and n33 is 33, and likewise p32 and p33, so each limit is tried on both
    // sides.
    const std::string n32 = "a" + std::string(31, 'b'), n33 = n32 + "c";
    const std::string p32 = "Abcdefghijklmnopqrstuvwxyz01234!", p33 = p32 + "x";
    const char *const kTooLongName = "ERROR - Username too long, 32 characters max.\r\n";
    const char *const kLower = "ERROR - Username must be all lowercase.\r\n";
    const char *const kChars = "ERROR - Username contains characters not permitted.\r\n";
    const char *const kFirst = "ERROR - Username must start with an alphabetical character(a-z).\r\n";
    const char *const kReserved = "ERROR - That username is reserved.\r\n";
    const char *const kWhite = "\r\n*ERROR -NO White Space allowed in username \r\n";
    const char *const kNonAlpha =
        "ERROR - Password must contain at least one non-alphabetical character (not a-z or A-Z)\r\n";
    const char *const kNoDigit = "ERROR - Password must contain at least one numeral character (0-9)\r\n";
    // For ValidateLinuxAdminUsername the cases show the order of checks: length, lowercase,
    // characters, first letter, reserved. "N" plus n33 reports length, "9Boss!" reports lowercase
    // and "9boss!" reports characters. For passwords the order is length, tabs, spaces,
    // apostrophes, backslashes, semicolons, non-alphabetical, digit. A wrong word count is refused
    // silently, and digits count as non-alphabetical.
    const struct {
        int (*pfValidate)(int, char **, PCLIDATA);
        std::vector<std::string> words;
        int iValid;
        std::string shown;
    } cases[] = {
        {ValidateUsername, {"x", n32}, 1, ""},
        {ValidateUsername, {"x", n33}, 0, ""},
        {ValidateUsername, {"x", "Any.Name!"}, 1, ""},
        {ValidateUsername, {"x", "two words"}, 0, kWhite},
        {ValidateUsername, {"x", "tab\tbed"}, 0, kWhite},
        {ValidateUsername, {"x"}, 0, ""},
        {ValidateUsername, {"x", "a", "b"}, 0, ""},
        {ValidateLinuxAdminUsername, {"x", n32}, 1, ""},
        {ValidateLinuxAdminUsername, {"x", n33}, 0, kTooLongName},
        {ValidateLinuxAdminUsername, {"x", "N" + n33}, 0, kTooLongName},
        {ValidateLinuxAdminUsername, {"x", "Boss"}, 0, kLower},
        {ValidateLinuxAdminUsername, {"x", "9Boss!"}, 0, kLower},
        {ValidateLinuxAdminUsername, {"x", "9boss!"}, 0, kChars},
        {ValidateLinuxAdminUsername, {"x", "bo ss"}, 0, kChars},
        {ValidateLinuxAdminUsername, {"x", "bo/ss"}, 0, kChars},
        {ValidateLinuxAdminUsername, {"x", "bo'ss"}, 0, kChars},
        {ValidateLinuxAdminUsername, {"x", "bo:ss"}, 0, kChars},
        {ValidateLinuxAdminUsername, {"x", "9boss"}, 0, kFirst},
        {ValidateLinuxAdminUsername, {"x", "-boss"}, 0, kFirst},
        {ValidateLinuxAdminUsername, {"x", "_boss"}, 0, kFirst},
        {ValidateLinuxAdminUsername, {"x", ".boss"}, 0, kFirst},
        {ValidateLinuxAdminUsername, {"x", ""}, 0, kFirst},
        {ValidateLinuxAdminUsername, {"x", "b0-s_s.z"}, 1, ""},
        {ValidateLinuxAdminUsername, {"x", "siteadmin"}, 1, ""},
        {ValidateLinuxAdminUsername, {"x", "root"}, 0, kReserved},
        {ValidateLinuxAdminUsername, {"x", "admin"}, 0, kReserved},
        {ValidateLinuxAdminUsername, {"x", "sftp"}, 0, kReserved},
        {ValidateLinuxAdminUsername, {"x", "vexo-rd"}, 0, kReserved},
        {ValidateLinuxAdminUsername, {"x", "daemon"}, 0, kReserved},
        {ValidateLinuxAdminUsername, {"x", "viewer"}, 0, kReserved},
        {ValidateLinuxAdminUsername, {"x"}, 0, ""},
        {ValidateROLinuxUsername, {"x", "viewer"}, 1, ""},
        {ValidateROLinuxUsername, {"x", "siteadmin"}, 0, kReserved},
        {ValidateROLinuxUsername, {"x", "vexo"}, 0, kReserved},
        {ValidateROLinuxUsername, {"x", "Viewer"}, 0, kLower},
        {ValidateLinuxPassword, {"x", "abcdefg1"}, 1, ""},
        {ValidateLinuxPassword, {"x", "abcdef1"}, 0, "ERROR - Password too short, 8 characters minimum\r\n"},
        {ValidateLinuxPassword, {"x", p32}, 1, ""},
        {ValidateLinuxPassword, {"x", p33}, 0, "ERROR - Password too long, 32 characters maximum\r\n"},
        {ValidateLinuxPassword, {"x", "ab\tdefg1"}, 0, "ERROR - NO tabs allowed in password\r\n"},
        {ValidateLinuxPassword, {"x", "ab defg1"}, 0, "ERROR - NO spaces allowed in password\r\n"},
        {ValidateLinuxPassword, {"x", "ab'defg1"}, 0, "ERROR - NO apostrophes allowed in password\r\n"},
        {ValidateLinuxPassword, {"x", "ab\\defg1"}, 0, "ERROR - NO backslashes allowed in password\r\n"},
        {ValidateLinuxPassword, {"x", "ab;defg1"}, 0, "ERROR - NO semicolons allowed in password\r\n"},
        {ValidateLinuxPassword, {"x", "abcdefgh"}, 0, kNonAlpha},
        {ValidateLinuxPassword, {"x", "abcdefg!"}, 0, kNoDigit},
        {ValidateLinuxPassword, {"x", "12345678"}, 1, ""},
        {ValidateLinuxPassword, {"x", "ab\"defg1"}, 1, ""},
        // Which rule speaks first.
        {ValidateLinuxPassword, {"x", "a b;"}, 0, "ERROR - Password too short, 8 characters minimum\r\n"},
        {ValidateLinuxPassword, {"x", "; '\\\tabcd"}, 0, "ERROR - NO tabs allowed in password\r\n"},
        {ValidateLinuxPassword, {"x", "; '\\abcd"}, 0, "ERROR - NO spaces allowed in password\r\n"},
        {ValidateLinuxPassword, {"x", ";\\'abcde"}, 0, "ERROR - NO apostrophes allowed in password\r\n"},
        {ValidateLinuxPassword, {"x", ";\\abcdef"}, 0, "ERROR - NO backslashes allowed in password\r\n"},
        {ValidateLinuxPassword, {"x"}, 0, ""},
        {ValidateLinuxPassword, {"x", "abcdefg1", "abcdefg1"}, 0, ""},
        {ValidateUserAccess, {"x", "user", "pw"}, 1, ""},
        {ValidateUserAccess, {"x", "user"}, 0, ""},
        {ValidateUserAccess, {"x", "user", "pw", "more"}, 0, ""},
    };
    for (const auto &c : cases) {
        // The words are copied because argv needs writable char pointers and the cases are const.
        std::vector<std::string> words = c.words;
        std::vector<char *> argv;
        for (auto &w : words)
            argv.push_back(w.data());
        Captured().clear();
        EXPECT_EQ(c.pfValidate(static_cast<int>(argv.size()), argv.data(), &s), c.iValid)
            << c.words.size() << " words, last [" << c.words.back() << "]";
        EXPECT_EQ(Captured(), c.shown) << c.words.size() << " words, last [" << c.words.back() << "]";
    }
}

TEST_F(Accounts, RefusedByTheValidatorsThroughTheEngine)
{
    // Through the engine, a refusal returns 0 and prints the validator's message, then the usage
    // error and the command's usage.
    EXPECT_EQ(Line("set OemUsern Boss"), 0);
    EXPECT_EQ(Captured(), "ERROR - Username must be all lowercase.\r\n" + std::string(kUsage) +
                              "Usage:\r\nget OemUsern \r\nset OemUsern [username]\r\n\r\n");
    // A missing password is a wrong word count, so the usage error follows with no validator
    // message.
    EXPECT_EQ(Line("set OemPassd"), 0);
    EXPECT_EQ(Captured().rfind(kUsage, 0), 0u);
    EXPECT_NE(AccountLine("/etc/passwd", "siteadmin"), "");
    EXPECT_TRUE(ShadowAccepts("siteadmin", kAdminPw));
}

// This is a plain test with no fixture: the session from MakeSession is expected to lack
// engineering access, so each account command reads as unknown.
TEST(AccountsAccess, OnlyEngineeringAccessReachesThem)
{
    ASSERT_EQ(chdir("/home/admin/apps"), 0);
    CLIHwInit();
    CLIDATA plain = MakeSession();
    for (const char *pcText : {"get Username", "set OemPassd N3wAdminPw", "UserAccess admin password"}) {
        std::string line = pcText;
        char *argv[CLI_MAX_ARGS] = {};
        int argc = 0;
        // Parsing and then processing the line, as the engine does for each line typed.
        ASSERT_EQ(CLIParseCmdLine(line.data(), &argc, argv, &plain), 0);
        Captured().clear();
        EXPECT_EQ(CLIProcessCmdLine(argc, argv, &plain), 0) << pcText;
        EXPECT_EQ(Captured(), "ERROR  Invalid Command. Type 'Help' for command list. \r\n") << pcText;
    }
}

} // namespace
