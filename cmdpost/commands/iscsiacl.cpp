// iSCSI access control, CHAP, latency and the target IQN prefix: AccessControl, AccessEntry, iSCSICHAPMode,
// iSCSICHAP (requests to bindery), iSCSILatency (the kernel target's latency report and the data ports' byte
// counters) and iSCSITargetIqn (the parameter table). Nothing survives a command.
#include "board/bindclient.h"
#include "commands/iscsi.h"
#include "commands/records.h"
#include "engine/cli.h"
#include "progutil.h"
#include "cfgvault.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Inclusive bounds that LengthIn checks against strlen, so they count bytes. The initiator and
// secret bounds match the 16 to 223 and 12 to 16 characters that the help texts state.
constexpr int kMinIqn = 16, kMaxIqn = 223;        // initiator names
constexpr int kMinUser = 4, kMaxUser = 223;       // CHAP user names
constexpr int kMinSecret = 12, kMaxSecret = 16;   // CHAP secrets
constexpr size_t kMinPrefix = 14, kMaxPrefix = 64; // target IQN prefixes
// strpbrk uses each set as a list of single characters. One occurrence of any of them rejects the
// whole user name or secret. The secret set also holds a space and a tab, which the iSCSICHAP help
// text mentions in words.
constexpr const char *kUserRefused = "~!@#$^&()+[]{}*;:'\".,%|<>?/\\=`";
constexpr const char *kSecretRefused = "().'\"`; \t";
// Printed by both ValidateSetAccessEntry and ValidateChap when InitiatorNameOk fails, so the two
// commands reject a bad name with the same text.
constexpr const char *kBadInitiator = "Invalid initiator name. It cannot contain '/' or be '.' or '..'\r\n";
// CLIiSCSILatency reads two files here. The first holds the sampling period in seconds and is the
// divisor for every bandwidth figure. The second is read through cat, and reading it drives the
// kernel's sampling.
constexpr const char *kLatencySampleTime = "/sys/kernel/config/target/latency_sample_time";
constexpr const char *kLatency = "/sys/kernel/config/target/latency";

// Any value other than CHAP_ONEWAY or CHAP_TWOWAY prints as DISABLED, CHAP_NONE included. An
// unexpected mode from bindery therefore shows as disabled rather than as a number.
const char *ModeName(int iMode)
{
    return iMode == CHAP_ONEWAY ? "ONE-WAY" : iMode == CHAP_TWOWAY ? "TWO-WAY" : "DISABLED";
}

// Lowers each byte through std::tolower. The lambda takes unsigned char so bytes above 127 reach
// tolower as non-negative ints, the only range it accepts besides EOF.
std::string Lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// An initiator name becomes the name of an ACL's configfs directory (acls/<name>): a '/' would make it a path
// through other directories, and "." and ".." name directories that exist already. Anything else is a name the
// kernel takes; the reports show control characters in caret notation, whatever a name holds.
bool InitiatorNameOk(const char *pc)
{
    return kg::AclNameValid(pc);
}

// Both ends are inclusive. With lo 12 and hi 16, a 16-byte secret passes and a 17-byte one fails.
bool LengthIn(const char *pc, size_t lo, size_t hi)
{
    const size_t n = std::strlen(pc);
    return n >= lo && n <= hi;
}

// A stored credential: "NULL" is shown empty.
std::string Shown(const std::string &value) { return value == "NULL" ? std::string() : value; }

// The label is left-justified in 13 columns. "Out Username:" and "Access Entry:" are exactly 13
// characters, so every value starts one column after the widest label.
void Row(PCLIDATA pThis, const char *pcLabel, const std::string &value)
{
    pThis->SrlPrintf("%-13s %s\r\n", pcLabel, value.c_str());
}

// The target of word 1: the discovery session (-1) when allowed and named, else the looked-up target (16: none).
int TargetOf(PCLIDATA pThis, int argc, char **argv, bool bDiscovery)
{
    // "discovery" is recognised only when bDiscovery is set. For AccessControl and AccessEntry the
    // word goes to the lookup like any target name.
    if (bDiscovery && CLICmpArg(argc, argv, 1, "discovery"))
        return MAP_DISCOVERY_TGT;
    return CLIiSCSIFindTgtIdFromCmdLnArg(pThis, argv[1]);
}

