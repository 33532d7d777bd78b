// The configuration-file run (-i and -o).
#ifndef CMDPOST_OEMCFGFF_H
#define CMDPOST_OEMCFGFF_H

#include "engine/session.h"

#include <stdio.h>

typedef struct oemcff OEMCFF, *POEMCFF;
/* A line's executor: runs one split line of its form for the record pCmd (NULL when no command has that name) and
 * answers an eCliCmdLineStatus. */
typedef int (*OEMCFF_EXECUTE)(PCLI_CMD_TBL pCmd, int argc, char **argv, POEMCFF pThis);

/* The reader of one file: where the lines come from, the session they run in, and the executor of each form of
 * line. The start of the run fills it with OemCfgFFExecuteSetCmd, OemCfgFFExecuteGetCmd and
 * OemCfgFFExecuteImmedCmd. */
struct oemcff {
    FILE *pInFile;
    PCLIDATA pCliData;
    OEMCFF_EXECUTE SetCmd;
    OEMCFF_EXECUTE GetCmd;
    OEMCFF_EXECUTE ImmedCmd;
};

#ifdef __cplusplus
extern "C" {
#endif

/* 1 while the lines of a file are being run, 0 once the run stopped. */
extern int ocffsState;

/* One line of at most iLen characters, its line end replaced by a terminator; answers the characters read. */
int OemCfgFFGetLine(FILE *in, char *pcBuf, int iLen);
/* Reads, splits and runs the next line of the reader's file; answers an eCliCmdLineStatus (CLI_CMD_LINE_EOF at the
 * end of the file). */
int OemCfgFFProcessLine(POEMCFF pThis);
/* The executors: a set line runs its command's set handler, an immediate line its immediate handler, each only for
 * commands allowed in configuration files; a get line is refused as an invalid command. A failing handler prints
 * "ERROR Command Not Processed" and the run goes on (0). */
int OemCfgFFExecuteSetCmd(PCLI_CMD_TBL pCmd, int argc, char **argv, POEMCFF pThis);
int OemCfgFFExecuteGetCmd(PCLI_CMD_TBL pCmd, int argc, char **argv, POEMCFF pThis);
int OemCfgFFExecuteImmedCmd(PCLI_CMD_TBL pCmd, int argc, char **argv, POEMCFF pThis);
/* Runs the file after its header; 1 when it was read to its end, 0 when it stopped or had no header. */
int OemCfgFFRun(POEMCFF pThis);

/* 0 when the set form may run, -1 for no record, -2 for refused arguments. */
int CLIValidateSetCmd(PCLI_CMD_TBL pCmd, int argc, char **argv, PCLIDATA pThis);
/* 0 when the get form may run, -1 for no record, -2 for refused arguments. */
int CLIValidateGetCmd(PCLI_CMD_TBL pCmd, int argc, char **argv, PCLIDATA pThis);
/* 0 when the immediate form may run, -1 for no (immediate) record, -2 for refused arguments. */
int CLIValidateImmedCmd(PCLI_CMD_TBL pCmd, int argc, char **argv, PCLIDATA pThis);

/* The same checks for commands allowed in configuration files: -1 also for a command without OemConfigAllowed;
 * a get line is never allowed (-1). */
int OemCfgFFValidateSetCmd(PCLI_CMD_TBL pCmd, int argc, char **argv, PCLIDATA pThis);
int OemCfgFFValidateGetCmd(PCLI_CMD_TBL pCmd, int argc, char **argv, PCLIDATA pThis);
int OemCfgFFValidateImmedCmd(PCLI_CMD_TBL pCmd, int argc, char **argv, PCLIDATA pThis);
/* Runs one already split line through those validators (looked up without engineering fall-back, public names not
 * replaced): what a refused line prints and answers, and a handler's failure, as the executors do. */
int OemCfgFFProcessCmdLine(POEMCFF pThis, int argc, char **argv);

#ifdef __cplusplus
}
#endif
#endif
