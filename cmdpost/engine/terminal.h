// The terminal record a session reads through (pThis->pTty): the console fills and runs it (console/tty.cpp), the
// engine only reads whether the session is closing.
#ifndef CMDPOST_ENGINE_TERMINAL_H
#define CMDPOST_ENGINE_TERMINAL_H

#include "vexotypes.h"

#include <stdint.h>
#include <termios.h>

struct clicfg;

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
    char acPad1[3]; /* [0] counts console texts dropped while srlWrite was not set yet */
    /* Line-discipline settings, changed through TTYIoctl (console/tty.cpp). */
    char InputMode;       /* 'r' raw, 'c' cooked, 'k' no editing */
    BOOL32 InputEcho;
    char InputBSEcho;     /* erase echoes backspace, blank, backspace */
    char InputCrLf;       /* CR is read as LF */
    BOOL32 InputCrLfFlag;
    char InputErase;      /* the erase characters are honoured */
    char InputEraseChar;  /* the two erase characters */
    char InputDelChar;
    char EchoCntl;        /* control characters echo as ^X */
    char EchoCrLf;        /* a line end echoes as CR LF */
    char OutputFlowMode;  /* 'h' hardware, 's' software, else none */
    char OutputFlowStopped; /* not kept here: the descriptors' driver does the flow control */
    char OutputFlowStopChar;
    char OutputFlowStartChar;
    char BitsPerByte;     /* not kept here: always 8 (control code 20) */
    char StopBits;
    int OutputWaitTimer;  /* 2048 once initialised */
    BOOL32 InputBeingProcessed; /* not set here: one thread reads and edits the line */
    void (*InputFunc)(void *);
    void *pInputStore;    /* the session record */
    void *UartBase;       /* NULL: the console is reached through descriptors, not UART registers */
    DWORD InitFlag;       /* TTY_INIT_DONE once the terminal's descriptors are set up */
    int Restart;
    BOOL32 bResetVarezOzevav;
    BOOL32 bCloseTelnetSession;
    BOOL32 bEndOfInput; /* the input ended or failed for good: the session is over */
    int UartBaudRate;     /* baud code 1 (2400) to 6 (115200) */
    DWORD dwTTYId;        /* the UART the terminal stands for: 0 the console's, 1 the second */
    int iTermInFD;
    int iTermOutFD;
    struct termios termCfg;     /* the working settings TTYIoctl changes and commits */
    struct termios initTermCfg; /* the settings found at start */
    /* The operations, filled by TTYClassInitQG6620 (console/tty.cpp). TTYInterrupt, TTYRead and
     * TTYDisableReceiveInterrupts do nothing on this model; SetInputFunc is not filled (control code 13 sets the
     * input call-back). */
    void (*TTYInterrupt)(struct ttycontrol *pTty);
    intptr_t (*TTYIoctl)(struct ttycontrol *pTty, int iCode, intptr_t iArg);
    void (*TTYCommitChanges)(struct ttycontrol *pTty);
    int (*TTYPutChar)(struct ttycontrol *pTty, char c);
    int (*TTYWriteString)(struct ttycontrol *pTty, const char *pcText);
    int (*TTYWrite)(struct ttycontrol *pTty, const char *pcText, int iLen);
    void (*TTYRead)(struct ttycontrol *pTty);
    int (*TTYInit)(struct clicfg *pCc, struct ttycontrol *pTty, DWORD dwId);
    int (*TTYGetLine)(struct ttycontrol *pTty, char *pcBuf, int iLen);
    void (*TTYDisableReceiveInterrupts)(struct ttycontrol *pTty);
    void (*SetInputFunc)(struct ttycontrol *pTty, void (*pfnInput)(void *));
    int (*srlWrite)(struct ttycontrol *pTty, const char *pcText);
    void (*PrintStringI)(struct ttycontrol *pTty, const char *pcText);
    void (*Cleanup)(struct ttycontrol *pTty);
    int (*EchoRawChar)(struct ttycontrol *pTty, char c);
};
typedef struct ttycontrol TTYControl, *pTTYControl;

#define TTY_INIT_DONE 0xFF00AA55u

#endif
