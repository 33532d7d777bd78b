// Character-class checks of user text that validators of several command areas share.
#ifndef CMDPOST_COMMANDS_SETTINGS_H
#define CMDPOST_COMMANDS_SETTINGS_H

#include "engine/session.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when every character is an ASCII letter, a digit or a blank (an empty text passes), else 0. */
int CLIIsAlphaNumeric(const char *pcText);
/* 1 when every character is an ASCII letter, a digit, a blank, '-' or '_' (an empty text passes), else 0. */
int CLIIsAlphaNumericDashUnderscore(PCLIDATA pThis, const char *pcText);
/* 1 when every character is an ASCII letter, a digit, ':', '-', '[', ']' or '.', else 0. */
int CLIIsAlphaNumericDashColBracDot(PCLIDATA pThis, const char *pcText);

#ifdef __cplusplus
}
#endif
#endif
