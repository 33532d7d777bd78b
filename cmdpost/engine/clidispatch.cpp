// Dispatch of one split command line: the set, get and immediate forms, the in-band, access, validation,
// reservation and critical-error checks, the engine's refusal texts and the command audit log.
#include "engine/auditlog.h"
#include "engine/clisiblings.h"
#include "engine/cmdtable.h"
#include "engine/dispatch.h"
#include "engine/refusals.h"
#include "engine/registry.h"
#include "util/debug.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

// When non-zero, commands flagged DisableOnError are refused to every session that lacks
// CLI_ACCESS_DEBUG (see CritRefused).
int iCritError = 0;
// Printed after each processed line and after a lockout message, followed by the reservation mark
// when this session holds the reservation.
const char *pcPromptStr = "\r\nReady.";
const char *pcNeedSaveStr = " *";
// Set by CLILockoutSet and cleared by CLILockoutClear; while set, CLIProcessInputLine drops every
// line unsplit.
int bCliLockout = 0;
// Null selects the default "CLI Locked." text in CLILockoutCheck.
const char *pcCliLockoutReason = nullptr;
// CLIRefreshCli compares each session's dwUpdateTime with this and rebuilds the session's command
// list when the session's is older.
DWORD dwTimeOfLastCfgChange = 0;

