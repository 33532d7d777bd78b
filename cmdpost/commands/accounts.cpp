// User names and passwords of the sibling models' two login accounts, the administrator ("vexo-wr") and the
// read-only account ("vexo-rd"): Username, ReadOnlyUsername, OemUsern, OemReadOnlyUsern, ReadOnlyPassword, OemPassd,
// oemROpassd and UserAccess. They act on the process's user manager (pTheUserMgr), whose entries come from the
// unit's account files and whose changes go to them (useradd, usermod).
#include "commands/accounts.h"
#include "commands/records.h"
#include "engine/cli.h"

#include "journalkit.h"
#include "util/debug.h"
#include "util/secret.h"
#include "util/usermgr.h"
#include "vexoevents.h"

#include <strings.h>

#include <cstring>

namespace {

using cmdpost::Secret;

// The longest user name allowed. EntryForNewName and ValidateUsername compare it with strlen, so a
// name of exactly kNameMax characters passes and one more character fails; ValidateLinuxUsername
// hands it to LinuxNameFault as the limit.
constexpr size_t kNameMax = USER_NAME_MAX;
// Sizes the typed-password buffer of CLIUsernameSet (34) and the copy of CLIOemLinuxPasswordSet
// (33), which keeps at most the first 32 characters of a longer password; ValidateLinuxPassword
// prints it as the maximum.
constexpr size_t kPasswordMax = 32;
// Bit of CLIUsernameSet's dwFlags; of the handlers here only CLIUsername passes it, so only the
// administrator's Username command asks for the password.
constexpr DWORD kAskPassword = 0x1;

// The account as its events and messages name it, by its entry's access bit 0x2.
const char *AccountWord(PUSER_ENTRY pEntry)
{
    // Any entry without bit 0x2, whatever its other bits, is named "Read-only".
    return (GetUserEntryAccess(pEntry) & 0x2) ? "Admin" : "Read-only";
}

// The account's entry in the process's user manager; NULL (and "Bad Account" logged) when it has none.
PUSER_ENTRY AccountEntry(const char *pcAcctKey)
{
    PUSERMGR pMgr = GetTheUserMgr();
    // A missing user manager gives the same NULL entry and the same "Bad Account" line as an
    // unknown account.
    PUSER_ENTRY pEntry = pMgr != nullptr ? pMgr->LookupAccount(pMgr, pcAcctKey) : nullptr;
    if (pEntry == nullptr)
        cmdpostdebug1("Bad Account\r\n");
    return pEntry;
}

// The account's entry when the name may go to it: not too long, not another account's user name, an account the
// manager has. Otherwise prints or logs why and answers NULL.
PUSER_ENTRY EntryForNewName(PCLIDATA pThis, const char *pcAcctKey, const char *pcName)
{
    // The length is checked before any lookup, so an over-long name never reaches the user
    // manager.
    if (std::strlen(pcName) > kNameMax) {
        CLIPrintf(pThis, "Entered username is too long, character limit is %d.\r\n", static_cast<int>(kNameMax));
        return nullptr;
    }
    PUSERMGR pMgr = GetTheUserMgr();
    PUSER_ENTRY pOther = pMgr != nullptr ? pMgr->LookupUser(pMgr, pcName) : nullptr;
    // A name found under the same account key is its current name, so renaming an account to the
    // name it already has is allowed; only another account's name is refused.
    if (pOther != nullptr && std::strcmp(GetUserEntryAcctNamePtr(pOther), pcAcctKey) != 0) {
        CLIPrintf(pThis, "Name already in use by %s Account.\r\n", AccountWord(pOther));
        return nullptr;
    }
    // The account itself is looked up last, so "Bad Account" is logged only for a name that passed
    // the checks above.
    return AccountEntry(pcAcctKey);
}

// Renames the account's user through the manager, so that its Linux user is renamed too.
bool Rename(PCLIDATA pThis, PUSER_ENTRY pEntry, const char *pcAcctKey, const char *pcName)
{
    // AddUser with the account's key and its current access bits changes the name while keeping
    // the account's rights; a NULL answer from the manager counts as refusal.
    if (pTheUserMgr->AddUser(pTheUserMgr, pcAcctKey, pcName, GetUserEntryAccess(pEntry)) != nullptr)
        return true;
    CLIPrintf(pThis, "\r\nUsername %s is not allowed.\r\n", pcName);
    return false;
}

// One word that the manager may take as the account's user name, with the first rule it breaks printed.
int ValidateLinuxUsername(int argc, char **argv, PCLIDATA pThis, const char *pcAcctKey)
{
    // Only the command word and one name; any other count fails without a message.
    if (argc != 2)
        return 0;
    const char *pcWhy = nullptr;
    // TooLong returns at once; every other fault only picks its message, so the reserved-name
    // check below runs only for a name with no fault and at most one message is printed.
    switch (cmdpost::LinuxNameFault(argv[1], kNameMax)) {
    case cmdpost::NameFault::None:
        break;
    case cmdpost::NameFault::TooLong:
        CLIPrintf(pThis, "ERROR - Username too long, %d characters max.\r\n", static_cast<int>(kNameMax));
        return 0;
    case cmdpost::NameFault::Capital:
        pcWhy = "ERROR - Username must be all lowercase.\r\n";
        break;
    case cmdpost::NameFault::Character:
        pcWhy = "ERROR - Username contains characters not permitted.\r\n";
        break;
    case cmdpost::NameFault::Empty:
    case cmdpost::NameFault::FirstNotLetter:
        pcWhy = "ERROR - Username must start with an alphabetical character(a-z).\r\n";
        break;
    }
    if (pcWhy == nullptr && UserMgrLinuxUserNameReserved(GetTheUserMgr(), pcAcctKey, argv[1]))
        pcWhy = "ERROR - That username is reserved.\r\n";
    if (pcWhy != nullptr) {
        CLIPrintf(pThis, "%s", pcWhy);
        return 0;
    }
    return 1;
}

// Prints the name in quotes with no line end; for an account without an entry nothing reaches the
// session.
void ShowUserName(PCLIDATA pThis, const char *pcAcctKey)
{
    PUSER_ENTRY pEntry = AccountEntry(pcAcctKey);
    if (pEntry != nullptr)
        CLIPrintf(pThis, "\"%s\"", GetUserEntryUserNamePtr(pEntry));
}

} // namespace

