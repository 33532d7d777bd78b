// The user names and passwords of the two login accounts of the sibling models (commands/accounts.cpp) and the
// password change operation they share with the administrator's Password commands (commands/password.cpp).
#ifndef CMDPOST_COMMANDS_ACCOUNTS_H
#define CMDPOST_COMMANDS_ACCOUNTS_H

#include "engine/session.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of CLILinuxPasswordSet. */
#define PASSWORD_VERIFY_OLD 0x1u /* the old password is checked first */
#define PASSWORD_CONFIRM 0x2u    /* the new password is typed twice */
#define PASSWORD_FROM_ARGS 0x4u  /* the passwords come from the arguments */

/* Changes an account's password (0, or -1 after printing or logging why). The administrator's ("vexo-wr") goes to
 * the set scripts of "passwdvfycur" and "passwdupdate"; any other account's is set in the process's user manager. */
int CLILinuxPasswordSet(PCLIDATA pThis, const char *pcAcctKey, const char *pcOld, const char *pcNew, DWORD dwFlags);
/* Sets the account's password to the given one in the user manager (at most 32 characters of it), then wipes the
 * given text. 0, or -1 ("Bad Account" logged for an account without an entry). */
int CLIOemLinuxPasswordSet(PCLIDATA pThis, const char *pcAcctKey, char *pcPassword);
/* Gives the account the user name (0 or -1). With flag 0x1 a session that is not in-band types the account's
 * password first. */
int CLIUsernameSet(PCLIDATA pThis, const char *pcAcctKey, const char *pcName, DWORD dwFlags);
/* The same checks without the password, then the new name and the event "<Admin|Read-only> account username was
 * modified". */
int CLILinuxUsernameSet(PCLIDATA pThis, const char *pcAcctKey, const char *pcName);

int ValidateUsername(int argc, char **argv, PCLIDATA pThis);
int ValidateLinuxAdminUsername(int argc, char **argv, PCLIDATA pThis);
int ValidateROLinuxUsername(int argc, char **argv, PCLIDATA pThis);
int ValidateLinuxPassword(int argc, char **argv, PCLIDATA pThis);
int ValidateUserAccess(int argc, char **argv, PCLIDATA pThis);

#ifdef __cplusplus
}
#endif

#endif