namespace {

// An owned copy, so the reason stays valid after the caller's own string is gone.
std::string g_lockoutReason; // what pcCliLockoutReason points at while a reason is set

// The mark after the prompt while this session holds the configuration reservation.
const char *ReservationMark(PCLIDATA pThis)
{
    // Holder only when a reservation exists and its current user is this session's id, so a stale
    // user id without the reserved flag gives no mark.
    const bool bHolder = CLIRegistrationGetReservedFlag() != 0 && CLIRegistrationGetCurrentUser() == pThis->dwCliId;
    return bHolder ? pcNeedSaveStr : "";
}

// The joined command words are cut to 535 characters, one less than this, before they are logged.
constexpr size_t kInputStrLen = 536;

std::string acGlobalCLIInputStr; // words of the running command joined by blanks
// Filled by CliGetSessionTypeStr while empty, so the terminal's name is looked up only once per
// process.
std::string acGlobalCLISessionType; // the terminal's name as the audit log gives it

// A non-interactive session logs only its set lines in CLIProcessCmdLine, and nothing at all in
// the get and immediate paths.
bool Interactive(PCLIDATA pThis)
{
    return !(pThis->dwFlags & CLI_FLAG_NONINTERACTIVE);
}

bool ContainsNoCase(const std::string &hay, const char *needle)
{
    // strcasestr is a GNU extension; the match ignores case anywhere in the joined line.
    return strcasestr(hay.c_str(), needle) != nullptr;
}

// Lines carrying a secret are logged without their words: passwords, CHAP credentials, and the commands that take a
// password as an argument under a name without the word.
bool HoldsSecret(int argc, char **argv, const std::string &joined)
{
    // Any word holding "password" counts, wherever it is in the line.
    if (ContainsNoCase(joined, "password"))
        return true;
    // Only the first two words are compared with the names, so both "set OemPassd x" (argv[1]) and
    // an immediate "OemPassd x" (argv[0]) match, but a later word does not.
    for (int i = 0; i < argc && i < 2; ++i) {
        for (const char *pcName : {"iSCSICHAP", "OemPassd", "oemROpassd", "UserAccess"}) {
            if (strcasecmp(argv[i], pcName) == 0)
                return true;
        }
    }
    return false;
}

// Paired with CLIIncNumCommandRunning in CLIProcessCmdLine: every return after that increment goes
// through here, so the running count and the joined words are reset on each path.
int CliCompleteCmd(PCLIDATA pThis, int iStat)
{
    CLIDecNumCommandRunning(pThis);
    // The joined words may hold a password.
    explicit_bzero(acGlobalCLIInputStr.data(), acGlobalCLIInputStr.size());
    acGlobalCLIInputStr.clear();
    return iStat;
}

// Always answers 0, so a usage answer never triggers the "ERROR Command Not Processed" line in
// CLIProcessInputLine.
int PrintUsage(PCLI_CMD_TBL pCmd, PCLIDATA pThis)
{
    pThis->SrlPrintf("%s", CLI_WRONG_PARAMETERS_TEXT);
    pThis->SrlPrintf("%s", "Usage:\r\n");
    // An immediate command shows one usage line; any other shows a get line and a set line only
    // for the handlers it has.
    if (pCmd->dwFlags & ImmediateCmd) {
        pThis->SrlPrintf("%s %s\r\n", pCmd->pcCmdName, pCmd->pcUsage ? pCmd->pcUsage : "");
    } else {
        if (pCmd->GetCmd)
            pThis->SrlPrintf("get %s %s\r\n", pCmd->pcCmdName, pCmd->pcGetUsage ? pCmd->pcGetUsage : "");
        if (pCmd->DoCmd)
            pThis->SrlPrintf("set %s %s\r\n", pCmd->pcCmdName, pCmd->pcUsage ? pCmd->pcUsage : "");
    }
    pThis->SrlPrintf("%s", "\r\n");
    return 0;
}

// A refused validation: the validator's own message when it left one, else the usage text.
int ValidationFailed(PCLI_CMD_TBL pCmd, PCLIDATA pThis)
{
    // The flag is cleared in CLIProcessCmdLine before dispatch, so only a message left during this
    // command is shown.
    if (pThis->dwFlags & CLI_FLAG_LAST_ERROR) {
        pThis->SrlPrintf("%s", pThis->acErrMsg);
        return 0;
    }
    return PrintUsage(pCmd, pThis);
}

bool HasAccess(PCLIDATA pThis, DWORD dwRequired)
{
    // Every required bit must be present; holding only some of them is refused.
    return (pThis->dwAccess & dwRequired) == dwRequired;
}

bool CritRefused(PCLI_CMD_TBL pCmd, PCLIDATA pThis)
{
    // Debug access lets a session run such commands even while iCritError is set.
    return iCritError && (pCmd->dwFlags & DisableOnError) && !(pThis->dwAccess & CLI_ACCESS_DEBUG);
}

bool InBandRefused(PCLI_CMD_TBL pCmd, PCLIDATA pThis)
{
    // In-band sessions may run only records marked InBandCmd; every other session passes this
    // check.
    return (pThis->dwAccess & CLI_ACCESS_INBAND) && !(pCmd->dwFlags & InBandCmd);
}

// The set form: argv[0] is "set", argv[1] the command's name, and the handlers get the words
// shifted by one so their argv[0] is the name; checks run as lookup, handler, in-band, access,
// validation, reservation, critical error, then the handler.
int SetPath(int argc, char **argv, PCLIDATA pThis)
{
    // A bare "set" with no name is answered like an unknown command.
    PCLI_CMD_TBL pCmd = argc >= 2 ? CLICmdLookup(ppCLICmd, argv[1], pThis) : nullptr;
    if (pCmd == nullptr) {
        CliLogCommand("- DoCmd, not Enabled");
        pThis->SrlPrintf("%s", CLI_INVALID_CMD_TEXT);
        return 0;
    }
    if (pCmd->DoCmd == nullptr) {
        CliLogCommand("- Enabled, no DoCmd");
        return PrintUsage(pCmd, pThis);
    }
    if (InBandRefused(pCmd, pThis)) {
        pThis->SrlPrintf("%s", CLI_IN_BAND_TEXT);
        CliLogCommand("- DoCmd, Invalid In-Band Command");
        // Only the in-band refusal answers -1, which makes CLIProcessInputLine print its error
        // line; the other refusals answer 0 after their own text.
        return -1;
    }
    // SetOemOnly records need the bits 0x0A and others 0x02, with CLI_ACCESS_DEBUG added for debug
    // records; HasAccess demands all of them.
    DWORD required = (pCmd->dwFlags & SetOemOnly) ? 0x0A : 0x02;
    if (pCmd->dwFlags & DebugAccessCmd)
        required |= CLI_ACCESS_DEBUG;
    if (!HasAccess(pThis, required)) {
        pThis->SrlPrintf("%s", CLI_ACCESS_DENIED_TEXT);
        CliLogCommand("- DoCmd, Access Denied");
        return 0;
    }
    // With a validator, fewer than three words ("set", the name and at least one value) fail
    // without calling it; a record without a validator accepts any word count.
    if (pCmd->Validate && (argc < 3 || !pCmd->Validate(argc - 1, argv + 1, pThis))) {
        CliLogCommand("- DoCmd Validation Failed");
        return ValidationFailed(pCmd, pThis);
    }
    // The holder is read before the reservation checks so the conflict text can name it next to
    // this session's id.
    const DWORD holder = CLIRegistrationGetCurrentUser();
    bool tookReservation = false;
    if (CLIRegistrationGetReservedFlag() && holder != pThis->dwCliId) {
        pThis->SrlPrintf(CLI_RESERVED_TEXT, static_cast<int>(holder), static_cast<int>(pThis->dwCliId));
        CliLogCommand("- DoCmd, Reservation Conflict");
        return 0;
    }
    // When nobody holds the reservation and the record does not opt out, this session takes it;
    // tookReservation records whether this call took it, so a failing handler releases only a
    // reservation taken here, not one held from before.
    if (!CLIRegistrationGetReservedFlag() && !(pCmd->dwFlags & NoReservation)) {
        tookReservation = CLIRegistrationReserve(pThis->dwCliId) == 1;
        // Rebuilds the session's command list if the configuration changed since it was built.
        CLIRefreshCli(dwTimeOfLastCfgChange, pThis);
    }
    if (CritRefused(pCmd, pThis)) {
        pThis->SrlPrintf("%s", CLI_CRITICAL_TEXT);
        CliLogCommand("- DoCmd, Critical Error, Disabled");
        return 0;
    }
    const int result = pCmd->DoCmd(argc - 1, argv + 1, pCmd->pcDbKey, pThis);
    // Only -1 is logged as a failure; any other value is logged as success and answered as it is.
    if (result == -1) {
        if (tookReservation)
            CLIRegistrationUnReserve(pThis->dwCliId);
        CliLogCommand("- DoCmd Execution Failed");
    } else {
        CliLogCommand("+ DoCmd Successful");
    }
    return result;
}

// The get form, after "get" (words shifted by one) or for a plain word naming a readable command.
int RunGet(PCLI_CMD_TBL pCmd, int argc, char **argv, PCLIDATA pThis, bool bLog, const char *pcOk)
{
    // Logging is skipped for non-interactive sessions, matching GetPath and ImmediatePath.
    auto log = [&](const char *t) {
        if (bLog)
            CliLogCommand("%s", t);
    };
    DWORD required = CLI_ACCESS_READ;
    if (pCmd->dwFlags & DebugAccessCmd)
        required |= CLI_ACCESS_DEBUG;
    if (!HasAccess(pThis, required)) {
        pThis->SrlPrintf("%s", CLI_ACCESS_DENIED_TEXT);
        log("- Get, Access Denied");
        return 0;
    }
    // GetCmd answers nothing, so a get that passes its optional ValidateGet always answers 0.
    if (pCmd->GetCmd) {
        if (pCmd->ValidateGet == nullptr || pCmd->ValidateGet(argc, argv, pThis)) {
            pCmd->GetCmd(argc, argv, pCmd->pcDbKey, pThis);
            log(pcOk);
            return 0;
        }
        log("- Get Validation Failed");
        return ValidationFailed(pCmd, pThis);
    }
    // Without a get handler, an immediate record flagged ImmediateROAllowed and having a validator
    // serves the get by running its DoCmd; any other record gets the usage text.
    const DWORD ro = ImmediateCmd | ImmediateROAllowed;
    if ((pCmd->dwFlags & ro) == ro && pCmd->Validate) {
        if (pCmd->Validate(argc, argv, pThis)) {
            const int result = pCmd->DoCmd(argc, argv, pCmd->pcDbKey, pThis);
            log(result != 0 ? "- Get/Immed Failed" : "+ Get/Immed RdOnly Success");
            return result;
        }
        log("- Immed Validation Failed");
        return ValidationFailed(pCmd, pThis);
    }
    log("- Failure, Other");
    return PrintUsage(pCmd, pThis);
}

// Refreshes the command list before the lookup, so a name added or removed by a configuration
// change is seen at once.
int GetPath(int argc, char **argv, PCLIDATA pThis)
{
    const bool bLog = Interactive(pThis);
    CLIRefreshCli(dwTimeOfLastCfgChange, pThis);
    PCLI_CMD_TBL pCmd = argc >= 2 ? CLICmdLookup(ppCLICmd, argv[1], pThis) : nullptr;
    if (pCmd == nullptr) {
        if (bLog)
            CliLogCommand("- Get, not Enabled");
        pThis->SrlPrintf("%s", CLI_INVALID_CMD_TEXT);
        return 0;
    }
    if (InBandRefused(pCmd, pThis)) {
        pThis->SrlPrintf("%s", CLI_IN_BAND_TEXT);
        if (bLog)
            CliLogCommand("- Get, Invalid In-Band Command");
        return -1;
    }
    // RunGet gets the words shifted by one, so its argv[0] is the command's name as typed.
    return RunGet(pCmd, argc - 1, argv + 1, pThis, bLog, "+ Get Successful");
}

// A line whose first word is not "set" or "get": argv[0] is the command's name itself and the
// handlers get the words unshifted.
int ImmediatePath(int argc, char **argv, PCLIDATA pThis)
{
    const bool bLog = Interactive(pThis);
    auto log = [&](const char *t) {
        if (bLog)
            CliLogCommand("%s", t);
    };
    CLIRefreshCli(dwTimeOfLastCfgChange, pThis);
    PCLI_CMD_TBL pCmd = CLICmdLookup(ppCLICmd, argv[0], pThis);
    if (pCmd == nullptr) {
        log("- Printing Help Text");
        pThis->SrlPrintf("%s", CLI_INVALID_CMD_TEXT);
        usleep(100);
        return 0;
    }
    // A plain word naming a readable non-immediate command is run as its get form; with no get
    // handler the usage text answers.
    if (!(pCmd->dwFlags & ImmediateCmd)) {
        if (pCmd->GetCmd)
            return RunGet(pCmd, argc, argv, pThis, bLog, "+ Get Success");
        log("- Usage Failure");
        return PrintUsage(pCmd, pThis);
    }
    if (InBandRefused(pCmd, pThis)) {
        pThis->SrlPrintf("%s", CLI_IN_BAND_TEXT);
        log("- Immed, Invalid In-Band Command");
        return -1;
    }
    const DWORD ro = ImmediateCmd | ImmediateROAllowed;
    // A read-only-allowed immediate record needs only CLI_ACCESS_READ; every other immediate
    // record needs CLI_ACCESS_WRITE.
    DWORD required = (pCmd->dwFlags & ro) == ro ? CLI_ACCESS_READ : CLI_ACCESS_WRITE;
    if (pCmd->dwFlags & DebugAccessCmd)
        required |= CLI_ACCESS_DEBUG;
    if (!HasAccess(pThis, required)) {
        pThis->SrlPrintf("%s", CLI_ACCESS_DENIED_TEXT);
        log("- Immed, Access Denied");
        return 0;
    }
    // Unlike the set form there is no minimum word count: the validator sees every word, the name
    // included.
    if (pCmd->Validate && !pCmd->Validate(argc, argv, pThis)) {
        log("- Immed Validation Failed");
        return ValidationFailed(pCmd, pThis);
    }
    const DWORD holder = CLIRegistrationGetCurrentUser();
    // Unlike the set form, a NoReservation record runs even while another session holds the
    // reservation.
    if (CLIRegistrationGetReservedFlag() && holder != pThis->dwCliId && !(pCmd->dwFlags & NoReservation)) {
        pThis->SrlPrintf(CLI_RESERVED_TEXT, static_cast<int>(holder), static_cast<int>(pThis->dwCliId));
        log("- Immed, Reservation Conflict");
        return 0;
    }
    // A reservation taken here is not released when the handler fails.
    if (!CLIRegistrationGetReservedFlag() && !(pCmd->dwFlags & NoReservation) &&
        CLIRegistrationReserve(pThis->dwCliId) != 1) {
        pThis->SrlPrintf(CLI_RESERVED_TEXT, static_cast<int>(holder), static_cast<int>(pThis->dwCliId));
        log("- Immed, Reservation Failed");
        return 0;
    }
    if (CritRefused(pCmd, pThis)) {
        pThis->SrlPrintf("%s", CLI_CRITICAL_TEXT);
        log("- Immed, Critical Error, Disabled");
        return 0;
    }
    const int result = pCmd->DoCmd(argc, argv, pCmd->pcDbKey, pThis);
    // Any non-zero answer is logged as a failure here, not only -1.
    if (result != 0)
        log("- Immed Failed");
    else
        log((pCmd->dwFlags & ro) == ro ? "+ Immed RdOnly Success" : "+ Immed Success");
    return result;
}

} // namespace

