/*
 * libvexoubootenv: the boot loader's environment variables.
 * The environment lives in /var/lib/ubootenv/uboot.env ("name=value" lines; a name ends at the first '=', the value
 * runs to the line end; lines of any other form are kept as they are). Readers take a shared flock of the file.
 * Every update takes an exclusive flock of the separate lock file, re-reads the environment, writes the new one to
 * a temporary file in the same folder, fsyncs it and renames it over the old one: a reader sees the old or the
 * new environment, never half of one, a crash leaves the old file, and concurrent writers lose nothing.
 */
#ifndef VEXOUBOOTENV_H
#define VEXOUBOOTENV_H

#include "vexotypes.h"

#define UBOOTENV_DIR "/var/lib/ubootenv"
#define UBOOTENV_PATH UBOOTENV_DIR "/uboot.env"
/* Held exclusively by a writer: the environment file itself is replaced on every update, so it cannot carry it. */
#define UBOOTENV_LOCK_PATH UBOOTENV_DIR "/uboot.env.lock"
/* The next environment while it is written; one left behind by a crash is ignored and overwritten. */
#define UBOOTENV_TEMP_PATH UBOOTENV_DIR "/uboot.env.tmp"

#ifdef __cplusplus
extern "C" {
#endif

/* Longest value GetUbootEnvVal hands back, terminator included; callers' buffers hold at least this many bytes.
 * Longer values are stored whole and cut when read. */
#define UBOOTENV_VAL_MAX 256

/* Non-zero when the variable exists; its value (cut to UBOOTENV_VAL_MAX - 1 characters) goes to pcValue.
 * A missing variable leaves an empty text in pcValue. */
int GetUbootEnvVal(const char *pcName, char *pcValue);
/* 1 when the variable exists and its whole value reads as a number (strtoul base 0: decimal, 0x hex, 0 octal)
 * that fits 32 bits, stored into *pdwValue; else 0 and *pdwValue unchanged. */
int GetUbootEnvValDword(const char *pcName, PDWORD pdwValue);
/* Non-zero when the variable exists and its value contains pcText. */
int ExistsInUbootEnvVar(const char *pcName, const char *pcText);
/* Sets or creates the variable; 0 on success, -1 on failure. Refused: an empty name, a name with '=' or white
 * space, a value with a line end. Writing a value the variable already has changes nothing on the disk. */
int UpdateUbootEnv(const char *pcName, const char *pcValue);

#ifdef __cplusplus
}
#endif
#endif