extern "C" {

// --- user names ---
int CLIUsernameSet(PCLIDATA pThis, const char *pcAcctKey, const char *pcName, DWORD dwFlags)
{
    PUSER_ENTRY pEntry = EntryForNewName(pThis, pcAcctKey, pcName);
    if (pEntry == nullptr)
        return -1;
    // An in-band session renames without typing the password, even with kAskPassword set.
    if ((dwFlags & kAskPassword) && !(pThis->dwAccess & CLI_ACCESS_INBAND)) {
        Secret<kPasswordMax + 2> typed;
        CLIPrintf(pThis, "%s", "Enter Password:");
        CLIInputPassword(pThis, typed.data(), static_cast<int>(typed.size()));
        // The typed text is checked against the account being renamed, i.e. its current password,
        // before anything changes.
        if (!pTheUserMgr->ValidatePassword(pTheUserMgr, pEntry, typed.data())) {
            CLIPrintf(pThis, "%s", "\r\nThe password you typed does not match.\r\n");
            return -1;
        }
    }
    return Rename(pThis, pEntry, pcAcctKey, pcName) ? 0 : -1;
}

int CLILinuxUsernameSet(PCLIDATA pThis, const char *pcAcctKey, const char *pcName)
{
    // The same name checks as CLIUsernameSet but never a password; the event is logged only once
    // the rename has succeeded.
    PUSER_ENTRY pEntry = EntryForNewName(pThis, pcAcctKey, pcName);
    if (pEntry == nullptr || !Rename(pThis, pEntry, pcAcctKey, pcName))
        return -1;
    LogAsciiEvent(pThis->pLMHandle, EVT_SRC_GEN, EVT_USER_INFO, "%s account username was modified",
        AccountWord(pEntry));
    return 0;
}

// Refuses only blanks, spaces or tabs, and length; the lowercase and character rules of
// ValidateLinuxUsername do not apply here. Only blanks get a message: an over-long name just
// answers 0.
int ValidateUsername(int argc, char **argv, PCLIDATA pThis)
{
    if (argc != 2)
        return 0;
    if (std::strpbrk(argv[1], " \t") != nullptr) {
        CLIPrintf(pThis, "%s", "\r\n*ERROR -NO White Space allowed in username \r\n");
        return 0;
    }
    return std::strlen(argv[1]) <= kNameMax;
}

int ValidateLinuxAdminUsername(int argc, char **argv, PCLIDATA pThis)
{
    return ValidateLinuxUsername(argc, argv, pThis, USER_ACCT_ADMIN);
}

int ValidateROLinuxUsername(int argc, char **argv, PCLIDATA pThis)
{
    return ValidateLinuxUsername(argc, argv, pThis, USER_ACCT_READONLY);
}

// The administrator's Username command, the only one that asks for the password first.
int CLIUsername(int, char **argv, const char *, PCLIDATA pThis)
{
    return CLIUsernameSet(pThis, USER_ACCT_ADMIN, argv[1], kAskPassword);
}

int CLIROUsername(int, char **argv, const char *, PCLIDATA pThis)
{
    return CLIUsernameSet(pThis, USER_ACCT_READONLY, argv[1], 0);
}

// The hidden OEM commands rename through CLILinuxUsernameSet: Linux name rules in their
// validators, no password, an event on success.
int CLIOemUsername(int, char **argv, const char *, PCLIDATA pThis)
{
    return CLILinuxUsernameSet(pThis, USER_ACCT_ADMIN, argv[1]);
}

int CLIOemROUsername(int, char **argv, const char *, PCLIDATA pThis)
{
    return CLILinuxUsernameSet(pThis, USER_ACCT_READONLY, argv[1]);
}

// Shared by Username and OemUsern as their display handler; CLIGetROUsername likewise serves both
// read-only commands.
void CLIGetUsername(int, char **, const char *, PCLIDATA pThis)
{
    ShowUserName(pThis, USER_ACCT_ADMIN);
}

void CLIGetROUsername(int, char **, const char *, PCLIDATA pThis)
{
    ShowUserName(pThis, USER_ACCT_READONLY);
}

// --- passwords ---
int CLIROLinuxPassword(int, char **, const char *, PCLIDATA pThis)
{
    // Null texts and no flags: without PASSWORD_FROM_ARGS the passwords are not taken from the
    // command's words.
    return CLILinuxPasswordSet(pThis, USER_ACCT_READONLY, nullptr, nullptr, 0);
}

int ValidateLinuxPassword(int argc, char **argv, PCLIDATA pThis)
{
    if (argc != 2)
        return 0;
    using cmdpost::PasswordFault;
    // Maps each fault to its message; a fault missing from the table, including no fault at all,
    // ends in acceptance.
    static const struct {
        PasswordFault fault;
        const char *pcWhy;
    } kWhy[] = {
        {PasswordFault::TooShort, "ERROR - Password too short, %d characters minimum\r\n"},
        {PasswordFault::TooLong, "ERROR - Password too long, %d characters maximum\r\n"},
        {PasswordFault::Tab, "ERROR - NO tabs allowed in password\r\n"},
        {PasswordFault::Space, "ERROR - NO spaces allowed in password\r\n"},
        {PasswordFault::Apostrophe, "ERROR - NO apostrophes allowed in password\r\n"},
        {PasswordFault::Backslash, "ERROR - NO backslashes allowed in password\r\n"},
        {PasswordFault::Semicolon, "ERROR - NO semicolons allowed in password\r\n"},
        {PasswordFault::LettersOnly,
            "ERROR - Password must contain at least one non-alphabetical character (not a-z or A-Z)\r\n"},
        {PasswordFault::NoDigit, "ERROR - Password must contain at least one numeral character (0-9)\r\n"},
    };
    const PasswordFault fault = cmdpost::LinuxPasswordFault(argv[1]);
    for (const auto &w : kWhy) {
        if (w.fault == fault) {
            // Every message gets one number, which messages without %d ignore: TooShort prints "8
            // characters minimum", TooLong "32 characters maximum".
            CLIPrintf(pThis, w.pcWhy, fault == PasswordFault::TooShort ? 8 : static_cast<int>(kPasswordMax));
            return 0;
        }
    }
    return 1;
}

int CLIOemLinuxPasswordSet(PCLIDATA, const char *pcAcctKey, char *pcPassword)
{
    Secret<kPasswordMax + 1> copy;
    std::strncpy(copy.data(), pcPassword, kPasswordMax);
    // The caller's word is wiped before the account lookup, so it is cleared even when the account
    // has no entry or the set fails.
    explicit_bzero(pcPassword, std::strlen(pcPassword));
    PUSER_ENTRY pEntry = AccountEntry(pcAcctKey);
    if (pEntry == nullptr)
        return -1;
    // A refusal is only logged at debug level; the session sees no message, only the -1.
    if (!pTheUserMgr->SetPassword(pTheUserMgr, pEntry, USER_PASSWORD_TYPE_PLAIN, copy.data())) {
        cmdpostdebug1("Failed to set new password for account: '%s'\r\n", pcAcctKey);
        return -1;
    }
    return 0;
}

int CLIOemLinuxPassword(int, char **argv, const char *, PCLIDATA pThis)
{
    return CLIOemLinuxPasswordSet(pThis, USER_ACCT_ADMIN, argv[1]);
}

int CLIOemROLinuxPassword(int, char **argv, const char *, PCLIDATA pThis)
{
    return CLIOemLinuxPasswordSet(pThis, USER_ACCT_READONLY, argv[1]);
}

// --- UserAccess ---
int ValidateUserAccess(int argc, char **, PCLIDATA)
{
    // The command word, a user name and a password.
    return argc == 3;
}

int CLIUserAccess(int, char **argv, const char *, PCLIDATA pThis)
{
    PUSERMGR pMgr = GetTheUserMgr();
    PUSER_ENTRY pEntry = pMgr != nullptr ? pMgr->LookupUser(pMgr, argv[1]) : nullptr;
    const DWORD dwAccess =
        pEntry != nullptr && pMgr->ValidatePassword(pMgr, pEntry, argv[2]) ? GetUserEntryAccess(pEntry) : 0;
    // The password word is wiped once checked, before anything is printed.
    explicit_bzero(argv[2], std::strlen(argv[2]));
    CLIPrintf(pThis, "Access : 0x%x\r\n", static_cast<unsigned>(dwAccess));
    return 0;
}

} // extern "C"

