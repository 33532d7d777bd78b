// Passwords and credentials: Password, PasswordNonIn, RestoreCredentials, and RootAccess. The administrator's password is
// verified and changed by the set scripts of the parameters "passwdvfycur" and "passwdupdate" (each password one
// argument there, as typed); afterwards the SFTP account takes the administrator's hash in /etc/shadow. The change
// operation also serves the read-only account, whose password the user manager sets.
#include "commands/accounts.h"
#include "commands/ethports.h"
#include "commands/records.h"
#include "engine/cli.h"
#include "engine/registry.h"

#include "alertkit.h"
#include "board/clirestart.h"
#include "cfgvault.h"
#include "nid.h"
#include "shadowfile.h"
#include "util/secret.h"
#include "util/usermgr.h"

#include <strings.h>

#include <cstring>
#include <string>

namespace {

// Changes a login password from the CLI: the administrator's goes to database keys whose set
// scripts verify and apply it, and any other account's goes through the user manager.
// CLILinuxPasswordSet keeps a fixed order: check the old password, read the new one from the
// arguments or the terminal, check its length, compare a confirmation, then store it. For the
// administrator it then copies the admin hash to the sftp shadow entry, marks "uniquepassword" and
// sends a notification. The two password commands only choose flags and arguments, and
// RestoreCredentials writes its key and restarts the firmware.
constexpr const char *kAdminAccount = "vexo-wr";
// The new password must be 8 to 32 characters inclusive, so 7 characters fail and 32 pass; both
// limits are checked after the value is read.
constexpr size_t kPasswordMax = 32;
constexpr size_t kPasswordMin = 8;
// Short names for the dwFlags bits: verify the old password first, ask for a confirmation, and
// take the passwords from the arguments instead of prompting.
constexpr DWORD kVerifyOld = PASSWORD_VERIFY_OLD, kConfirm = PASSWORD_CONFIRM, kFromArgs = PASSWORD_FROM_ARGS;

using cmdpost::Secret;
using cmdpost::net::Db;

// Hands a password to a key's set script: the parameter library passes it on as one argument, exactly as typed.
bool StorePassword(PCLIDATA pThis, const char *pcKey, const char *pcPassword)
{
    // Returns false when there is no database handle or the set script refuses the value; for
    // "passwdvfycur", CLILinuxPasswordSet reads false as a wrong old password.
    return Db(pThis) != nullptr && NVRDBSetStr(pThis->pDbHandle, pcKey, NVR_NOQUALIFIER, pcPassword) == SUCCESS;
}

} // namespace

