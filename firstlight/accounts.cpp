// The accounts: the sftp group, user and folders, the i2c group, the locked local "user", and the unit's unique
// default admin password (also given to sftp).
#include "firstlight.h"
#include "progutil.h"
#include "rules.h"
#include "vexoevents.h"

#include <fcntl.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace {

// Every step that touches the shadow file logs this path, and it is also the file searched for the
// locked "user" line.
constexpr const char *kShadow = "/etc/shadow";
constexpr const char *kSn = "/etc/sn";
// At most 13 bytes are read from the serial file.
constexpr size_t kSnBytes = 13;
// HashPassword cuts the hash to this length, and FirstlightCheckDefaultPassword rejects anything
// shorter, so usermod only ever gets a hash of exactly 34 characters.
constexpr size_t kHashMin = 34;
// Fallback uid and gid for sftp when getpwnam cannot find it; groupadd and useradd are given the
// same number.
constexpr uid_t kSftpId = 1002;

// An unreadable or missing file counts as no match, so the caller goes on to create the entry.
bool FileHasLine(const char *pcPath, const char *pcPrefix)
{
    auto text = ReadWholeFile(pcPath);
    return text && FirstlightGrepMatch(*text, pcPrefix);
}

// A failing program is only logged with its name and exit status; the caller carries on either
// way.
void Run(const std::vector<std::string> &argv)
{
    auto res = kg::ProgRun(argv);
    if (!res.Ok()) {
        firstlightdebug(1, "Error: %s failed (%d)", argv[0].c_str(), res.iStatus);
    }
}

// Applies an edit to /etc/shadow under the account files' lock; an edit that changes nothing writes nothing.
void EditShadow(const char *pcWhat, const std::function<std::optional<std::string>(const std::string &)> &edit)
{
    // Unchanged and Refused are logged alike: in both cases the file is left as it was.
    switch (kg::EditShadow(edit)) {
    case kg::ShadowEditResult::Written:
        break;
    case kg::ShadowEditResult::Unchanged:
    case kg::ShadowEditResult::Refused:
        firstlightdebug(1, "Nothing to change in %s for %s", kShadow, pcWhat);
        break;
    case kg::ShadowEditResult::Failed:
        firstlightdebug(1, "Unable to lock, read or write %s for %s", kShadow, pcWhat);
        break;
    }
}

// An existing folder is accepted, and its owner and mode are still set, so a later boot corrects
// them. The explicit chmod also undoes any reduction of the mode by the umask at mkdir.
void MakeDir(const char *pcPath, uid_t uid, gid_t gid, mode_t mode)
{
    if (mkdir(pcPath, mode) != 0 && errno != EEXIST) {
        firstlightdebug(1, "Unable to create %s: %s", pcPath, strerror(errno));
        return;
    }
    if (chown(pcPath, uid, gid) != 0 || chmod(pcPath, mode) != 0) {
        firstlightdebug(1, "Unable to set owner and mode of %s: %s", pcPath, strerror(errno));
    }
}

// The sftp account's own ids, by name when the account files know it.
std::pair<uid_t, gid_t> SftpIds()
{
    // The ids come from the account files when useradd has already written the entry.
    if (const passwd *pw = getpwnam("sftp")) {
        return {pw->pw_uid, pw->pw_gid};
    }
    return {kSftpId, kSftpId};
}

// The first bytes of the serial number file.
std::optional<std::string> ReadSerialBytes()
{
    // Without the serial file there is no password to derive, so the pass stops and uniquepassword
    // stays as it is.
    if (!FileExists(kSn)) {
        firstlightdebug(1, "File %s does not exist! Exiting uniq pass.", kSn);
        return std::nullopt;
    }
    kg::UniqueFd fd(open(kSn, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        firstlightdebug(1, "Unable to open %s file for read", kSn);
        return std::nullopt;
    }
    firstlightdebug(4, "Reading %s", kSn);
    // The buffer is zeroed and one byte longer than the read, so the %s in the debug line always
    // finds a terminator.
    char acBuf[kSnBytes + 1] = {};
    ssize_t n = read(fd.get(), acBuf, kSnBytes);
    firstlightdebug(4, "Requested %zu bytes, read %zd, result:[%s]", kSnBytes, n, acBuf);
    // A failed read (n is -1) or an empty file gives an empty string, not nothing, so the caller
    // carries on with just the prefix.
    return std::string(acBuf, n > 0 ? static_cast<size_t>(n) : 0);
}

// The crypt hash of the clear password, which travels to openssl on its standard input only.
std::string HashPassword(std::string clear)
{
    firstlightdebug(4, "Generating MD5 for default password");
    // openssl with -stdin reads the password as a line, so a line end is added.
    std::string input = clear + "\n";
    auto res = kg::ProgRun({"openssl", "passwd", "-1", "-stdin"}, input, true);
    // Both clear copies are wiped once openssl has them; explicit_bzero is not removed by the
    // optimiser.
    explicit_bzero(clear.data(), clear.size());
    explicit_bzero(input.data(), input.size());
    // Chomp drops openssl's trailing newline. A failed run gives an empty hash, which the length
    // check in the caller rejects.
    std::string hash = res.Ok() ? Chomp(res.out) : std::string();
    // substr leaves a shorter string whole, so a short result stays short and is caught by the
    // kHashMin check.
    return hash.substr(0, kHashMin);
}

} // namespace

