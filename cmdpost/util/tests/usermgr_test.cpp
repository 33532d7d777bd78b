// The user manager and its Linux side, in a unit: the real useradd and usermod on the unit's own passwd, group
// and shadow (groups vexo 1100, vexo-wr 1101, vexo-rd 1102; admin 1000 and user 1001 in their own groups), and
// mkpasswd as the unit's stand-in has it.
#include "util/usermgr.h"

#include "accountfiles.h"
#include "eventlog.h"
#include "progutil.h"
#include "simunit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using cmdpost::testing::AccountField;
using cmdpost::testing::AccountLine;
using cmdpost::testing::ClearEvents;
using cmdpost::testing::Events;
using kg::test::ReadFile;
using kg::test::WriteFile;

// Releases the manager through UserMgrLinuxCleanup rather than delete.
struct MgrDeleter {
    void operator()(USERMGR *p) const { UserMgrLinuxCleanup(p); }
};
using Mgr = std::unique_ptr<USERMGR, MgrDeleter>;

class UserMgr : public ::testing::Test {
protected:
    // Each test gets its own manager, and the event log and recorded program calls are cleared so
    // checks see only that test's activity.
    void SetUp() override
    {
        mgr.reset(UserMgrLinuxNew());
        ASSERT_NE(mgr, nullptr);
        ClearEvents();
        kg::test::ClearCalls();
    }
    Mgr mgr;
};

TEST_F(UserMgr, GroupIdsFromTheAccountFiles)
{
    char ac[11] = {};
    // Group ids come back as text: admin's primary group, then vexo-wr's own group.
    EXPECT_EQ(UserMgrLinuxGetUserNameGroupId(mgr.get(), "admin", ac, sizeof ac), 1);
    EXPECT_STREQ(ac, "1000");
    EXPECT_EQ(UserMgrLinuxGetAcctNameGroupId(mgr.get(), "vexo-wr", ac, sizeof ac), 1);
    EXPECT_STREQ(ac, "1101");
    // Cut to the room given; whole names only.
    char acSmall[3] = {};
    // The id is cut to the buffer, three bytes keeping "11" and its NUL, and still counts as
    // found.
    EXPECT_EQ(UserMgrLinuxGetAcctNameGroupId(mgr.get(), "vexo-rd", acSmall, sizeof acSmall), 1);
    EXPECT_STREQ(acSmall, "11");
    // Names match whole: "adm" is not admin, and "vexo" finds 1100 rather than one of the longer
    // vexo- groups, while a missing group returns 0.
    EXPECT_EQ(UserMgrLinuxGetUserNameGroupId(mgr.get(), "adm", ac, sizeof ac), 0);
    EXPECT_EQ(UserMgrLinuxGetAcctNameGroupId(mgr.get(), "vexo", ac, sizeof ac), 1);
    EXPECT_STREQ(ac, "1100");
    EXPECT_EQ(UserMgrLinuxGetAcctNameGroupId(mgr.get(), "vexo-xx", ac, sizeof ac), 0);
}

TEST_F(UserMgr, ConflictRules)
{
    // Two Linux users, each in one account's group, give the rules something to clash with.
    ASSERT_EQ(system("useradd -g vexo-wr inwr && useradd -g vexo-rd inrd"), 0);
    const struct {
        const char *pcAcct, *pcUser;
        int iConflict;
    } cases[] = {
        {"vexo-wr", "nosuchuser", 0}, // unknown to Linux: never a conflict
        {"vexo-wr", "inwr", 0},       // the account's own group
        {"vexo-rd", "inrd", 0},
        {"vexo-wr", "inrd", 1},       // another account's group
        {"vexo-rd", "inwr", 1},
        {"vexo-wr", "admin", 1},      // a user of its own group
        {"vexo-xx", "inwr", 1},       // the account's group does not exist
        {"vexo-xx", "nosuchuser", 0},
    };
    // Both names are streamed so a failure says which case it was.
    for (const auto &c : cases)
        EXPECT_EQ(UserMgrLinuxUserNameConflictsWithLinux(mgr.get(), c.pcAcct, c.pcUser), c.iConflict)
            << c.pcAcct << " " << c.pcUser;
}