extern "C" {

int CLISetSftpPassword(void)
{
    const kg::ShadowEditResult r =
        kg::EditShadow([](const std::string &text) { return kg::ShadowCopyHash(text, "admin", "sftp"); });
    // An Unchanged result counts as success, so a second run after the sftp hash already matches
    // admin's still returns 0.
    return r == kg::ShadowEditResult::Written || r == kg::ShadowEditResult::Unchanged ? 0 : -1;
}

int CLILinuxPasswordSet(PCLIDATA pThis, const char *pcAcctKey, const char *pcOld, const char *pcNew, DWORD dwFlags)
{
    // One buffer holds the old password and then the new one; it is wiped between the two uses.
    Secret<34> pass;
    Secret<33> confirm;
    // Only the administrator's password goes to the set scripts (which change admin's); any other account's is set
    // on its entry in the user manager.
    const bool bAdmin = std::strcmp(pcAcctKey, kAdminAccount) == 0;
    // The admin path never looks up an entry, so pMgr and pEntry stay null and are used only when
    // bAdmin is false; a non-admin key missing from the user manager ends the call.
    PUSERMGR pMgr = bAdmin ? nullptr : GetTheUserMgr();
    PUSER_ENTRY pEntry = pMgr != nullptr ? pMgr->LookupAccount(pMgr, pcAcctKey) : nullptr;
    if (!bAdmin && pEntry == nullptr) {
        cmdpostdebug1("Bad Account\r\n");
        return -1;
    }
    if (dwFlags & kVerifyOld) {
        // Arguments are used only when kFromArgs is set and the pointer is non-null; otherwise the
        // old password is prompted for, and a failed read ends the call.
        if ((dwFlags & kFromArgs) && pcOld != nullptr) {
            std::strncpy(pass.data(), pcOld, pass.size() - 1);
        } else {
            CLIPrintf(pThis, "%s", "Old Password:");
            if (!CLIInputLinuxPassword(pThis, pass.data(), static_cast<int>(pass.size())))
                return -1;
            CLIPrintf(pThis, "%s", "\r\n");
        }
        const bool bOldOk = bAdmin ? StorePassword(pThis, "passwdvfycur", pass.data())
                                   : pMgr->ValidatePassword(pMgr, pEntry, pass.data()) != 0;
        if (!bOldOk) {
            CLIPrintf(pThis, "%s", "\r\nThe old password you typed does not match.\r\n");
            return -1;
        }
        pass.Wipe();
    }
    if ((dwFlags & kFromArgs) && pcNew != nullptr) {
        // An over-long argument is rejected before the copy, so it is never cut down to a shorter
        // password that would pass.
        if (std::strlen(pcNew) > kPasswordMax) {
            CLIPrintf(pThis, "\r\nPassword cannot be more than %d characters\r\n", static_cast<int>(kPasswordMax));
            return -1;
        }
        std::strncpy(pass.data(), pcNew, pass.size() - 1);
    } else {
        CLIPrintf(pThis, "%s", "\r\nNew Password:");
        if (!CLIInputLinuxPassword(pThis, pass.data(), static_cast<int>(pass.size())))
            return -1;
    }
    // Typed input is measured here; argument input has already passed the upper limit and now
    // meets the lower one.
    const size_t len = std::strlen(pass.data());
    if (len > kPasswordMax) {
        CLIPrintf(pThis, "\r\nPassword cannot be more than %d characters\r\n", static_cast<int>(kPasswordMax));
        return -1;
    }
    if (len < kPasswordMin) {
        CLIPrintf(pThis, "\r\nPassword cannot be less than %d characters\r\n", static_cast<int>(kPasswordMin));
        return -1;
    }
    if (dwFlags & kConfirm) {
        CLIPrintf(pThis, "%s", "\r\nConfirm New Password:");
        CLIInputLinuxPassword(pThis, confirm.data(), static_cast<int>(confirm.size()));
        // Compares at most 32 characters, the longest password that reaches this point.
        if (std::strncmp(pass.data(), confirm.data(), kPasswordMax) != 0) {
            CLIPrintf(pThis, "%s", "\r\nThe confirm password you typed does not match.\r\n");
            return -1;
        }
    }
    // Other accounts get the new password as plain text and return here, before the shadow copy,
    // the "uniquepassword" mark and the notification, which apply only to the administrator.
    if (!bAdmin) {
        if (!pMgr->SetPassword(pMgr, pEntry, USER_PASSWORD_TYPE_PLAIN, pass.data())) {
            cmdpostdebug1("Failed to set new password for account: '%s'\r\n", pcAcctKey);
            return -1;
        }
        return 0;
    }
    if (!StorePassword(pThis, "passwdupdate", pass.data())) {
        cmdpostdebug1("Failed to set new password for account: '%s'\r\n", pcAcctKey);
        return -1;
    }
    // Gives the sftp entry the hash that the set script just wrote for admin; its result does not
    // affect this call's return value.
    CLISetSftpPassword();
    pass.Wipe();
    confirm.Wipe();
    // A failure here is only logged, and the password change still returns 0.
    if (NVRDBSetStr(pThis->pDbHandle, "uniquepassword", NVR_NOQUALIFIER, "alreadyconfig") != SUCCESS)
        cmdpostdebug1("Failed to update the unique password NVRAM setting\r\n");
    NotifySendNid(NID_PASSWORD_CHANGED);
    return 0;
}

int CLILinuxPassword(int, char **, const char *, PCLIDATA pThis)
{
    return CLILinuxPasswordSet(pThis, kAdminAccount, nullptr, nullptr, kVerifyOld | kConfirm);
}

int ValidatePsswdNonInteractive(int argc, char **argv, PCLIDATA pThis)
{
    // Expects the command word, the old password, the new password and the new password again; a
    // mismatch prints a message and returns 0.
    if (argc != 4) {
        pThis->SrlPrintf("%s", "Incorrect number of command line arguments\r\n");
        return 0;
    }
    if (std::strcmp(argv[2], argv[3]) != 0) {
        pThis->SrlPrintf("%s", "New password and re entered password do not match\r\n");
        return 0;
    }
    return 1;
}

int CLILinuxPsswdNonInteractive(int, char **argv, const char *, PCLIDATA pThis)
{
    // The validator has already matched argv[2] with argv[3], so no confirmation is asked for.
    return CLILinuxPasswordSet(pThis, kAdminAccount, argv[1], argv[2], kVerifyOld | kFromArgs);
}

int CLIRestoreCredentials(int, char **, const char *pcDbKey, PCLIDATA pThis)
{
    // Asks for confirmation only in verbose mode; "No" releases the session's reservation and
    // returns 0 with nothing changed.
    if (pThis->bVerboseFlag) {
        CLIPrintf(pThis, "%s", "All saved usernames and passwords will be\r\n");
        CLIPrintf(pThis, "%s", "defaulted and the unit will be rebooted.\r\n");
        CLIPrintf(pThis, "%s", "Are you sure?");
        if (!CLIConfirmYN(pThis, " (Y/N)?\r\n")) {
            CLIRegistrationUnReserve(pThis->dwCliId);
            return 0;
        }
    }
    // The firmware restarts only after the key has been written; a missing database or a failed
    // write returns -1 without a restart.
    if (Db(pThis) == nullptr || NVRDBSetStr(pThis->pDbHandle, pcDbKey, NVR_NOQUALIFIER, "dudpihfcarfi") != SUCCESS)
        return -1;
    cmdpostdebug3("Requested default password for admin");
    IMDoFirmwareRestart(pThis, RESTART_RESTORE_CREDENTIALS, 0);
    return 0;
}

} // extern "C"

