// Files in folders that another account may write, reached through descriptors of their folders.
#include "fileat.h"
#include "progutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace kg {

namespace {

constexpr int kMaxDepth = 16;       // subfolders deeper than this are left where they are
constexpr int kEmptyPasses = 8;     // passes over a folder whose owner keeps adding entries
constexpr int kNameAttempts = 16;   // fresh temporary names tried before giving up
constexpr auto kParentLockWait = std::chrono::seconds(10);

// A name that stays inside its folder: not empty, no '/', neither "." nor "..".
bool PlainName(std::string_view name)
{
    return !name.empty() && name.find('/') == std::string_view::npos && name != "." && name != "..";
}

// True for a folder (or a path component) whose entries only root or this process's own account can change: owned
// by one of them, and not writable by others unless sticky (then only an entry's owner renames or removes it).
bool OnlyOursCanChange(const struct stat &st)
{
    const bool bOwner = st.st_uid == 0 || st.st_uid == geteuid();
    return bOwner && ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
}

// The folder at an absolute path, component by component without following a link; with `mode`, missing folders are
// made; with bPrivate, every folder on the way must be one OnlyOursCanChange (else EPERM).
UniqueFd Walk(std::string_view path, const mode_t *mode, bool bPrivate)
{
    if (path.empty() || path.front() != '/') {
        errno = EINVAL;
        return {};
    }
    std::vector<std::string> parts;
    for (size_t pos = 1; pos <= path.size();) {
        size_t end = path.find('/', pos);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view part = path.substr(pos, end - pos);
        if (part == "..") {
            errno = EINVAL;
            return {};
        }
        if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        pos = end + 1;
    }
    UniqueFd cur(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (size_t i = 0; cur && i <= parts.size(); ++i) {
        if (bPrivate) {
            struct stat st {};
            if (fstat(cur.get(), &st) != 0) {
                return {};
            }
            if (!OnlyOursCanChange(st)) {
                errno = EPERM;
                return {};
            }
        }
        if (i == parts.size()) {
            break;
        }
        const int flags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | (i + 1 < parts.size() ? O_PATH : O_RDONLY);
        UniqueFd next(openat(cur.get(), parts[i].c_str(), flags));
        if (!next && errno == ENOENT && mode != nullptr) {
            if (mkdirat(cur.get(), parts[i].c_str(), *mode) != 0 && errno != EEXIST) {
                return {};
            }
            next = UniqueFd(openat(cur.get(), parts[i].c_str(), flags));
        }
        cur = std::move(next);
    }
    return cur;
}

std::string RandomSuffix()
{
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        const auto t = static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count());
        for (size_t i = 0; i < sizeof bytes; ++i) {
            bytes[i] = static_cast<unsigned char>((t >> (i * 8)) ^ static_cast<unsigned long>(getpid()));
        }
    }
    std::string s;
    for (unsigned char b : bytes) {
        s += kChars[b % (sizeof kChars - 1)];
    }
    return s;
}

// A new file under a fresh temporary name of the folder (".<name>.XXXXXX"), and that name.
UniqueFd CreateTemporary(int dir, const std::string &name, std::string &tmp)
{
    for (int i = 0; i < kNameAttempts; ++i) {
        tmp = "." + name + "." + RandomSuffix();
        UniqueFd fd = CreateAt(dir, tmp, 0600);
        if (fd || errno != EEXIST) {
            return fd;
        }
    }
    return {};
}

// Copies from one descriptor to another until the first one ends.
bool CopyFd(int from, int to)
{
    for (;;) {
        const ssize_t n = sendfile(to, from, nullptr, 1 << 20);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n == 0;
        }
    }
}

bool EmptyFolderBelow(int dir, uid_t owner, int depth);

// Removes one entry of a folder of `owner`'s: files and links at once, a subfolder of the same owner emptied first. A
// subfolder of another owner is what `owner` could not empty either: it stays.
bool RemoveEntry(int dir, const char *name, uid_t owner, int depth)
{
    if (unlinkat(dir, name, 0) == 0 || errno == ENOENT) {
        return true;
    }
    if (errno != EISDIR || depth >= kMaxDepth) {
        return false;
    }
    UniqueFd sub(openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub) {
        // No longer a folder (the owner swapped it for a link or a file): the name alone goes.
        return errno == ENOENT || ((errno == ELOOP || errno == ENOTDIR) &&
                                   (unlinkat(dir, name, 0) == 0 || errno == ENOENT));
    }
    struct stat st {};
    if (fstat(sub.get(), &st) != 0 || st.st_uid != owner) {
        return false;
    }
    EmptyFolderBelow(sub.get(), owner, depth + 1);
    return unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

bool EmptyFolderBelow(int dir, uid_t owner, int depth)
{
    for (int pass = 0; pass < kEmptyPasses; ++pass) {
        UniqueFd listFd(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        DIR *d = listFd ? fdopendir(listFd.get()) : nullptr;
        if (d == nullptr) {
            return false;
        }
        listFd.release();
        bool bAny = false;
        bool bLeft = false;
        while (const dirent *e = readdir(d)) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) {
                continue;
            }
            bAny = true;
            bLeft = !RemoveEntry(dir, e->d_name, owner, depth) || bLeft;
        }
        closedir(d);
        if (!bAny) {
            return true;
        }
        if (bLeft) {
            return false; // what stays now stays at the next pass too
        }
    }
    return false;
}