// The message is cut to the size of acErrMsg; ValidationFailed prints it in place of the usage
// text, and CLIGetLastError answers it.
void CLISetLastError(PCLIDATA pThis, const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    vsnprintf(pThis->acErrMsg, sizeof pThis->acErrMsg, pcFmt, ap);
    va_end(ap);
    pThis->dwFlags |= CLI_FLAG_LAST_ERROR;
}

const char *CLIGetLastError(PCLIDATA pThis)
{
    // Null when no message was left during the current command.
    return (pThis->dwFlags & CLI_FLAG_LAST_ERROR) ? pThis->acErrMsg : nullptr;
}

void CLIRefreshCli(DWORD dwLastCfgChange, PCLIDATA pThis)
{
    // A session built at or after the last configuration change keeps its list unchanged.
    if (pThis->dwUpdateTime < dwLastCfgChange)
        CLICmdInit(pThis);
}

// Word 0 is never compared, and an index outside the words answers 0; for example
// {"set","Foo","ALL"} with n 2 and "all" answers 1.
int CLICmpArg(int argc, char **argv, int n, const char *pcWord)
{
    return n > 0 && n < argc && strcasecmp(argv[n], pcWord) == 0;
}

const char *CliGetSessionTypeStr(PCLIDATA)
{
    // The terminal device without "/dev/" and without its next slash ("pts/3" -> "pts3"), as tty(1) names it.
    if (acGlobalCLISessionType.empty()) {
        const char *name = ttyname(STDIN_FILENO);
        // "/dev/ttyS0" becomes "ttyS0"; only the first slash after the "/dev/" prefix is removed.
        std::string t = name ? name : "not a tty";
        if (t.rfind("/dev/", 0) == 0)
            t.erase(0, 5);
        if (size_t slash = t.find('/'); slash != std::string::npos)
            t.erase(slash, 1);
        // At most 23 characters are kept.
        acGlobalCLISessionType = t.substr(0, 23);
    }
    return acGlobalCLISessionType.c_str();
}

