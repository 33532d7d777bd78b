// The general hex dump of cmdpost's diagnostics.
#ifndef CMDPOST_HEXDUMP_H
#define CMDPOST_HEXDUMP_H

#include "engine/session.h"

#define HEXDUMP_WHOLE_LINES 0x1u /* round the dump up to whole lines */
#define HEXDUMP_BIG_ENDIAN 0x2u  /* show items most significant byte first */
#define HEXDUMP_CHARS 0x4u       /* add a character column */

#ifdef __cplusplus
extern "C" {
#endif

/* Dumps dwCount bytes of pData, labelled with the address qwAddress, as items of dwWidth bytes (1, 2, 4 or 8),
 * dwPerLine to a line (at most 64 bytes a line), through pfnPrint. 1 after a dump, 0 when the shape is refused.
 * Rounding up to whole items or lines shows zero bytes past the data, never reads them. */
int GenericHexDumpLinux(const char *pcName, const void *pData, QWORD qwAddress, DWORD dwCount, DWORD dwWidth,
                        DWORD dwPerLine, DWORD dwFlags, CLI_PRINTF pfnPrint);
/* The older variant: the data's own memory address labels the dump (" at %08llx" in the header), and the tick
 * timer's watchdog is kicked at the start of every line. */
int GenericHexDump(const char *pcName, const void *pData, DWORD dwCount, DWORD dwWidth, DWORD dwPerLine,
                   DWORD dwFlags, CLI_PRINTF pfnPrint);

#ifdef __cplusplus
}
#endif
#endif
