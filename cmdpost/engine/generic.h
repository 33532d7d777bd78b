// Handlers and validators shared by many records.
#ifndef CMDPOST_ENGINE_GENERIC_H
#define CMDPOST_ENGINE_GENERIC_H

#include "engine/session.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Generic handlers: the command's value is one row of the parameter table under the record's key. Set handlers
 * answer 0 or -1. */
int CLIGenericSetPorts(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
int CLIGenericSetUnit(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
int CLIGenericSetNoArg(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
void CLIGenericGetPorts(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
void CLIGenericGetUnit(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
/* The engineering tools that reach the operating system (TEST, DEBUG, Cmd) serve console and SSH sessions only: in
 * a direct-command run (the REST service's way in) or an in-band session this prints the in-band refusal and
 * answers 1; else 0. */
int CLIRefuseOutsideConsole(PCLIDATA pThis);
/* Shared validators: 1 valid, 0 invalid. */
int ValidateEnableDisable(int argc, char **argv, PCLIDATA pThis);
int ValidateNoArgs(int argc, char **argv, PCLIDATA pThis);
int ValidateVerboseOrNoArgs(int argc, char **argv, PCLIDATA pThis);
int ValidateHexDump(int argc, char **argv, PCLIDATA pThis);
int ValidateLinuxArg(int argc, char **argv, PCLIDATA pThis);
int ValidatePercent(int argc, char **argv, PCLIDATA pThis);
int ValidateFlashImages(int argc, char **argv, PCLIDATA pThis);
int ValidatePhyNumber(int argc, char **argv, PCLIDATA pThis);
int ValidateEthPortNameOrAll(int argc, char **argv, PCLIDATA pThis);
int CheckEthPortName(PCLIDATA pThis, const char *pcName);
int CLIIsIPV4Address(const char *pcText, PCLIDATA pThis);
/* A dotted address into four bytes: exactly three dots between four decimal numbers, each taken modulo 256. 1 when
 * converted, else 0 (the bytes then unchanged). */
int ConvertIP(const char *pcText, BYTE *pbyAddress);
int CLIIsIPV6Address(const char *pcText, PCLIDATA pThis);
/* Handlers and validators of settings kept in the session's parameter image. */
void CLIGetBootDelay(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
int CLITapePerfOptimize(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
void CLIGetTapePerfOptimize(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
int CLIFanConfigTC655(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
void CLIGetFanConfigTC655(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
int CLIIPV6Gateway(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
int ValidateIPAddressExt(int argc, char **argv, PCLIDATA pThis);
int ValidateFanConfigTC655(int argc, char **argv, PCLIDATA pThis);
/* 1 for the fan controller's pulses per revolution: 1, 2, 4 or 8. */
int FanTC655ValidatePPR(unsigned long ulPulses);
int ValidateRouteSas(int argc, char **argv, PCLIDATA pThis);
/* The hex dump's words: word 1 as an address of exactly 8 hexadecimal digits, with or without "0x"; word 2 as a
 * hexadecimal length. -1 when the word is missing or not such a number. */
long long CLIGetHexDumpAddress(char **argv);
long long CLIGetHexDumpLength(char **argv);
/* The trace subsystem number of word 1, -1 when it names none. */
int CLIGetSubsystem(int argc, char **argv);

/* The handler of a record whose command is not in this build: prints CLI_UNSUPPORTED_TEXT; the set form fails. */
int CLIUnsupported(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
void CLIGetUnsupported(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
#ifdef __cplusplus
}

#include <functional>

/* The session's parameter database, opened on first use and kept in the session; NULL when it cannot be opened. */
sqlite3 *CLIDb(PCLIDATA pThis);
/* Calls fn with each classifier of the network ports (the "net" subsystem's, such as "MP1"), in sorted order,
 * until fn answers false. */
void CLIForEachPort(sqlite3 *pDb, const std::function<bool(const char *)> &fn);
#endif

#endif
