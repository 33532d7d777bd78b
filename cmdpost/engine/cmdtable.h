// Command lists: look-up by name and identifier, the hide and disable marks, the sorted lists behind Help and
// tab completion.
#ifndef CMDPOST_ENGINE_CMDTABLE_H
#define CMDPOST_ENGINE_CMDTABLE_H

#include "engine/record.h"

#ifdef __cplusplus
extern "C" {
#endif

extern PPCLI_CMD_TBL ppCLICmd;
extern const PCLI_CMD_TBL CliCmdNULLPtr;
/* Supplied by the hardware configuration (board/hwcfg.cpp), which owns the model's lists: the model's enabled list,
 * the list of every record, and the number of entries of the enabled list. */
PPCLI_CMD_TBL GetHwcCliEnCmdList(void);
PPCLI_CMD_TBL GetHwCliAllCmdsPtr(void);
DWORD GetHwcCLINumCommands(void);
int CLICmdCount(PPCLI_CMD_TBL ppList);
/* The engine's current list becomes the model's enabled list (the hardware configuration's start calls it). */
void CLIHwInit(void);
PCLI_CMD_TBL CLICmdLookup(PPCLI_CMD_TBL ppList, const char *pcName, PCLIDATA pThis);
PCLI_CMD_TBL CLICmdLookupWithDebug(const char *pcName);
const char *CLICmdGetName(PPCLI_CMD_TBL ppList, DWORD dwId);
const char *CLICmdGetHelpText(PPCLI_CMD_TBL ppList, DWORD dwId);
DWORD CLICmdGetFlags(PPCLI_CMD_TBL ppList, DWORD dwId);
int CLIGetEnabledCmd(PPCLI_CMD_TBL ppList, DWORD dwId);
const char *CLICmdEntryGetName(PCLI_CMD_TBL pCmd);
void CLIMakeCmdHidden(PPCLI_CMD_TBL ppList, DWORD dwId);
void CLIMakeCmdNull(PPCLI_CMD_TBL ppList, DWORD dwId);
int CLIIsCommandSet(const char *pcWord);
int CLIIsCommandGet(const char *pcWord);
void CLIInitMemory(void);
void CLISortCmdList(void);
/* Orders two command identifiers (each pointed at as a DWORD) by their names in the current list, without regard
 * to case: -1, 0 or 1. */
int CLICmdCompare(const void *a, const void *b);
/* How many commands tab completion offers (names longer than 3 characters, not hidden). */
extern DWORD dwNumCLITabCommands;
const char *CliTabComplete(const char *pcPrefix, DWORD *pdwNumChars);
/* Sorted identifiers of the enabled list (Help); NULL until CLIInitMemory. */
const DWORD *CLISortedCmdList(void);
#ifdef __cplusplus
}
#endif

#endif
