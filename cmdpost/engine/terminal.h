// The terminal record a session reads through (pThis->pTty): the console fills and runs it (console/tty.cpp), the
// engine only reads whether the session is closing.
#ifndef CMDPOST_ENGINE_TERMINAL_H
#define CMDPOST_ENGINE_TERMINAL_H

#include "vexotypes.h"

/* The console terminal: its descriptors and the input ring that also keeps the line history (tty.cpp). */
#define TTY_RING_LEN 513
struct ttycontrol {
    int InputCount;
    int InputHead;
    int InputTail;
    char InputBuf[TTY_RING_LEN];
    int InputBufBackIdx;
    int InputHeadSaved;
    int EscapeState;
    BOOL32 InputEcho;
    BOOL32 InputCrLfFlag;
    BOOL32 bCloseTelnetSession;
    BOOL32 bEndOfInput; /* the input ended or failed for good: the session is over */
    int iTermInFD;
    int iTermOutFD;
    char acPad1[3]; /* [0] counts console texts dropped while srlWrite was not set yet */
    /* The model's console output operations, filled by TTYClassInit (tty.cpp). */
    int (*srlWrite)(struct ttycontrol *pTty, const char *pcText);
    void (*PrintStringI)(struct ttycontrol *pTty, const char *pcText);
};
typedef struct ttycontrol TTYCONTROL, *PTTYCONTROL;

#endif
