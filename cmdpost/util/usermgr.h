/*
 * The user manager: the unit's two login accounts (the administrator "vexo-wr" and the read-only "vexo-rd"), each
 * an entry of account key, user name, access bits and password hash; and its Linux wrapper, which keeps the
 * accounts consistent with the Linux account files (useradd, usermod, mkpasswd). The base manager keeps its
 * entries in memory only.
 */
#ifndef CMDPOST_UTIL_USERMGR_H
#define CMDPOST_UTIL_USERMGR_H

#include "vexotypes.h"

#define USER_ACCT_ADMIN "vexo-wr"
#define USER_ACCT_READONLY "vexo-rd"
#define USER_FLAG_READONLY 0x1
#define USER_FLAG_ADMIN 0x2
#define USER_ACCT_NAME_MAX 7
#define USER_NAME_MAX 32
#define USER_HASH_LEN 106 /* an SHA-512 crypt string: "$6$", 16 characters of salt, "$", 86 of hash */
#define USER_PASSWORD_TYPE_PLAIN 1
#define USER_PASSWORD_TYPE_HASH 2
#define USER_ENTRIES 2

#ifdef __cplusplus
extern "C" {
#endif

typedef struct user_entry {
    DWORD dwState;
    DWORD dwVersion;
    DWORD dwAccess;
    DWORD dwFlags; /* USER_FLAG_ADMIN, USER_FLAG_READONLY */
    char acAcctName[USER_ACCT_NAME_MAX];
    char cNull1;
    char acUserName[USER_NAME_MAX];
    char cNull2;
    BYTE abyPassword[32];
    char cNull3[4];
    BYTE abyPad1[3];
    char acPasswordHashStr[USER_HASH_LEN];
    char cNull4;
    BYTE abypad2[149];
    BYTE abyPad[160];
} USER_ENTRY, *PUSER_ENTRY;

typedef struct usermgr USERMGR, *PUSERMGR;
/* Operations of the manager; the entry-returning ones answer NULL for "none", the others 1 (done) or 0. */
typedef PUSER_ENTRY (*USERMGR_ADD_FN)(PUSERMGR pMgr, const char *pcAcctName, const char *pcUserName, DWORD dwAccess);
typedef int (*USERMGR_SET_PASSWORD_FN)(PUSERMGR pMgr, PUSER_ENTRY pEntry, DWORD dwType, const char *pcPassword);
typedef PUSER_ENTRY (*USERMGR_LOOKUP_FN)(PUSERMGR pMgr, const char *pcName);
typedef int (*USERMGR_ENTRY_FN)(PUSERMGR pMgr, PUSER_ENTRY pEntry);
typedef int (*USERMGR_VALIDATE_FN)(PUSERMGR pMgr, PUSER_ENTRY pEntry, const char *pcPassword);
typedef int (*USERMGR_FN)(PUSERMGR pMgr);

struct usermgr {
    char acSignature[4]; /* "USRM" */
    DWORD dwReserved;
    USER_ENTRY aUserEntryList[USER_ENTRIES];     /* active */
    USER_ENTRY aUserEntryListPend[USER_ENTRIES]; /* pending */
    BOOL32 bInitd;
    USERMGR_FN New;
    USERMGR_FN Delete;
    USERMGR_FN RestoreUsers;
    USERMGR_FN SaveUsers;
    USERMGR_ADD_FN AddUser;
    USERMGR_ENTRY_FN DeleteUser;
    USERMGR_FN DeleteAllUsers;
    USERMGR_ENTRY_FN DeleteUserEntry;
    USERMGR_ENTRY_FN RestoreUser;
    USERMGR_SET_PASSWORD_FN SetPassword;
    USERMGR_VALIDATE_FN ValidatePassword;
    USERMGR_LOOKUP_FN LookupUser;
    USERMGR_LOOKUP_FN LookupAccount;
    USERMGR_LOOKUP_FN LookupPendUser;
    USERMGR_LOOKUP_FN LookupPendAccount;
    USERMGR_ENTRY_FN DeleteUserFiles;
};

/* The Linux user manager: the base record, then the base operations its own replace. */
typedef struct usermgrlinux {
    USERMGR Base;
    USERMGR_ADD_FN BaseAddUser;
    USERMGR_SET_PASSWORD_FN BaseSetPassword;
} USERMGRLINUX, *PUSERMGRLINUX;

/* --- the base manager (util/usermgr.cpp) --- */
/* Fills a manager record: no entries, the base operations, signature "USRM". */
void UserMgrInitialize(PUSERMGR pMgr);

/* --- entry accessors --- */
DWORD GetUserEntryAccess(PUSER_ENTRY pEntry);
DWORD GetUserEntryFlags(PUSER_ENTRY pEntry);
char *GetUserEntryAcctNamePtr(PUSER_ENTRY pEntry);
char *GetUserEntryUserNamePtr(PUSER_ENTRY pEntry);

/* --- the Linux wrapper (util/usermgrlinux.cpp) --- */
/* Allocates a Linux user manager with the base and Linux operations; UserMgrLinuxCleanup frees it. */
PUSERMGR UserMgrLinuxNew(void);
void UserMgrLinuxCleanup(PUSERMGR pMgr);
/* The primary group id of a Linux user (from /etc/passwd) or the id of a group (from /etc/group), as text of at
 * most dwSize - 1 characters: 1 when found, else 0. */
int UserMgrLinuxGetUserNameGroupId(PUSERMGR pMgr, const char *pcUserName, char *pcOut, DWORD dwSize);
int UserMgrLinuxGetAcctNameGroupId(PUSERMGR pMgr, const char *pcAcctName, char *pcOut, DWORD dwSize);
/* 1 when the user name is a Linux user whose primary group is not the account's group. */
int UserMgrLinuxUserNameConflictsWithLinux(PUSERMGR pMgr, const char *pcAcctName, const char *pcUserName);
/* Creates (useradd) or renames (usermod -l) the account's Linux user; the entry, or NULL when refused or failed. */
PUSER_ENTRY UserMgrLinuxAddUser(PUSERMGR pMgr, const char *pcAcctName, const char *pcUserName, DWORD dwAccess);
/* Sets the entry's password: type 1 a plain password (hashed by mkpasswd), type 2 the hash already in the entry.
 * 1 when done, else 0. */
int UserMgrLinuxSetPassword(PUSERMGR pMgr, PUSER_ENTRY pEntry, DWORD dwType, const char *pcPassword);
/* Fills the entries from the account files: for each account, the first Linux user whose primary group is the
 * account's group, with its hash from /etc/shadow; access 0x3 for the administrator, 0x1 for the read-only
 * account. An account without such a user gets no entry. Always 1. */
int UserMgrLinuxRestoreUsers(PUSERMGR pMgr);
/* 1 when the password is the Linux user's own, checked against the user's hash in /etc/shadow as the manager
 * checks an entry's; 0 otherwise (no such user, a hash that cannot be checked, an unreadable file). */
int UserMgrLinuxCheckUserPassword(const char *pcUserName, const char *pcPassword);
/* 1 when the manager keeps the name from the account: "root", "admin", "sftp", "vexo" and the account keys; a
 * system account of Linux (id below 1000); a Linux user whose primary group is not the account's group. */
int UserMgrLinuxUserNameReserved(PUSERMGR pMgr, const char *pcAcctName, const char *pcUserName);

/* --- the process's user manager --- */
/* A Linux user manager made on first use by GetTheUserMgr, its entries restored from the account files, and
 * released when the process ends; NULL until then (and when it cannot be made). */
extern PUSERMGR pTheUserMgr;
PUSERMGR GetTheUserMgr(void);

#ifdef __cplusplus
}

