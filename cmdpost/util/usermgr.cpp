// The base user manager (entries in memory), the entry accessors and the rules of Linux names, passwords and
// password hashes.
#include "util/usermgr.h"

#include <crypt.h>
#include <dlfcn.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace cmdpost {

// The order of the checks picks the fault reported: "Ab" gives Capital before Character, and
// "9abc" and "-x" pass the character check but give FirstNotLetter.
NameFault LinuxNameFault(std::string_view name, size_t max)
{
    if (name.empty())
        return NameFault::Empty;
    if (name.size() > max)
        return NameFault::TooLong;
    if (std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
        return NameFault::Capital;
    if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_.") != std::string_view::npos)
        return NameFault::Character;
    if (name[0] < 'a' || name[0] > 'z')
        return NameFault::FirstNotLetter;
    return NameFault::None;
}

// Length comes first, then refused characters, then the content rules: "abcdefgh" gives
// LettersOnly, "abcdefg!" gives NoDigit and "abc def1" gives Space.
PasswordFault LinuxPasswordFault(std::string_view password)
{
    if (password.size() < 8)
        return PasswordFault::TooShort;
    if (password.size() > 32)
        return PasswordFault::TooLong;
    // The first table entry found wins, so a password with both a tab and a space reports Tab.
    static const struct {
        char c;
        PasswordFault fault;
    } kRefused[] = {{'\t', PasswordFault::Tab}, {' ', PasswordFault::Space}, {'\'', PasswordFault::Apostrophe},
        {'\\', PasswordFault::Backslash}, {';', PasswordFault::Semicolon}};
    for (const auto &r : kRefused) {
        if (password.find(r.c) != std::string_view::npos)
            return r.fault;
    }
    const auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (std::all_of(password.begin(), password.end(), isAlpha))
        return PasswordFault::LettersOnly;
    if (std::none_of(password.begin(), password.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return PasswordFault::NoDigit;
    return PasswordFault::None;
}

namespace {
constexpr const char *kHashCharacters = "$./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
} // namespace

// A stored hash must be exactly USER_HASH_LEN characters from the alphabet.
bool PasswordHashValid(std::string_view hash)
{
    return hash.size() == USER_HASH_LEN && hash.find_first_not_of(kHashCharacters) == std::string_view::npos;
}

// A shorter hash passes here: "$1$x" has length 4, a method of "1" and a '$' at index 2, while
// "$$ab" is refused.
bool PasswordHashCheckable(std::string_view hash)
{
    // "$", a method of at least one character, "$", and something after it.
    return hash.size() >= 4 && hash.size() <= USER_HASH_LEN && hash[0] == '$' && hash[1] != '$' &&
           hash.find('$', 2) != std::string_view::npos && hash.find_first_not_of(kHashCharacters) == std::string_view::npos;
}

namespace {

using CryptFn = char *(*)(const char *, const char *, crypt_data *);

// The crypt library is loaded when a password is first checked rather than at every start of the program: most runs
// (one per REST operation) check none. NULL when it cannot be loaded.
CryptFn CryptR()
{
    // The static is initialised once, even with concurrent first callers; a failed load is cached
    // as NULL and not retried, and the library handle stays open.
    static const CryptFn fn = [] {
        void *pLib = dlopen("libcrypt.so.1", RTLD_NOW | RTLD_LOCAL);
        return pLib != nullptr ? reinterpret_cast<CryptFn>(dlsym(pLib, "crypt_r")) : nullptr;
    }();
    return fn;
}

} // namespace

// crypt_r takes the stored hash as its setting, so the right password reproduces the hash exactly
// and the strings compare equal.
bool PasswordMatchesHash(const char *pcPassword, const std::string &hash)
{
    if (pcPassword == nullptr || !PasswordHashCheckable(hash))
        return false;
    const CryptFn cryptR = CryptR();
    if (cryptR == nullptr)
        return false;
    // crypt_r needs its work area zeroed before use; clearing it afterwards removes the state
    // derived from the password.
    crypt_data data{};
    const char *pcCrypted = cryptR(pcPassword, hash.c_str(), &data);
    const bool bOk = pcCrypted != nullptr && hash == pcCrypted;
    explicit_bzero(&data, sizeof data);
    return bOk;
}

} // namespace cmdpost

namespace {

// Copies a name into a fixed field that a terminator byte follows in the record.
void CopyName(char *pcField, size_t size, const char *pcName)
{
    // Clears the field and the byte after it, then copies at most size bytes, so a name of exactly
    // size bytes is ended by that following byte.
    std::memset(pcField, 0, size + 1);
    std::memcpy(pcField, pcName, strnlen(pcName, size));
}

// A state of 0 marks a free slot; the deletes zero the whole entry, which frees it.
bool Used(const USER_ENTRY &e)
{
    return e.dwState != 0;
}

// A name longer than the field is refused even when its first size bytes match; strncmp stops at
// size, so the field needs no terminator inside it. The first used match is returned.
PUSER_ENTRY Find(USER_ENTRY (&list)[USER_ENTRIES], bool bAccount, const char *pcName)
{
    if (pcName == nullptr)
        return nullptr;
    for (USER_ENTRY &e : list) {
        const char *pcField = bAccount ? e.acAcctName : e.acUserName;
        const size_t size = bAccount ? sizeof e.acAcctName : sizeof e.acUserName;
        if (Used(e) && strnlen(pcName, size + 1) <= size && std::strncmp(pcField, pcName, size) == 0)
            return &e;
    }
    return nullptr;
}

PUSER_ENTRY LookupUser(PUSERMGR pMgr, const char *pcName) { return Find(pMgr->aUserEntryList, false, pcName); }
PUSER_ENTRY LookupAccount(PUSERMGR pMgr, const char *pcName) { return Find(pMgr->aUserEntryList, true, pcName); }
PUSER_ENTRY LookupPendUser(PUSERMGR pMgr, const char *pcName) { return Find(pMgr->aUserEntryListPend, false, pcName); }
PUSER_ENTRY LookupPendAccount(PUSERMGR pMgr, const char *pcName)
{
    return Find(pMgr->aUserEntryListPend, true, pcName);
}

// Creates the account's entry, or renames the account's user; a name another account uses is refused.
PUSER_ENTRY AddUser(PUSERMGR pMgr, const char *pcAcctName, const char *pcUserName, DWORD dwAccess)
{
    // Lengths are counted with strnlen under a cap, so the input is never scanned past it.
    if (pcAcctName == nullptr || pcUserName == nullptr || strnlen(pcAcctName, 8) > USER_ACCT_NAME_MAX ||
        strnlen(pcUserName, 33) > USER_NAME_MAX)
        return nullptr;
    PUSER_ENTRY pOther = LookupUser(pMgr, pcUserName);
    PUSER_ENTRY pEntry = LookupAccount(pMgr, pcAcctName);
    // The user name may stay with its own account: if account A's user is "bob", AddUser(A, "bob")
    // keeps the entry and AddUser(B, "bob") gives NULL.
    if (pOther != nullptr && pOther != pEntry)
        return nullptr;
    // A new account takes the first free slot, or NULL when none is left; for an existing account
    // the access and flags stay as they were, and only the user name changes.
    if (pEntry == nullptr) {
        auto free = std::find_if(std::begin(pMgr->aUserEntryList), std::end(pMgr->aUserEntryList),
            [](const USER_ENTRY &e) { return !Used(e); });
        if (free == std::end(pMgr->aUserEntryList))
            return nullptr;
        pEntry = &*free;
        // Zeroing drops anything left in the reused slot, including an old password hash.
        std::memset(pEntry, 0, sizeof *pEntry);
        pEntry->dwState = 1;
        pEntry->dwVersion = 1;
        pEntry->dwAccess = dwAccess;
        if (std::strcmp(pcAcctName, USER_ACCT_ADMIN) == 0)
            pEntry->dwFlags = USER_FLAG_ADMIN;
        else if (std::strcmp(pcAcctName, USER_ACCT_READONLY) == 0)
            pEntry->dwFlags = USER_FLAG_READONLY;
        CopyName(pEntry->acAcctName, sizeof pEntry->acAcctName, pcAcctName);
    }
    CopyName(pEntry->acUserName, sizeof pEntry->acUserName, pcUserName);
    return pEntry;
}

// The hash is already in the entry (the Linux wrapper puts it there); the base keeps it.
int SetPassword(PUSERMGR, PUSER_ENTRY pEntry, DWORD, const char *)
{
    return pEntry != nullptr && Used(*pEntry) ? 1 : 0;
}

int ValidatePassword(PUSERMGR, PUSER_ENTRY pEntry, const char *pcPassword)
{
    if (pEntry == nullptr || pcPassword == nullptr || !Used(*pEntry))
        return 0;
    // The hash is read up to USER_HASH_LEN bytes, so a full-length field needs no terminator.
    const std::string hash(pEntry->acPasswordHashStr, strnlen(pEntry->acPasswordHashStr, USER_HASH_LEN));
    return cmdpost::PasswordMatchesHash(pcPassword, hash) ? 1 : 0;
}

int DeleteUserEntry(PUSERMGR, PUSER_ENTRY pEntry)
{
    if (pEntry == nullptr)
        return 0;
    std::memset(pEntry, 0, sizeof *pEntry);
    return 1;
}

// Clears both the live and the pending lists, which frees every entry.
int DeleteAllUsers(PUSERMGR pMgr)
{
    std::memset(pMgr->aUserEntryList, 0, sizeof pMgr->aUserEntryList);
    std::memset(pMgr->aUserEntryListPend, 0, sizeof pMgr->aUserEntryListPend);
    return 1;
}

// The entries live in memory only: nothing to make, restore, save or remove.
int Done(PUSERMGR) { return 1; }
int DoneEntry(PUSERMGR, PUSER_ENTRY) { return 1; }

} // namespace

extern "C" {

// Zeroing empties both lists before any function pointer is set; the operations with nothing to do
// in memory all answer 1 through Done or DoneEntry.
void UserMgrInitialize(PUSERMGR pMgr)
{
    std::memset(pMgr, 0, sizeof *pMgr);
    std::memcpy(pMgr->acSignature, "USRM", 4);
    pMgr->New = Done;
    pMgr->Delete = Done;
    pMgr->RestoreUsers = Done;
    pMgr->SaveUsers = Done;
    pMgr->AddUser = AddUser;
    pMgr->DeleteUser = DeleteUserEntry;
    pMgr->DeleteAllUsers = DeleteAllUsers;
    pMgr->DeleteUserEntry = DeleteUserEntry;
    pMgr->RestoreUser = DoneEntry;
    pMgr->SetPassword = SetPassword;
    pMgr->ValidatePassword = ValidatePassword;
    pMgr->LookupUser = LookupUser;
    pMgr->LookupAccount = LookupAccount;
    pMgr->LookupPendUser = LookupPendUser;
    pMgr->LookupPendAccount = LookupPendAccount;
    pMgr->DeleteUserFiles = DoneEntry;
}

// The entry must be non-NULL; the name pointers point into the entry and stay valid until it is
// cleared or reused.
DWORD GetUserEntryAccess(PUSER_ENTRY pEntry) { return pEntry->dwAccess; }
DWORD GetUserEntryFlags(PUSER_ENTRY pEntry) { return pEntry->dwFlags; }
char *GetUserEntryAcctNamePtr(PUSER_ENTRY pEntry) { return pEntry->acAcctName; }
char *GetUserEntryUserNamePtr(PUSER_ENTRY pEntry) { return pEntry->acUserName; }

} // extern "C"
