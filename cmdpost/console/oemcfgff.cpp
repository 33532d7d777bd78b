// The configuration-file run: a header line, then one set or immediate command per line. Only commands allowed
// in configuration files run; a get line, an unknown or disallowed command or a refused argument stops the run.
#include "console/oemcfgff.h"
#include "engine/cli.h"
#include "journalkit.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char *kSeparator = "\r\n******************************\r\n\r\n";
constexpr const char *kInvalid = "ERROR  Invalid Command. Type 'Help' for command list. \r\n";
constexpr int kLineLen = 513;
constexpr DWORD kEventInfo = 0xFEFF;

// Public names in the file that run their OEM variants.
struct OemName {
    const char *pcPublic;
    const char *pcOem;
};
constexpr OemName kOemNames[] = {{"password", "oempassd"}, {"username", "OemUsern"},
    {"readonlyusername", "OemReadOnlyUsern"}, {"readonlypassword", "oemropassd"}};

void Print(PCLIDATA pThis, const char *pcText)
{
    pThis->SrlPrintf("%s", pcText);
}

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

int Execute(PCLIDATA pThis, PCLI_CMD_TBL pCmd, int argc, char **argv, bool bImmediate)
{
    const int v = bImmediate ? CLIValidateImmedCmd(pCmd, argc, argv, pThis) : CLIValidateSetCmd(pCmd, argc, argv, pThis);
    if (v == CLI_CMD_LINE_USAGE_ERR)
        return Usage(pThis, pCmd, bImmediate);
    if (v != 0 || !(pCmd->dwFlags & OemConfigAllowed)) {
        Print(pThis, kInvalid);
        return CLI_CMD_LINE_INVALID_CMD;
    }
    const int result = bImmediate ? pCmd->DoCmd(argc, argv, pCmd->pcDbKey, pThis)
                                  : pCmd->DoCmd(argc - 1, argv + 1, pCmd->pcDbKey, pThis);
    if (result != 0)
        Print(pThis, "\r\nERROR Command Not Processed\r\n");
    return CLI_CMD_LINE_VALID_CMD; // a failing handler does not stop the run
}

int ProcessLine(FILE *in, PCLIDATA pThis)
{
    char acLine[kLineLen] = {};
    const int n = OemCfgFFGetLine(in, acLine, kLineLen);
    if (n == 0)
        return CLI_CMD_LINE_EOF;
    acLine[kLineLen - 1] = '\0';
    char *argv[CLI_MAX_ARGS] = {};
    int argc = 0;
    CLIParseCmdLine(acLine, &argc, argv, pThis); // a refused split keeps the words found so far
    if (argc == 0)
        return CLI_CMD_LINE_VALID_CMD;
    if (argc >= 2) {
        for (const OemName &o : kOemNames) {
            if (strcasecmp(argv[1], o.pcPublic) == 0)
                argv[1] = const_cast<char *>(o.pcOem);
        }
    }
    if (CLIIsCommandSet(argv[0]))
        return Execute(pThis, argc >= 2 ? CLICmdLookup(ppCLICmd, argv[1], nullptr) : nullptr, argc, argv, false);
    if (CLIIsCommandGet(argv[0])) {
        Print(pThis, kInvalid);
        return CLI_CMD_LINE_INVALID_CMD;
    }
    return Execute(pThis, CLICmdLookup(ppCLICmd, argv[0], nullptr), argc, argv, true);
}

void Event(PCLIDATA pThis, const char *pcText)
{
    if (pThis->pLMHandle == nullptr)
        pThis->pLMHandle = LogMgrRegister();
    LogAsciiEvent(pThis->pLMHandle, 0, kEventInfo, "%s", pcText);
}

} // namespace

int OemCfgFFGetLine(FILE *in, char *pcBuf, int iLen)
{
    int n = 0;
    int c = 0;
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
    if (pCmd->DoCmd && (pCmd->Validate == nullptr || (argc >= 3 && pCmd->Validate(argc - 1, argv + 1, pThis))))
        return 0;
    return CLI_CMD_LINE_USAGE_ERR;
}

int CLIValidateImmedCmd(PCLI_CMD_TBL pCmd, int argc, char **argv, PCLIDATA pThis)
{
    if (pCmd == nullptr || !(pCmd->dwFlags & ImmediateCmd))
        return CLI_CMD_LINE_INVALID_CMD;
    if (pCmd->Validate == nullptr || pCmd->Validate(argc, argv, pThis))
        return 0;
    return CLI_CMD_LINE_USAGE_ERR;
}

int OemCfgFFRun(FILE *in, PCLIDATA pThis)
{
    char acHeader[kLineLen] = {};
    if (OemCfgFFGetLine(in, acHeader, kLineLen) == 0) {
        Event(pThis, "Missing header line in config file");
        return 0;
    }
    Print(pThis, kSeparator);
    for (;;) {
        const int status = ProcessLine(in, pThis);
        Print(pThis, kSeparator);
        switch (status) {
        case CLI_CMD_LINE_VALID_CMD: continue;
        case CLI_CMD_LINE_INVALID_CMD: Event(pThis, "Invalid command detected in config file"); return 0;
        case CLI_CMD_LINE_USAGE_ERR: Event(pThis, "Invalid parameter detected in config file"); return 0;
        default: return 1;
        }
    }
}