// A per-target reader's request: 0 with the reply, -1 when bindery refused or failed (its text and the code line
// printed only with bPrint), -2 when the channel stayed busy (the acquire line is always printed).
template <typename T>
int Read(PCLIDATA pThis, DWORD dwOpcode, int iTgt, T &reply, bool bPrint, const char *pcAcquireFail,
         const char *pcCodeFmt)
{
    // Only iTgtid is set. Value-initialisation zeroes the rest of the request before its bytes go
    // to bindery.
    T request{};
    request.iTgtid = iTgt;
    const BindlinkResult r =
        CLIiSCSIRequestPrint(pThis, dwOpcode, BindlinkBytes(request), BindlinkBytes(reply), false, pcAcquireFail,
                             bPrint);
    // Checked before iResult because an unacquired channel yields no result. Returning -2 instead
    // of -1 keeps a busy channel from counting as a missing target in ForAllTargets.
    if (!r.bAcquired)
        return -2;
    if (r.iResult == MAP_STATUS_OK)
        return 0;
    // A refusal gets no code line. Any other failing result goes through pcCodeFmt: a result of 5
    // with the CHAP mode format prints "Unable to get CHAP mode. Code 5".
    if (bPrint && r.iResult != MAP_STATUS_REFUSED)
        pThis->SrlPrintf(pcCodeFmt, r.iResult);
    return -1;
}

// "all": the reader for every target (after the discovery session when bDiscoveryFirst), without bindery's texts,
// a blank line after each report but the last target's, "No targets" when no target answered.
template <typename Reader> void ForAllTargets(PCLIDATA pThis, bool bDiscoveryFirst, Reader read)
{
    // The discovery report gets its blank line only when it succeeded. Its result never counts
    // toward iMissing, so "No targets" can still follow a discovery report.
    if (bDiscoveryFirst && read(MAP_DISCOVERY_TGT, false) == 0)
        pThis->SrlPrintf("\r\n");
    int iMissing = 0;
    // Every index from 0 to MAP_MAX_TARGETS - 1 is probed, gaps included. Only the last index's
    // report lacks a separator, so when that target is absent the last printed report still ends
    // with a blank line.
    for (int t = 0; t < MAP_MAX_TARGETS; ++t) {
        const int r = read(t, false);
        if (r == 0 && t != MAP_MAX_TARGETS - 1)
            pThis->SrlPrintf("\r\n");
        if (r == -1)
            ++iMissing;
    }
    // Printed only when every index returned -1. One report (0) or one busy channel (-2)
    // suppresses it.
    if (iMissing == MAP_MAX_TARGETS)
        pThis->SrlPrintf("No targets\r\n");
}

// The get handlers' common shape: "all", or one target (or "discovery") with bindery's texts printed.
template <typename Reader> void GetOneOrAll(PCLIDATA pThis, int argc, char **argv, bool bDiscovery, Reader read)
{
    // The single read's return value is dropped, since it has already printed its own texts with
    // bPrint true. Unlike SetTarget on the set path, an unknown target is not caught here; its id
    // goes to the reader unchanged.
    if (CLICmpArg(argc, argv, 1, "all"))
        ForAllTargets(pThis, bDiscovery, read);
    else
        read(TargetOf(pThis, argc, argv, bDiscovery), true);
}

// bList chooses between the initiator list (BL_OP_ACL_REPORT) and the enabled flag alone
// (BL_OP_ACL_STATUS), along with the matching failure texts. The heap reply is released by pAcl on
// every return.
int CLIiSCSIGetTargetACStatus(PCLIDATA pThis, int iTgt, bool bPrint, bool bList)
{
    auto pAcl = std::make_unique<ACLE>();
    const int r = bList ? Read(pThis, BL_OP_ACL_REPORT, iTgt, *pAcl, bPrint, "Unable to get access control entry\r\n",
                               "Unable to get access control entry. Code %d\r\n")
                        : Read(pThis, BL_OP_ACL_STATUS, iTgt, *pAcl, bPrint, "Unable to get access control status\r\n",
                               "Unable to get access control status. Code %d\r\n");
    if (r != 0)
        return r;
    pThis->SrlPrintf("Target Name: %s\r\n", BindlinkText(pAcl->acTgtName).c_str());
    pThis->SrlPrintf("Access Control: %s\r\n", pAcl->iAclEna ? "ENABLED" : "DISABLED");
    if (bList) {
        pThis->SrlPrintf("Initiators on Access Control List:\r\n");
        // Stops at the first empty name or after MAP_ACL_IQNS - 1 names, whichever comes first.
        // The array's final slot is never printed.
        for (int i = 0; i < MAP_ACL_IQNS - 1 && pAcl->acIqn[i][0] != '\0'; ++i)
            pThis->SrlPrintf("\t%s\r\n", BindlinkShown(pAcl->acIqn[i]).c_str());
    }
    return 0;
}

int CLIiSCSIGetTargetAclEntry(PCLIDATA pThis, int iTgt, bool bPrint)
{
    return CLIiSCSIGetTargetACStatus(pThis, iTgt, bPrint, true);
}

