// The Linux side of the user manager: group ids from the account files, and the Linux user of each account
// created, renamed and given its password hash with useradd, usermod and mkpasswd.
#include "util/usermgr.h"
#include "util/debug.h"
#include "util/runner.h"
#include "util/secret.h"

#include "journalkit.h"
#include "progutil.h"
#include "vexoevents.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using cmdpost::LinuxNameFault;
using cmdpost::NameFault;

// In /etc/passwd, field 2 of a line is the user id and field 3 the primary group id; in
// /etc/group, field 2 is the group id.
constexpr const char *kPasswd = "/etc/passwd";
constexpr const char *kGroup = "/etc/group";
// Group ids are compared as text in buffers of kGroupIdMax + 1 bytes, so an id longer than 10
// characters is compared by its first 10 only.
constexpr size_t kGroupIdMax = 10;

// The cast holds only for a manager from UserMgrLinuxNew, whose Base is the first member of a
// USERMGRLINUX; a record filled by UserMgrInitialize alone has no BaseAddUser or BaseSetPassword
// after it.
PUSERMGRLINUX Linux(PUSERMGR pMgr)
{
    return reinterpret_cast<PUSERMGRLINUX>(pMgr);
}

constexpr const char *kShadow = "/etc/shadow";
constexpr long kFirstUserId = 1000; // Linux ids below it belong to the system's own accounts

using Fields = std::vector<std::string>;

// Every colon ends a field, so any line gives at least one field, even an empty line. For example,
// "a::b" gives "a", "" and "b". This is why f[0] can always be read in FindName.
Fields Split(const std::string &line)
{
    Fields fields;
    size_t start = 0;
    for (size_t colon; (colon = line.find(':', start)) != std::string::npos; start = colon + 1)
        fields.push_back(line.substr(start, colon - start));
    fields.push_back(line.substr(start));
    return fields;
}

// The fields of the first line of an account file that `match` accepts; empty when none does or the file cannot be
// read (logged).
template <class Match> Fields FindLine(const char *pcFile, Match match)
{
    // Lines are examined in file order and the first accepted line wins, so a later line with the
    // same name is never seen.
    std::ifstream in(pcFile);
    if (!in) {
        cmdpostdebug1("Unable to open '%s' file. (%s)\r\n", pcFile, strerror(errno));
        return {};
    }
    for (std::string line; std::getline(in, line);) {
        Fields fields = Split(line);
        if (match(fields))
            return fields;
    }
    return {};
}

// The fields of the line of the name; empty when there is none.
Fields FindName(const char *pcFile, const std::string &name)
{
    // The name must equal the first field exactly, with case counting.
    return FindLine(pcFile, [&](const Fields &f) { return f[0] == name; });
}

// Field `field` (0-based) of the first line of an account file whose first field is the name: 1 found, 0 not
// found or the file unreadable.
int LookupField(const char *pcFile, const char *pcName, size_t field, char *pcOut, DWORD dwSize, const char *pcWhat)
{
    // A dwSize of 0 is refused because it leaves no room for the terminator. A line with too few
    // fields answers 0, just as a missing line does.
    if (pcName == nullptr || pcOut == nullptr || dwSize == 0)
        return 0;
    const Fields fields = FindName(pcFile, pcName);
    if (fields.size() <= field)
        return 0;
    const std::string &id = fields[field];
    // The value is cut to fit the buffer: "1001" with a dwSize of 3 gives "10".
    const size_t n = std::min<size_t>(id.size(), dwSize - 1);
    std::memcpy(pcOut, id.data(), n);
    pcOut[n] = '\0';
    cmdpostdebug3("%s with name '%s' found in Linux with group ID %s\r\n", pcWhat, pcName, pcOut);
    return 1;
}

