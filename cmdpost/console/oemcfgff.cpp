// The configuration-file run: a header line, then one set or immediate command per line. Only commands allowed
// in configuration files run; a get line, an unknown or disallowed command or a refused argument stops the run.
#include "console/oemcfgff.h"
#include "engine/cli.h"
#include "journalkit.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

// Becomes 1 once the header is read. It returns to 0 when any status other than a valid line stops
// the loop, the end of the file included.
int ocffsState = 0;

namespace {

// Printed after the header and after every line, the last one included.
constexpr const char *kSeparator = "\r\n******************************\r\n\r\n";
constexpr const char *kInvalid = "ERROR  Invalid Command. Type 'Help' for command list. \r\n";
// The buffer holds 512 characters and the terminator. A longer line fills all 513 places, the
// terminator then replaces its last character, and the characters after the 513th are read as the
// next line.
constexpr int kLineLen = 513;
constexpr DWORD kEventInfo = 0xFEFF;

// Public names in the file that run their OEM variants.
struct OemName {
    const char *pcPublic;
    const char *pcOem;
};
// Matched against the second word, in any case, before the lookup, so "set Password x" runs the
// record of oempassd. OemCfgFFProcessCmdLine does not replace these names.
constexpr OemName kOemNames[] = {{"password", "oempassd"}, {"username", "OemUsern"},
    {"readonlyusername", "OemReadOnlyUsern"}, {"readonlypassword", "oemropassd"}};

void Print(PCLIDATA pThis, const char *pcText)
{
    pThis->SrlPrintf("%s", pcText);
}

int Invalid(PCLIDATA pThis)
{
    Print(pThis, kInvalid);
    return CLI_CMD_LINE_INVALID_CMD;
}

// The immediate form is shown without the "[set]" prefix, and a record without help text shows its
// name alone.
int Usage(PCLIDATA pThis, PCLI_CMD_TBL pCmd, bool bImmediate)
{
    Print(pThis, "\r\nERROR  Wrong/Missing Parameters\r\n");
    Print(pThis, "Usage:\r\n");
    if (!bImmediate)
        Print(pThis, "[set] ");
    pThis->SrlPrintf(bImmediate ? "%s %s (immediate)\r\n" : "%s %s\r\n", pCmd->pcCmdName,
                     pCmd->pcHelpText ? pCmd->pcHelpText : "");
    return CLI_CMD_LINE_USAGE_ERR;
}

// A validated line: the handler runs; its failure is printed and the run goes on.
int Run(PCLIDATA pThis, PCLI_CMD_TBL pCmd, int argc, char **argv, bool bImmediate)
{
    // The set handler gets the words after "set", so for "set hostname abc" it sees argc 2. The
    // immediate handler gets the whole line. The answer is valid even when the handler fails, so
    // the file goes on.
    const int result = bImmediate ? pCmd->DoCmd(argc, argv, pCmd->pcDbKey, pThis)
                                  : pCmd->DoCmd(argc - 1, argv + 1, pCmd->pcDbKey, pThis);
    if (result != 0)
        Print(pThis, "\r\nERROR Command Not Processed\r\n");
    return CLI_CMD_LINE_VALID_CMD;
}

// A set or immediate line: the engine's validation first, then the files' own rule.
int Execute(PCLIDATA pThis, PCLI_CMD_TBL pCmd, int argc, char **argv, bool bImmediate)
{
    const int v = bImmediate ? CLIValidateImmedCmd(pCmd, argc, argv, pThis) : CLIValidateSetCmd(pCmd, argc, argv, pThis);
    // Usage is checked before the allowed flag, so a disallowed command with refused arguments
    // stops the file as a parameter error.
    if (v == CLI_CMD_LINE_USAGE_ERR)
        return Usage(pThis, pCmd, bImmediate);
    if (v != 0 || !(pCmd->dwFlags & OemConfigAllowed))
        return Invalid(pThis);
    return Run(pThis, pCmd, argc, argv, bImmediate);
}

// The record a line names: the second word of a set or get line, else the first; no engineering fall-back.
PCLI_CMD_TBL LineCommand(int argc, char **argv)
{
    // A lone "set" or "get" has no second word and gives no record.
    if (CLIIsCommandSet(argv[0]) || CLIIsCommandGet(argv[0]))
        return argc >= 2 ? CLICmdLookup(ppCLICmd, argv[1], nullptr) : nullptr;
    return CLICmdLookup(ppCLICmd, argv[0], nullptr);
}

void Event(PCLIDATA pThis, const char *pcText)
{
    // The log handle is registered at the first event and kept in the session for later ones.
    if (pThis->pLMHandle == nullptr)
        pThis->pLMHandle = LogMgrRegister();
    LogAsciiEvent(pThis->pLMHandle, 0, kEventInfo, "%s", pcText);
}

int Allowed(PCLI_CMD_TBL pCmd)
{
    return pCmd != nullptr && (pCmd->dwFlags & OemConfigAllowed);
}

} // namespace