TEST_F(UserMgr, NamesRefusedBeforeAnythingRuns)
{
    // 32 characters is the longest user name the cases accept; 33 is refused.
    const std::string user32 = "a" + std::string(31, 'b'), user33 = user32 + "c";
    const struct {
        const char *pcAcct;
        std::string user;
        bool bAccepted;
    } cases[] = {
        {"vexo-wr", user33, false}, {"vexo-wr", "Admin2", false}, {"vexo-wr", "9lives", false},
        {"vexo-wr", "bad name", false}, {"vexo-wr", "bad'name", false}, {"vexo-wr", "", false},
        {"", "someone", false}, {"vexo-wr1", "someone", false}, {"Vexo-wr", "someone", false},
        {"vexo-wr", "admin", false}, // admin's primary group is not vexo-wr's
        {"vexo-rd", user32, true},   // the longest user name
        {"vexo-wr", "s.m-e_1", true},
    };
    // The refused names show the rules: no capital, no leading digit, no space or quote, not
    // empty; and the account must be a known name spelled exactly, case included.
    for (const auto &c : cases) {
        PUSER_ENTRY p = UserMgrLinuxAddUser(mgr.get(), c.pcAcct, c.user.c_str(), 1);
        EXPECT_EQ(p != nullptr, c.bAccepted) << c.pcAcct << " " << c.user;
        // admin already exists in passwd, so its line says nothing about whether this add ran.
        if (c.user != "admin") {
            EXPECT_EQ(!AccountLine("/etc/passwd", c.user).empty(), c.bAccepted) << c.user;
        }
    }
}

TEST_F(UserMgr, AddCreatesThenRenamesTheLinuxUser)
{
    // Adding a user for vexo-wr gives an administrator entry with the access asked for and creates
    // the Linux user.
    PUSER_ENTRY p = UserMgrLinuxAddUser(mgr.get(), "vexo-wr", "siteadmin", 3);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(GetUserEntryAcctNamePtr(p), "vexo-wr");
    EXPECT_STREQ(GetUserEntryUserNamePtr(p), "siteadmin");
    EXPECT_EQ(GetUserEntryAccess(p), 3u);
    EXPECT_EQ(GetUserEntryFlags(p), static_cast<DWORD>(USER_FLAG_ADMIN));
    // Fields count from zero as passwd and group lay them out: the gid is vexo-wr's 1101, home
    // /home/sftp/, the user joins vexo as a member, and the shadow password "!" leaves it locked
    // until one is set; the copy under /home/vexo/etc matches /etc/passwd.
    EXPECT_EQ(AccountField("/etc/passwd", "siteadmin", 3), "1101");
    EXPECT_EQ(AccountField("/etc/passwd", "siteadmin", 5), "/home/sftp/");
    EXPECT_EQ(AccountField("/etc/group", "vexo", 3), "siteadmin");
    EXPECT_EQ(AccountField("/etc/shadow", "siteadmin", 1), "!");
    EXPECT_EQ(ReadFile("/home/vexo/etc/passwd"), ReadFile("/etc/passwd"));

    // The same account again: its Linux user is renamed, keeping its uid.
    const std::string uid = AccountField("/etc/passwd", "siteadmin", 2);
    // Adding to the same account returns the existing entry, now under the new name, and the
    // copied passwd follows the rename.
    EXPECT_EQ(UserMgrLinuxAddUser(mgr.get(), "vexo-wr", "siteboss", 3), p);
    EXPECT_STREQ(GetUserEntryUserNamePtr(p), "siteboss");
    EXPECT_EQ(AccountLine("/etc/passwd", "siteadmin"), "");
    EXPECT_EQ(AccountField("/etc/passwd", "siteboss", 2), uid);
    EXPECT_EQ(ReadFile("/home/vexo/etc/passwd"), ReadFile("/etc/passwd"));
    // Lookups by account and by the new user name both reach that entry.
    EXPECT_EQ(mgr->LookupAccount(mgr.get(), "vexo-wr"), p);
    EXPECT_EQ(mgr->LookupUser(mgr.get(), "siteboss"), p);

    // The read-only account cannot take the administrator's Linux user.
    EXPECT_EQ(UserMgrLinuxAddUser(mgr.get(), "vexo-rd", "siteboss", 1), nullptr);
    // vexo-rd with a name of its own gets a read-only entry in its group 1102.
    PUSER_ENTRY pRo = UserMgrLinuxAddUser(mgr.get(), "vexo-rd", "viewer", 1);
    ASSERT_NE(pRo, nullptr);
    EXPECT_EQ(GetUserEntryFlags(pRo), static_cast<DWORD>(USER_FLAG_READONLY));
    EXPECT_EQ(AccountField("/etc/passwd", "viewer", 3), "1102");
}