// Removes the private folders of processes that have ended: ours by owner and mode, with the prefix, lock free.
void RemoveLeftFolders(int parent, std::string_view prefix)
{
    UniqueFd listFd(openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR *d = listFd ? fdopendir(listFd.get()) : nullptr;
    if (d == nullptr) {
        return;
    }
    listFd.release();
    std::vector<std::string> left;
    while (const dirent *e = readdir(d)) {
        if (std::string_view(e->d_name).starts_with(prefix)) {
            left.emplace_back(e->d_name);
        }
    }
    closedir(d);
    for (const std::string &name : left) {
        UniqueFd fd(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!fd || fstat(fd.get(), &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0 ||
            flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        EmptyFolderBelow(fd.get(), st.st_uid, 0);
        unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    }
}

} // namespace

bool LockWithin(int fd, std::chrono::steady_clock::duration wait)
{
    using namespace std::chrono_literals;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return true;
    }
    const auto until = std::chrono::steady_clock::now() + wait;
    // Most locks are held for the microseconds of one write: look again at once (after letting others run) a few
    // times, then after naps that grow to 10 ms, and once more at the end of the wait.
    constexpr int kYields = 8;
    std::chrono::steady_clock::duration nap = 100us;
    for (int tries = 0; flock(fd, LOCK_EX | LOCK_NB) != 0; ++tries) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) {
            return false;
        }
        if (tries < kYields) {
            sched_yield();
            continue;
        }
        std::this_thread::sleep_for(std::min(nap, until - now));
        nap = std::min<std::chrono::steady_clock::duration>(nap * 2, 10ms);
    }
    return true;
}

UniqueFd OpenFolder(std::string_view path)
{
    return Walk(path, nullptr, false);
}

UniqueFd MakeFolder(std::string_view path, mode_t mode)
{
    return Walk(path, &mode, false);
}

InFolder OpenIn(std::string_view path)
{
    InFolder in;
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || !PlainName(path.substr(slash + 1))) {
        errno = EINVAL;
        return in;
    }
    in.name = std::string(path.substr(slash + 1));
    in.dir = OpenFolder(slash == 0 ? std::string_view("/") : path.substr(0, slash));
    return in;
}

UniqueFd CreateAt(int dir, const std::string &name, mode_t mode, int flags)
{
    if (!PlainName(name)) {
        errno = EINVAL;
        return {};
    }
    return UniqueFd(openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | flags, mode));
}

UniqueFd OpenReadAt(int dir, const std::string &name)
{
    if (!PlainName(name)) {
        errno = EINVAL;
        return {};
    }
    UniqueFd fd(openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0) {
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return {};
    }
    const int fl = fcntl(fd.get(), F_GETFL);
    if (fl < 0 || fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) {
        return {};
    }
    return fd;
}

bool ReadAt(int dir, const std::string &name, std::string &out, size_t most)
{
    const UniqueFd fd = OpenReadAt(dir, name);
    out.clear();
    return fd && ReadAll(fd.get(), out, most);
}

bool WriteAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool ReplaceAt(int dir, const std::string &name, std::string_view content, mode_t mode, bool bKeepExisting)
{
    if (!PlainName(name)) {
        errno = EINVAL;
        return false;
    }
    struct stat old {};
    const bool bKeep = bKeepExisting && fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISREG(old.st_mode);
    std::string tmp;
    UniqueFd fd = CreateTemporary(dir, name, tmp);
    if (!fd) {
        return false;
    }
    bool bOk = fchmod(fd.get(), bKeep ? old.st_mode & 07777 : mode) == 0;
    bOk = bOk && (!bKeep || fchown(fd.get(), old.st_uid, old.st_gid) == 0);
    bOk = bOk && WriteAll(fd.get(), content) && fsync(fd.get()) == 0;
    fd.reset();
    if (!bOk || renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) {
        const int err = errno;
        unlinkat(dir, tmp.c_str(), 0);
        errno = err;
        return false;
    }
    return true;
}