#define USERNAME_USAGE "[username]"
#define PASSWORD_USAGE "[password]"
// In each record here the set handler and its validator come first, then the display validator and
// handler; Username and ReadOnlyUsername take ValidateUsername's loose checks, while the hidden
// OEM records take the Linux name rules.
CLI_CMD_TBL CliCmdUsername = {CLIUsername, ValidateUsername, ValidateNoArgs, CLIGetUsername,
    DisableOnError | CmdFlag200, "Username", nullptr, USERNAME_USAGE, "", nullptr, CLI_USERNAME};
CLI_CMD_TBL CliCmdReadOnlyUsername = {CLIROUsername, ValidateUsername, ValidateNoArgs, CLIGetROUsername,
    DisableOnError, "ReadOnlyUsername", nullptr, USERNAME_USAGE, "", nullptr, CLI_READ_ONLY_USERNAME};
CLI_CMD_TBL CliCmdOemUsern = {CLIOemUsername, ValidateLinuxAdminUsername, ValidateNoArgs, CLIGetUsername,
    HiddenCmd | DisableOnError | OemConfigAllowed, "OemUsern", nullptr, USERNAME_USAGE, "", nullptr, CLI_OEM_USERN};
CLI_CMD_TBL CliCmdOemReadOnlyUsern = {CLIOemROUsername, ValidateROLinuxUsername, ValidateNoArgs, CLIGetROUsername,
    HiddenCmd | DisableOnError | OemConfigAllowed, "OemReadOnlyUsern", nullptr, USERNAME_USAGE, "", nullptr,
    CLI_OEM_READ_ONLY_USERN};
