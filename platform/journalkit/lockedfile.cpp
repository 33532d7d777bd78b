#include "lockedfile.h"

#include "fileat.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <algorithm>

namespace kg::lockedfile {


bool MakeDirs(const std::string &dir)
{
    return static_cast<bool>(kg::MakeFolder(dir, 0755));
}

namespace {

// The file of a folder (reached as fileat.h's OpenFolder does), opened without following a link and without waiting
// on a FIFO; kept only when it is a regular file, then blocking again.
Fd OpenInFolder(int dir, const std::string &name, int flags, unsigned mode)
{
    Fd fd(::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
    struct stat st{};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        return Fd();
    }
    const int fl = ::fcntl(fd.get(), F_GETFL);
    if (!S_ISREG(st.st_mode) || fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) {
        errno = EINVAL;
        return Fd();
    }
    return fd;
}

} // namespace

Fd Open(const std::string &path, int flags, unsigned mode)
{
    // A log may live in a folder that another account can write (the event log is in the programs' folder, the
    // administrator's): it is reached through its folder's descriptor, never through a link, and taken only when it
    // is a regular file.
    kg::InFolder in = kg::OpenIn(path);
    if (!in && errno == ENOENT && (flags & O_CREAT) != 0) {
        auto slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0 && MakeDirs(path.substr(0, slash))) {
            in = kg::OpenIn(path);
        }
    }
    return in ? OpenInFolder(in.dir.get(), in.name, flags, mode) : Fd();
}