void FirstlightSetSftpPassword()
{
    // sftp's shadow entry takes admin's hash, so sftp always has the same password as admin.
    EditShadow("the sftp password",
               [](const std::string &text) { return kg::ShadowCopyHash(text, "admin", "sftp"); });
}

void FirstlightCheckAccounts()
{
    // Each step is guarded by a line-prefix check, so a second boot runs none of these programs.
    if (!FileHasLine("/etc/group", "sftp:")) {
        Run({"groupadd", "-g", "1002", "sftp"});
    }
    if (!FileHasLine("/etc/passwd", "sftp:")) {
        // The uid and gid 1002 match the group created just above.
        Run({"useradd", "sftp", "-d", "/sftp", "-s", "/sbin/nologin", "-u", "1002", "-g", "1002"});
        // The password is copied only when sftp is new. FirstlightCheckDefaultPassword copies it
        // again after admin's password changes.
        FirstlightSetSftpPassword();
        // This runs after useradd, so getpwnam normally finds the new account.
        auto [uid, gid] = SftpIds();
        // The outer folder is root's with mode 0755; only the inner one belongs to sftp, with mode
        // 0700.
        MakeDir("/home/sftp", 0, 0, 0755);
        MakeDir("/home/sftp/sftp", uid, gid, 0700);
    }
    if (!FileHasLine("/etc/group", "i2c:")) {
        Run({"groupadd", "-g", "118", "i2c"});
    }
    // "user:!:" is the line prefix of a locked "user" entry; when it is present there is nothing
    // to edit.
    if (!FileHasLine(kShadow, "user:!:")) {
        EditShadow("locking user", [](const std::string &text) { return kg::ShadowLockUser(text, "user"); });
    }
}

void FirstlightCheckDefaultPassword(const FirstlightParams &params)
{
    // The stored value keeps its line end; Chomp trims it for the debug line only.
    auto value = params.Get("uniquepassword");
    bool bNeeded = UniquePasswordNeeded(value);
    firstlightdebug(4, "Need to config: %d, [%s]", bNeeded ? 1 : 0, value ? Chomp(*value).c_str() : "");
    if (!bNeeded) {
        return;
    }
    firstlightdebug(3, "Setting up default unique password");
    auto sn = ReadSerialBytes();
    if (!sn) {
        return;
    }
    std::string hash = HashPassword(FirstlightClearPassword(*sn));
    // Example: openssl fails, the hash is "", 0 < 34, so the function returns and uniquepassword
    // is unchanged, which makes the next boot try again.
    if (hash.size() < kHashMin) {
        firstlightdebug(1, "Error: Resulting string [%s] is too short, expected minimum length: %zu", hash.c_str(),
                        kHashMin);
        return;
    }
    // Stored as done only when the password really changed: a failed usermod is tried again at the next boot.
    auto res = kg::ProgRun({"usermod", "-p", hash, "admin"});
    if (!res.Ok()) {
        firstlightdebug(1, "Error: Failed to update password!");
        firstlightdebug(1, "[usermod -p '...' admin] status %d", res.iStatus);
        FirstlightEvent(EVT_SRC_NVRAM, EVT_FACTORY_WARN, "Unable to initialize unique password");
        return;
    }
    // sftp is given admin's new hash only after usermod has succeeded.
    FirstlightSetSftpPassword();
    firstlightdebug(1, "Unique default password applied.");
    // If this write fails, the next boot derives and sets the same password again.
    if (!params.Set("uniquepassword", "alreadyconfig")) {
        firstlightdebug(1, "Unable to store uniquepassword");
    }
}
