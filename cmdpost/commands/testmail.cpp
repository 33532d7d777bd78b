// The engineering test command's e-mail tests: a message sent through the unit's e-mail script with its result
// explained, and notification delays set outside the values the EmailDelay command allows.
#include "commands/test.h"

#include "commands/email.h"
#include "engine/cli.h"
#include "progutil.h"

#include <strings.h>

#include <string>
#include <vector>

namespace cmdpost::test {

namespace {

constexpr const char *kPython = "/usr/bin/python";
constexpr const char *kSendEmailScript = "/home/admin/apps/net/sendemail.py";
constexpr int kNoExitCode = -256; // the script could not start or did not exit by itself

// The script's exit code as the result the texts below name: 0 stays 0, any other code e becomes e - 256.
int ScriptResult(const kg::ProgResult &r)
{
    if (!r.bStarted || r.iStatus < 0)
        return kNoExitCode;
    return r.iStatus == 0 ? 0 : r.iStatus - 256;
}

struct DelayHalf {
    const char *pcWord;   // the kind that sets only this half
    const char *pcKey;
    const char *pcShown;  // its name in the notice
};
constexpr DelayHalf kDelayHalves[] = {
    {"info", "emaildelayinfo", "Info"},
    {"warn", "emaildelaywarn", "Warn"},
};

} // namespace

const char *SendEmailResultText(int iResult)
{
    switch (iResult) {
    case 0: return "Email sent successfully\r\n";
    case -1: return "\r\nERROR: EmailNotify feature is disabled\r\n";
    case -2: return "\r\nERROR: Invalid Configuration\r\n";
    case -3: return "\r\nERROR: EmailNotifyAddress not set.\r\n";
    case -4: return "\r\nERROR: No matching level.\r\n";
    case -5: return "\r\nERROR: EmailPassword not set.\r\n";
    case -6: return "\r\nERROR: EmailServerAddress not set.\r\n";
    case -7: return "\r\nERROR: EmailServerPort not set.\r\n";
    case -8: return "\r\nERROR: EmailUsername not set.\r\n";
    case -9: return "\r\nERROR encountered when sending email.\r\n";
    case -10: return "\r\nERROR: Timeout occurred when sending email.\r\n";
    default: return "\r\nERROR:Unknown return code encountered.\r\n";
    }
}

// test sendemail <subject> <message> [debug]: subject and message reach the script as one argument each.
int SendEmail(int argc, char **argv, PCLIDATA pThis)
{
    if (argc < 4) {
        CLIPrintf(pThis, "ERROR: Wrong number of arguments (%d) require 4.\r\n", argc);
        CLIPrintf(pThis, "USAGE: test %s [subject] [message] [debug (optional)]\r\n", argv[1]);
        return 0;
    }
    std::vector<std::string> args = {kPython, kSendEmailScript, "-s", argv[2], "-m", argv[3]};
    std::string shown = std::string(kPython) + " " + kSendEmailScript + " -s \"" + argv[2] + "\" -m \"" + argv[3] + "\"";
    if (argc > 4 && strcasecmp(argv[4], "debug") == 0) {
        args.emplace_back("-d");
        shown += " -d";
    }
    const kg::ProgResult r = kg::ProgRun(args, {}, true);
    if (!r.out.empty())
        pThis->SrlPrintf("%s", r.out.c_str());
    const int iResult = ScriptResult(r);
    pThis->SrlPrintf("Email Command => %s, returned after: %d\r\n", shown.c_str(), iResult);
    pThis->SrlPrintf("%s", SendEmailResultText(iResult));
    return 0;
}

// test emaildelay all|info|warn <delay>: the delay is stored as given, whatever its size or form (it goes to the
// table as a bound value, nowhere else); the notifier restarts to take it.
int EmailDelay(int argc, char **argv, PCLIDATA pThis)
{
    const bool bAll = argc == 4 && strcasecmp(argv[2], "all") == 0;
    bool bKnown = bAll;
    for (const DelayHalf &h : kDelayHalves)
        bKnown = bKnown || (argc == 4 && strcasecmp(argv[2], h.pcWord) == 0);
    if (!bKnown) {
        CLIPrintf(pThis, "%s", "\r\nERROR: Wrong ARGS.\r\n");
        CLIPrintf(pThis, "%s", "USAGE: test emaildelay [all | info | warn] [delay in seconds]\r\n");
        CLIPrintf(pThis, "%s", "NOTE: Delay should be greater than 24 and not 168.\r\n");
        CLIPrintf(pThis, "%s", "EXAMPLE: test emaildelay all 30\r\n");
        CLIPrintf(pThis, "%s", "EXAMPLE: test emaildelay info 45\r\n");
        CLIPrintf(pThis, "%s", "EXAMPLE: test emaildelay warn 20\r\n");
        return 0;
    }
    for (const DelayHalf &h : kDelayHalves) {
        if (!bAll && strcasecmp(argv[2], h.pcWord) != 0)
            continue;
        pThis->SrlPrintf("\r\nINFO: Setting %s email delay to: %s\r\n", h.pcShown, argv[3]);
        CLIUpdateDelay(pThis, h.pcKey, argv[3]);
    }
    kg::ProgRun({"systemctl", "restart", "vexonotify"});
    return 0;
}

} // namespace cmdpost::test
