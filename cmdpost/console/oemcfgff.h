// The configuration-file run (-i and -o).
#ifndef CMDPOST_OEMCFGFF_H
#define CMDPOST_OEMCFGFF_H

#include "engine/session.h"

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One line of at most iLen characters, its line end replaced by a terminator; answers the characters read. */
int OemCfgFFGetLine(FILE *in, char *pcBuf, int iLen);
/* 0 when the set form may run, -1 for no record, -2 for refused arguments. */
int CLIValidateSetCmd(PCLI_CMD_TBL pCmd, int argc, char **argv, PCLIDATA pThis);
/* 0 when the immediate form may run, -1 for no (immediate) record, -2 for refused arguments. */
int CLIValidateImmedCmd(PCLI_CMD_TBL pCmd, int argc, char **argv, PCLIDATA pThis);
/* Runs the file after its header; 1 when it was read to its end, 0 when it stopped or had no header. */
int OemCfgFFRun(FILE *in, PCLIDATA pThis);

#ifdef __cplusplus
}
#endif
#endif
