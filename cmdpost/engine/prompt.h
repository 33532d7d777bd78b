// Questions a command asks its user: a further line, yes or no, passwords.
#ifndef CMDPOST_ENGINE_PROMPT_H
#define CMDPOST_ENGINE_PROMPT_H

#include "engine/session.h"

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reads a further line through the session's GetLine into room for iMax - 1 characters and terminates it;
 * answers its length. */
int CLIGetAnotherLine(PCLIDATA pThis, char *pcBuf, int iMax);
/* 1 for yes, else 0. Direct commands answer yes without printing the question. */
int CLIConfirmYN(PCLIDATA pThis, const char *pcPrompt);
/* Reads a line of at most iMax - 1 characters with echo off into pcOut, its line end cut; the rest of a longer line
 * is read and dropped. 1 when it holds no blank and no tab, else 0. */
int CLIInputPassword(PCLIDATA pThis, char *pcOut, int iMax);
/* The account-password rules: 1 when the password is acceptable, else prints the first rule it breaks and answers
 * 0. */
int CLILinuxPasswordRules(PCLIDATA pThis, const char *pcPassword);
/* Reads the same way and applies the account-password rules: 1 when the password is acceptable, else prints the
 * first rule it breaks and answers 0. */
int CLIInputLinuxPassword(PCLIDATA pThis, char *pcOut, int iMax);
/* A line reader that reads nothing: answers iLen and leaves the buffer as it is, so that a line already placed in
 * the session's acInputBuf runs as typed (the configuration dump installs it as the session's GetLine). */
int DumpAllGetLine(pTTYControl pTty, char *pcBuf, int iLen);
/* The Linux shell prompt mode of the session's terminal: reads a line through the session's GetLine into
 * acInputBuf and forks; the parent answers the child's process id (-1 when fork fails), the child runs the line with
 * system(), prints "\r\n> " and exits with 0. When the terminal's input has ended nothing runs and the answer is
 * 0. */
pid_t VexoLinuxPromptDoCmd(PCLIDATA pThis);
#ifdef __cplusplus
}
#endif

#endif
