// The shared debug-log line writer. One write(2) per line on an O_APPEND descriptor, so lines of concurrent
// processes never interleave.
#include "debuglog.h"
#include "marker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// ctime's 24-character text for now, without its line end.
std::string CtimeNow()
{
    char acBuf[32];
    time_t now = time(nullptr);
    if (ctime_r(&now, acBuf) == nullptr) {
        return "Thu Jan  1 00:00:00 1970";
    }
    std::string s(acBuf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
        s.pop_back();
    }
    return s;
}

void EnsureParent(const char *pcPath)
{
    std::string dir(pcPath);
    auto slash = dir.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        return;
    }
    dir.resize(slash);
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            std::string part = dir.substr(0, i);
            mkdir(part.c_str(), 0755);
        }
    }
}

} // namespace

extern "C" int DebugLogVerbose(void)
{
    return kg::MarkerSet(VERBOSE_MARKER, [](const char *) {}) ? 1 : 0;
}

extern "C" int DebugLogVerboseFor(const char *pcPath, const char *pcProgram)
{
    auto report = [&](const char *pcText) { DebugLogAppend(pcPath, pcProgram, 1, pcText); };
    return kg::MarkerSet(VERBOSE_MARKER, report) ? 1 : 0;
}

extern "C" int DebugLogAppend(const char *pcPath, const char *pcProgram, int iLevel, const char *pcMsg)
{
    if (pcPath == nullptr) {
        return 0;
    }
    int fd = open(pcPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        EnsureParent(pcPath);
        fd = open(pcPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            return 0;
        }
    }
    std::string line = CtimeNow();
    line += ' ';
    line += pcProgram ? pcProgram : "Unknown";
    line += '[' + std::to_string(iLevel) + "][" + std::to_string(getpid()) + "]: ";
    line += pcMsg ? pcMsg : "";
    line += "\r\n";
    ssize_t off = 0;
    while (off < static_cast<ssize_t>(line.size())) {
        ssize_t n = write(fd, line.data() + off, line.size() - off);
        if (n <= 0) {
            break;
        }
        off += n;
    }
    close(fd);
    return 1;
}

extern "C" void DebugLogV(const char *pcPath, const char *pcProgram, int iLevel, size_t cbMax, const char *pcFmt,
                          va_list ap)
{
    if (iLevel > 3 && !DebugLogVerboseFor(pcPath, pcProgram)) {
        return;
    }
    if (cbMax == 0) {
        return;
    }
    std::vector<char> buf(cbMax);
    vsnprintf(buf.data(), buf.size(), pcFmt ? pcFmt : "", ap);
    DebugLogAppend(pcPath, pcProgram, iLevel, buf.data());
}
