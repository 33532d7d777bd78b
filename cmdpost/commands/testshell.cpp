// The engineering test command's way to the operating system: shell access (a command, a shell loop, a python
// script), the marker files that drive other programs (critical temperature, verbose logging), the root file
// system's release or engineering state, the machine's restart, the end of the process and the SFP script's lock.
#include "commands/test.h"

#include "engine/cli.h"
#include "fileat.h"
#include "progutil.h"
#include "uniquefd.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/reboot.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace cmdpost::test {

namespace {

constexpr const char *kCritTempMarker = "/tmp/crittemp";
constexpr const char *kVerboseMarker = "/var/tmp/verboselog";
constexpr const char *kSfpLock = "/var/tmp/qsfp_info_lock";
constexpr const char *kCmdpost = "/home/admin/apps/cmdpost.elf";
constexpr const char *kRootFsScript = "/home/admin/apps/process_rootfs.py";
constexpr int kShellLineLen = 512;
constexpr size_t kPythonLineLen = 1022; // longest piece of a script's output line printed at once
constexpr const char *kTokenSeparators = " \r\n";

// The lock taken by flock, held by the process until funlock or its end.
kg::UniqueFd g_sfpLock;

// A marker made in /tmp or /var/tmp, which every account may write: through the folder's descriptor, never through a
// link that another account put under the name. Root's own marker is left as it is; anything else there (another
// account's file, a link, a FIFO), which would not count as the marker (marker.h), is removed through the folder's
// descriptor for root's own.
bool Touch(const char *pcPath)
{
    const kg::InFolder in = kg::OpenIn(pcPath);
    struct stat st {};
    if (!in)
        return false;
    if (fstatat(in.dir.get(), in.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (kg::MarkerCounts(st))
            return true;
        unlinkat(in.dir.get(), in.name.c_str(), 0);
    }
    return static_cast<bool>(kg::CreateAt(in.dir.get(), in.name, 0644));
}

// Runs a line of the engineer's through the shell, its output through the session.
void RunShellLine(PCLIDATA pThis, const char *pcLine) { RunAndPrint(pThis, {"/bin/sh", "-c", pcLine}); }

// A root file-system change: the program's own list of the change, then the script that makes it.
void FsMods(PCLIDATA pThis, const char *pcListOption, const char *pcWhich)
{
    RunAndPrint(pThis, {kCmdpost, pcListOption});
    kg::ProgRun({"/usr/bin/python3", kRootFsScript, pcWhich});
}

} // namespace

bool RunAndPrint(PCLIDATA pThis, const std::vector<std::string> &argv)
{
    const kg::ProgResult r = kg::ProgRun(argv, {}, true);
    if (!r.out.empty())
        pThis->SrlPrintf("%s", r.out.c_str());
    return r.bStarted;
}

int RtcSts(int, char **, PCLIDATA pThis)
{
    RunAndPrint(pThis, {"cat", "/proc/driver/rtc"});
    return 0;
}

// The third word is the engineer's shell command: a shell is what this sub-command is for.
int LinuxCmd(int argc, char **argv, PCLIDATA pThis)
{
    if (argc > 2)
        RunShellLine(pThis, argv[2]);
    return 0;
}

// A shell loop on the session's own input; "exit" (or the end of the input) leaves it and ends the process.
int LinuxShell(int, char **, PCLIDATA pThis)
{
    for (;;) {
        char acDir[PATH_MAX] = {};
        if (getcwd(acDir, sizeof acDir) == nullptr)
            acDir[0] = '\0';
        pThis->SrlPrintf("\n%s\n>>> ", acDir);
        char acLine[kShellLineLen + 1] = {};
        const int n = pThis->GetLine != nullptr ? pThis->GetLine(pThis->pTty, acLine, sizeof acLine) : 0;
        if (n <= 0 && (pThis->pTty == nullptr || pThis->pTty->bEndOfInput))
            break;
        acLine[std::strcspn(acLine, "\r\n")] = '\0';
        if (std::strncmp(acLine, "cd ", 3) == 0) {
            if (chdir(acLine + 3) != 0)
                pThis->SrlPrintf("%s: %s\n", acLine + 3, std::strerror(errno));
        } else if (std::strcmp(acLine, "exit") == 0) {
            break;
        } else if (acLine[0] != '\0') {
            RunShellLine(pThis, acLine);
        }
    }
    pThis->SrlPrintf("%s", "\nGoodbye\n");
    std::exit(0);
}

// thermwatch takes its critical-temperature path when it finds the marker.
int CritTemp(int, char **, PCLIDATA)
{
    Touch(kCritTempMarker);
    return 0;
}

// The marker that raises every program's debug log to level 4.
int VerboseLogging(int argc, char **argv, PCLIDATA pThis)
{
    if (argc == 3 && strcasecmp(argv[2], "enabled") == 0) {
        Touch(kVerboseMarker);
        return 0;
    }
    if (argc == 3 && strcasecmp(argv[2], "disabled") == 0) {
        unlink(kVerboseMarker);
        return 0;
    }
    pThis->SrlPrintf("%s", "Invalid arguments -- enabled/disabled\r\n");
    return -1;
}

// The engineering root file system carries the compiler; the release one does not.
int FsState(int, char **, PCLIDATA pThis)
{
    if (kg::ProgRun({"/usr/bin/gcc-9", "-v"}).Ok())
        pThis->SrlPrintf("%s", "***** Current FS State: Engineering *****\r\n");
    else
        pThis->SrlPrintf("%s", "***** Current FS State: Release *****\r\n");
    return 0;
}

int ShowFsMods(int, char **, PCLIDATA pThis)
{
    pThis->SrlPrintf("%s", "***** Release Fs Mods *****\r\n");
    RunAndPrint(pThis, {kCmdpost, "-r"});
    pThis->SrlPrintf("%s", "***** Engineering Fs Mods *****\r\n");
    RunAndPrint(pThis, {kCmdpost, "-e"});
    return 0;
}

int DoFsMods(int, char **, PCLIDATA pThis)
{
    pThis->SrlPrintf("%s", "***** Performing Release Fs Mods Now *****\r\n");
    FsMods(pThis, "-r", "release");
    pThis->SrlPrintf("%s", "***** Release Fs Mods Complete *****\r\n");
    return 0;
}

int UndoFsMods(int, char **, PCLIDATA pThis)
{
    pThis->SrlPrintf("%s", "***** Performing Engineering Fs Mods Now (Undo) *****\r\n");
    FsMods(pThis, "-e", "engineering");
    pThis->SrlPrintf("%s", "***** Engineering Fs Mods Complete *****\r\n");
    return 0;
}

int CmdLine(int, char **, PCLIDATA pThis)
{
    RunAndPrint(pThis, {"cat", "/proc/cmdline"});
    return 0;
}

// The machine restarts at once, without the orderly restart; what the file systems hold in memory is written out
// first, so nothing written before the restart is lost with it.
int Reboot(int, char **, PCLIDATA)
{
    sync();
    reboot(RB_AUTOBOOT);
    return 0;
}

int Exit(int, char **, PCLIDATA) { std::exit(0); }

// A python script of the engineer's, its output line by line and split into its blank-separated tokens. The script
// name reaches python as one argument.
int Python(int argc, char **argv, PCLIDATA pThis)
{
    if (argc != 3) {
        pThis->SrlPrintf("%s", "One arg, must be Python script name\r\n");
        return -1;
    }
    const std::string command = std::string("python ") + argv[2];
    pThis->SrlPrintf("Executing: [%s]\r\n", command.c_str());
    const kg::ProgResult r = kg::ProgRun({"python", argv[2]}, {}, true);
    if (!r.bStarted) {
        pThis->SrlPrintf("ERROR could not exec command [%s]\r\n", command.c_str());
        return -1;
    }
    pThis->SrlPrintf("%s", "Begin buffer dump...\r\n");
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        for (size_t at = 0; at < line.size() || at == 0; at += kPythonLineLen) {
            const std::string piece = line.substr(at, kPythonLineLen);
            pThis->SrlPrintf("[%s]\r\n", piece.c_str());
            for (size_t b = piece.find_first_not_of(kTokenSeparators); b != std::string::npos;) {
                const size_t e = piece.find_first_of(kTokenSeparators, b);
                CLIPrintf(pThis, "Token:[%s]\r\n", piece.substr(b, e - b).c_str());
                b = e == std::string::npos ? e : piece.find_first_not_of(kTokenSeparators, e);
            }
            if (line.empty())
                break;
        }
    }
    pThis->SrlPrintf("%s", "End buffer dump...\r\n");
    return r.iStatus == 0 ? 0 : -1;
}

// The SFP script's lock: taken and kept (waiting as long as another program holds it), then given back.
int FLock(int, char **, PCLIDATA)
{
    // Only the lock file itself (a regular file, not a link) is locked: another account may write /var/tmp.
    const kg::InFolder in = kg::OpenIn(kSfpLock);
    kg::UniqueFd fd = in ? kg::OpenReadAt(in.dir.get(), in.name) : kg::UniqueFd();
    if (fd.get() < 0)
        return -1;
    while (flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return -1;
    }
    g_sfpLock = std::move(fd);
    return 0;
}

int FUnlock(int, char **, PCLIDATA)
{
    if (g_sfpLock.get() >= 0)
        flock(g_sfpLock.get(), LOCK_UN);
    g_sfpLock.reset();
    return 0;
}

} // namespace cmdpost::test