// iSCSICHAPMode's and iSCSICHAP's reader (opcode 22); pcEntry names the one access entry to show (NULL: all).
int CLIiSCSIGetTargetChapReport(PCLIDATA pThis, int iTgt, bool bPrint, bool bCredentials, const char *pcEntry)
{
    // One opcode serves both get commands. bCredentials only changes the failure text and how much
    // of the reply is printed.
    auto pRep = std::make_unique<CHAPREPORT>();
    const int r = Read(pThis, BL_OP_CHAP_REPORT, iTgt, *pRep, bPrint, "Unable to get CHAP mode\r\n",
                       bCredentials ? "Unable to retrieve CHAP credentials. Code %d\r\n"
                                    : "Unable to get CHAP mode. Code %d\r\n");
    if (r != 0)
        return r;
    int iMode;
    // Copies sizeof(int) bytes of the mode field into iMode. ModeName then compares it as an int.
    std::memcpy(&iMode, &pRep->mode, sizeof iMode);
    // The discovery session has no target name, so a fixed "Discovery:" header stands in for it.
    if (iTgt == MAP_DISCOVERY_TGT)
        pThis->SrlPrintf("Discovery: \r\n");
    else
        Row(pThis, "Target Name:", BindlinkText(pRep->acTgtName));
    if (!bCredentials) {
        Row(pThis, "CHAP Mode:", ModeName(iMode));
        return 0;
    }
    Row(pThis, "Chap Mode:", ModeName(iMode));
    Row(pThis, "Out Username:", Shown(BindlinkShown(pRep->acTUser)));
    Row(pThis, "Out Password:", Shown(BindlinkShown(pRep->acTPasswd)));
    // The discovery session carries a single "in" pair, held in the first aclchap slot, and has no
    // access entries to walk.
    if (iTgt == MAP_DISCOVERY_TGT) {
        Row(pThis, "In Username:", Shown(BindlinkShown(pRep->aclchap[0].acIUser)));
        Row(pThis, "In Password:", Shown(BindlinkShown(pRep->aclchap[0].acIPasswd)));
        return 0;
    }
    // The list ends at the first empty IQN. With pcEntry set, only a byte-exact, case-sensitive
    // match is printed. CLIIscsiChap lower-cases the entry before sending it.
    for (const auto &e : pRep->aclchap) {
        const std::string iqn = BindlinkText(e.acIqn);
        if (iqn.empty())
            break;
        if (pcEntry != nullptr && iqn != pcEntry)
            continue;
        Row(pThis, "Access Entry:", kg::VisibleText(iqn));
        Row(pThis, "In Username:", Shown(BindlinkShown(e.acIUser)));
        Row(pThis, "In Password:", Shown(BindlinkShown(e.acIPasswd)));
    }
    return 0;
}

// The looked-up target of word 1 for a set, or -1 after "Invalid target specified".
bool SetTarget(PCLIDATA pThis, int argc, char **argv, bool bDiscovery, int &iTgt)
{
    // Only the not-found value is rejected. The discovery id passes when bDiscovery allowed it,
    // and iTgt is written even when false is returned.
    iTgt = TargetOf(pThis, argc, argv, bDiscovery);
    if (iTgt != CLI_ISCSI_NO_TARGET)
        return true;
    pThis->SrlPrintf("Invalid target specified\r\n");
    return false;
}

// The byte counters of data port n (eth<n>); a missing counter reads as 0.
struct PortBytes {
    QWORD qwRx = 0, qwTx = 0;
};
QWORD ReadCounter(int iEth, const char *pcName)
{
    // Reads the first whitespace-separated number in the sysfs statistics file. A missing
    // interface, missing file or unparsable text leaves the stream failed, and 0 is returned.
    std::ifstream in("/sys/class/net/eth" + std::to_string(iEth) + "/statistics/" + pcName);
    QWORD v = 0;
    return (in >> v) ? v : 0;
}
// rx_bytes is read before tx_bytes, each from its own file, so the pair is two reads rather than
// one snapshot.
PortBytes CLIiSCSIGetDpRxTxBytes(int iEth) { return {ReadCounter(iEth, "rx_bytes"), ReadCounter(iEth, "tx_bytes")}; }

// The mode-only view: no credentials and no access-entry filter.
int CLIiSCSIGetTargetChapMode(PCLIDATA pThis, int iTgt, bool bPrint)
{
    return CLIiSCSIGetTargetChapReport(pThis, iTgt, bPrint, false, nullptr);
}

} // namespace

