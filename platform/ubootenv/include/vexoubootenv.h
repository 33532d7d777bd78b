/*
 * libvexoubootenv: the boot loader's environment variables.
 * The environment lives in /var/lib/ubootenv/uboot.env ("name=value" lines); every update rewrites it
 * atomically (temporary file, fsync, rename) under an exclusive lock, so concurrent writers lose nothing.
 */
#ifndef VEXOUBOOTENV_H
#define VEXOUBOOTENV_H

#include "vexotypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Longest value, terminator included; callers' buffers for GetUbootEnvVal hold at least this many bytes. */
#define UBOOTENV_VAL_MAX 256

/* Non-zero when the variable exists; its value (cut to UBOOTENV_VAL_MAX - 1 characters) goes to pcValue. */
int GetUbootEnvVal(const char *pcName, char *pcValue);
/* 1 when the variable exists and reads as a number (base 0), stored into *pdwValue; else 0. */
int GetUbootEnvValDword(const char *pcName, PDWORD pdwValue);
/* Non-zero when the variable exists and its value contains pcText. */
int ExistsInUbootEnvVar(const char *pcName, const char *pcText);
/* Sets or creates the variable; 0 on success, -1 on failure (a name with '=' or a line end is refused). */
int UpdateUbootEnv(const char *pcName, const char *pcValue);

#ifdef __cplusplus
}
#endif
#endif
