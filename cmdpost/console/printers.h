// The console's other printers: the one that skips the console printer's drop count, the event-log and USB
// printers, the hex dumps, the printer that prints nothing, and the queue of standard-output messages with its
// thread. Nothing of this model calls them; the console printer itself is srlPrintf (clisession.h).
#ifndef CMDPOST_CONSOLE_PRINTERS_H
#define CMDPOST_CONSOLE_PRINTERS_H

#include "engine/session.h"

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The generic variant's text writer: the text on standard output. */
int srlWrite(pTTYControl pTty, const char *pcText);
/* As srlPrintf, but straight through the console terminal's srlWrite (nothing is counted while it is not set). */
int srlPrintfImm(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
/* At most 254 characters, handed to the console terminal's PrintStringI under the interrupt lock. */
int PrintStringIPrintf(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
/* The text as a factory warning event (source 0, code 0xFFFE). */
int logPrintf(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
/* At most 255 characters through the USB console's srlWrite. */
int usbsrlPrintf(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
/* Prints nothing; answers 0. */
int srlPrintfStub(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
/* The generic hex dump in 4-byte items, 4 to a line, rounded up to whole lines; the big-endian one shows each item
 * most significant byte first and adds a character column. */
int srlHexDump(const char *pcTitle, const void *pArea, DWORD dwLength, CLI_PRINTF pfnPrint);
int srlHexDumpBigEndian(const char *pcTitle, const void *pArea, DWORD dwLength, CLI_PRINTF pfnPrint);

/* The generic variant's UART registers are bytes: the line status register's address of the UART at uBase. */
#define UART_LSR_OFFSET 5u
uintptr_t UART_LSRB(uintptr_t uBase);

/* The queue of standard-output messages. InitStdoutBuff makes it empty (0; -1 and the event "CLI error creating
 * message buffer." when it cannot). PutBuffStdout queues a copy of a text (0, or -1 without a queue).
 * DumpBuffStdout writes every queued message, oldest first, through the console terminal's srlWrite and frees it;
 * it answers how many it wrote. StdoutThread (a thread body for the task kernel's console output thread) dumps the
 * queue every millisecond until the queue is released (FreeStdoutBuff), then prints "Stdio Thread| ERROR - END". */
int InitStdoutBuff(void);
int PutBuffStdout(const char *pcText);
int DumpBuffStdout(void);
void FreeStdoutBuff(void);
void *StdoutThread(void *pvArg);

/* The console printer's first buffer: a longer text is formatted again into a buffer of its size. */
#define SRL_PRINTF_FIRST 128
/* Formats into a buffer of dwFirst characters (256 at most) or, when the text needs more, into one of its exact
 * size taken from the heap, and hands the text to pfnSink; answers the text's length, or -1 when it cannot be
 * formatted or has no room (nothing is handed on). */
int CLIVFormat(size_t dwFirst, const char *pcFmt, va_list ap, void (*pfnSink)(const char *pcText));

#ifdef __cplusplus
}
#endif

#endif