// The unit is chosen by comparing the total with the per-second thresholds multiplied by the
// period. The total is scaled to that unit and then divided by the seconds, truncating each time.
// For 5,000,000 bytes over 2 s: 5,000,000 >= 2,000,000 gives MB/s, 5,000,000 becomes 5, and 5 / 2
// = 2 MB/s. For 3,000 bytes over 2 s: KB/s, 3, and 3 / 2 = 1 KB/s.
IscsiRate CLIiSCSIDecodeRate(QWORD qwBytes, QWORD qwSeconds)
{
    const char *pcUnit = "KB/s";
    if (qwBytes >= qwSeconds * 1000000u) {
        pcUnit = "MB/s";
        qwBytes /= 1000000u;
    } else if (qwBytes < qwSeconds * 1000u) {
        pcUnit = "B/s";
    } else {
        qwBytes /= 1000u;
    }
    // With zero seconds the MB/s threshold is 0, so any count picks MB/s. The zero check then
    // makes the value 0 instead of dividing by zero.
    return {qwSeconds == 0 ? 0 : qwBytes / qwSeconds, pcUnit};
}

// --- AccessControl ----------------------------------------------------------------------------------------------

int ValidateSetAccessControl(int argc, char **argv, PCLIDATA pThis)
{
    // A wrong word count is rejected without a message. The other validators here print one.
    if (argc != 3)
        return 0;
    if (CLICmpArg(argc, argv, 2, "enabled") || CLICmpArg(argc, argv, 2, "disabled"))
        return 1;
    pThis->SrlPrintf("Invalid second argument. Use 'enabled' or 'disabled' to set the target's access control "
                     "status\r\n");
    return 0;
}

int CLIAccessControl(int argc, char **argv, const char *, PCLIDATA pThis)
{
    auto pAcl = std::make_unique<ACLE>();
    if (!SetTarget(pThis, argc, argv, false, pAcl->iTgtid))
        return -1;
    // Anything but "enabled" becomes 0. The validator has already limited word 2 to "enabled" or
    // "disabled".
    pAcl->iAclEna = CLICmpArg(argc, argv, 2, "enabled") ? 1 : 0;
    return CLIiSCSISetRequest(pThis, BL_OP_ACL_ENABLE, BindlinkBytes(*pAcl), "Unable to set access control status\r\n",
               "Unable to set access control status. Code %d\r\n");
}

void CLIGetAccessControl(int argc, char **argv, const char *, PCLIDATA pThis)
{
    GetOneOrAll(pThis, argc, argv, false,
                [&](int t, bool bPrint) { return CLIiSCSIGetTargetACStatus(pThis, t, bPrint, false); });
}

CLI_CMD_TBL CliCmdAccessControl = {CLIAccessControl, ValidateSetAccessControl, ValidateOneArg, CLIGetAccessControl,
    OemConfigAllowed, "AccessControl", nullptr,
    "[Target Name | target ID] [enabled | disabled]", "[Target Name | target ID | all]",
    "AccessControl enables or disables access control on a target node.\r\nAccess to the target node is keyed to "
    "the iSCSI qualified name of\r\nwhitelisted initiators in the target's access control list.",
    CLI_ACCESS_CONTROL};

// --- AccessEntry ------------------------------------------------------------------------------------------------

int ValidateSetAccessEntry(int argc, char **argv, PCLIDATA pThis)
{
    // Three words add an initiator. Four words must end in "delete" and remove one initiator, or
    // "all".
    if (argc != 3 && argc != 4) {
        pThis->SrlPrintf("Invalid number of arguments provided\r\n");
        return 0;
    }
    if (argc == 4 && !CLICmpArg(argc, argv, 3, "delete")) {
        pThis->SrlPrintf("Invalid third argument. Use 'delete' to remove initiator IQN(s) from the ACL\r\n");
        return 0;
    }
    // "all" passes only in the delete form. With three words, "all" reaches the length check, and
    // its 3 bytes are under kMinIqn, so it is rejected.
    if (argc == 4 && CLICmpArg(argc, argv, 2, "all"))
        return 1;
    if (!LengthIn(argv[2], kMinIqn, kMaxIqn)) {
        pThis->SrlPrintf("Initiator name must be between %d and %d characters\r\n", kMinIqn, kMaxIqn);
        return 0;
    }
    if (!InitiatorNameOk(argv[2])) {
        pThis->SrlPrintf("%s", kBadInitiator);
        return 0;
    }
    return 1;
}