// Builds one audit line: the ctime stamp without its newline, the process id, the message (cut to
// 567 characters) and CRLF, then appends it to the bounded audit log.
void CliLogCommand(const char *pcFmt, ...)
{
    char msg[568];
    va_list ap;
    va_start(ap, pcFmt);
    vsnprintf(msg, sizeof msg, pcFmt, ap);
    va_end(ap);
    time_t now = time(nullptr);
    char stamp[32] = "";
    // ctime_r needs at least 26 bytes; the stamp buffer holds 32.
    ctime_r(&now, stamp);
    stamp[strcspn(stamp, "\n")] = '\0';
    char line[sizeof stamp + sizeof msg + 32];
    const int len = snprintf(line, sizeof line, "%s PID:%i %s\r\n", stamp, static_cast<int>(getpid()), msg);
    // snprintf answers the length it would have written, so the length is clamped to what the
    // buffer actually holds.
    if (len > 0)
        kg::LogAppend(cmdpost::UnitAuditLog(), std::string_view(line, std::min<size_t>(len, sizeof line - 1)));
}

// Joins the words, writes the audit line, then picks the set, get or immediate path by the first
// word; the command's answer is returned through CliCompleteCmd.
int CLIProcessCmdLine(int argc, char **argv, PCLIDATA pThis)
{
    // An empty line answers 0 without counting a running command.
    if (argc <= 0 || argv[0] == nullptr) {
        cmdpostdebug4("CLIProcessCmdLine: no args\r\n");
        usleep(100);
        return 0;
    }
    // Once the terminal is marked for closing, no further line runs.
    if (pThis->pTty && pThis->pTty->bCloseTelnetSession)
        return 0;
    CLIIncNumCommandRunning(pThis);
    acGlobalCLIInputStr.clear();
    for (int i = 0; i < argc; ++i) {
        if (i)
            acGlobalCLIInputStr += ' ';
        acGlobalCLIInputStr += argv[i];
    }
    if (acGlobalCLIInputStr.size() > kInputStrLen - 1)
        acGlobalCLIInputStr.resize(kInputStrLen - 1);
    const bool isSet = CLIIsCommandSet(argv[0]);
    // Interactive sessions log every line; non-interactive ones only their set lines.
    if (Interactive(pThis) || isSet) {
        if (HoldsSecret(argc, argv, acGlobalCLIInputStr))
            CliLogCommand("TTY:%s Cmd: (password)", CliGetSessionTypeStr(pThis));
        else
            CliLogCommand("TTY:%s Cmd:[%s]", CliGetSessionTypeStr(pThis), acGlobalCLIInputStr.c_str());
    }
    // Clears any message left by an earlier command, so ValidationFailed shows only this
    // command's.
    pThis->dwFlags &= ~CLI_FLAG_LAST_ERROR;
    int result;
    if (isSet)
        result = SetPath(argc, argv, pThis);
    else if (CLIIsCommandGet(argv[0]))
        result = GetPath(argc, argv, pThis);
    else
        result = ImmediatePath(argc, argv, pThis);
    return CliCompleteCmd(pThis, result);
}

