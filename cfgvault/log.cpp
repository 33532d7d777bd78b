// The library's debug log, its event-log records and its argument checks.
#include "internal.h"

#include "debuglog.h"
#include "journalkit.h"
#include "progutil.h"
#include "vexoevents.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace cfgvault {

namespace {

constexpr size_t kMsgMax = 256; // a debug message is cut at 255 characters
constexpr size_t kNameMax = 128;

// Read once: the name does not change while the process runs, and every line needs it.
const std::string &ProgramName()
{
    // Built on the first call only, from at most 512 bytes of the command line; when the file
    // cannot be opened or the read returns nothing, the empty text makes the name "Unknown".
    static const std::string name = [] {
        std::string bytes;
        kg::UniqueFd fd(open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
        std::array<char, 512> buf{};
        ssize_t n = fd ? read(fd.get(), buf.data(), buf.size()) : -1;
        if (n > 0) {
            bytes.assign(buf.data(), static_cast<size_t>(n));
        }
        return ProgramNameFromCmdline(bytes);
    }();
    return name;
}

} // namespace

void RequireArg(const void *p, const char *pcName)
{
    if (p == nullptr) {
        fprintf(stderr, "cfgvault: required argument %s is NULL\n", pcName);
        abort();
    }
}

std::string ProgramNameFromCmdline(std::string_view cmdline)
{
    // Worked case: "/usr/bin/nvtool.bin\0-v" keeps "/usr/bin/nvtool.bin", then "nvtool.bin" after
    // the last slash, then "nvtool" before the first dot; the result is cut at 128 characters.
    std::string_view argv0 = cmdline.substr(0, cmdline.find('\0'));
    if (auto slash = argv0.rfind('/'); slash != std::string_view::npos) {
        argv0.remove_prefix(slash + 1);
    }
    argv0 = argv0.substr(0, argv0.find('.'));
    if (argv0.empty()) {
        return "Unknown";
    }
    return std::string(argv0.substr(0, kNameMax));
}

bool IsSecretKey(std::string_view key)
{
    return key == "passwdvfycur" || key == "passwdupdate" || key == "emailpassword";
}

// A secret key is masked even when its value is null; a null key never counts as secret, so its
// value shows as given or as "(null)".
const char *Shown(const char *pcKey, const char *pcValue)
{
    if (pcKey != nullptr && IsSecretKey(pcKey)) {
        return "********";
    }
    return pcValue != nullptr ? pcValue : "(null)";
}

void LogV(int iLevel, const char *pcFmt, va_list ap)
{
    // Every line carries the cached program name, and the message is cut at kMsgMax.
    DebugLogV(NVRDB_LOG_PATH, ProgramName().c_str(), iLevel, kMsgMax, pcFmt, ap);
}

void Log(int iLevel, const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    LogV(iLevel, pcFmt, ap);
    va_end(ap);
}

void EventRetrieveFailed(const char *pcKey, const char *pcClassifier)
{
    LogAsciiEvent(nullptr, EVT_SRC_NVRAM, EVT_USER_WARN, "NVRAM: Unable to retrieve NVRAM data [%s][%s]", pcKey,
                  pcClassifier);
}

void EventStoreFailed(const char *pcKey, const char *pcClassifier)
{
    LogAsciiEvent(nullptr, EVT_SRC_NVRAM, EVT_USER_WARN, "NVRAM: Unable to store NVRAM data [%s][%s]", pcKey,
                  pcClassifier);
}

} // namespace cfgvault

extern "C" void nvramdebug(int iLevel, const char *pcFmt, ...)
{
    // The C entry point aborts on a null format, like the other required arguments, and passes the
    // level through unchanged.
    NVR_REQUIRE(pcFmt);
    va_list ap;
    va_start(ap, pcFmt);
    cfgvault::LogV(iLevel, pcFmt, ap);
    va_end(ap);
}