int CLIAccessEntry(int argc, char **argv, const char *, PCLIDATA pThis)
{
    auto pAcl = std::make_unique<ACLE>();
    if (!SetTarget(pThis, argc, argv, false, pAcl->iTgtid))
        return -1;
    // Only slot 0 of acIqn is filled. A named initiator is lower-cased, as the help text states,
    // while "all" is sent literally.
    BindlinkPut(pAcl->acIqn[0], CLICmpArg(argc, argv, 2, "all") ? std::string("all") : Lower(argv[2]));
    // Three words add. The validated four-word form ends in "delete" and removes, and that removal
    // passes no code format for a failure.
    if (argc == 3)
        return CLIiSCSISetRequest(pThis, BL_OP_ACL_ADD, BindlinkBytes(*pAcl), "Unable to add IQN to ACL\r\n",
                   "Unable to add IQN to ACL. Code %d\r\n");
    return CLIiSCSISetRequest(pThis, BL_OP_ACL_REMOVE, BindlinkBytes(*pAcl), "Unable to remove IQN(s) from ACL\r\n", nullptr);
}

void CLIGetAccessEntry(int argc, char **argv, const char *, PCLIDATA pThis)
{
    GetOneOrAll(pThis, argc, argv, false,
                [&](int t, bool bPrint) { return CLIiSCSIGetTargetAclEntry(pThis, t, bPrint); });
}

CLI_CMD_TBL CliCmdAccessEntry = {CLIAccessEntry, ValidateSetAccessEntry, ValidateOneArg, CLIGetAccessEntry,
    OemConfigAllowed, "AccessEntry", nullptr,
    "[Target name | target ID] [initiator name <delete> | all [delete]]", "[Target name | target ID | all]",
    "AccessEntry allows the addition or deletion of an initiator entry\r\nfrom the access control list of a target "
    "node. The initiator name\r\nis converted to lower case and must be between 16 and 223 characters.\r\nNote "
    "that for 'set AccessEntry','delete' is optional when specifying\r\nan initiator name, but is required if "
    "specifying 'all'.",
    CLI_ACCESS_ENTRY};

// --- iSCSICHAPMode ----------------------------------------------------------------------------------------------

int ValidateChapMode(int argc, char **argv, PCLIDATA pThis)
{
    // Word 1 is the target or "discovery", resolved later by SetTarget; here only the mode word is
    // checked.
    if (argc != 3) {
        pThis->SrlPrintf("Incorrect number of command line arguments\r\n");
        return 0;
    }
    if (CLICmpArg(argc, argv, 2, "disabled") || CLICmpArg(argc, argv, 2, "one-way") ||
        CLICmpArg(argc, argv, 2, "two-way"))
        return 1;
    pThis->SrlPrintf("Invalid second command line arg. Must be one of: 'disabled', 'one-way', or 'two-way'\r\n");
    return 0;
}

int CLIIscsiChapMode(int argc, char **argv, const char *, PCLIDATA pThis)
{
    CHAPSET rec{};
    if (!SetTarget(pThis, argc, argv, true, rec.iTgtid))
        return -1;
    // "disabled" is the only other word the validator allows, so it maps to CHAP_NONE.
    rec.mode = CLICmpArg(argc, argv, 2, "one-way")   ? CHAP_ONEWAY
               : CLICmpArg(argc, argv, 2, "two-way") ? CHAP_TWOWAY
                                                     : CHAP_NONE;
    return CLIiSCSISetRequest(pThis, BL_OP_CHAP_MODE, BindlinkBytes(rec), "Unable to set CHAP mode\r\n",
               "Unable to set CHAP mode. Code %d\r\n");
}

void CLIGetIscsiChapMode(int argc, char **argv, const char *, PCLIDATA pThis)
{
    // "discovery" is a valid single target here, and "all" reports the discovery session before
    // the targets.
    GetOneOrAll(pThis, argc, argv, true, [&](int t, bool bPrint) {
        return CLIiSCSIGetTargetChapMode(pThis, t, bPrint);
    });
}

CLI_CMD_TBL CliCmdiSCSICHAPMode = {CLIIscsiChapMode, ValidateChapMode, ValidateOneArg, CLIGetIscsiChapMode,
    OemConfigAllowed, "iSCSICHAPMode", nullptr,
    "[Target Name | target ID | discovery]\r\n                               [disabled | one-way | two-way]",
    "[Target Name | target ID | discovery | all]",
    "iSCSICHAP specifies the type of CHAP to be used for initiator logins.\r\n\r\nIn 'One-way' authentication, the "
    "target authenticates the initiator\r\nusing the 'in' CHAP password, but the initiator does not "
    "authenticate\r\nthe target.\r\n\r\nIn 'Two-way' authentication, an additional level of security enables\r\n"
    "the initiator to authenticate the target using the 'out' CHAP password.\r\n\r\n'Disabled' means no "
    "authentication will be enforced and any initiator\r\nwill have access to the target.\r\n\r\nIf 'discovery' "
    "is specified, the selected CHAP authentication will\r\napply to discovery sessions.",
    CLI_ISCSI_CHAP_MODE};

