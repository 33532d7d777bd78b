// The command records and the per-model lists the hardware configuration hands to the engine.
#ifndef CMDPOST_COMMANDS_LISTS_H
#define CMDPOST_COMMANDS_LISTS_H

#include "engine/record.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Identifiers hidden from Help and tab completion on this family's models, ended by CLI_NUMBER_OF_COMMANDS. */
extern const DWORD pdwHiddenCLICmdIdQG6620[];
/* The end record of every list. */
extern CLI_CMD_TBL CliCmdNULL;
/* The enabled lists of models 81, 73 and 80, and the list of every record; each ended by CliCmdNULL. */
extern PCLI_CMD_TBL ppEnCLICmdTbl3310K[];
extern PCLI_CMD_TBL ppEnCLICmdTblMarmoset[];
extern PCLI_CMD_TBL ppEnCLICmdTblLanterna[];
extern PCLI_CMD_TBL ppAllCLICmdsTbl[];
/* Modification lists (replacement records), each holding only the end record here. */
extern PCLI_CMD_TBL ppModCLICmdTblEmpty[];
extern PCLI_CMD_TBL ppModCLICmdTblSMBTEnaQG6620[];
extern PCLI_CMD_TBL ppModCLICmdTblSMBTDisQG6620[];

#ifdef __cplusplus
}
#endif
#endif