int OemCfgFFGetLine(FILE *in, char *pcBuf, int iLen)
{
    int n = 0;
    int c = 0;
    // The line end counts as read, so "ab\r\n" answers 3 for "ab" and then 1 for an empty line.
    // The answer is 0 only at the end of the file with nothing read.
    while (n < iLen && (c = fgetc(in)) != EOF) {
        ++n;
        if (c == '\n' || c == '\r') {
            pcBuf[n - 1] = '\0';
            return n;
        }
        pcBuf[n - 1] = static_cast<char>(c);
    }
    if (n < iLen)
        pcBuf[n] = '\0';
    return n;
}

int CLIValidateSetCmd(PCLI_CMD_TBL pCmd, int argc, char **argv, PCLIDATA pThis)
{
    if (pCmd == nullptr)
        return CLI_CMD_LINE_INVALID_CMD;
    // The set form needs a set handler. With a validator it also needs a value after the name:
    // "set hostname" (argc 2) is a usage error, while "set hostname abc" reaches the validator as
    // "hostname abc".
    if (pCmd->DoCmd && (pCmd->Validate == nullptr || (argc >= 3 && pCmd->Validate(argc - 1, argv + 1, pThis))))
        return 0;
    return CLI_CMD_LINE_USAGE_ERR;
}

int CLIValidateGetCmd(PCLI_CMD_TBL pCmd, int argc, char **argv, PCLIDATA pThis)
{
    if (pCmd == nullptr)
        return CLI_CMD_LINE_INVALID_CMD;
    // The same rule applies to the get form, with its get handler and its get validator.
    if (pCmd->GetCmd && (pCmd->ValidateGet == nullptr || (argc >= 3 && pCmd->ValidateGet(argc - 1, argv + 1, pThis))))
        return 0;
    return CLI_CMD_LINE_USAGE_ERR;
}

int CLIValidateImmedCmd(PCLI_CMD_TBL pCmd, int argc, char **argv, PCLIDATA pThis)
{
    // The immediate form needs the ImmediateCmd flag. Its validator sees the whole line, and no
    // minimum word count applies.
    if (pCmd == nullptr || !(pCmd->dwFlags & ImmediateCmd))
        return CLI_CMD_LINE_INVALID_CMD;
    if (pCmd->Validate == nullptr || pCmd->Validate(argc, argv, pThis))
        return 0;
    return CLI_CMD_LINE_USAGE_ERR;
}

int OemCfgFFValidateSetCmd(PCLI_CMD_TBL pCmd, int argc, char **argv, PCLIDATA pThis)
{
    return Allowed(pCmd) ? CLIValidateSetCmd(pCmd, argc, argv, pThis) : CLI_CMD_LINE_INVALID_CMD;
}

int OemCfgFFValidateGetCmd(PCLI_CMD_TBL, int, char **, PCLIDATA)
{
    return CLI_CMD_LINE_INVALID_CMD;
}

int OemCfgFFValidateImmedCmd(PCLI_CMD_TBL pCmd, int argc, char **argv, PCLIDATA pThis)
{
    return Allowed(pCmd) ? CLIValidateImmedCmd(pCmd, argc, argv, pThis) : CLI_CMD_LINE_INVALID_CMD;
}

int OemCfgFFExecuteSetCmd(PCLI_CMD_TBL pCmd, int argc, char **argv, POEMCFF pThis)
{
    return Execute(pThis->pCliData, pCmd, argc, argv, false);
}