// No validator and no display handler.
CLI_CMD_TBL CliCmdReadOnlyPassword = {CLIROLinuxPassword, nullptr, nullptr, nullptr, DisableOnError | CmdFlag200,
    "ReadOnlyPassword", nullptr, "", "", nullptr, CLI_READ_ONLY_PASSWORD};
CLI_CMD_TBL CliCmdOemPassd = {CLIOemLinuxPassword, ValidateLinuxPassword, nullptr, nullptr,
    HiddenCmd | DisableOnError | OemConfigAllowed, "OemPassd", nullptr, PASSWORD_USAGE, "", nullptr, CLI_OEMPASSD};
CLI_CMD_TBL CliCmdoemROpassd = {CLIOemROLinuxPassword, ValidateLinuxPassword, nullptr, nullptr,
    HiddenCmd | DisableOnError | OemConfigAllowed, "oemROpassd", nullptr, PASSWORD_USAGE, "", nullptr,
    CLI_OEM_RO_PASSD};
// Hidden, immediate and without a reservation; it has no display form.
CLI_CMD_TBL CliCmdUserAccess = {CLIUserAccess, ValidateUserAccess, nullptr, nullptr,
    ImmediateCmd | HiddenCmd | NoReservation, "UserAccess", nullptr, "[username] [password]", "", nullptr,
    CLI_USER_ACCESS};
