// The engineering test command (TEST, DEBUG): its dispatcher for Help, and the sub-commands that the files
// commands/test*.cpp share with it.
#ifndef CMDPOST_COMMANDS_TEST_H
#define CMDPOST_COMMANDS_TEST_H

#include "engine/session.h"

/* What the dispatcher is asked for (the session's dwDebugCmdFlags): the caller sets it just before the call and
 * puts CLI_DEBUG_RUN back just after. */
#define CLI_DEBUG_RUN 0u              /* TEST: act */
#define CLI_DEBUG_PROBE 1u            /* is the word a sub-command that answers Help? nothing is run */
#define CLI_DEBUG_HELP 2u             /* print the sub-command's help; nothing is run */
#define CLI_DEBUG_RUN_AFTER_PROBE 4u  /* DEBUG: act after a successful probe */

#ifdef __cplusplus
extern "C" {
#endif

/* The dispatcher: argv[1] is the sub-command word (argv[0] the command's own name). 0 when the sub-command was
 * handled (also after most of its own error messages), -1 when the word is no sub-command, when fewer than two
 * words were given, or when the sub-command failed. In the probe and help modes only the sub-commands that answer
 * Help (evpush, evmsg, evinsert) answer 0; every other word answers -1 and nothing runs. */
int DebugCLITest(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
/* DEBUG, and Help for a word that names no command: a first word "help" (any case) prints the sub-command's help
 * and answers the dispatcher's result; otherwise see the record. */
int CLIDebug(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);

#ifdef __cplusplus
}

#include <optional>
#include <string>
#include <vector>

namespace cmdpost::test {

/* A sub-command: argv[0] is the command's name, argv[1] the sub-command word; the answer as DebugCLITest's. */
using SubCommand = int (*)(int argc, char **argv, PCLIDATA pThis);

/* The text of "\r\nERROR  Wrong/Missing Parameters\r\n". */
extern const char *const kWrongMissing;

/* Event log (commands/testevents.cpp). */
int EvPush(int argc, char **argv, PCLIDATA pThis);
int EvMsg(int argc, char **argv, PCLIDATA pThis);
int EvInsert(int argc, char **argv, PCLIDATA pThis);
int EvDbgEna(int argc, char **argv, PCLIDATA pThis);
int EvDbgDis(int argc, char **argv, PCLIDATA pThis);
int EvLogDebug(int argc, char **argv, PCLIDATA pThis);
int NvramDebug(int argc, char **argv, PCLIDATA pThis);
int EvLogWrapTest(int argc, char **argv, PCLIDATA pThis);
int DebugLevel(int argc, char **argv, PCLIDATA pThis);

/* Shell, marker files, file-system state and the machine (commands/testshell.cpp). */
int RtcSts(int argc, char **argv, PCLIDATA pThis);
int LinuxCmd(int argc, char **argv, PCLIDATA pThis);
int LinuxShell(int argc, char **argv, PCLIDATA pThis);
int CritTemp(int argc, char **argv, PCLIDATA pThis);
int VerboseLogging(int argc, char **argv, PCLIDATA pThis);
int FsState(int argc, char **argv, PCLIDATA pThis);
int ShowFsMods(int argc, char **argv, PCLIDATA pThis);
int DoFsMods(int argc, char **argv, PCLIDATA pThis);
int UndoFsMods(int argc, char **argv, PCLIDATA pThis);
int CmdLine(int argc, char **argv, PCLIDATA pThis);
int Reboot(int argc, char **argv, PCLIDATA pThis);
int Exit(int argc, char **argv, PCLIDATA pThis);
int Python(int argc, char **argv, PCLIDATA pThis);
int FLock(int argc, char **argv, PCLIDATA pThis);
int FUnlock(int argc, char **argv, PCLIDATA pThis);

/* The hex window on physical memory (commands/testmem.cpp). */
#define TEST_HEXDUMP_DEVICE "/dev/VexoHexDump"
#define TEST_HEXDUMP_BUFFER 4096u /* bytes one transfer moves at most; larger sizes are cut to it */
/* A memory address or value: the whole text one number in the base (0: as C writes it; 16 takes an optional
 * "0x"), without a minus sign, that fits a 32-bit word; nothing otherwise. */
std::optional<DWORD> Word(const char *pcText, int iBase = 0);
int HDump(int argc, char **argv, PCLIDATA pThis);
int HAlter(int argc, char **argv, PCLIDATA pThis);

/* E-mail (commands/testmail.cpp). */
int SendEmail(int argc, char **argv, PCLIDATA pThis);
int EmailDelay(int argc, char **argv, PCLIDATA pThis);
/* The text a sendemail.py status stands for, with its leading "\r\n" where it has one. */
const char *SendEmailResultText(int iResult);

/* Amusements (commands/testfun.cpp): they run under TEST only. */
int Lunch(int argc, char **argv, PCLIDATA pThis);
int EightBall(int argc, char **argv, PCLIDATA pThis);
int Color(int argc, char **argv, PCLIDATA pThis);

/* Runs a fixed program by argument vector and prints its standard output through the session; false when it could
 * not be started. */
bool RunAndPrint(PCLIDATA pThis, const std::vector<std::string> &argv);

} // namespace cmdpost::test
#endif
#endif