int CLIReadInputLine(PCLIDATA pThis)
{
    // Without a GetLine operation the line is empty.
    int n = pThis->GetLine != nullptr ? pThis->GetLine(pThis->pTty, pThis->acInputBuf, CLI_INPUT_LEN) : 0;
    // A negative or oversized count is treated as a full buffer: the buffer is terminated at its
    // last byte.
    if (n < 0 || n > CLI_INPUT_LEN - 1)
        n = CLI_INPUT_LEN - 1;
    pThis->acInputBuf[n] = '\0';
    return n;
}

// Answers 1 after printing the error, the reason and a fresh prompt while a lockout is set, 0
// otherwise.
int CLILockoutCheck(PCLIDATA pThis)
{
    if (!bCliLockout)
        return 0;
    pThis->SrlPrintf("%s", "\r\nERROR: ");
    pThis->SrlPrintf("%s", pcCliLockoutReason != nullptr ? pcCliLockoutReason : "CLI Locked.");
    pThis->SrlPrintf("%s", "\r\nNo additional commands may be entered.\r\n");
    pThis->SrlPrintf("%s%s\r\n", pcPromptStr, ReservationMark(pThis));
    return 1;
}

// A later call replaces the reason; null keeps the lockout with the default text.
void CLILockoutSet(const char *pcReason)
{
    if (pcReason != nullptr) {
        g_lockoutReason = pcReason;
        pcCliLockoutReason = g_lockoutReason.c_str();
    } else {
        pcCliLockoutReason = nullptr;
    }
    bCliLockout = 1;
}

