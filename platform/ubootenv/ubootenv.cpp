// The boot environment file: read under a shared flock, replaced whole (temporary file, fsync, rename) under the
// writers' lock file.
#include "vexoubootenv.h"

#include "lockedfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace lf = kg::lockedfile;

namespace {

// The rejected characters are '=' and the six white-space characters of the C locale; a name
// holding '=' could never be found again, since a name ends at the first '='.
bool ValidName(std::string_view name)
{
    return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
        return c == '=' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    });
}

// The whole environment text; a missing file is an empty environment.
bool ReadEnv(std::string &text)
{
    // Cleared first so that a missing file leaves an empty environment rather than the caller's
    // old text.
    text.clear();
    lf::Fd fd = lf::Open(UBOOTENV_PATH, O_RDONLY);
    if (!fd) {
        // Only a missing file counts as an empty environment; any other open failure, such as a
        // non-regular file, is an error.
        return errno == ENOENT;
    }
    // The shared flock is held until fd closes on return, so the text is never read in the middle
    // of a writer's update.
    return lf::Lock(fd.get(), LOCK_SH) && lf::ReadAll(fd.get(), text);
}

// Calls fn(line, name-or-empty, value) for every line, line end excluded.
template <class F> void ForEachLine(std::string_view text, F &&fn)
{
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A last line without a line end is still taken whole.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        // The name ends at the first '=': "a=b=c" gives name "a" and value "b=c".
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            fn(line, std::string_view(), std::string_view());
        } else {
            fn(line, line.substr(0, eq), line.substr(eq + 1));
        }
    }
}

// The value of the first line that sets the name.
std::optional<std::string> Lookup(const char *pcName)
{
    std::string text;
    if (pcName == nullptr || !ValidName(pcName) || !ReadEnv(text)) {
        return std::nullopt;
    }
    std::optional<std::string> value;
    ForEachLine(text, [&](std::string_view, std::string_view name, std::string_view val) {
        // Only the first matching line counts, which matches WithValue, since it drops the later
        // duplicates.
        if (!value && name == pcName) {
            value.emplace(val);
        }
    });
    return value;
}

// The environment with the name set: its first line replaced, any later duplicates dropped, or a line appended.
std::string WithValue(std::string_view text, std::string_view name, std::string_view value)
{
    std::string out;
    bool bSet = false;
    // A line without '=' has an empty name, and a valid name is never empty, so such lines are
    // copied. Example: "a=1\nx\na=2" with a set to 3 becomes "a=3\nx\n".
    ForEachLine(text, [&](std::string_view line, std::string_view lineName, std::string_view) {
        if (lineName == name) {
            if (bSet) {
                return;
            }
            bSet = true;
            out.append(name).append("=").append(value).append("\n");
            return;
        }
        out.append(line).append("\n");
    });
    if (!bSet) {
        out.append(name).append("=").append(value).append("\n");
    }
    return out;
}

// The temporary path is fixed, so the caller must hold the writers' lock file.
bool Replace(const std::string &text)
{
    {
        // O_TRUNC overwrites a temporary file left by a crash; the inner scope closes it before
        // the rename.
        lf::Fd fd = lf::Open(UBOOTENV_TEMP_PATH, O_WRONLY | O_CREAT | O_TRUNC);
        if (!fd || !lf::WriteAll(fd.get(), text) || ::fsync(fd.get()) != 0) {
            return false;
        }
    }
    // The data is fsynced before the rename and the folder after it, so a crash leaves either the
    // old file or the complete new one.
    return ::rename(UBOOTENV_TEMP_PATH, UBOOTENV_PATH) == 0 && lf::SyncDir(UBOOTENV_DIR);
}

} // namespace

extern "C" int GetUbootEnvVal(const char *pcName, char *pcValue)
{
    return lf::NoThrow(0, [&] {
        std::optional<std::string> value = Lookup(pcName);
        if (pcValue != nullptr) {
            // Values are cut to 255 bytes plus the terminator: a 300-byte value hands back its
            // first 255.
            size_t n = value ? std::min(value->size(), static_cast<size_t>(UBOOTENV_VAL_MAX - 1)) : 0;
            if (n > 0) {
                std::memcpy(pcValue, value->data(), n);
            }
            pcValue[n] = '\0';
        }
        return value ? 1 : 0;
    });
}

extern "C" int GetUbootEnvValDword(const char *pcName, PDWORD pdwValue)
{
    return lf::NoThrow(0, [&] {
        std::optional<std::string> value = Lookup(pcName);
        // strtoul alone would take leading blanks and a sign; the whole value must be the number.
        if (!value || value->empty() || !(value->front() >= '0' && value->front() <= '9') || pdwValue == nullptr) {
            return 0;
        }
        // Cleared so that ERANGE from an out-of-range number is not confused with an older error.
        errno = 0;
        char *pcEnd = nullptr;
        unsigned long ulValue = std::strtoul(value->c_str(), &pcEnd, 0);
        // "12abc" fails on pcEnd, and "0x100000000" fails the 32-bit bound.
        if (errno != 0 || *pcEnd != '\0' || ulValue > 0xFFFFFFFFul) {
            return 0;
        }
        *pdwValue = static_cast<DWORD>(ulValue);
        return 1;
    });
}

extern "C" int ExistsInUbootEnvVar(const char *pcName, const char *pcText)
{
    return lf::NoThrow(0, [&] {
        std::optional<std::string> value = Lookup(pcName);
        // An empty pcText is found in any existing value.
        return value && pcText != nullptr && value->find(pcText) != std::string::npos ? 1 : 0;
    });
}

extern "C" int UpdateUbootEnv(const char *pcName, const char *pcValue)
{
    if (pcName == nullptr || pcValue == nullptr || !ValidName(pcName) || std::strpbrk(pcValue, "\r\n") != nullptr) {
        return -1;
    }
    return lf::NoThrow(-1, [&] {
        // The lock stays held until the lambda returns, so the read, the change and the rename
        // form one step for writers.
        lf::Fd lock = lf::Open(UBOOTENV_LOCK_PATH, O_RDWR | O_CREAT);
        std::string text;
        if (!lock || !lf::Lock(lock.get(), LOCK_EX) || !ReadEnv(text)) {
            return -1;
        }
        std::string next = WithValue(text, pcName, pcValue);
        // A file that lacks a final line end or holds duplicate names always differs from its
        // rewrite, so it is rewritten.
        if (next == text) {
            return 0;
        }
        return Replace(next) ? 0 : -1;
    });
}