#include <string>
#include <string_view>
namespace cmdpost {
/* The first rule a name breaks, in the order they are checked: 1 to max characters, no capital letter, only
 * "abcdefghijklmnopqrstuvwxyz0123456789-_.", beginning with a letter. */
enum class NameFault { None, Empty, TooLong, Capital, Character, FirstNotLetter };
NameFault LinuxNameFault(std::string_view name, size_t max);
/* The first rule a Linux password breaks, in the order they are checked: 8 to 32 characters; no tab, blank, "'",
 * "\" or ";"; a character that is not a letter; a digit. */
enum class PasswordFault { None, TooShort, TooLong, Tab, Space, Apostrophe, Backslash, Semicolon, LettersOnly, NoDigit };
PasswordFault LinuxPasswordFault(std::string_view password);
/* True for a crypt string of exactly 106 characters, each from "$./", letters and digits. */
bool PasswordHashValid(std::string_view hash);
/* True for a hash a password can be checked against: "$", a method and salt, the hash, at most 106 characters from
 * "$./", letters and digits (an SHA-512 hash as the manager stores it, or the MD5 or SHA-256 hash another tool wrote
 * into /etc/shadow). A locked ("!"), disabled ("*") or empty password is none. */
bool PasswordHashCheckable(std::string_view hash);
/* True when the hash is checkable and the password crypts to it. */
bool PasswordMatchesHash(const char *pcPassword, const std::string &hash);
} // namespace cmdpost
#endif

#endif