bool StageAt(int fromDir, const std::string &from, int toDir, const std::string &to)
{
    UniqueFd in = OpenReadAt(fromDir, from);
    struct stat st {};
    if (!in || fstat(in.get(), &st) != 0) {
        return false;
    }
    if (st.st_nlink != 1 || !PlainName(to)) {
        errno = EPERM;
        return false;
    }
    if (linkat(in.get(), "", toDir, to.c_str(), AT_EMPTY_PATH) == 0) {
        return true;
    }
    if (errno != EXDEV && errno != EPERM && errno != ENOENT) {
        return false;
    }
    UniqueFd out = CreateAt(toDir, to, 0600);
    if (!out) {
        return false;
    }
    // The owner only where this process may give it (root); the times after the last write.
    if (fchown(out.get(), st.st_uid, st.st_gid) != 0 && errno != EPERM) {
        unlinkat(toDir, to.c_str(), 0);
        return false;
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (!CopyFd(in.get(), out.get()) || fchmod(out.get(), st.st_mode & 07777) != 0 || futimens(out.get(), times) != 0) {
        unlinkat(toDir, to.c_str(), 0);
        return false;
    }
    return true;
}

bool MoveAt(int fromDir, const std::string &from, int toDir, const std::string &to)
{
    if (!PlainName(from) || !PlainName(to)) {
        errno = EINVAL;
        return false;
    }
    if (renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0) {
        return true;
    }
    if (errno != EXDEV) {
        return false;
    }
    UniqueFd in = OpenReadAt(fromDir, from);
    struct stat st {};
    if (!in || fstat(in.get(), &st) != 0) {
        return false;
    }
    std::string tmp;
    UniqueFd out = CreateTemporary(toDir, to, tmp);
    if (!out) {
        return false;
    }
    const bool bOk = CopyFd(in.get(), out.get()) && fchmod(out.get(), st.st_mode & 07777) == 0 &&
                     fsync(out.get()) == 0;
    out.reset();
    if (!bOk || renameat(toDir, tmp.c_str(), toDir, to.c_str()) != 0) {
        unlinkat(toDir, tmp.c_str(), 0);
        return false;
    }
    unlinkat(fromDir, from.c_str(), 0);
    return true;
}

bool EmptyFolder(int dir)
{
    struct stat st {};
    return fstat(dir, &st) == 0 && S_ISDIR(st.st_mode) && EmptyFolderBelow(dir, st.st_uid, 0);
}

bool RemoveAt(int dir, const std::string &name)
{
    struct stat st {};
    if (!PlainName(name) || fstat(dir, &st) != 0) {
        errno = EINVAL;
        return false;
    }
    return RemoveEntry(dir, name.c_str(), st.st_uid, 0);
}

PrivateFolder &PrivateFolder::operator=(PrivateFolder &&other) noexcept
{
    if (this != &other) {
        Remove();
        m_parent = std::move(other.m_parent);
        m_fd = std::move(other.m_fd);
        m_name = std::move(other.m_name);
        m_path = std::move(other.m_path);
    }
    return *this;
}

PrivateFolder::~PrivateFolder()
{
    Remove();
}

void PrivateFolder::Remove()
{
    if (m_fd && m_parent) {
        EmptyFolder(m_fd.get());
        unlinkat(m_parent.get(), m_name.c_str(), AT_REMOVEDIR);
    }
    m_fd.reset();
    m_parent.reset();
}

PrivateFolder PrivateFolder::Make(const std::string &parent, std::string_view prefix)
{
    PrivateFolder folder;
    mode_t mode = 0700;
    UniqueFd parentFd = Walk(parent, &mode, true);
    // The parent's lock keeps a folder that is being made (not locked yet) from another process's clearing.
    if (!parentFd || !LockWithin(parentFd.get(), kParentLockWait)) {
        return folder;
    }
    RemoveLeftFolders(parentFd.get(), prefix);
    for (int i = 0; i < kNameAttempts; ++i) {
        std::string name = std::string(prefix) + RandomSuffix();
        if (mkdirat(parentFd.get(), name.c_str(), 0700) != 0) {
            if (errno == EEXIST) {
                continue;
            }
            break;
        }
        UniqueFd fd(openat(parentFd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd || fchmod(fd.get(), 0700) != 0 || flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            unlinkat(parentFd.get(), name.c_str(), AT_REMOVEDIR);
            break;
        }
        folder.m_fd = std::move(fd);
        folder.m_name = name;
        folder.m_path = (parent.ends_with('/') ? parent : parent + "/") + name;
        break;
    }
    flock(parentFd.get(), LOCK_UN);
    if (folder.m_fd) {
        folder.m_parent = std::move(parentFd);
    }
    return folder;
}

} // namespace kg
