// Handlers and validators of the records that no command list of this model holds (commands/nolist.cpp,
// commands/nolistmisc.cpp), for the records and for tests.
#ifndef CMDPOST_COMMANDS_NOLIST_H
#define CMDPOST_COMMANDS_NOLIST_H

#include "engine/session.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Process-wide switches of older firmware: every log off (never set here), hex dumps most significant byte first,
 * the identify blink asked for from the CLI. */
extern BOOL32 bDisableAllLogging;
extern BOOL32 bHexDumpBigEndian;
extern BOOL32 bCLIBlinkSet;

int ValidateAutoMapOnBootDelay(int argc, char **argv, PCLIDATA pThis);
int ValidateSerBaudEntry(int argc, char **argv, PCLIDATA pThis);
int ValidateBootDelay(int argc, char **argv, PCLIDATA pThis);
int ValidateHttpAuthTimeout(int argc, char **argv, PCLIDATA pThis);
int ValidateFanConfig(int argc, char **argv, PCLIDATA pThis);
int ValidateAutoMap(int argc, char **argv, PCLIDATA pThis);
int ValidateMaxSkew(int argc, char **argv, PCLIDATA pThis);
int ValidateEpochOffset(int argc, char **argv, PCLIDATA pThis);
int ValidatePassThroughMode(int argc, char **argv, PCLIDATA pThis);
int ValidatePassThroughModeEnabled(int argc, char **argv, PCLIDATA pThis);
int ValidateMaxFtpRxBufSz(int argc, char **argv, PCLIDATA pThis);
int ValidateIdentifyOtherUnit(int argc, char **argv, PCLIDATA pThis);
int ValidateDisplayOemCfg(int argc, char **argv, PCLIDATA pThis);
int ValidateFFDir(int argc, char **argv, PCLIDATA pThis);
int ValidateFFDump(int argc, char **argv, PCLIDATA pThis);
int ValidateVoltage(int argc, char **argv, PCLIDATA pThis);
int ValidateRouteQG6620(int argc, char **argv, PCLIDATA pThis);
int ValidateSaveConfig(int argc, char **argv, PCLIDATA pThis);
int ValidateHttpsCertAttributes(int argc, char **argv, PCLIDATA pThis);
/* HA's memory-alter forms (the record's usage); the refusal's text is left with CLISetLastError. */
int ValidateHexAlter(int argc, char **argv, PCLIDATA pThis);
/* The disk unit-attention list of other models: -1. */
int CLIUpdateDiskUAList(void);

#ifdef __cplusplus
}

/* 1 when the whole text is one unsigned number in the base (0: with its C prefix), stored in *pValue if given. */
int CLICompleteNumber(const char *pcText, int iBase, unsigned long *pValue);
#endif

#endif
