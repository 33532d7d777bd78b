// The command records of model 81 and the lists the hardware configuration hands to the engine.
#ifndef CMDPOST_CLICMDS_H
#define CMDPOST_CLICMDS_H

#include "cli.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Identifiers hidden from Help and tab completion on this model, ended by CLI_NUMBER_OF_COMMANDS. */
extern const DWORD pdwHiddenCLICmdId3310K[];
/* The end record of every list. */
extern CLI_CMD_TBL CliCmdNULL;
/* Sorted identifiers of the enabled list (Help); NULL until CLIInitMemory. */
const DWORD *CLISortedCmdList(void);

#ifdef __cplusplus
}
#endif
#endif