void CLILockoutClear(void)
{
    bCliLockout = 0;
    pcCliLockoutReason = nullptr;
    g_lockoutReason.clear();
}

// Splits the buffer, runs the line and prints the prompt; a non-zero answer from either the split
// or the command adds the error line.
int CLIProcessInputLine(PCLIDATA pThis)
{
    if (CLILockoutCheck(pThis))
        return 0; // the line is neither split nor run
    // Zeroed so entries past the split words are null.
    char *argv[CLI_MAX_ARGS] = {};
    int argc = 0;
    int result = CLIParseCmdLine(pThis->acInputBuf, &argc, argv, pThis);
    if (result == 0)
        result = CLIProcessCmdLine(argc, argv, pThis);
    if (result != 0)
        pThis->SrlPrintf("%s", "\r\nERROR Command Not Processed\r\n");
    // A command that handed the terminal over (the shell prompt mode) has printed that mode's prompt instead.
    if (pThis->pTty != nullptr && pThis->pTty->InputFunc != nullptr)
        return result;
    // The prompt carries the reservation mark while this session holds the configuration reservation (which the
    // reservation calls never report: nobody holds it).
    pThis->SrlPrintf("%s%s\r\n", pcPromptStr, ReservationMark(pThis));
    return result;
}

// One read and one dispatch; answers the command's result, or 0 when a lockout dropped the line.
int CLIProcessLine(PCLIDATA pThis)
{
    CLIReadInputLine(pThis);
    return CLIProcessInputLine(pThis);
}
