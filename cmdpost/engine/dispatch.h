// Line splitting, dispatch of a command line through its record, the last-error text and the audit log.
#ifndef CMDPOST_ENGINE_DISPATCH_H
#define CMDPOST_ENGINE_DISPATCH_H

#include "engine/session.h"

enum eCliCmdLineStatus {
    CLI_CMD_LINE_VALID_CMD = 0,
    CLI_CMD_LINE_INVALID_CMD = -1,
    CLI_CMD_LINE_USAGE_ERR = -2,
    CLI_CMD_LINE_EOF = -3
};
#ifdef __cplusplus
extern "C" {
#endif

/* The prompt printed after every line of an interactive session ("\r\nReady."), and the mark that follows it while
 * the session holds the configuration reservation (" *"). */
extern const char *pcPromptStr;
extern const char *pcNeedSaveStr;
/* The critical-error indicator: while set, commands flagged DisableOnError are refused (except with engineering
 * access). Nothing on this unit sets it; the dispatcher only reads it. */
extern int iCritError;
/* Splits pcCmd in place into at most CLI_MAX_ARGS words; answers an eCliCmdLineStatus. */
int CLIParseCmdLine(char *pcCmd, int *piArgc, char **argv, PCLIDATA pThis);
/* Runs one split line through the set, get or immediate path; answers the handler's result (0 also for every
 * refusal the engine prints itself, -1 for a failed handler). */
int CLIProcessCmdLine(int argc, char **argv, PCLIDATA pThis);
/* One line of the session: read through the session's GetLine into acInputBuf (CLIReadInputLine, which answers
 * its length), then the lock-out check (CLILockoutCheck), split, dispatched, "ERROR Command Not Processed" when the split or the command failed, and the
 * prompt (CLIProcessInputLine). Both answer the line's result (0 when it ran). The configuration dump and the
 * documentation generator run their lines through CLIProcessLine with DumpAllGetLine as the reader. */
int CLIProcessLine(PCLIDATA pThis);
int CLIReadInputLine(PCLIDATA pThis);
int CLIProcessInputLine(PCLIDATA pThis);
/* The console's lock-out: while bCliLockout is set, every line is answered with pcCliLockoutReason (or "CLI
 * Locked.") and the prompt instead of running. CLILockoutCheck prints that answer and answers 1 while locked, else
 * 0; CLIProcessLine asks it after reading each line. CLILockoutSet keeps a copy of its reason (NULL for none).
 * Nothing on this unit sets it. */
extern int bCliLockout;
extern const char *pcCliLockoutReason;
int CLILockoutCheck(PCLIDATA pThis);
void CLILockoutSet(const char *pcReason);
void CLILockoutClear(void);
/* A validator's message (at most 79 characters) that the engine prints instead of the usage text. */
void CLISetLastError(PCLIDATA pThis, const char *pcFmt, ...) __attribute__((format(printf, 2, 3)));
const char *CLIGetLastError(PCLIDATA pThis);
int CLICmpArg(int argc, char **argv, int n, const char *pcWord);
void CliLogCommand(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
const char *CliGetSessionTypeStr(PCLIDATA pThis);
/* Time of the last configuration change that sessions must catch up with; nothing changes it on this unit.
 * CLIRefreshCli re-initialises a session's commands (CLICmdInit) when its dwUpdateTime is older. */
extern DWORD dwTimeOfLastCfgChange;
void CLIRefreshCli(DWORD dwLastCfgChange, PCLIDATA pThis);
#ifdef __cplusplus
}
#endif

#endif