int OemCfgFFExecuteGetCmd(PCLI_CMD_TBL, int, char **, POEMCFF pThis)
{
    return Invalid(pThis->pCliData);
}

int OemCfgFFExecuteImmedCmd(PCLI_CMD_TBL pCmd, int argc, char **argv, POEMCFF pThis)
{
    return Execute(pThis->pCliData, pCmd, argc, argv, true);
}

int OemCfgFFProcessCmdLine(POEMCFF pThis, int argc, char **argv)
{
    if (argc <= 0)
        return CLI_CMD_LINE_VALID_CMD;
    PCLIDATA pCli = pThis->pCliData;
    PCLI_CMD_TBL pCmd = LineCommand(argc, argv);
    // OemCfgFFValidateGetCmd always refuses, so a get line is always printed as invalid.
    if (CLIIsCommandGet(argv[0]))
        return OemCfgFFValidateGetCmd(pCmd, argc, argv, pCli) == 0 ? CLI_CMD_LINE_VALID_CMD : Invalid(pCli);
    const bool bImmediate = !CLIIsCommandSet(argv[0]);
    const int v = bImmediate ? OemCfgFFValidateImmedCmd(pCmd, argc, argv, pCli)
                             : OemCfgFFValidateSetCmd(pCmd, argc, argv, pCli);
    if (v == CLI_CMD_LINE_INVALID_CMD)
        return Invalid(pCli);
    if (v == CLI_CMD_LINE_USAGE_ERR)
        return Usage(pCli, pCmd, bImmediate);
    return Run(pCli, pCmd, argc, argv, bImmediate);
}

int OemCfgFFProcessLine(POEMCFF pThis)
{
    char acLine[kLineLen] = {};
    const int n = OemCfgFFGetLine(pThis->pInFile, acLine, kLineLen);
    // An empty line answers at least 1, so only the end of the file gives 0.
    if (n == 0)
        return CLI_CMD_LINE_EOF;
    acLine[kLineLen - 1] = '\0';
    char *argv[CLI_MAX_ARGS] = {};
    int argc = 0;
    CLIParseCmdLine(acLine, &argc, argv, pThis->pCliData); // a refused split keeps the words found so far
    if (argc == 0)
        return CLI_CMD_LINE_VALID_CMD;
    // Only the second word is replaced, and only when there is one.
    if (argc >= 2) {
        for (const OemName &o : kOemNames) {
            if (strcasecmp(argv[1], o.pcPublic) == 0)
                argv[1] = const_cast<char *>(o.pcOem);
        }
    }
    PCLI_CMD_TBL pCmd = LineCommand(argc, argv);
    // The first word chooses the form, and any other first word is an immediate command. Each form
    // runs through the executor the reader holds for it.
    if (CLIIsCommandSet(argv[0]))
        return pThis->SetCmd(pCmd, argc, argv, pThis);
    if (CLIIsCommandGet(argv[0]))
        return pThis->GetCmd(pCmd, argc, argv, pThis);
    return pThis->ImmedCmd(pCmd, argc, argv, pThis);
}

int OemCfgFFRun(POEMCFF pThis)
{
    PCLIDATA pCli = pThis->pCliData;
    char acHeader[kLineLen] = {};
    // The header's text is never checked. A file with no line at all is logged and answers 0
    // before any separator is printed.
    if (OemCfgFFGetLine(pThis->pInFile, acHeader, kLineLen) == 0) {
        Event(pCli, "Missing header line in config file");
        return 0;
    }
    ocffsState = 1;
    Print(pCli, kSeparator);
    for (;;) {
        const int status = OemCfgFFProcessLine(pThis);
        Print(pCli, kSeparator);
        // A valid line continues the loop. Invalid commands and refused arguments are logged and
        // answer 0, and any other status, the end of the file included, answers 1.
        if (status == CLI_CMD_LINE_VALID_CMD)
            continue;
        ocffsState = 0;
        switch (status) {
        case CLI_CMD_LINE_INVALID_CMD: Event(pCli, "Invalid command detected in config file"); return 0;
        case CLI_CMD_LINE_USAGE_ERR: Event(pCli, "Invalid parameter detected in config file"); return 0;
        default: return 1;
        }
    }
}
