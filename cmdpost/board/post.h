// The printers of the power-on self test and the visual LED tests of the test sub-record.
#ifndef CMDPOST_BOARD_POST_H
#define CMDPOST_BOARD_POST_H

#include "board/hwcfg.h"

/* Bit of dwExtPostSftJmpr that turns the extended self-test output on. */
#define EXT_POST_VERBOSE 0x2

/* "Extended POST Test" and the test sub-record's ExtendedPost operation: its result. */
int ExtendedPost(void);
/* Reports name and detail as passed: 1. */
int ExtendedPostDoNothing(DWORD dwIgnored, const char *pcName, const char *pcDetail);
int PostPrintf(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
int UsbPostPrintf(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
int PostPrintfLogOnly(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
/* "Passed" for a result of 1, else "Failed". */
void PostReportPassFail(int iResult, const char *pcName, const char *pcDetail);
/* On the main terminal while the extended output is on. */
int ExtPostPrintf(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
/* As PostReportPassFail with the extended output on; without it only a failure is reported. */
void ExtPostReportPassFail(int iResult, const char *pcName, const char *pcDetail);

/* The visual LED test on the session: every unit-wide and Ethernet port LED blinked in turn. Result 1. */
int EPLedTestDflt(PCLIDATA pThis);
/* The same with the ready and fault LEDs only. */
int EPLedTestVn9173N(PCLIDATA pThis);

#endif