// True when the user is a Linux user whose primary group is the account's group.
bool UserInAccountGroup(PUSERMGR pMgr, const char *pcAcctName, const char *pcUserName)
{
    // Both ids must be found, and they are compared as text, so "0100" and "100" differ.
    char acUserGid[kGroupIdMax + 1] = {}, acAcctGid[kGroupIdMax + 1] = {};
    return UserMgrLinuxGetUserNameGroupId(pMgr, pcUserName, acUserGid, sizeof acUserGid) &&
           UserMgrLinuxGetAcctNameGroupId(pMgr, pcAcctName, acAcctGid, sizeof acAcctGid) &&
           std::strcmp(acUserGid, acAcctGid) == 0;
}

bool Run(const std::string &cmd)
{
    // Only exit status 0 counts as success. The command text is passed on as it is, so callers
    // check names with LinuxNameFault and wrap them with Quoted before building it.
    return LinuxCallCmdAndWait(cmd.c_str(), nullptr, nullptr, nullptr, RUNNER_NO_LIMIT, 0) == 0;
}

// The SFTP area keeps its own copy of the account file.
bool SyncPasswd()
{
    // Called after a Linux user is added or renamed, so the copy under /home/vexo lists the new
    // name.
    if (Run(std::string("cp ") + kPasswd + " /home/vexo" + kPasswd))
        return true;
    cmdpostdebug0("LinuxCallCmdAndWait failed to sync passwd file\r\n");
    return false;
}

// The text is wrapped in single quotes with no escaping, so it must hold no "'". Names that pass
// LinuxNameFault and hashes that pass PasswordHashValid have none.
std::string Quoted(const char *pcText)
{
    return std::string("'") + pcText + "'";
}

// The SHA-512 crypt hash of a password: the password goes to mkpasswd on its standard input, never on a command
// line; exactly 106 characters of hash must come back, and mkpasswd must succeed.
bool HashPassword(const char *pcPassword, char (&acHash)[USER_HASH_LEN])
{
    // The password is cut at 33 characters (USER_NAME_MAX + 1) and ended by a newline for
    // mkpasswd. The copy is held in a SecretString.
    cmdpost::SecretString input{std::string(pcPassword, strnlen(pcPassword, USER_NAME_MAX + 1)) + "\n"};
    kg::ProgResult r = kg::ProgRun({"mkpasswd", "--method=sha512", "--stdin"}, input.s, true);
    // Output of 107 characters whose last is '\n' is accepted, as is output of exactly 106
    // characters. Anything shorter, or anything longer without a newline at index 106, is refused.
    // acHash gets no terminator; the caller writes one.
    const bool bOk = r.Ok() && r.out.size() >= USER_HASH_LEN &&
                     (r.out.size() == USER_HASH_LEN || r.out[USER_HASH_LEN] == '\n') &&
                     cmdpost::PasswordHashValid(std::string_view(r.out).substr(0, USER_HASH_LEN));
    if (bOk)
        std::memcpy(acHash, r.out.data(), USER_HASH_LEN);
    return bOk;
}

void RevertedEvent(PUSER_ENTRY pEntry)
{
    // The admin bit wins when both bits are set. An entry with neither bit logs no event.
    const char *pcWho = (pEntry->dwFlags & USER_FLAG_ADMIN) ? "Admin"
                        : (pEntry->dwFlags & USER_FLAG_READONLY) ? "Read-only"
                                                                  : nullptr;
    if (pcWho != nullptr)
        LogAsciiEvent(nullptr, EVT_SRC_GEN, EVT_USER_WARN, "%s account username and password reverted to default.",
            pcWho);
}

} // namespace

