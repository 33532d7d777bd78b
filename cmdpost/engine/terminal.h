// The terminal record a session reads through (pThis->pTty): the console fills and runs it (console/tty.cpp), the
// engine only reads whether the session is closing.
#ifndef CMDPOST_ENGINE_TERMINAL_H
#define CMDPOST_ENGINE_TERMINAL_H

#include "vexotypes.h"

#include <termios.h>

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
    /* Line-discipline settings, changed through TTYIoctl (console/tty.cpp). */
    char InputMode;       /* 'r' raw, 'c' cooked, 'k' no editing */
    char InputBSEcho;     /* erase echoes backspace, blank, backspace */
    char InputCrLf;       /* CR is read as LF */
    char InputErase;      /* the erase characters are honoured */
    char InputEraseChar;  /* the two erase characters */
    char InputDelChar;
    char EchoCntl;        /* control characters echo as ^X */
    char EchoCrLf;        /* a line end echoes as CR LF */
    char OutputFlowMode;  /* 'h' hardware, 's' software, else none */
    char OutputFlowStopChar;
    char OutputFlowStartChar;
    char StopBits;
    int UartBaudRate;     /* baud code 1 (2400) to 6 (115200) */
    void (*InputFunc)(void *);
    void *pInputStore;    /* the session record */
    DWORD InitFlag;       /* TTY_INIT_DONE once the terminal's descriptors are set up */
    struct termios termCfg; /* the working settings TTYIoctl changes and commits */
    DWORD dwTTYId;        /* the UART the terminal stands for: 0 the console's, 1 the second */
    /* The model's console output operations and clean-up, filled by TTYClassInit (tty.cpp). */
    int (*srlWrite)(struct ttycontrol *pTty, const char *pcText);
    void (*PrintStringI)(struct ttycontrol *pTty, const char *pcText);
    void (*Cleanup)(struct ttycontrol *pTty);
};
typedef struct ttycontrol TTYCONTROL, *PTTYCONTROL;

#define TTY_INIT_DONE 0xFF00AA55u

#endif
