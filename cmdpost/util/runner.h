/*
 * cmdpost's own popen: a shell command started through "/bin/sh -c" as the leader of a process group of its own,
 * read through a non-blocking pipe, waited for within a time limit and killed with its whole group when the time
 * runs out; and the runner LinuxCallCmdAndWait, which decides success from the exit status and from marker texts
 * looked for in the output as it streams by. Command texts reach a shell: callers pass only texts built into the
 * program or names and hashes they have checked character by character.
 *
 * Time limits are milliseconds of wall-clock time, rounded up to a multiple of 10; RUNNER_NO_LIMIT (-1) waits
 * without limit.
 */
#ifndef CMDPOST_UTIL_RUNNER_H
#define CMDPOST_UTIL_RUNNER_H

#include "vexotypes.h"

#define RUNNER_NO_LIMIT 0xFFFFFFFFu
#define RUNNER_MARKER_MAX 512
#define LAST_LOGIN_LEN 48

#ifdef __cplusplus
extern "C" {
#endif

/* The output function of the runner: receives ("%s", chunk) for every chunk read. */
typedef int (*RUNNER_OUTPUT_FN)(const char *pcFmt, ...);

/* Starts pcCmd through /bin/sh -c in a new process group; mode "r" (the child's standard output and error come
 * back) or "w" (the child's standard input), without regard to case. Answers the parent's end of the pipe
 * (non-blocking, closed on exec) and stores the child's pid, or answers -1. */
int VEXOpopen(const char *pcCmd, const char *pcMode, int *pPid);
/* Closes the descriptor and waits at most dwLimit milliseconds (RUNNER_NO_LIMIT: for ever) for the child, or with
 * bGroup for every child of its process group. 0 when they all exited with status 0; otherwise the whole process
 * group is killed and -1 answered. A limit of 0 kills the group at once. */
int VEXOpclose(int fd, int pid, DWORD dwLimit, BOOL32 bGroup);
/* 0 as soon as the descriptor is ready (iType 1 readable, 2 writable, 3 either); -1 on a bad type, an error, or
 * when dwTries further tries (RUNNER_NO_LIMIT: no end) found it unready, sleeping dwUsec between tries if bSleep. */
int VEXOSelect(int fd, int iType, DWORD dwTries, BOOL32 bSleep, DWORD dwUsec);
/* 1 when the marker is completed inside this chunk of text; the slots (n of them, all null at the start) keep the
 * partial matches from one chunk to the next. 0 for a null or empty text or marker, or a marker longer than n. */
int MultiPtStrStr(const char *pcText, const char *pcMarker, const char **ppSlots, DWORD n);
/* Allocates one zeroed slot per marker character into *pppSlots (free it with free()) and answers the marker's
 * length; 0 when an argument is null, the marker is not shorter than dwMax, or memory is short. */
DWORD AllocMultiPtStrStrMatchAry(const char *pcMarker, DWORD dwMax, const char ***pppSlots);
/* Runs the command and answers 0 when its output ended within the limit, the shell (with bGroup every child of
 * its group) exited with status 0, the failure marker never appeared and the success marker (when given) did;
 * else -1. Markers must have 1 to 512 characters; the output function (or null) sees every chunk. */
int LinuxCallCmdAndWait(const char *pcCmd, const char *pcSuccess, const char *pcFailure, RUNNER_OUTPUT_FN pfOutput,
    DWORD dwLimit, BOOL32 bGroup);

/* The address of the last accepted SSH (SFTP) login from the system journal, into acLastSshLoginIp
 * (acLastSftpLoginIp), however many lines of sshd came after it; 1 when an address was stored, else 0 (also when
 * the journal holds no accepted login). */
int LinuxGetSshLastLoginIp(void);
int LinuxGetSftpLastLoginIp(void);
/* Clear the global and format into it (at most 47 characters). */
void LinuxGetSshLoginStr(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
void LinuxGetSftpLoginStr(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
extern char acLastSshLoginIp[LAST_LOGIN_LEN];
extern char acLastSftpLoginIp[LAST_LOGIN_LEN];

#ifdef __cplusplus
}

/* The limit the runner applies: RUNNER_NO_LIMIT stays, anything else is rounded up to a multiple of 10 (and to
 * 4294967290 where that would pass 32 bits). */
DWORD RunnerLimit(DWORD dwLimit);
#endif

#endif
