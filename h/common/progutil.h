/*
 * Program utilities shared by thermwatch and firstlight: the version file, the hardware model, the verbose-logging
 * test, the self-test marker, and (C++ only) running a program by argument vector and deriving the Ethernet ports'
 * hardware addresses from the unit's base address. Files in other accounts' folders: fileat.h.
 */
#ifndef PROGUTIL_H
#define PROGUTIL_H

#ifdef __cplusplus
extern "C" {
#endif

#define VERSION_DIR "/etc/vexoversions"
#define SELFTEST_MARKER "/var/tmp/selftest"
#define HW_MODEL_3310K 81
/* The factory default iSCSI qualified name prefix: the maker's naming authority and the unit's serial-number
 * marker. firstlight writes it into a missing /etc/iqnprefix; the mapping daemon falls back to it. */
#define KG_DEFAULT_IQN_PREFIX "iqn.2016-10.com.vexo:kgatexn.sn-"

/* Writes "/etc/vexoversions/<pcProgram>.vsn" as one line "%20s   %s\n"; creates the folder (0700) when it is
 * missing. 0 on success, -1 when the file cannot be written or the name is not a plain file name. */
int BrnWriteVersion(const char *pcProgram, const char *pcVersion);
/* The unit's hardware model: 81. */
int GetHwModel(void);
/* Non-zero while /var/tmp/verboselog exists. */
int GetVerboseLogging(void);
/* Replaces the file with exactly pcText (no line end added); does nothing when the file cannot be written. */
void SetSelftestStatus(const char *pcPath, const char *pcText);
/* Marks the self-test bad: "BAD" into /var/tmp/selftest. */
void SetSelftestStatusBad(void);

#ifdef __cplusplus
}

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "uniquefd.h"

namespace kg {

// Appends what the descriptor gives to `out` until its end (true), a read error (false) or `most` bytes appended.
bool ReadAll(int fd, std::string &out, size_t most = std::string::npos);

// How a program run ended.
struct ProgResult {
    bool bStarted = false; // false: the program could not be started
    int iStatus = -1;      // exit status; -1 when it ended by a signal or never started
    std::string out;       // standard output, when asked for
    bool Ok() const { return bStarted && iStatus == 0; }
};

// Runs argv[0] (looked up in PATH) with the arguments as given: no shell sees them. The child's standard input
// carries stdinText (then end of file), its standard output is captured when bCapture is set (else discarded),
// its standard error is discarded. Waits for the child.
ProgResult ProgRun(const std::vector<std::string> &argv, std::string_view stdinText = {}, bool bCapture = false);

// Runs argv[0] (looked up in PATH) with its standard output, and with bErrToo its standard error, written into the
// descriptor (a file the caller opened: the program writes no name of its own); the rest is /dev/null. Waits for it.
ProgResult ProgRunInto(const std::vector<std::string> &argv, int outFd, bool bErrToo);

// Starts argv[0] without waiting for it: with the caller's environment (argv[0] looked up in PATH), or with none
// (bEnv false: argv[0] must be a path). Standard input is /dev/null; standard output and error are too, or both go
// into outFd when one is given. The child's pid, which the caller must reap, or -1 when it could not be started.
pid_t ProgStart(const std::vector<std::string> &argv, bool bEnv, int outFd = -1);

// Runs a fixed command text of the program itself through /bin/sh -c and captures its standard output.
// Only for texts built into the program (pipelines of the sensor table); never for user text.
ProgResult ProgRunShell(const std::string &cmd);

// The Ethernet ports' hardware addresses derived from the unit's base address "XX:XX:XX:XX:XX:XX" (17 characters,
// hexadecimal): port i gets the base with its last byte raised by i, written as two lower-case digits. Empty when
// the base is malformed or the last port would pass 0xff (addresses never carry into the next byte).
std::optional<std::vector<std::string>> PortHwAddresses(std::string_view base, unsigned nPorts);

// True for an iSCSI name as the unit writes it into configfs paths: "iqn.yyyy-mm." followed by lower-case letters,
// digits, '.', '-' and ':' (no ".."), "eui." with 16 or "naa." with 16 or 32 hexadecimal digits; at most 223
// characters. Nothing that could leave a directory.
bool IscsiNameValid(std::string_view name);

// True for an initiator name that can be one access-list directory of the kernel target, which takes any such name:
// not empty, no '/' and no NUL, and neither "." nor "..". Nothing in it can leave the directory. (How long a name
// may be is the caller's rule.)
bool AclNameValid(std::string_view name);

} // namespace kg
#endif
#endif