TEST_F(UserMgr, FailedCopyOfTheAccountFileUndoesTheEntry)
{
    // Without the directory the passwd copy cannot be written, so the add fails and leaves no
    // entry behind for vexo-wr.
    ASSERT_EQ(system("rm -rf /home/vexo/etc"), 0);
    EXPECT_EQ(UserMgrLinuxAddUser(mgr.get(), "vexo-wr", "siteadmin", 3), nullptr);
    EXPECT_EQ(mgr->LookupAccount(mgr.get(), "vexo-wr"), nullptr);
}

TEST_F(UserMgr, PlainPasswordIsHashedFromStandardInput)
{
    PUSER_ENTRY p = UserMgrLinuxAddUser(mgr.get(), "vexo-wr", "siteadmin", 3);
    ASSERT_NE(p, nullptr);
    kg::test::ClearCalls();
    // The plain password reaches mkpasswd through standard input, never its argument list, which
    // asks for SHA-512.
    EXPECT_EQ(UserMgrLinuxSetPassword(mgr.get(), p, USER_PASSWORD_TYPE_PLAIN, "S3cret-pw"), 1);
    EXPECT_EQ(kg::test::CallArgvs("mkpasswd"),
        (std::vector<std::vector<std::string>>{{"mkpasswd", "--method=sha512", "--stdin"}}));
    const std::string hash(p->acPasswordHashStr, strnlen(p->acPasswordHashStr, sizeof p->acPasswordHashStr));
    // A SHA-512 hash here is 106 characters: "$6$", a 16-character salt, "$" and 86 more.
    EXPECT_EQ(hash.size(), 106u);
    EXPECT_EQ(hash.substr(0, 3), "$6$");
    // The hash is kept in the entry and written to shadow; ValidatePassword checks a password
    // against it, one character off failing.
    EXPECT_EQ(AccountField("/etc/shadow", "siteadmin", 1), hash);
    EXPECT_EQ(mgr->ValidatePassword(mgr.get(), p, "S3cret-pw"), 1);
    EXPECT_EQ(mgr->ValidatePassword(mgr.get(), p, "S3cret-pX"), 0);
    // Setting the administrator's password logs one event.
    EXPECT_EQ(Events(), std::vector<std::string>{"0xFEFE Admin account username and password reverted to default."});
}

TEST_F(UserMgr, PasswordRules)
{
    PUSER_ENTRY p = UserMgrLinuxAddUser(mgr.get(), "vexo-rd", "viewer", 1);
    ASSERT_NE(p, nullptr);
    const struct {
        std::string password;
        int iResult;
    } cases[] = {
        {"abcdef1", 0}, {"abcdefg1", 1}, {std::string(31, 'a') + "1", 1}, {std::string(32, 'a') + "1", 0},
        {"abcdefgh", 0}, {"abcdefg!", 0}, {"12345678", 1}, {"abc def12", 0}, {"abc\tdef12", 0},
        {"abc'def12", 0}, {"abc\\def12", 0}, {"abc;def12", 0},
    };
    // 8 to 32 characters are taken, "abcdefgh" and "abcdefg!" without a digit are refused but
    // "12345678" is not, and whitespace, quote, backslash or semicolon refuse the password.
    for (const auto &c : cases) {
        EXPECT_EQ(UserMgrLinuxSetPassword(mgr.get(), p, USER_PASSWORD_TYPE_PLAIN, c.password.c_str()), c.iResult)
            << c.password;
        if (c.iResult) {
            // Every accepted password must then validate against the stored hash.
            EXPECT_EQ(mgr->ValidatePassword(mgr.get(), p, c.password.c_str()), 1) << c.password;
        }
    }
    // Type 3 is refused even with a password the rules accept.
    EXPECT_EQ(UserMgrLinuxSetPassword(mgr.get(), p, 3, "abcdefg1"), 0);
}

