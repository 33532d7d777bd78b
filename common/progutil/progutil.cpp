// The program utilities shared by thermwatch and firstlight.
#include "progutil.h"

#include "debuglog.h"
#include "fileat.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

// The process's own environment, handed unchanged to a child that Spawn starts with bEnv true.
extern char **environ;

namespace kg {

namespace {

// The longest iSCSI name IscsiNameValid accepts, in characters; it is checked before any prefix,
// so an overlong eui., naa. or iqn. name is refused alike.
constexpr size_t kMaxIscsiName = 223;

// Writes the whole text to a file opened with the given flags; false on any failure.
bool WriteWhole(const std::string &path, std::string_view text, int flags, mode_t mode)
{
    // O_WRONLY and O_CLOEXEC are always added to the caller's flags, so the descriptor never
    // reaches a spawned child; BrnWriteVersion reads errno right after a false return to decide
    // whether to create the folder.
    UniqueFd fd(open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, mode));
    return fd && WriteAll(fd.get(), text);
}

// posix_spawn's file actions and attributes, destroyed on every path.
struct SpawnSetup {
    // Only file actions are held here; Spawn passes null attributes, so the child gets the
    // defaults.
    posix_spawn_file_actions_t actions;
    // Init and destroy are paired in constructor and destructor, so every return out of Spawn
    // frees the actions; copying is deleted because two copies would destroy the same actions
    // twice.
    SpawnSetup() { posix_spawn_file_actions_init(&actions); }
    ~SpawnSetup() { posix_spawn_file_actions_destroy(&actions); }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;
};

// Starts argv[0] with its standard input, output and error on these descriptors (-1: /dev/null): with the caller's
// environment (argv[0] looked up in PATH), or with none (bEnv false: argv[0] must be a path). The pid, or -1.
pid_t Spawn(const std::vector<std::string> &argv, bool bEnv, int inFd, int outFd, int errFd)
{
    // An empty argv names no program, and args[0] below would then be the terminating null.
    if (argv.empty()) {
        return -1;
    }
    SpawnSetup setup;
    // One entry per standard stream; the flags are used only when opening /dev/null, which stdin
    // opens for reading and the other two for writing.
    const struct {
        int fd, target, flags;
    } streams[] = {{inFd, STDIN_FILENO, O_RDONLY}, {outFd, STDOUT_FILENO, O_WRONLY}, {errFd, STDERR_FILENO, O_WRONLY}};
    for (const auto &st : streams) {
        if (st.fd >= 0) {
            // dup2 onto the standard number leaves the copy without close-on-exec, so descriptors
            // opened with O_CLOEXEC, like ProgRun's socket and pipe ends, still reach the child as
            // its streams.
            posix_spawn_file_actions_adddup2(&setup.actions, st.fd, st.target);
        } else {
            posix_spawn_file_actions_addopen(&setup.actions, st.target, "/dev/null", st.flags, 0);
        }
    }
    // posix_spawn takes a null-terminated array of non-const char pointers; the strings stay owned
    // by argv, which outlives the call.
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const auto &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    // The empty environment for bEnv false: the child inherits none of the caller's variables, and
    // posix_spawn does no PATH search, so argv[0] must be a path.
    char *noEnv[] = {nullptr};
    pid_t pid = -1;
    // A nonzero rc means the program was not started (for example, not found in PATH), and the
    // caller sees -1.
    const int rc = bEnv ? posix_spawnp(&pid, args[0], &setup.actions, nullptr, args.data(), environ)
                        : posix_spawn(&pid, args[0], &setup.actions, nullptr, args.data(), noEnv);
    return rc == 0 ? pid : -1;
}

// Waits for one child, retrying when a signal interrupts the wait; gives the exit code 0-255 for a
// normal exit, and -1 when the wait fails or a signal ended the child (sh killing itself with
// SIGTERM yields -1).
int WaitChild(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// Appends to out without clearing it, reading in chunks of up to 4096 bytes and never more than
// most in all; true at end of file or once most bytes are in. Example: most 10000 reads 4096,
// 4096, then 1808, and stops even if more remains.
bool ReadAll(int fd, std::string &out, size_t most)
{
    char buf[4096];
    for (size_t got = 0; got < most;) {
        ssize_t n = read(fd, buf, std::min(sizeof buf, most - got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // n == 0 is end of file, a success; n < 0 is a real error, and whatever was appended
        // before it stays in out.
        if (n <= 0) {
            return n == 0;
        }
        out.append(buf, static_cast<size_t>(n));
        got += static_cast<size_t>(n);
    }
    return true;
}

// Runs argv through PATH with the caller's environment, sends stdinText and then closes the input,
// collects stdout only when bCapture is set, and waits; stderr always goes to /dev/null. A failure
// before the spawn returns before bStarted is set.
ProgResult ProgRun(const std::vector<std::string> &argv, std::string_view stdinText, bool bCapture)
{
    ProgResult res;
    if (argv.empty()) {
        return res;
    }
    // The child's standard input is a socket so that a child which never reads it cannot raise SIGPIPE here:
    // send() with MSG_NOSIGNAL reports EPIPE instead.
    int inPair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inPair) != 0) {
        return res;
    }
    UniqueFd inParent(inPair[0]), inChild(inPair[1]);
    UniqueFd outParent, outChild;
    if (bCapture) {
        int outPipe[2];
        // O_CLOEXEC keeps both pipe ends out of other children; the write end reaches this child
        // only through Spawn's dup2.
        if (pipe2(outPipe, O_CLOEXEC) != 0) {
            return res;
        }
        outParent = UniqueFd(outPipe[0]);
        outChild = UniqueFd(outPipe[1]);
    }

    const pid_t pid = Spawn(argv, true, inChild.get(), bCapture ? outChild.get() : -1, -1);
    if (pid < 0) {
        return res;
    }
    res.bStarted = true;
    // The parent's copies of the child's ends must close now: while the output pipe's write end is
    // open here, ReadAll never sees end of file, and while the child's socket end is open here, a
    // child that exits without reading leaves send blocked on a full buffer instead of failing
    // with EPIPE.
    inChild = UniqueFd();
    outChild = UniqueFd();

    // Small texts (a password, a hash) fit the socket's buffer, so writing all before reading cannot deadlock.
    size_t off = 0;
    while (off < stdinText.size()) {
        ssize_t n = send(inParent.get(), stdinText.data() + off, stdinText.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A failed send (EPIPE once the child has gone) stops sending; the rest of the text is
            // dropped and the run goes on to the wait.
            break;
        }
        off += static_cast<size_t>(n);
    }
    // Closing the parent's end gives the child end of file on its input, before its output is
    // read, so a child like cat, which reads to the end before it exits, can finish.
    inParent = UniqueFd();

    if (bCapture) {
        // The output is read to its end before the wait, so a child that writes more than the pipe
        // holds is not left blocked while this one waits for it.
        ReadAll(outParent.get(), res.out);
    }
    res.iStatus = WaitChild(pid);
    return res;
}

// Starts without waiting: stdin is /dev/null, and stdout and stderr both go to outFd, or to
// /dev/null when outFd is negative; the caller must reap the returned pid.
pid_t ProgStart(const std::vector<std::string> &argv, bool bEnv, int outFd)
{
    return Spawn(argv, bEnv, -1, outFd, outFd);
}

ProgResult ProgRunInto(const std::vector<std::string> &argv, int outFd, bool bErrToo)
{
    ProgResult res;
    // A negative outFd is refused rather than sent to /dev/null, so the result shows not started;
    // stderr shares outFd only with bErrToo.
    const pid_t pid = outFd < 0 ? -1 : Spawn(argv, true, -1, outFd, bErrToo ? outFd : -1);
    if (pid < 0) {
        return res;
    }
    res.bStarted = true;
    res.iStatus = WaitChild(pid);
    return res;
}

ProgResult ProgRunShell(const std::string &cmd)
{
    // The command is one argument to /bin/sh -c, so pipes and quoting are parsed by the shell
    // here, unlike ProgRun's plain argv.
    return ProgRun({"/bin/sh", "-c", cmd}, {}, true);
}

// Takes a 17-character colon-separated MAC and gives nPorts addresses counting up from its last
// byte. The first 15 characters are copied as given, and only the last byte is rewritten in
// lower-case hex, never carrying. Example: a base ending 34:FD with 3 ports gives fd, fe, ff; with
// FE the third would be 0x100, so nullopt.
std::optional<std::vector<std::string>> PortHwAddresses(std::string_view base, unsigned nPorts)
{
    if (base.size() != 17) {
        return std::nullopt;
    }
    for (size_t i = 0; i < base.size(); ++i) {
        // Positions 2, 5, 8, 11 and 14 must be ':' and all the others hex digits, so '-'
        // separators, a 'G' or a trailing newline are refused.
        bool bColon = (i % 3) == 2;
        char c = base[i];
        if (bColon ? c != ':' : !isxdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
    }
    // The loop above has made the last two characters hex digits, so stoul cannot throw here.
    unsigned last = static_cast<unsigned>(std::stoul(std::string(base.substr(15)), nullptr, 16));
    // With last 0, nPorts 0 makes last + nPorts - 1 wrap to a huge value, but with last above 0 it
    // would pass, hence the separate test.
    if (nPorts == 0 || last + nPorts - 1 > 0xff) {
        return std::nullopt;
    }
    std::vector<std::string> addrs;
    for (unsigned i = 0; i < nPorts; ++i) {
        char acByte[3];
        // The value is at most 0xff, so %02x fills the 3-byte buffer with exactly two digits and
        // the terminator.
        snprintf(acByte, sizeof acByte, "%02x", last + i);
        addrs.push_back(std::string(base.substr(0, 15)) + acByte);
    }
    return addrs;
}

// Accepts eui. with 16 hex digits, naa. with 16 or 32 hex digits in either case, or an iqn. name
// as checked below; anything else is refused.
bool IscsiNameValid(std::string_view name)
{
    auto allHex = [](std::string_view s) {
        for (char c : s) {
            if (!std::isxdigit(static_cast<unsigned char>(c))) {
                return false;
            }
        }
        return true;
    };
    if (name.size() > kMaxIscsiName) {
        return false;
    }
    if (name.starts_with("eui.")) {
        return name.size() == 4 + 16 && allHex(name.substr(4));
    }
    if (name.starts_with("naa.")) {
        size_t n = name.size() - 4;
        return (n == 16 || n == 32) && allHex(name.substr(4));
    }
    // iqn.yyyy-mm.reversed.domain[:anything]: lower-case letters, digits, '.', '-', ':'.
    if (!name.starts_with("iqn.") || name.size() < 12) {
        return false;
    }
    // Characters 4 to 10 must read yyyy-mm: digits, with '-' at offset 4, e.g. "2004-01"; the
    // month's value is not checked.
    std::string_view date = name.substr(4, 7);
    for (size_t i = 0; i < date.size(); ++i) {
        if (i == 4 ? date[i] != '-' : !std::isdigit(static_cast<unsigned char>(date[i]))) {
            return false;
        }
    }
    // The size check above made name at least 12 long, so name[11] exists.
    if (name[11] != '.') {
        return false;
    }
    for (char c : name.substr(12)) {
        if (!std::islower(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c)) &&
            c != '.' && c != '-' && c != ':') {
            return false;
        }
    }
    // At least one character must follow the date's '.', and ".." is refused anywhere:
    // "iqn.2004-01." and "iqn.2004-01.com..x" both fail.
    return name.size() > 12 && name.find("..") == std::string_view::npos;
}

// Accepts a name usable as one path component: nonempty, with no '/' or NUL, and neither "." nor
// "..".
bool AclNameValid(std::string_view name)
{
    // The length 2 puts the NUL into the set; built from the literal alone, the view would end
    // before it.
    constexpr std::string_view kNotInAName("/\0", 2);
    return !name.empty() && name.find_first_of(kNotInAName) == std::string_view::npos && name != "." && name != "..";
}

} // namespace kg

// Writes one line, the program name right-aligned in 20 columns, three spaces, then the version,
// to VERSION_DIR/<program>.vsn, replacing what was there; 0 on success, else -1. The name must be
// a single path component. Any exception becomes -1, as the callers are C.
extern "C" int BrnWriteVersion(const char *pcProgram, const char *pcVersion)
{
    try {
        if (pcProgram == nullptr || pcVersion == nullptr || *pcProgram == '\0' || strchr(pcProgram, '/') != nullptr
            || strcmp(pcProgram, "..") == 0) {
            return -1;
        }
        std::string path = std::string(VERSION_DIR) + "/" + pcProgram + ".vsn";
        if (path.size() > 40) {
            return -1;
        }
        char acLine[256];
        // snprintf cuts a line longer than the buffer instead of overflowing it.
        snprintf(acLine, sizeof acLine, "%20s   %s\n", pcProgram, pcVersion);
        const int flags = O_CREAT | O_TRUNC;
        if (kg::WriteWhole(path, acLine, flags, 0644)) {
            return 0;
        }
        // Only a missing folder earns one retry, after mkdir creates it with mode 0700; any other
        // failure, or a failed mkdir, gives -1.
        if (errno != ENOENT || mkdir(VERSION_DIR, 0700) != 0) {
            return -1;
        }
        return kg::WriteWhole(path, acLine, flags, 0644) ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

extern "C" int GetHwModel(void)
{
    return HW_MODEL_3310K;
}

extern "C" int GetVerboseLogging(void)
{
    return DebugLogVerbose();
}

// Replaces the file at pcPath with pcText, adding no line end. A null argument, a missing folder
// or a thrown exception is silent, because the C callers get no result.
extern "C" void SetSelftestStatus(const char *pcPath, const char *pcText)
{
    try {
        // /var/tmp is every account's: the marker is put in place by a rename through the folder's descriptor, never
        // written through a link planted under its name.
        if (pcPath != nullptr && pcText != nullptr) {
            // When the folder cannot be opened, nothing is written or created.
            if (const kg::InFolder at = kg::OpenIn(pcPath)) {
                kg::ReplaceAt(at.dir.get(), at.name, pcText, 0644);
            }
        }
    } catch (...) {
    }
}

extern "C" void SetSelftestStatusBad(void)
{
    SetSelftestStatus(SELFTEST_MARKER, "BAD");
}