// Help text shared by the interactive and the non-interactive password records.
#define PASSWORD_HELP                                                                                      \
    "Specifies the password used for all interactive sessions that require\r\na login. Password is case "   \
    "sensitive, 8 to 32 characters, must contain\r\nat least one numeric character 0-9 and cannot contain "  \
    "the following\r\nspecial characters: space tab \" ' \\ ;"
CLI_CMD_TBL CliCmdPassword = {CLILinuxPassword, nullptr, nullptr, nullptr,
    DisableOnError | CmdFlag200, "Password", nullptr, "", "", PASSWORD_HELP,
    CLI_PASSWORD};
CLI_CMD_TBL CliCmdPasswordNonIn = {CLILinuxPsswdNonInteractive, ValidatePsswdNonInteractive, nullptr, nullptr,
    HiddenCmd | DisableOnError, "PasswordNonIn", nullptr, "", "",
    PASSWORD_HELP, CLI_PASSWORD_NON_INTERACTIVE};
CLI_CMD_TBL CliCmdRestoreCredentials = {CLIRestoreCredentials, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | HiddenCmd | DisableOnError, "RestoreCredentials", "uniquepassword",
    "", "",
    "Resets all saved username and password credentials to their defaults.\r\nThis will take effect after the "
    "next firmware restart.",
    CLI_RESTORE_CREDENTIALS};
// RootAccess is a hidden record whose handler is CLIUnsupported.
CLI_CMD_TBL CliCmdRootAccess = {CLIUnsupported, nullptr, nullptr, nullptr,
    ImmediateCmd | HiddenCmd, "RootAccess", nullptr, "", "", nullptr,
    CLI_ROOT_ACCESS};
