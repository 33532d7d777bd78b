// The sysfs/configfs helpers shared by every program; each program routes the failure texts into its own debug log
// through SysFsSetTrace.
#include "sysfsutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr size_t kMaxPath = 1023;          // the path copy of SysFsMakeDir, terminator excluded
constexpr unsigned long kMaxWriteTries = 20;

std::atomic<SYSFS_TRACE> g_pfnTrace{nullptr};

// Traces at level 0 without disturbing errno, which callers may still examine.
template <class... Args> void Trace(const char *pcFmt, Args... args)
{
    SYSFS_TRACE pfn = g_pfnTrace.load(std::memory_order_relaxed);
    if (pfn != nullptr) {
        int iSaved = errno;
        pfn(0, pcFmt, args...);
        errno = iSaved;
    }
}

std::string ErrText(int iErr)
{
    char acBuf[128];
    return strerror_r(iErr, acBuf, sizeof acBuf); // the GNU variant answers the text
}

class FileDesc {
public:
    explicit FileDesc(int fd) : m_fd(fd) {}
    FileDesc(const FileDesc &) = delete;
    FileDesc &operator=(const FileDesc &) = delete;
    ~FileDesc()
    {
        if (m_fd >= 0) {
            int iSaved = errno;
            ::close(m_fd);
            errno = iSaved;
        }
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The entry points are called from C: an allocation failure becomes a failed result, not an exception.
template <class F> int Guarded(int iFailure, F &&fn) noexcept
{
    try {
        return fn();
    } catch (...) {
        errno = ENOMEM;
        return iFailure;
    }
}

// One step of SysFsMakeDir: the directory exists afterwards, or the failure is traced.
bool MakeOne(const std::string &path, const char *pcFileExists)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
            Trace("Couldn't create '%s', (%s)", path.c_str(), ErrText(errno).c_str());
            return false;
        }
        return true;
    }
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        Trace(pcFileExists, path.c_str());
        return false;
    }
    return true;
}

int RemoveDir(const char *pcPath)
{
    if (pcPath == nullptr) {
        errno = EINVAL;
        return 0;
    }
    struct stat st{};
    if (::stat(pcPath, &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return 1; // nothing exists by that name
        }
    } else if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return 0;
    }
    if (::rmdir(pcPath) != 0) {
        Trace("Couldn't remove '%s', (%s).", pcPath, ErrText(errno).c_str());
        return 0;
    }
    return 1;
}

int WriteStr(const char *pcPath, const char *pcStr)
{
    if (pcPath == nullptr || pcStr == nullptr) {
        errno = EINVAL;
        return 0;
    }
    FileDesc fd(::open(pcPath, O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (fd.get() < 0) {
        Trace("Couldn't open '%s', (%s).", pcPath, ErrText(errno).c_str());
        return 0;
    }
    int iFlags = ::fcntl(fd.get(), F_GETFL);
    if (iFlags < 0 || ::fcntl(fd.get(), F_SETFL, iFlags | O_NONBLOCK) != 0) {
        Trace("Unable to set '%s' file stream to  non-blocking. (%s)", pcPath, ErrText(errno).c_str());
        return 0;
    }
    // An attribute may take only part of the text per write; a busy one answers EAGAIN. Both are retried, but
    // only a fixed number of times, so that a stuck attribute cannot hang the program.
    std::string_view rest(pcStr);
    unsigned long ulTries = 0;
    bool bFailed = false;
    while (!rest.empty() && ulTries < kMaxWriteTries) {
        ++ulTries;
        ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n >= 0) {
            rest.remove_prefix(static_cast<size_t>(n));
        } else if (errno != EINTR && errno != EAGAIN) {
            bFailed = true;
            break;
        }
    }
    if (bFailed) {
        Trace("Unable to write \"%s\" to '%s', (%s)", pcStr, pcPath, ErrText(errno).c_str());
        return 0;
    }
    if (!rest.empty()) {
        Trace("Exceeded max write retries (%lu).", kMaxWriteTries);
        return 0;
    }
    return 1;
}

} // namespace

extern "C" void SysFsSetTrace(SYSFS_TRACE pfnTrace)
{
    g_pfnTrace.store(pfnTrace);
}

extern "C" int SysFsMakeDir(const char *pcPath)
{
    if (pcPath == nullptr) {
        errno = EINVAL;
        return 0;
    }
    return Guarded(0, [&] {
        std::string path(pcPath, ::strnlen(pcPath, kMaxPath));
        for (size_t i = 1; i < path.size(); ++i) {
            if (path[i] == '/' &&
                !MakeOne(path.substr(0, i), "Couldn't create '%s', a file already exists with that name.")) {
                return 0;
            }
        }
        return MakeOne(path, "Couldn't create '%s', a file already exists with that name") ? 1 : 0;
    });
}

extern "C" int SysFsRemoveDir(const char *pcPath)
{
    return Guarded(0, [&] { return RemoveDir(pcPath); });
}

extern "C" int SysFsWriteStr(const char *pcPath, const char *pcStr)
{
    return Guarded(0, [&] { return WriteStr(pcPath, pcStr); });
}

extern "C" int SysFsWriteInt(const char *pcPath, int iValue)
{
    char acValue[16];
    std::snprintf(acValue, sizeof acValue, "%d", iValue);
    return SysFsWriteStr(pcPath, acValue);
}

extern "C" int SysFsDeleteAllFilesFromDir(const char *pcPath)
{
    if (pcPath == nullptr) {
        return 1;
    }
    return Guarded(1, [&] {
        std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(pcPath), ::closedir);
        if (!dir) {
            return 1;
        }
        while (const struct dirent *pEntry = ::readdir(dir.get())) {
            std::string path = std::string(pcPath) + '/' + pEntry->d_name;
            bool bRegular = pEntry->d_type == DT_REG;
            if (pEntry->d_type == DT_UNKNOWN) {
                struct stat st{};
                bRegular = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
            }
            if (bRegular) {
                ::unlink(path.c_str());
            }
        }
        return 1;
    });
}
