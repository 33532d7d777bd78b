// Formatted output of the commands: CLIPrintf and the JSON answer.
#ifndef CMDPOST_ENGINE_OUTPUT_H
#define CMDPOST_ENGINE_OUTPUT_H

#include "engine/session.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* printf-style output through the session's printer, with the conversion %q (a value, quoted when it holds an inner
 * blank). The compiler checks no format here: %q is not printf's. */
void CLIPrintf(PCLIDATA pThis, const char *pcFmt, ...);
// The pieces CLIPrintf prints one at a time: the length of the next piece (the text through the letter that ends the
// next conversion; 0 when no whole conversion follows), the index of a piece's conversion (its last '%'), and the
// number of '*' in a text (the arguments a conversion's width and precision take).
size_t CLILengthOfNextFmt(const char *pcFmt);
size_t CLIGetFormatStart(const char *pcPiece, size_t len);
int CLINumStarArgs(const char *pcText);
void CLIPrintQuotedString(PCLIDATA pThis, const char *pcText);
/* Prints four address bytes as a dotted IPv4 address. */
void CLIPrintIPv4ByteString(PCLIDATA pThis, const BYTE *pbyAddress);
/* qwValue / qwDivisor as fixed-point text with two decimals, rounded half up ("1.50"), into pcBuf (cut to dwSize);
 * a divisor of 0 gives "0.00". Answers pcBuf. */
char *CLIFormatPerformanceValue(char *pcBuf, DWORD dwSize, QWORD qwValue, QWORD qwDivisor);
#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <nlohmann/json_fwd.hpp>

#include <cstdarg>
#include <string>
/* A printf-style format and its arguments as one text (empty when the format fails); ap is used up. */
std::string CLIFormatV(const char *pcFmt, va_list ap);
/* The JSON answer of a command run with -j (dwFlags bit CLI_FLAG_JSON): one document, pretty-printed with an indent
 * of 4, followed by "\r\n", through the session's printer. */
void CLIPrintJson(PCLIDATA pThis, const nlohmann::json &doc);
/* The same for a document whose members keep the order they were added in. */
void CLIPrintJson(PCLIDATA pThis, const nlohmann::ordered_json &doc);
#endif

#endif