// --- iSCSICHAP --------------------------------------------------------------------------------------------------

int ValidateGetChap(int argc, char **, PCLIDATA pThis)
{
    // Only the word count is checked. Two words name a target, "all" or "discovery"; three add an
    // access entry to filter on.
    if (argc == 2 || argc == 3)
        return 1;
    pThis->SrlPrintf("Incorrect number of command line arguments\r\n");
    return 0;
}

// Accepted shapes, after the command name: target in entry user secret (6 words), target out user
// secret, discovery in user secret, and discovery out user secret (5 words each). Six words with
// "out", or with "discovery in", are rejected without a message.
int ValidateChap(int argc, char **argv, PCLIDATA pThis)
{
    if (argc < 5 || argc > 6) {
        pThis->SrlPrintf("Invalid number of command line arguments\r\n");
        return 0;
    }
    const bool bIn = CLICmpArg(argc, argv, 2, "in");
    if (!bIn && !CLICmpArg(argc, argv, 2, "out")) {
        pThis->SrlPrintf("Second argument must be one of '%s' or '%s'\r\n", "in", "out");
        return 0;
    }
    const bool bDiscovery = CLICmpArg(argc, argv, 1, "discovery");
    if (argc == 6 && !bIn)
        return 0;
    if (bIn && !bDiscovery && argc == 5) {
        pThis->SrlPrintf("Please specify an access entry for the target\r\n");
        return 0;
    }
    if (bIn && bDiscovery && argc == 6)
        return 0;
    if (argc == 6 && !InitiatorNameOk(argv[3])) {
        pThis->SrlPrintf("%s", kBadInitiator);
        return 0;
    }
    // The user name and secret are always the last two words, whichever shape passed.
    const char *pcUser = argv[argc - 2], *pcSecret = argv[argc - 1];
    if (!LengthIn(pcUser, kMinUser, kMaxUser)) {
        pThis->SrlPrintf("Invalid CHAP username: must be between %d and %d characters\r\n", kMinUser, kMaxUser);
        return 0;
    }
    // Rejected in any letter case because a stored "NULL" is shown as empty by the reports.
    if (strcasecmp(pcUser, "NULL") == 0) {
        pThis->SrlPrintf("Invalid CHAP username: cannot be 'NULL'\r\n");
        return 0;
    }
    if (std::strpbrk(pcUser, kUserRefused) != nullptr) {
        pThis->SrlPrintf("Invalid CHAP username: contains one or more invalid characters\r\n");
        return 0;
    }
    if (!LengthIn(pcSecret, kMinSecret, kMaxSecret)) {
        pThis->SrlPrintf("Invalid CHAP password: must be between %d and %d characters\r\n", kMinSecret, kMaxSecret);
        return 0;
    }
    if (std::strpbrk(pcSecret, kSecretRefused) != nullptr) {
        pThis->SrlPrintf("Invalid CHAP password: contains one or more invalid characters\r\n");
        return 0;
    }
    return 1;
}

int CLIIscsiChap(int argc, char **argv, const char *, PCLIDATA pThis)
{
    // The access entry is sent only for a target. For "discovery in", argc is 5 and argv[3] is the
    // user name, so copying it would put the user into acIqn.
    int iTgt = 0;
    if (!SetTarget(pThis, argc, argv, true, iTgt))
        return -1;
    const char *pcUser = argv[argc - 2], *pcSecret = argv[argc - 1];
    if (CLICmpArg(argc, argv, 2, "in")) {
        CHAPCFGIN rec{};
        rec.iTgtid = iTgt;
        if (iTgt != MAP_DISCOVERY_TGT)
            BindlinkPut(rec.cred.acIqn, Lower(argv[3]));
        BindlinkPut(rec.cred.acIUser, pcUser);
        BindlinkPut(rec.cred.acIPasswd, pcSecret);
        return CLIiSCSISetRequest(pThis, BL_OP_CHAP_IN, BindlinkBytes(rec), "Unable to set CHAP credentials\r\n",
                   "Unable to set CHAP credentials. Code %d\r\n");
    }
    // "out" has one pair per target and no access entry, so argv[3] is not used.
    CHAPCFGOUT rec{};
    rec.iTgtid = iTgt;
    BindlinkPut(rec.acTUser, pcUser);
    BindlinkPut(rec.acTPasswd, pcSecret);
    return CLIiSCSISetRequest(pThis, BL_OP_CHAP_OUT, BindlinkBytes(rec), "Unable to set CHAP credentials\r\n",
               "Unable to set CHAP credentials. Code %d\r\n");
}