TEST_F(UserMgr, GivenHashIsCheckedCharacterByCharacter)
{
    PUSER_ENTRY p = UserMgrLinuxAddUser(mgr.get(), "vexo-rd", "viewer", 1);
    ASSERT_NE(p, nullptr);
    // A well-formed given hash: "$6$", 16 salt characters, "$" and 86 more, 106 in all.
    const std::string good = "$6$abcdefghijklmnop$" + std::string(86, 'Q');
    const struct {
        std::string hash;
        int iResult;
    } cases[] = {
        {good, 1}, {good.substr(0, 105), 0}, {"$6$abcdefghijklmnop$" + std::string(85, 'Q') + "'", 0},
        {"$6$abcdefghijklmnop$" + std::string(85, 'Q') + " ", 0}, {"$6$abcdefghij;lmnop$" + std::string(86, 'Q'), 0},
    };
    // One character short, or one quote, space or semicolon anywhere in the hash, refuses it.
    for (const auto &c : cases) {
        const std::string before = AccountField("/etc/shadow", "viewer", 1);
        std::memset(p->acPasswordHashStr, 0, sizeof p->acPasswordHashStr + 1);
        // The hash under test is placed straight into the entry, and a null password with the hash
        // type makes SetPassword use it.
        std::memcpy(p->acPasswordHashStr, c.hash.data(), c.hash.size());
        EXPECT_EQ(UserMgrLinuxSetPassword(mgr.get(), p, USER_PASSWORD_TYPE_HASH, nullptr), c.iResult) << c.hash;
        // A refused hash leaves the shadow field as it was.
        EXPECT_EQ(AccountField("/etc/shadow", "viewer", 1), c.iResult ? c.hash : before) << c.hash;
    }
    // The loop leaves a single event, naming the read-only account.
    EXPECT_EQ(Events(), std::vector<std::string>{"0xFEFE Read-only account username and password reverted to default."});
}

TEST_F(UserMgr, ShortOrFailedHashIsRefused)
{
    PUSER_ENTRY p = UserMgrLinuxAddUser(mgr.get(), "vexo-rd", "viewer", 1);
    ASSERT_NE(p, nullptr);
    // mkpasswd that ends its output early, then one that fails after a whole hash: found first in the path.
    mkdir("/tmp/bin", 0755);
    setenv("PATH", ("/tmp/bin:" + std::string(getenv("PATH"))).c_str(), 1);
    const char *pcFake = "/tmp/bin/mkpasswd";
    WriteFile(pcFake, "#!/bin/sh\nprintf '$6$short$abc'\n");
    chmod(pcFake, 0755);
    // Output cut short of a whole hash is refused.
    EXPECT_EQ(UserMgrLinuxSetPassword(mgr.get(), p, USER_PASSWORD_TYPE_PLAIN, "abcdefg1"), 0);
    WriteFile(pcFake, "#!/bin/sh\nprintf '$6$abcdefghijklmnop$%086d\\n' 0\nexit 1\n");
    // A nonzero exit refuses even a whole hash.
    EXPECT_EQ(UserMgrLinuxSetPassword(mgr.get(), p, USER_PASSWORD_TYPE_PLAIN, "abcdefg1"), 0);
    WriteFile(pcFake, "#!/bin/sh\nprintf '$6$abcdefghijklmnop$%086d\\n' 0\n");
    // A whole hash and a zero exit are accepted; %086d pads 0 to 86 zeros.
    EXPECT_EQ(UserMgrLinuxSetPassword(mgr.get(), p, USER_PASSWORD_TYPE_PLAIN, "abcdefg1"), 1);
    EXPECT_EQ(AccountField("/etc/shadow", "viewer", 1), "$6$abcdefghijklmnop$" + std::string(86, '0'));
    ClearEvents();
    WriteFile(pcFake, "#!/bin/sh\nexit 0\n");
    // No output at all is refused, the shadow keeps the last good hash, and the event log, cleared
    // just before, stays empty.
    EXPECT_EQ(UserMgrLinuxSetPassword(mgr.get(), p, USER_PASSWORD_TYPE_PLAIN, "abcdefg1"), 0);
    EXPECT_EQ(AccountField("/etc/shadow", "viewer", 1), "$6$abcdefghijklmnop$" + std::string(86, '0'));
    EXPECT_TRUE(Events().empty());
}

