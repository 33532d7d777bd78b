/*
 * Creating and removing sysfs/configfs directories and writing attribute values.
 * Results: 1 for success, 0 for failure (SysFsDeleteAllFilesFromDir always 1). Every failure is traced at level 0
 * through the program's trace hook; the error number of the failing call is kept for the caller.
 * Library kg_sysfsutil.
 */
#ifndef SYSFSUTIL_H
#define SYSFSUTIL_H

#ifdef __cplusplus
extern "C" {
#endif

/* The program's debug trace: level and printf-style format with its arguments (bindery's mappingdebug fits). */
typedef void (*SYSFS_TRACE)(int iLevel, const char *pcFmt, ...);

/* Sets the trace hook once at program start; NULL (the default) writes no trace. */
void SysFsSetTrace(SYSFS_TRACE pfnTrace);

/* Creates the directory and every missing parent (mode 0777 before the umask); an existing directory is success.
 * The path is cut to 1023 characters. */
int SysFsMakeDir(const char *pcPath);
/* Removes one empty directory; a path where nothing exists is success, a non-directory fails with ENOTDIR. */
int SysFsRemoveDir(const char *pcPath);
/* Writes the text into the existing file (truncated, not created), continuing after short writes: at most 20
 * write attempts, an attempt interrupted or refused for now (EINTR, EAGAIN) counting as one. */
int SysFsWriteStr(const char *pcPath, const char *pcStr);
/* Writes the value as decimal text ("%d") with SysFsWriteStr. */
int SysFsWriteInt(const char *pcPath, int iValue);
/* Deletes the regular files of the directory ("%s/%s"); subdirectories and other entries stay. */
int SysFsDeleteAllFilesFromDir(const char *pcPath);

#ifdef __cplusplus
}
#endif
#endif