void CLIGetIscsiChap(int argc, char **argv, const char *, PCLIDATA pThis)
{
    // A third word filters every non-discovery target. "get iSCSICHAP all x" shows only entries
    // named x on each target, while the discovery session ignores the filter.
    const char *pcEntry = argc == 3 ? argv[2] : nullptr;
    GetOneOrAll(pThis, argc, argv, true, [&](int t, bool bPrint) {
        return CLIiSCSIGetTargetChapReport(pThis, t, bPrint, true, t == MAP_DISCOVERY_TGT ? nullptr : pcEntry);
    });
}

CLI_CMD_TBL CliCmdiSCSICHAP = {CLIIscsiChap, ValidateChap, ValidateGetChap, CLIGetIscsiChap,
    OemConfigAllowed, "iSCSICHAP", nullptr,
    "[[Target name | target ID] [in [Access entry] | out]\r\n                            | [discovery] [in | out]] "
    "[username] [password]",
    "all | discovery | [[Target name | target ID] <Access entry>]",
    "Specifies the incoming and outgoing usernames/passwords for iSCSI CHAP\r\nsessions. Passwords are case "
    "sensitive, 12 to 16 characters, and cannot\r\ncontain spaces, tabs, or the following characters: "
    "( ) . ; ' \" `\r\nUsernames are case sensitive, 4 to 223 characters, and cannot contain\r\nthe following "
    "characters:\r\n~ ! @ # $ ^ & ( ) + [ ] { } * ; : ' \" . , % | < > ? / \\ = `\r\n\r\nThe 'in' password is for "
    "authentication of the initiator by the target.\r\nIt is used for both one-way and two-way authentication. "
    "There is only\r\none 'out' username/password pair per target.\r\n\r\nIf 'discovery' is specified, the "
    "setting will apply to CHAP during\r\ndiscovery sessions.\r\n\r\nNOTE: Access Control must be enabled and "
    "iSCSICHAPMode set to one-way\r\nor two-way for the CHAP password to apply.\r\n\r\nExamples:\r\n\r\nDisplay "
    "CHAP credentials for discovery and for all targets\r\n\tget iSCSICHAP all\r\n\r\nDisplay CHAP credentials "
    "for target ID 0's access entry 'iqn.initiator.00'\r\n\tget iSCSICHAP 0 iqn.initiator.00\r\n\r\nDisplay CHAP "
    "credentials for target name 'iqn.target.1' with an access\r\nentry of 'iqn.initiator.01'\r\n\tget iSCSICHAP "
    "iqn.target.1 iqn.initiator.01\r\n\r\nSet the 'in' CHAP credentials for target ID 2's access entry\r\n"
    "'iqn.initiator.0A, with username 'user1' and password 'mo$$ekaT90276'\r\n\tset iSCSICHAP 2 in "
    "iqn.initiator.0A user1 mo$$ekaT90276\r\n\r\nSet the 'out' CHAP credentials for the target name "
    "'iqn.target.3',\r\nwith username 'user2' and password 'K@rbN5Tz!4716'\r\n\tset iSCSICHAP iqn.target.3 out "
    "user2 K@rbN5Tz!4716\r\n\r\nSet the 'in' CHAP credentials for discovery, with username\r\n'user_discovery' "
    "and password 't@$$hEmLnorthpad'\r\n\tset iSCSICHAP discovery in user_discovery t@$$hEmLnorthpad\r\n\r\n",
    CLI_ISCSI_CHAP};

// --- iSCSILatency -----------------------------------------------------------------------------------------------

int CLIiSCSILatency(int, char **, const char *, PCLIDATA pThis)
{
    // A missing sample-time file is reported as unsupported, and 0 is still returned.
    std::ifstream sample(kLatencySampleTime);
    if (!sample) {
        pThis->SrlPrintf("Latency and Data Port bandwidth measurements not supported\r\n");
        return 0;
    }
    QWORD qwSeconds = 0;
    // If the file holds no number, qwSeconds stays 0 and CLIiSCSIDecodeRate reports 0 for every
    // port.
    sample >> qwSeconds;
    pThis->SrlPrintf("Collecting metrics...\r\n");
    // Counters for eth1 and eth2 are taken before the report is read. The difference after it
    // therefore spans the kernel's sampling period, which qwSeconds measures.
    const PortBytes before[] = {CLIiSCSIGetDpRxTxBytes(1), CLIiSCSIGetDpRxTxBytes(2)};
    // The kernel samples while the report is read.
    const kg::ProgResult report = kg::ProgRun({"cat", kLatency}, {}, true);
    // Only whether cat started is checked. Whatever output it produced is printed as is.
    if (!report.bStarted) {
        pThis->SrlPrintf("Failed to read latency details\r\n");
        return 0;
    }
    pThis->SrlPrintf("%s", report.out.c_str());
    pThis->SrlPrintf("Current Data Port bandwidth:\r\n");
    for (int port = 1; port <= 2; ++port) {
        const PortBytes after = CLIiSCSIGetDpRxTxBytes(port);
        const IscsiRate rx = CLIiSCSIDecodeRate(after.qwRx - before[port - 1].qwRx, qwSeconds);
        const IscsiRate tx = CLIiSCSIDecodeRate(after.qwTx - before[port - 1].qwTx, qwSeconds);
        // The cast matches %llu whatever integer type QWORD is.
        pThis->SrlPrintf("DP%d RX: %llu %s ", port, static_cast<unsigned long long>(rx.qwValue), rx.pcUnit);
        pThis->SrlPrintf("TX: %llu %s\r\n", static_cast<unsigned long long>(tx.qwValue), tx.pcUnit);
    }
    return 0;
}