bool Lock(int fd, int op)
{
    while (::flock(fd, op) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool ReadAll(int fd, std::string &out)
{
    out.clear();
    char acBuf[8192];
    for (;;) {
        ssize_t n = ::read(fd, acBuf, sizeof acBuf);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            return true;
        }
        out.append(acBuf, static_cast<size_t>(n));
    }
}

bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool SyncDir(const std::string &dir)
{
    Fd fd = kg::OpenFolder(dir);
    return fd && ::fsync(fd.get()) == 0;
}

std::string FormatV(const char *pcFmt, va_list ap)
{
    if (pcFmt == nullptr) {
        return {};
    }
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, pcFmt, copy);
    va_end(copy);
    if (n <= 0) {
        return {};
    }
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), pcFmt, ap);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string EscapeLine(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string UnescapeLine(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            char next = text[i + 1];
            if (next == '\\' || next == 'n' || next == 'r') {
                out += next == 'n' ? '\n' : next == 'r' ? '\r' : '\\';
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

std::string LocalStamp()
{
    time_t now = ::time(nullptr);
    struct tm tmNow{};
    char acBuf[32] = "1970-01-01T00:00:00";
    if (::localtime_r(&now, &tmNow) != nullptr) {
        std::strftime(acBuf, sizeof acBuf, "%Y-%m-%dT%H:%M:%S", &tmNow);
    }
    return acBuf;
}

namespace {

bool PreadAll(int fd, std::string &buf, off_t offset)
{
    size_t done = 0;
    while (done < buf.size()) {
        ssize_t n = ::pread(fd, buf.data() + done, buf.size() - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// More than 1 MiB of the file's length is holes: no log (lockedfile.h).
bool Holed(const struct stat &st)
{
    constexpr off_t kSlack = 1024 * 1024; // small files a file system keeps inline or packed are never refused
    return st.st_size > static_cast<off_t>(st.st_blocks) * 512 + kSlack;
}

// Leading "<digits> " of a line, or false.
bool ParseSequence(std::string_view line, uint64_t &seq)
{
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), seq);
    return ec == std::errc() && end != line.data() && end < line.data() + line.size() && *end == ' ';
}

// Sequence number of the newest line that carries one (0 for none), and whether the file ends inside a line. The
// window grows until a whole line is seen, so a long line cannot hide the number in front of it, up to 1 MiB: a
// tail without a numbered line there is read as a log without one.
bool TailSequence(int fd, off_t size, uint64_t &seq, bool &bTorn)
{
    constexpr off_t kMaxWindow = 1024 * 1024; // far more than a line of any log here
    seq = 0;
    bTorn = false;
    for (off_t window = 4096; size > 0 && window <= kMaxWindow; window *= 4) {
        off_t start = size > window ? size - window : 0;
        std::string buf(static_cast<size_t>(size - start), '\0');
        if (!PreadAll(fd, buf, start)) {
            return false;
        }
        size_t end = buf.size();
        bTorn = buf.back() != '\n';
        if (!bTorn) {
            --end;
        }
        for (;;) {
            size_t nl = end == 0 ? std::string::npos : buf.rfind('\n', end - 1);
            if (nl == std::string::npos && start > 0) {
                break; // this line's start lies before the window
            }
            size_t begin = nl == std::string::npos ? 0 : nl + 1;
            if (ParseSequence(std::string_view(buf).substr(begin, end - begin), seq)) {
                return true;
            }
            if (nl == std::string::npos) {
                break;
            }
            end = nl;
        }
        if (start == 0) {
            return true;
        }
    }
    return true;
}

} // namespace

Fd OpenLocked(const std::string &path, int flags, int op)
{
    for (;;) {
        Fd fd = Open(path, flags);
        if (!fd || !Lock(fd.get(), op)) {
            return Fd();
        }
        struct stat held{}, named{};
        if (::fstat(fd.get(), &held) != 0) {
            return Fd();
        }
        const kg::InFolder in = kg::OpenIn(path);
        if (!in || ::fstatat(in.dir.get(), in.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
            const int iErr = errno;
            if (iErr == ENOENT && (flags & O_CREAT) != 0) {
                continue; // removed while we waited: create it again
            }
            fd.reset();
            errno = iErr; // callers tell a missing log from a failure
            return Fd();
        }
        if (held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            return fd;
        }
        // The log was replaced while we waited for the lock: what we hold is no longer the log.
    }
}

namespace {

// Splits a text into its complete lines (a last line without its line end is left out), empty lines skipped.
std::vector<std::string> CompleteLines(const std::string &text, bool bKeepTorn)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos && !bKeepTorn) {
            break;
        }
        size_t end = nl == std::string::npos ? text.size() : nl;
        if (end > pos) {
            lines.emplace_back(text, pos, end - pos);
        }
        pos = end + 1;
    }
    return lines;
}

// Sequence number of the log's first line; 0 when it has none.
uint64_t HeadSequence(int fd, off_t size)
{
    std::string buf(static_cast<size_t>(std::min<off_t>(size, 32)), '\0');
    uint64_t seq = 0;
    if (buf.empty() || !PreadAll(fd, buf, 0) || !ParseSequence(buf, seq)) {
        return 0;
    }
    return seq;
}

// Rewrites the log held (and locked) as fd with its newest maxLines lines, then renames the copy over the path.
bool KeepNewest(int fd, const std::string &path, size_t maxLines)
{
    std::string text;
    if (::lseek(fd, 0, SEEK_SET) != 0 || !ReadAll(fd, text)) {
        return false;
    }
    std::vector<std::string> lines = CompleteLines(text, false);
    size_t first = lines.size() > maxLines ? lines.size() - maxLines : 0;
    std::string kept;
    for (size_t i = first; i < lines.size(); ++i) {
        kept += lines[i];
        kept += '\n';
    }
    // The copy is a new file of this process's own under a temporary name, renamed into place through the folder's
    // descriptor (fileat.h): nothing is written through a name another account could have made a link.
    const kg::InFolder in = kg::OpenIn(path);
    return in && kg::ReplaceAt(in.dir.get(), in.name, kept, 0644) && ::fsync(in.dir.get()) == 0;
}

} // namespace

uint64_t AppendSequenced(const std::string &path, std::string_view rest, bool bSync, size_t maxLines)
{
    Fd fd = OpenLocked(path, O_RDWR | O_APPEND | O_CREAT, LOCK_EX);
    if (!fd) {
        return 0;
    }
    struct stat st{};
    uint64_t last = 0;
    bool bTorn = false;
    if (::fstat(fd.get(), &st) != 0 || Holed(st) || !TailSequence(fd.get(), st.st_size, last, bTorn)) {
        return 0;
    }
    std::string line;
    if (bTorn) {
        line += '\n'; // a line cut short by a crash must not swallow ours
    }
    uint64_t seq = last + 1;
    line += std::to_string(seq);
    line += ' ';
    line += LocalStamp();
    line += ' ';
    line += rest;
    line += '\n';
    if (!WriteAll(fd.get(), line)) {
        return 0;
    }
    if (bSync && ::fsync(fd.get()) != 0) {
        return 0;
    }
    if (maxLines > 0) {
        // Numbers run on without gaps, so the first line's number tells how many lines the log holds.
        uint64_t head = HeadSequence(fd.get(), st.st_size);
        uint64_t held = head > 0 && head <= seq ? seq - head + 1 : seq;
        if (held > maxLines + maxLines / 10 && !KeepNewest(fd.get(), path, maxLines)) {
            return 0;
        }
    }
    return seq;
}

bool TakeLines(const std::string &path, const std::function<bool(const std::vector<std::string> &)> &consumer)
{
    Fd fd = OpenLocked(path, O_RDWR, LOCK_EX);
    if (!fd) {
        return errno == ENOENT;
    }
    struct stat st{};
    std::string text;
    if (::fstat(fd.get(), &st) != 0 || Holed(st) || !ReadAll(fd.get(), text)) {
        return false;
    }
    std::vector<std::string> lines = CompleteLines(text, false);
    if (lines.empty() && text.empty()) {
        return true;
    }
    return consumer(lines) && ::ftruncate(fd.get(), 0) == 0 && ::fsync(fd.get()) == 0;
}

bool ReadLines(const std::string &path, std::vector<std::string> &lines)
{
    lines.clear();
    Fd fd = OpenLocked(path, O_RDONLY, LOCK_SH);
    if (!fd) {
        return errno == ENOENT;
    }
    struct stat st{};
    std::string text;
    if (::fstat(fd.get(), &st) != 0 || Holed(st) || !ReadAll(fd.get(), text)) {
        return false;
    }
    lines = CompleteLines(text, true);
    return true;
}

bool Truncate(const std::string &path)
{
    Fd fd = OpenLocked(path, O_WRONLY, LOCK_EX);
    if (!fd) {
        return errno == ENOENT;
    }
    return ::ftruncate(fd.get(), 0) == 0 && ::fsync(fd.get()) == 0;
}

bool Sync(const std::string &path)
{
    Fd fd = Open(path, O_RDONLY);
    if (!fd) {
        return errno == ENOENT;
    }
    return ::fsync(fd.get()) == 0;
}

} // namespace kg::lockedfile