extern "C" {

// calloc zeroes the whole record before the base fill. The base AddUser and SetPassword are saved
// before they are replaced, so the Linux versions can call them. Saving them afterwards would make
// those versions call themselves.
PUSERMGR UserMgrLinuxNew(void)
{
    auto *pLinux = static_cast<PUSERMGRLINUX>(calloc(1, sizeof(USERMGRLINUX)));
    if (pLinux == nullptr)
        return nullptr;
    UserMgrInitialize(&pLinux->Base);
    pLinux->BaseAddUser = pLinux->Base.AddUser;
    pLinux->BaseSetPassword = pLinux->Base.SetPassword;
    pLinux->Base.AddUser = UserMgrLinuxAddUser;
    pLinux->Base.SetPassword = UserMgrLinuxSetPassword;
    pLinux->Base.RestoreUsers = UserMgrLinuxRestoreUsers;
    return &pLinux->Base;
}

// Frees the whole USERMGRLINUX allocation from its Base address; free of NULL does nothing.
void UserMgrLinuxCleanup(PUSERMGR pMgr)
{
    free(Linux(pMgr));
}

int UserMgrLinuxGetUserNameGroupId(PUSERMGR, const char *pcUserName, char *pcOut, DWORD dwSize)
{
    return LookupField(kPasswd, pcUserName, 3, pcOut, dwSize, "User");
}

int UserMgrLinuxGetAcctNameGroupId(PUSERMGR, const char *pcAcctName, char *pcOut, DWORD dwSize)
{
    return LookupField(kGroup, pcAcctName, 2, pcOut, dwSize, "Group");
}

// A name that is not a Linux user conflicts with nothing and answers 0. A Linux user conflicts
// unless its primary group id equals the account group's id, so an account whose group cannot be
// read makes every existing user conflict.
int UserMgrLinuxUserNameConflictsWithLinux(PUSERMGR pMgr, const char *pcAcctName, const char *pcUserName)
{
    char acUserGid[kGroupIdMax + 1] = {};
    if (!UserMgrLinuxGetUserNameGroupId(pMgr, pcUserName, acUserGid, sizeof acUserGid))
        return 0;
    return UserInAccountGroup(pMgr, pcAcctName, pcUserName) ? 0 : 1;
}

PUSER_ENTRY UserMgrLinuxAddUser(PUSERMGR pMgr, const char *pcAcctName, const char *pcUserName, DWORD dwAccess)
{
    // Both names are checked before anything runs: the account key may have up to 7 characters,
    // the user name up to 32.
    if (pMgr == nullptr || pcAcctName == nullptr || pcUserName == nullptr ||
        LinuxNameFault(pcAcctName, USER_ACCT_NAME_MAX) != NameFault::None ||
        LinuxNameFault(pcUserName, USER_NAME_MAX) != NameFault::None)
        return nullptr;
    if (UserMgrLinuxUserNameConflictsWithLinux(pMgr, pcAcctName, pcUserName))
        return nullptr;
    PUSERMGRLINUX pLinux = Linux(pMgr);
    // With no entry for the account, an entry and a new Linux user are made. With an entry, the
    // new name is stored and its Linux user is renamed.
    PUSER_ENTRY pEntry = pMgr->LookupAccount(pMgr, pcAcctName);
    if (pEntry == nullptr) {
        pEntry = pLinux->BaseAddUser(pMgr, pcAcctName, pcUserName, dwAccess);
        if (pEntry == nullptr)
            return nullptr;
        // The password '!' keeps login shut until a password is set. The primary group is the
        // group named after the account key.
        const std::string add = "useradd -p '!' -g " + Quoted(pEntry->acAcctName) + " -G 'vexo' -d '/home/sftp/' " +
                                Quoted(pEntry->acUserName);
        bool bOk = Run(add);
        if (!bOk)
            cmdpostdebug0("LinuxCallCmdAndWait usr add (%s %s) execution was unsuccessful\r\n", pcAcctName,
                pcUserName);
        bOk = bOk && SyncPasswd();
        // When useradd or the copy fails, the new entry is dropped, so the manager holds no entry
        // for it.
        if (!bOk) {
            pMgr->DeleteUserEntry(pMgr, pEntry);
            return nullptr;
        }
        return pEntry;
    }
    // The old name is copied before BaseAddUser overwrites the entry, so it can be renamed from or
    // put back.
    const std::string old(pEntry->acUserName, strnlen(pEntry->acUserName, USER_NAME_MAX));
    if (pLinux->BaseAddUser(pMgr, pcAcctName, pcUserName, dwAccess) == nullptr)
        return nullptr;
    // When the new name is already a Linux user in the account's group, no usermod runs. For
    // example, setting "bob" again on an account whose user is "bob" changes nothing on Linux.
    if (!UserInAccountGroup(pMgr, pcAcctName, pcUserName)) {
        // The old name is checked too before it goes into the command. On failure, the old name is
        // stored again through BaseAddUser.
        bool bOk = LinuxNameFault(old, USER_NAME_MAX) == NameFault::None &&
                   Run("usermod -l " + Quoted(pcUserName) + " " + Quoted(old.c_str()));
        if (!bOk)
            cmdpostdebug0("LinuxCallCmdAndWait usr upd (%s %s) execution was unsuccessful\r\n", pcAcctName,
                pcUserName);
        bOk = bOk && SyncPasswd();
        if (!bOk) {
            pLinux->BaseAddUser(pMgr, pcAcctName, old.c_str(), dwAccess);
            return nullptr;
        }
    }
    return pEntry;
}

int UserMgrLinuxSetPassword(PUSERMGR pMgr, PUSER_ENTRY pEntry, DWORD dwType, const char *pcPassword)
{
    if (pMgr == nullptr || pEntry == nullptr)
        return 0;
    if (dwType == USER_PASSWORD_TYPE_PLAIN) {
        if (pcPassword == nullptr || cmdpost::LinuxPasswordFault(pcPassword) != cmdpost::PasswordFault::None)
            return 0;
        char acHash[USER_HASH_LEN];
        if (!HashPassword(pcPassword, acHash))
            return 0;
        std::memcpy(pEntry->acPasswordHashStr, acHash, USER_HASH_LEN);
        pEntry->cNull4 = '\0';
    } else if (dwType == USER_PASSWORD_TYPE_HASH) {
        // strnlen stops at 107, so a string longer than 106 characters fails the exact-length
        // check.
        if (!cmdpost::PasswordHashValid(std::string_view(pEntry->acPasswordHashStr,
                strnlen(pEntry->acPasswordHashStr, USER_HASH_LEN + 1))))
            return 0;
    } else {
        return 0;
    }
    const std::string user(pEntry->acUserName, strnlen(pEntry->acUserName, USER_NAME_MAX));
    // Linux is changed only while bInitd is false; otherwise only the entry is updated by
    // BaseSetPassword.
    if (!pMgr->bInitd) {
        if (LinuxNameFault(user, USER_NAME_MAX) != NameFault::None)
            return 0;
        const std::string hash(pEntry->acPasswordHashStr, USER_HASH_LEN);
        if (!Run("usermod -p " + Quoted(hash.c_str()) + " " + Quoted(user.c_str()))) {
            // The account is locked rather than left with a password nobody knows is in force.
            Run("usermod -p '!' " + Quoted(user.c_str()));
            // The entry is set to "!" to match the locked Linux user. The base call's result is
            // ignored and 0 is returned.
            std::memset(pEntry->acPasswordHashStr, 0, sizeof pEntry->acPasswordHashStr);
            pEntry->acPasswordHashStr[0] = '!';
            Linux(pMgr)->BaseSetPassword(pMgr, pEntry, USER_PASSWORD_TYPE_HASH, nullptr);
            return 0;
        }
    }
    // The event is logged only when the base manager has recorded the password.
    if (!Linux(pMgr)->BaseSetPassword(pMgr, pEntry, dwType, nullptr))
        return 0;
    RevertedEvent(pEntry);
    return 1;
}

int UserMgrLinuxRestoreUsers(PUSERMGR pMgr)
{
    static const struct {
        const char *pcAcct;
        DWORD dwAccess;
    } kAccounts[] = {{USER_ACCT_ADMIN, 0x3}, {USER_ACCT_READONLY, 0x1}};
    PUSERMGRLINUX pLinux = Linux(pMgr);
    for (const auto &a : kAccounts) {
        char acGid[kGroupIdMax + 1] = {};
        if (!UserMgrLinuxGetAcctNameGroupId(pMgr, a.pcAcct, acGid, sizeof acGid))
            continue;
        // The first passwd line whose group field equals the account's group id is taken. Lines
        // with fewer than four fields are passed over.
        const Fields user = FindLine(kPasswd, [&](const Fields &f) { return f.size() > 3 && f[3] == acGid; });
        // An empty name, or one over 32 characters, would not fit acUserName, so the account is
        // skipped.
        if (user.empty() || user[0].empty() || user[0].size() > USER_NAME_MAX)
            continue;
        PUSER_ENTRY pEntry = pLinux->BaseAddUser(pMgr, a.pcAcct, user[0].c_str(), a.dwAccess);
        if (pEntry == nullptr)
            continue;
        const Fields shadow = FindName(kShadow, user[0]);
        // At most 106 bytes of the shadow field are copied, whatever it holds. With no shadow
        // line, the entry's hash stays as BaseAddUser left it.
        if (shadow.size() > 1) {
            const std::string &hash = shadow[1];
            std::memcpy(pEntry->acPasswordHashStr, hash.data(), std::min<size_t>(hash.size(), USER_HASH_LEN));
        }
        cmdpostdebug3("Account '%s' restored with user '%s'\r\n", a.pcAcct, user[0].c_str());
    }
    return 1;
}

int UserMgrLinuxCheckUserPassword(const char *pcUserName, const char *pcPassword)
{
    if (pcUserName == nullptr || pcPassword == nullptr)
        return 0;
    // Each copied field, the hash among them, is wiped with explicit_bzero before returning. A
    // missing line or field answers 0.
    Fields shadow = FindName(kShadow, pcUserName);
    const int iOk = shadow.size() >= 2 && cmdpost::PasswordMatchesHash(pcPassword, shadow[1]) ? 1 : 0;
    for (std::string &field : shadow)
        explicit_bzero(field.data(), field.size());
    return iOk;
}

int UserMgrLinuxUserNameReserved(PUSERMGR pMgr, const char *pcAcctName, const char *pcUserName)
{
    // Null names count as reserved, so they are refused.
    if (pcAcctName == nullptr || pcUserName == nullptr)
        return 1;
    for (const char *pcKept : {"root", "admin", "sftp", "vexo", USER_ACCT_ADMIN, USER_ACCT_READONLY}) {
        if (std::strcmp(pcUserName, pcKept) == 0)
            return 1;
    }
    const Fields user = FindName(kPasswd, pcUserName);
    // The user id is parsed with strtol: "999" is reserved, while "1000" goes on to the group
    // check. A field that is not a number parses as 0 and so counts as reserved.
    if (user.size() > 2 && std::strtol(user[2].c_str(), nullptr, 10) < kFirstUserId)
        return 1;
    return UserMgrLinuxUserNameConflictsWithLinux(pMgr, pcAcctName, pcUserName);
}

PUSERMGR pTheUserMgr = nullptr;

// The manager is made and restored once. When UserMgrLinuxNew fails, held stays empty and
// pTheUserMgr NULL, so the next call tries again.
PUSERMGR GetTheUserMgr(void)
{
    struct Cleanup {
        void operator()(PUSERMGR p) const { UserMgrLinuxCleanup(p); }
    };
    // Released by the process's exit, after the last command.
    static std::unique_ptr<USERMGR, Cleanup> held;
    if (!held) {
        held.reset(UserMgrLinuxNew());
        if (held)
            held->RestoreUsers(held.get());
        pTheUserMgr = held.get();
    }
    return pTheUserMgr;
}

} // extern "C"