CLI_CMD_TBL CliCmdiSCSILatency = {CLIiSCSILatency, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed | DumpConfig, "iSCSILatency", nullptr, "", "",
    "Captures and reports iSCSI read and write latency on a per-target basis.\r\nAll times are in microseconds and "
    "are an average of multiple commands\r\nsampled during a short period when this CLI command is executed. "
    "Reads or\r\nwrites must be occurring when executing this command.\r\n\r\nLength represents the command "
    "length in bytes seen during the sampling period.\r\n\r\nResponse time is the time from receipt of an iSCSI "
    "command until a response\r\nand possibly data has been transmitted back to the initiator.\r\n\r\nQueue time "
    "is how long a command that's ready has waited before being\r\nsubmitted to the device. Applies to writes "
    "only.\r\n\r\nDevice time represents how long the SAS device took to complete a command.\r\n\r\nResponse to "
    "Command time is the time between transmitting a response for one\r\ncommand and beginning iSCSI processing "
    "of the next. Includes host delay.\r\n\r\nR2Ts are the number of Ready to Transfer messages that were needed "
    "to fetch all\r\ndata for a write command. Applies to writes only.\r\n",
    CLI_ISCSI_LATENCY};

// --- iSCSITargetIqn ---------------------------------------------------------------------------------------------

int ValidateSetIqn(int argc, char **argv, PCLIDATA)
{
    // Rejections print nothing. starts_with is case-sensitive, so "IQN.x..." fails, while
    // IscsiNameValid sees the lower-cased prefix. A 5-byte "iqn.a" fails kMinPrefix.
    if (argc != 2)
        return 0;
    if (CLICmpArg(argc, argv, 1, "delete"))
        return 1;
    const std::string_view prefix(argv[1]);
    // bindery builds its targets' configfs names from the prefix: only a well-formed name.
    return prefix.size() >= kMinPrefix && prefix.size() <= kMaxPrefix && prefix.starts_with("iqn.") &&
           kg::IscsiNameValid(Lower(prefix));
}

int CLIiSCSISetIqn(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis)
{
    // Stored as typed: bindery lower-cases the prefix when it reads it at its next start.
    const std::string prefix = CLICmpArg(argc, argv, 1, "delete") ? KG_DEFAULT_IQN_PREFIX : argv[1];
    // The database handle is opened on first use and kept in pThis, so later commands reuse it.
    if (pThis->pDbHandle == nullptr)
        pThis->pDbHandle = NVRDBInitialize();
    // A failed open or write returns -1 without printing anything.
    if (pThis->pDbHandle == nullptr ||
        NVRDBSetStr(pThis->pDbHandle, pcDbKey, NVR_NOQUALIFIER, prefix.c_str()) != SUCCESS)
        return -1;
    pThis->SrlPrintf("\r\nNew target IQN: %s\r\n", prefix.c_str());
    pThis->SrlPrintf("Reboot is required for change to take effect\r\n");
    return 0;
}

CLI_CMD_TBL CliCmdiSCSITargetIqn = {CLIiSCSISetIqn, ValidateSetIqn, nullptr, CLIGenericGetUnit,
    ImmediateCmd | HiddenCmd | OemConfigAllowed, "iSCSITargetIqn", "iqnprefixrev1",
    "[New target IQN | delete]", "",
    "Assign a new target IQN prefix. The prefix must begin with 'iqn.' and be\r\nbetween 14 and 64 characters. The "
    "prefix should be of the form:\r\niqn.[yyyy]-[mm].[naming-authority]:[unique].sn- \r\nA reboot is required "
    "for the IQN to take effect. Revert to the factory\r\ndefault IQN by using the delete option.\r\n",
    CLI_ISCSI_TARGET_IQN};