TEST_F(UserMgr, InitialisedManagerLeavesLinuxAlone)
{
    PUSER_ENTRY p = UserMgrLinuxAddUser(mgr.get(), "vexo-rd", "viewer", 1);
    ASSERT_NE(p, nullptr);
    // With bInitd set, SetPassword still succeeds and updates the entry, but shadow keeps its "!".
    mgr->bInitd = 1;
    EXPECT_EQ(UserMgrLinuxSetPassword(mgr.get(), p, USER_PASSWORD_TYPE_PLAIN, "abcdefg1"), 1);
    EXPECT_EQ(AccountField("/etc/shadow", "viewer", 1), "!");
    EXPECT_EQ(mgr->ValidatePassword(mgr.get(), p, "abcdefg1"), 1);
}

} // namespace

namespace {

TEST_F(UserMgr, RestoreTakesEachAccountsUserFromTheAccountFiles)
{
    const std::string hash = "$6$abcdefghijklmnop$" + std::string(86, 'Q');
    // siteadmin is added first, so it precedes later in passwd; its "!" and viewer's hash give the
    // two entries different stored hashes.
    ASSERT_EQ(system("useradd -g vexo-wr -p '!' siteadmin && useradd -g vexo-wr later && "
                     "useradd -g vexo-rd viewer"),
        0);
    ASSERT_TRUE(kg::ProgRun({"usermod", "-p", hash, "viewer"}).Ok());
    const std::string passwd = ReadFile("/etc/passwd"), shadow = ReadFile("/etc/shadow");
    // The files are read before the restore so any change to them shows.
    EXPECT_EQ(UserMgrLinuxRestoreUsers(mgr.get()), 1);
    PUSER_ENTRY pWr = mgr->LookupAccount(mgr.get(), "vexo-wr");
    PUSER_ENTRY pRd = mgr->LookupAccount(mgr.get(), "vexo-rd");
    ASSERT_NE(pWr, nullptr);
    ASSERT_NE(pRd, nullptr);
    // The first user of the group in the file; access and flags by the account.
    EXPECT_STREQ(GetUserEntryUserNamePtr(pWr), "siteadmin");
    EXPECT_EQ(GetUserEntryAccess(pWr), 0x3u);
    EXPECT_EQ(GetUserEntryFlags(pWr), static_cast<DWORD>(USER_FLAG_ADMIN));
    EXPECT_STREQ(pWr->acPasswordHashStr, "!");
    EXPECT_STREQ(GetUserEntryUserNamePtr(pRd), "viewer");
    EXPECT_EQ(GetUserEntryAccess(pRd), 0x1u);
    EXPECT_EQ(GetUserEntryFlags(pRd), static_cast<DWORD>(USER_FLAG_READONLY));
    EXPECT_EQ(std::string(pRd->acPasswordHashStr), hash);
    // Restoring changes no file.
    EXPECT_EQ(ReadFile("/etc/passwd"), passwd);
    EXPECT_EQ(ReadFile("/etc/shadow"), shadow);
}

TEST_F(UserMgr, RestoreWithoutUsersLeavesTheAccountsWithoutEntries)
{
    // Only the read-only group has a Linux user.
    ASSERT_EQ(system("useradd -g vexo-rd viewer"), 0);
    // RestoreUsers through the manager still succeeds when an account's group has no user; that
    // account just gets no entry.
    EXPECT_EQ(mgr->RestoreUsers(mgr.get()), 1);
    EXPECT_EQ(mgr->LookupAccount(mgr.get(), "vexo-wr"), nullptr);
    ASSERT_NE(mgr->LookupAccount(mgr.get(), "vexo-rd"), nullptr);
    EXPECT_EQ(mgr->LookupUser(mgr.get(), "viewer"), mgr->LookupAccount(mgr.get(), "vexo-rd"));
}

// A Linux user's password checked against the hash in /etc/shadow, whichever tool wrote it: openssl (the unit's
// boot writes MD5, its password script SHA-512), or the world's own SHA-512 hash with a shorter salt.
TEST_F(UserMgr, UserPasswordCheckedAgainstTheShadowHash)
{
    const auto openssl = [](const char *pcMethod, const char *pcSalt, const std::string &password) {
        // openssl passwd hashes the password read from standard input with a fixed salt; only the
        // first output line, the hash, is kept.
        kg::ProgResult r = kg::ProgRun({"openssl", "passwd", pcMethod, "-salt", pcSalt, "-stdin"}, password + "\n", true);
        EXPECT_TRUE(r.Ok()) << r.out;
        return r.out.substr(0, r.out.find('\n'));
    };
    const std::string md5 = openssl("-1", "abcdefgh", "Md5-pass1");
    const std::string sha512 = openssl("-6", "abcdefghijklmnop", "Sha512-pw");
    const std::string sha256 = openssl("-5", "abcdefghijklmnop", "Sha256-pw");
    // A 16-character salt makes the SHA-512 hash the same 106 characters as mkpasswd's.
    ASSERT_EQ(sha512.size(), 106u);
    const struct {
        std::string hash; // given to "user" first; empty: the world's hash as it is
        const char *pcPassword;
        int iOk;
    } cases[] = {
        {"", "password", 1},
        {"", "passwore", 0},
        {"", "", 0},
        {md5, "Md5-pass1", 1},
        {md5, "Md5-pass2", 0},
        {sha512, "Sha512-pw", 1},
        {sha512, "sha512-pw", 0},
        {sha512, "Sha512-pw ", 0},
        {sha256, "Sha256-pw", 1},
        {"!" + sha512, "Sha512-pw", 0}, // locked
        {"!", "", 0},
        {"*", "", 0},
        {"$6$abcdefghijklmnop$" + std::string(87, 'Q'), "Sha512-pw", 0}, // longer than an entry holds
    };
    // An empty hash keeps user's existing one, whose password the first cases show is "password".
    for (const auto &c : cases) {
        if (!c.hash.empty()) {
            ASSERT_TRUE(kg::ProgRun({"usermod", "-p", c.hash, "user"}).Ok()) << c.hash;
        }
        EXPECT_EQ(UserMgrLinuxCheckUserPassword("user", c.pcPassword), c.iOk) << c.hash << " " << c.pcPassword;
    }
    // No password at all is no password to check against.
    ASSERT_TRUE(kg::ProgRun({"usermod", "-p", "", "user"}).Ok());
    ASSERT_EQ(AccountField("/etc/shadow", "user", 1), "");
    EXPECT_EQ(UserMgrLinuxCheckUserPassword("user", ""), 0);
    // Unknown names, the prefix "use" of user, and a null name all give 0.
    EXPECT_EQ(UserMgrLinuxCheckUserPassword("nobody-here", "password"), 0);
    EXPECT_EQ(UserMgrLinuxCheckUserPassword("use", "password"), 0);
    EXPECT_EQ(UserMgrLinuxCheckUserPassword(nullptr, "password"), 0);
}

TEST_F(UserMgr, ReservedNames)
{
    // A user in each account's group, so each account has its own user to be told apart from
    // others'.
    ASSERT_EQ(system("useradd -g vexo-wr siteadmin && useradd -g vexo-rd viewer"), 0);
    const struct {
        const char *pcAcct, *pcUser;
        int iReserved;
    } cases[] = {
        {"vexo-wr", "root", 1}, {"vexo-wr", "admin", 1}, {"vexo-rd", "sftp", 1}, {"vexo-rd", "vexo", 1},
        {"vexo-rd", "vexo-wr", 1}, {"vexo-wr", "vexo-rd", 1},
        {"vexo-wr", "daemon", 1},    // a system account (id below 1000)
        {"vexo-wr", "user", 1},      // a Linux user of another group
        {"vexo-wr", "viewer", 1},    // the read-only account's user
        {"vexo-rd", "siteadmin", 1},
        {"vexo-wr", "siteadmin", 0}, // the account's own user
        {"vexo-rd", "viewer", 0},
        {"vexo-wr", "newname", 0},   // unknown to Linux
        {"vexo-rd", "rootless", 0},
    };
    // Reserved covers fixed and system names, any Linux user outside the account's group, and the
    // other account's user; the account's own user and unknown names are free, and "rootless"
    // shows names match whole.
    for (const auto &c : cases)
        EXPECT_EQ(UserMgrLinuxUserNameReserved(mgr.get(), c.pcAcct, c.pcUser), c.iReserved)
            << c.pcAcct << " " << c.pcUser;
}

} // namespace
