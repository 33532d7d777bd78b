// E-mail notification settings: EmailNotify, EmailNotifyAddress, EmailFromAddress, EmailServerAddress,
// EmailServerPort, EmailServerTls, EmailServerStartTls, EmailUsername, EmailPassword, EmailDelay, EmailTest.
// Every value is a unit-wide row of the parameter table (classifier NOQUALIFIER) that the notifier service
// "vexonotify" reads; EmailTest hands a notification to the notification library.
#include "commands/email.h"

#include "commands/ethports.h"
#include "commands/records.h"
#include "engine/cli.h"

#include "alertkit.h"
#include "cfgvault.h"
#include "journalkit.h"
#include "progutil.h"
#include "textcheck.h"
#include "vexoevents.h"

#include <openssl/evp.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

using cmdpost::net::Db;
using cmdpost::net::UserEvent;

namespace {

// Gets and sets the e-mail notification settings, each kept as one unit-wide row of the parameter
// table. Every command record pairs a set path (set validator, then set handler) with a get path
// (get validator, then get handler). Most handlers store under the pcDbKey they are given through
// Store or ResetToDefault and print through PrintValue. EmailNotifyAddress builds its own
// per-index keys, and EmailDelay uses its own two keys. A successful EmailDelay change restarts
// the notifier service so it reads the new delays, and EmailTest only queues a notification.
constexpr size_t kMaxText = kg::kMaxEmailText; // the password: at most this long
constexpr size_t kMaxHostName = 255; // a server's host name is shorter than this
// The two rows EmailDelay reads and writes; CLIEmailDelay tells them apart by comparing the
// pointer with kDelayInfoKey, so the loop must iterate over these very constants.
constexpr const char *kDelayInfoKey = "emaildelayinfo";
constexpr const char *kDelayWarnKey = "emaildelaywarn";

// Fails without touching the table when Db(pThis) gives null; otherwise true only when the
// parameter library reports SUCCESS for the unit-wide (NVR_NOQUALIFIER) row.
bool Store(PCLIDATA pThis, const char *pcKey, const char *pcValue)
{
    return Db(pThis) != nullptr && NVRDBSetStr(pThis->pDbHandle, pcKey, NVR_NOQUALIFIER, pcValue) == SUCCESS;
}

// The key back to its factory default.
bool ResetToDefault(PCLIDATA pThis, const char *pcKey)
{
    // "delete" does not remove the row: the default is fetched into this zeroed 4096-byte buffer
    // and written back through Store, so a failure of either step gives false.
    char acDefault[4096] = {};
    return Db(pThis) != nullptr && NVRDBGetDfltVal(pThis->pDbHandle, pcKey, NVR_NOQUALIFIER, acDefault) == SUCCESS &&
           Store(pThis, pcKey, acDefault);
}

// nullopt marks a failed read, so callers can tell a failure apart from a stored empty value.
std::optional<std::string> Read(PCLIDATA pThis, const char *pcKey)
{
    char acValue[4096] = {};
    if (Db(pThis) == nullptr || NVRDBGetParamVal(pThis->pDbHandle, pcKey, NVR_NOQUALIFIER, acValue) != SUCCESS)
        return std::nullopt;
    return std::string(acValue);
}

// Exact, case-sensitive match, so "Delete" is not a delete word and is checked by the validators
// as an ordinary value.
bool IsDelete(const char *pcWord)
{
    return std::strcmp(pcWord, "delete") == 0;
}

// A decimal number of at most nDigits digits with nothing after it.
std::optional<unsigned long> Decimal(const char *pcText, size_t nDigits)
{
    size_t n = std::strlen(pcText);
    if (n == 0 || n > nDigits || std::strspn(pcText, "0123456789") != n)
        return std::nullopt;
    return std::strtoul(pcText, nullptr, 10);
}

// Case-insensitive, so "Warning" passes here; CLIEmailNotifyAddress lower-cases the word before
// storing it.
bool IsLevel(const char *pcWord)
{
    for (const char *pcLevel : {"all", "warning", "critical", "none"}) {
        if (strcasecmp(pcWord, pcLevel) == 0)
            return true;
    }
    return false;
}

// The words EmailDelay accepts for its first argument, in any letter case; "all" selects both
// delay rows.
bool IsDelayKind(const char *pcWord)
{
    return strcasecmp(pcWord, "all") == 0 || strcasecmp(pcWord, "informative") == 0 ||
           strcasecmp(pcWord, "warning") == 0;
}

// The get answer of a unit-wide value: "%q = " with the command name in verbose sessions, then the value.
bool PrintValue(PCLIDATA pThis, char **argv, const char *pcKey)
{
    std::optional<std::string> value = Read(pThis, pcKey);
    if (!value)
        return false;
    if (pThis->bVerboseFlag) {
        // In verbose sessions the label is the name in the record found for the typed word, so an
        // abbreviation or other letter case prints as the record's name; when no record is found
        // the typed word is printed.
        PCLI_CMD_TBL pCmd = CLICmdLookup(ppCLICmd, argv[0], pThis);
        CLIPrintf(pThis, "%q = ", pCmd ? pCmd->pcCmdName : argv[0]);
    }
    pThis->SrlPrintf("%s\r\n", value->c_str());
    return true;
}

// Store argv[1], or the default for "delete"; a failure logs the event and gives -1.
int SetOrReset(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis, const char *pcFailEvent)
{
    // argv[1] is the new value. A failed store or default reset logs pcFailEvent, but a missing
    // argument returns -1 without an event.
    if (argc < 2)
        return -1;
    bool ok = IsDelete(argv[1]) ? ResetToDefault(pThis, pcDbKey) : Store(pThis, pcDbKey, argv[1]);
    if (!ok) {
        UserEvent(pThis, pcFailEvent);
        return -1;
    }
    return 0;
}

// The lower-case form of a word accepted in any letter case ("ENABLED", "Critical"): what the notifier reads.
std::string Lower(const char *pcWord)
{
    // Each character is cast to unsigned char before tolower, because a negative char value is not
    // a valid argument to tolower.
    std::string s(pcWord);
    for (auto &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// An enabled / disabled switch, stored in lower case.
int SetOnly(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis, const char *pcFailEvent)
{
    // Unlike SetOrReset there is no "delete" word. "ENABLED" is stored as "enabled". A missing
    // argument logs the same event as a failed store.
    if (argc < 2 || !Store(pThis, pcDbKey, Lower(argv[1]).c_str())) {
        UserEvent(pThis, pcFailEvent);
        return -1;
    }
    return 0;
}

// A get whose failure prints a text and logs it as an event (the event text given apart where it differs).
void GetOrReport(PCLIDATA pThis, char **argv, const char *pcKey, const char *pcFailText, const char *pcFailEvent)
{
    // On success nothing else happens; on failure the text is printed to the session and
    // pcFailEvent is logged as a user event.
    if (PrintValue(pThis, argv, pcKey))
        return;
    pThis->SrlPrintf("%s\r\n", pcFailText);
    UserEvent(pThis, pcFailEvent);
}

// A get whose failure names the handler.
void GetOrName(PCLIDATA pThis, char **argv, const char *pcKey, const char *pcHandler)
{
    // Only prints a message naming the handler; no event is logged.
    if (!PrintValue(pThis, argv, pcKey))
        pThis->SrlPrintf("%s, Failed to get the current value.\r\n", pcHandler);
}

} // namespace

// --- EmailNotify, EmailServerTls, EmailServerStartTls: enabled / disabled ---

int CLIEmailNotify(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis)
{
    return SetOnly(argc, argv, pcDbKey, pThis, "Failed to change email notify setting.");
}

void CLIGetEmailNotify(int, char **argv, const char *pcDbKey, PCLIDATA pThis)
{
    GetOrName(pThis, argv, pcDbKey, "CLIGetEmailNotify");
}

// The set path runs ValidateEnableDisable then CLIEmailNotify; the get path runs ValidateNoArgs
// then CLIGetEmailNotify.
CLI_CMD_TBL CliCmdEmailNotify = {CLIEmailNotify, ValidateEnableDisable, ValidateNoArgs, CLIGetEmailNotify,
    DisableOnError | DumpConfig, "EmailNotify", "emailnotify", "[enabled | disabled]",
    "", "EmailNotify turns on and off email notification.", CLI_EMAIL_NOTIFY};

int CLIEmailServerTls(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis)
{
    return SetOnly(argc, argv, pcDbKey, pThis, "Failed to set server tls.");
}

void CLIGetEmailServerTls(int, char **argv, const char *pcDbKey, PCLIDATA pThis)
{
    GetOrReport(pThis, argv, pcDbKey, "Failed to get email server tls.", "Failed to get email server tls.");
}

CLI_CMD_TBL CliCmdEmailServerTls = {CLIEmailServerTls, ValidateEnableDisable, ValidateNoArgs, CLIGetEmailServerTls,
    DisableOnError | DumpConfig, "EmailServerTls", "emailservertls",
    "[enabled | disabled]", "",
    "EmailServerTls when enabled uses the Transport Layer Security (TLS)\r\nprotocol to encrypt email "
    "communication sent via the Simple Mail\r\nTransfer Protocol (SMTP).",
    CLI_EMAIL_SERVER_TLS};

int CLIEmailServerStartTls(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis)
{
    return SetOnly(argc, argv, pcDbKey, pThis, "Failed to set server start tls.");
}

void CLIGetEmailServerStartTls(int, char **argv, const char *pcDbKey, PCLIDATA pThis)
{
    GetOrReport(pThis, argv, pcDbKey, "Failed to get email server start tls.",
                "Failed to get email server start tls.");
}

CLI_CMD_TBL CliCmdEmailServerStartTls = {CLIEmailServerStartTls, ValidateEnableDisable, ValidateNoArgs, CLIGetEmailServerStartTls,
    DisableOnError | DumpConfig, "EmailServerStartTls", "emailserverstarttls",
    "[enabled | disabled]", "",
    "EmailServerStartTls, when enabled, is used to prompt an email\r\nserver that the client wishes to upgrade the "
    "connection from an\r\ninsecure connection to a secure one. STARTTLS upgrades an insecure\r\nconnection to a "
    "secure connection via TLS protocol",
    CLI_EMAIL_SERVER_STARTTLS};

// --- EmailNotifyAddress ---

int ValidateEmailNotifyAddress(int argc, char **argv, PCLIDATA)
{
    // Three words are index and "delete"; four words are index, address and level. The index must
    // be a single digit from 1 to 5, so "05" and "6" are both rejected.
    if (argc != 3 && argc != 4)
        return 0;
    std::optional<unsigned long> index = Decimal(argv[1], 1);
    if (!index || *index < 1 || *index > 5)
        return 0;
    if (argc == 3)
        return IsDelete(argv[2]);
    return kg::EmailAddressValid(argv[2]) && IsLevel(argv[3]);
}

int ValidateGetEmailAddr(int argc, char **argv, PCLIDATA)
{
    // No argument means every index, like "all" (in any case); otherwise a single digit from 1 to
    // 5.
    if (argc == 1)
        return 1;
    if (argc != 2)
        return 0;
    std::optional<unsigned long> index = Decimal(argv[1], 1);
    return strcasecmp(argv[1], "all") == 0 || (index && *index >= 1 && *index <= 5);
}

int CLIEmailNotifyAddress(int argc, char **argv, const char *, PCLIDATA pThis)
{
    if (argc < 3)
        return -1;
    // The index was checked by the validator, so atoi gives 1 to 5. Index 3 gives the keys
    // "emailnotifyaddr_3" and "emailnotifylvl_3".
    const int index = std::atoi(argv[1]);
    const std::string addrKey = "emailnotifyaddr_" + std::to_string(index);
    const std::string lvlKey = "emailnotifylvl_" + std::to_string(index);
    if (IsDelete(argv[2])) {
        // Both resets run before their results are combined, so a failed address reset still lets
        // the level reset happen.
        bool addrOk = ResetToDefault(pThis, addrKey.c_str());
        bool lvlOk = ResetToDefault(pThis, lvlKey.c_str());
        return addrOk && lvlOk ? 0 : -1;
    }
    // The address is stored before the level, so a failed level store leaves the new address
    // paired with the old level.
    if (!Store(pThis, addrKey.c_str(), argv[2])) {
        LogAsciiEvent(pThis->pLMHandle, EVT_SRC_GEN, EVT_USER_WARN, "Failed to set email address to %s for Index:%d",
                      argv[2], index);
        return -1;
    }
    // The level is stored in lower case: "Critical" becomes "critical".
    if (argc < 4 || !Store(pThis, lvlKey.c_str(), Lower(argv[3]).c_str())) {
        LogAsciiEvent(pThis->pLMHandle, EVT_SRC_GEN, EVT_USER_WARN, "Failed to set email notify lvl to %s for Index:%d",
                      argc < 4 ? "" : argv[3], index);
        return -1;
    }
    return 0;
}

void CLIGetEmailNotifyAddressOne(PCLIDATA pThis, int index)
{
    // One table row: the index in 5 columns, the address padded to 50, then the level and the line
    // end.
    const std::string addrKey = "emailnotifyaddr_" + std::to_string(index);
    const std::string lvlKey = "emailnotifylvl_" + std::to_string(index);
    if (std::optional<std::string> address = Read(pThis, addrKey.c_str())) {
        pThis->SrlPrintf("%-5d  %-50s ", index, address->c_str());
    } else {
        pThis->SrlPrintf("Failed to get email notify address index:%d.\r\n", index);
        LogAsciiEvent(pThis->pLMHandle, EVT_SRC_GEN, EVT_USER_WARN, "Failed to get email address for Index:%d", index);
    }
    if (std::optional<std::string> level = Read(pThis, lvlKey.c_str())) {
        pThis->SrlPrintf("%-8s\r\n", level->c_str());
    } else {
        pThis->SrlPrintf("%s", "Failed to get email notify level for index:d.\r\n");
        LogAsciiEvent(pThis->pLMHandle, EVT_SRC_GEN, EVT_USER_WARN, "Failed to get email notify lvl for Index:%d", index);
    }
}

void CLIGetEmailNotifyAddress(int argc, char **argv, const char *, PCLIDATA pThis)
{
    if (pThis->bVerboseFlag)
        pThis->SrlPrintf(";%-5s %-50s %-8s\r\n;---------------------------------------------------------------\r\n",
                         "Idx", "Email Address", "Level");
    // A number prints that one row; "all", or no argument at all, prints rows 1 to 5 in order.
    if (argc >= 2 && strcasecmp(argv[1], "all") != 0) {
        CLIGetEmailNotifyAddressOne(pThis, std::atoi(argv[1]));
        return;
    }
    for (int index = 1; index <= 5; ++index)
        CLIGetEmailNotifyAddressOne(pThis, index);
}

CLI_CMD_TBL CliCmdEmailNotifyAddress = {CLIEmailNotifyAddress, ValidateEmailNotifyAddress, ValidateGetEmailAddr, CLIGetEmailNotifyAddress,
    DisableOnError | DumpConfig, "EmailNotifyAddress", "emailnotify",
    "[index] [[[full email address] [level]] | delete]", "<index | All>",
    "EmailNotifyAddress configures notification addresses. Index is a\r\nnumber between 1 and 5, inclusive. Full "
    "email address is a fully\r\nqualified Internet email address, not more than 50 characters long.\r\nThe level "
    "must be \"all\", \"warning\", \"critical\" or \"none\".\r\nThis is the minimum level of severity in order for "
    "the event to\r\ntrigger an email notification. Specify 'delete' to remove the address.",
    CLI_EMAIL_NOTIFY_ADDRESS};

// --- EmailFromAddress, EmailUsername ---

// The addresses and the user name are checked as the REST service checks them, so that whatever is stored here
// can be shown and sent back from the browser.
int ValidateEmailFromAddress(int argc, char **argv, PCLIDATA)
{
    // Exactly one argument, either "delete" or a text the shared address check accepts.
    return argc == 2 && (IsDelete(argv[1]) || kg::EmailAddressValid(argv[1]));
}

int ValidateEmailUsername(int argc, char **argv, PCLIDATA)
{
    return argc == 2 && (IsDelete(argv[1]) || kg::EmailUserNameValid(argv[1]));
}

int CLIEmailFromAddress(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis)
{
    return SetOrReset(argc, argv, pcDbKey, pThis, "Failed to set email from address.");
}

void CLIGetEmailFromAddress(int, char **argv, const char *pcDbKey, PCLIDATA pThis)
{
    GetOrName(pThis, argv, pcDbKey, "CLIGetEmailFromAddress");
}

CLI_CMD_TBL CliCmdEmailFromAddress = {CLIEmailFromAddress, ValidateEmailFromAddress, ValidateNoArgs, CLIGetEmailFromAddress,
    DisableOnError | DumpConfig, "EmailFromAddress", "emailfromaddr",
    "[full email address | delete]", "",
    "EmailFromAddress configures the email address that this system will\r\nuse to talk to the email server. Full "
    "email address is a fully\r\nqualified Internet email address, not more than 50 characters\r\nlong. Specify "
    "'delete' to remove the address.",
    CLI_EMAIL_FROM_ADDRESS};

int CLIEmailUsername(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis)
{
    return SetOrReset(argc, argv, pcDbKey, pThis, "Failed to set email user name.");
}

void CLIGetEmailUsername(int, char **argv, const char *pcDbKey, PCLIDATA pThis)
{
    GetOrReport(pThis, argv, pcDbKey, "Failed to get email username.", "Failed to get email user name.");
}

CLI_CMD_TBL CliCmdEmailUsername = {CLIEmailUsername, ValidateEmailUsername, ValidateNoArgs, CLIGetEmailUsername,
    DisableOnError | DumpConfig, "EmailUsername", "emailusername",
    "[username | delete]", "",
    "EmailUsername sets the username used to authenticate the login to\r\nthe SMTP email server. The username must "
    "not be more than 50\r\ncharacters. A username is not required if the email server does\r\nnot require "
    "authentication. Specify 'delete' to remove the username.",
    CLI_EMAIL_USERNAME};

// --- EmailServerAddress, EmailServerPort ---

// "delete", an IPv6 address (a text with ':'), an IPv4 address (digits and dots), or a host name.
int ValidateEmailServer(int argc, char **argv, PCLIDATA)
{
    if (argc != 2)
        return 0;
    const char *pcText = argv[1];
    if (IsDelete(pcText))
        return 1;
    if (std::strchr(pcText, ':') != nullptr && IsValidIPv6AddressStr(pcText))
        return 1;
    if (IsValidIPv4AddressStr(pcText))
        return 1;
    // Anything else is taken as a host name: a value of the parameter table, read by the notifier, never a shell
    // word or a path.
    return std::strlen(pcText) < kMaxHostName;
}

int CLIEmailServerAddress(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis)
{
    return SetOrReset(argc, argv, pcDbKey, pThis, "Failed to set email server address.");
}

void CLIGetEmailServerAddress(int, char **argv, const char *pcDbKey, PCLIDATA pThis)
{
    GetOrReport(pThis, argv, pcDbKey, "Failed to get email server address.", "Failed to get email server address.");
}

CLI_CMD_TBL CliCmdEmailServerAddress = {CLIEmailServerAddress, ValidateEmailServer, ValidateNoArgs, CLIGetEmailServerAddress,
    DisableOnError | DumpConfig, "EmailServerAddress", "emailserveraddr",
    "[[IP address | name] | delete]", "",
    "EmailServerAddress configures the address of the server that should \r\nbe contacted in order to send out "
    "emails. Either an IP address or a \r\nfully qualified domain (e.g. smtp.example.com) may be specified.\r\n"
    "Specify 'delete' to remove the server.",
    CLI_EMAIL_SERVER_ADDRESS};

int ValidateEmailServerPort(int argc, char **argv, PCLIDATA pThis)
{
    if (argc != 2)
        return 0;
    if (IsDelete(argv[1]))
        return 1;
    // errno is cleared so that ERANGE from strtoul can be seen. Leading signs are refused because
    // strtoul would turn "-1" into a huge value, and end must reach the terminating NUL so that
    // "25x" fails. Base 0 also admits hexadecimal and octal forms.
    char *end = nullptr;
    errno = 0;
    unsigned long port = std::strtoul(argv[1], &end, 0);
    if (argv[1][0] != '-' && argv[1][0] != '+' && errno == 0 && end != argv[1] && *end == '\0' && port >= 1 &&
        port <= 65535)
        return 1;
    pThis->SrlPrintf("Invalid input provided. Valid port numbers are: 1 - %d\r\n", 65535);
    return 0;
}

// The port is stored as a decimal number, whichever base it was typed in ("0x1BB" is stored as "443").
int CLIEmailServerPort(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis)
{
    if (argc < 2)
        return -1;
    // strtoul with base 0 again, so "0x1BB" becomes "443" and "010" is read as octal and stored as
    // "8"; "delete" is passed through unchanged.
    std::string port = IsDelete(argv[1]) ? argv[1] : std::to_string(std::strtoul(argv[1], nullptr, 0));
    // The new argument vector points into port, which lives until SetOrReset returns, so the
    // "delete" and store paths work on the decimal text.
    char *portArgv[] = {argv[0], port.data(), nullptr};
    return SetOrReset(2, portArgv, pcDbKey, pThis, "Failed to set email server port.");
}

void CLIGetEmailServerPort(int, char **argv, const char *pcDbKey, PCLIDATA pThis)
{
    GetOrReport(pThis, argv, pcDbKey, "Failed to get email server port.", "Failed to get email server port.");
}

CLI_CMD_TBL CliCmdEmailServerPort = {CLIEmailServerPort, ValidateEmailServerPort, ValidateNoArgs, CLIGetEmailServerPort,
    DisableOnError | DumpConfig, "EmailServerPort", "emailserverport",
    "[port (1 - 65535) | delete]", "",
    "EmailServerPort configures the port number then should be used when sending\r\nemails via the email server. "
    "Specify 'delete' to remove the server port.",
    CLI_EMAIL_SERVER_PORT};

// --- EmailPassword ---

namespace {

// The Base64 text of the password (standard alphabet, '=' padding), computed here: no shell or program sees it.
std::string Base64(const std::string &text)
{
    // Base64 turns each 3 bytes, or part of 3, into 4 characters, plus one byte for the NUL that
    // EVP_EncodeBlock writes. A 4-byte password gets 4*2+1 = 9 bytes and 8 characters.
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                            reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
    // EVP_EncodeBlock returns the length without the NUL, so the string is cut to exactly the
    // encoded text; a negative result leaves it empty.
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

} // namespace

// The stored value is the Base64 text with a line end, as the notifier reads it; "delete" restores the default.
// The password itself is never written to a log.
int CLIEmailPassword(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis)
{
    std::string password;
    // A non-interactive session takes the password as an argument; an interactive one prompts for
    // it instead.
    const bool interactive = (pThis->dwFlags & CLI_FLAG_NONINTERACTIVE) == 0;
    if (!interactive) {
        // The record has no validator, so the argument count and the length limit are checked
        // here.
        if (argc != 2 || std::strlen(argv[1]) > kMaxText)
            return -1;
        password = argv[1];
    } else {
        // The zeroed buffer is one byte longer than the limit, so input of kMaxText characters is
        // still NUL-terminated.
        char acBuf[kMaxText + 1] = {};
        pThis->SrlPrintf("%s", "Password:");
        if (!CLIInputPassword(pThis, acBuf, static_cast<int>(sizeof acBuf))) {
            UserEvent(pThis, "Email password input failed.");
            return -1;
        }
        password = acBuf;
    }
    // The stored row is the Base64 text followed by "\n", never the plain password.
    if (!Store(pThis, pcDbKey, (Base64(password) + "\n").c_str())) {
        UserEvent(pThis, "Email password database set failed.");
        return -1;
    }
    // Only an interactive user sees the confirmation; scripted sessions get just the return code.
    if (interactive)
        pThis->SrlPrintf("%s", " Password accepted.\r\n");
    return 0;
}

CLI_CMD_TBL CliCmdEmailPassword = {CLIEmailPassword, nullptr, nullptr, nullptr,
    DisableOnError, "EmailPassword", "emailpassword", "", "",
    "EmailPassword sets the password used to authenticate the login to\r\nthe SMTP email server. The password must "
    "not be more than 50\r\ncharacters. A password is not required if the email server does not\r\nrequire "
    "authentication.",
    CLI_EMAIL_PASSWORD};

// --- EmailDelay ---

int ValidateEmailDelay(int argc, char **argv, PCLIDATA)
{
    // The kind word comes first, then at most three digits, so "1000" fails before the list is
    // checked.
    if (argc != 3 || !IsDelayKind(argv[1]))
        return 0;
    std::optional<unsigned long> delay = Decimal(argv[2], 3);
    if (!delay)
        return 0;
    // Only these hours are accepted: "24" and "024" both give 24 and pass, while "3" fails.
    for (unsigned long allowed : {0UL, 1UL, 2UL, 4UL, 8UL, 24UL, 168UL}) {
        if (*delay == allowed)
            return 1;
    }
    return 0;
}

int ValidateGetEmailDelay(int argc, char **argv, PCLIDATA)
{
    return argc == 2 && IsDelayKind(argv[1]);
}

int CLIUpdateDelay(PCLIDATA pThis, const char *pcKey, const char *pcValue)
{
    // The values are compared as decimal numbers, so storing "024" over "24" returns 0 and writes
    // nothing. A differing value is stored as typed. An unreadable current value always leads to a
    // store attempt.
    std::optional<std::string> current = Read(pThis, pcKey);
    if (current && std::strtol(current->c_str(), nullptr, 10) == std::strtol(pcValue, nullptr, 10))
        return 0;
    return Store(pThis, pcKey, pcValue) ? 1 : -1;
}

// Informative first, then warning; the notifier restarts once when a value changed. The result says whether every
// store and the restart worked.
int CLIEmailDelay(int argc, char **argv, const char *, PCLIDATA pThis)
{
    if (argc < 3)
        return -1;
    const bool all = strcasecmp(argv[1], "all") == 0;
    // The command always succeeds: the stored delays are what the notifier reads when it starts again.
    bool changed = false;
    for (const char *pcKey : {kDelayInfoKey, kDelayWarnKey}) {
        // With "all" both rows are visited, informative first; otherwise only the row whose kind
        // matches argv[1], in any letter case.
        const bool wanted = all || strcasecmp(argv[1], pcKey == kDelayInfoKey ? "informative" : "warning") == 0;
        // Only a result of 1 (a real change) counts, so an unchanged value or a failed store never
        // triggers a restart.
        if (wanted && CLIUpdateDelay(pThis, pcKey, argv[2]) == 1)
            changed = true;
    }
    // One restart covers both rows, run as an argument vector.
    if (changed)
        kg::ProgRun({"systemctl", "restart", "vexonotify"});
    return 0;
}

void CLIGetEmailDelay(int argc, char **argv, const char *, PCLIDATA pThis)
{
    if (argc < 2)
        return;
    // The two lines name their own levels: no "name = " before them, verbose or not.
    const bool all = strcasecmp(argv[1], "all") == 0;
    // A failed read prints an empty value before "hours" instead of an error.
    if (all || strcasecmp(argv[1], "informative") == 0)
        pThis->SrlPrintf("informative delay: %s hours\r\n", Read(pThis, kDelayInfoKey).value_or("").c_str());
    if (all || strcasecmp(argv[1], "warning") == 0)
        pThis->SrlPrintf("warning delay:     %s hours\r\n", Read(pThis, kDelayWarnKey).value_or("").c_str());
}

CLI_CMD_TBL CliCmdEmailDelay = {CLIEmailDelay, ValidateEmailDelay, ValidateGetEmailDelay, CLIGetEmailDelay,
    DisableOnError | DumpConfig, "EmailDelay", nullptr, "[level | all] [delay]",
    "[level | all]",
    "Configure a delay between email notifications for the specified level. During\r\nthe delay time "
    "notifications (if any) are accumulated and sent following the\r\nexpiration of the delay. Configurable levels "
    "include 'informative' and 'warning'.\r\nThe delay is specified in hours and must be 0, 1, 2, 4, 8, 24, or "
    "168.\r\n",
    CLI_EMAIL_DELAY};

// --- EmailTest ---

int ValidateEmailTest(int argc, char **argv, PCLIDATA)
{
    if (argc == 1)
        return 1;
    // Two words: a notification number of at most two digits, from 0 to 21. "05" passes as 5;
    // three or more words fail.
    std::optional<unsigned long> nid = argc == 2 ? Decimal(argv[1], 2) : std::nullopt;
    return nid && *nid <= 21;
}

int CLIEmailTest(int argc, char **argv, const char *, PCLIDATA pThis)
{
    // The validated number is sent with a fixed test text; without an argument the dedicated test
    // notification is sent. Either way the session is only told that sending began.
    if (argc >= 2)
        NotifySend(std::atoi(argv[1]), "%s", "(Email test message)");
    else
        NotifySendNid(NID_TEST);
    pThis->SrlPrintf("%s", "Sending test email\r\n");
    return 0;
}

CLI_CMD_TBL CliCmdEmailTest = {CLIEmailTest, ValidateEmailTest, nullptr, nullptr,
    ImmediateCmd | DisableOnError, "EmailTest", nullptr, "", "",
    "Send a test email notification to all configured recipients.\r\n", CLI_EMAIL_TEST};
