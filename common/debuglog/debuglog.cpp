// The shared debug-log line writer, over the writer of the unit's logs (boundedlog.h): one write(2) per line under
// the log's lock, so lines of concurrent processes never interleave, and the log is kept within its bound.
#include "debuglog.h"
#include "marker.h"

#include "boundedlog.h"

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

// The place of the log last written by this thread (a program writes one log, bindery's threads theirs): made again
// only for another log.
const kg::LogPlace &PlaceOf(const char *pcPath)
{
    thread_local kg::LogPlace place;
    if (place.log != pcPath) {
        place = kg::UnitLogPlace(pcPath);
    }
    return place;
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
    std::string line = CtimeNow();
    line += ' ';
    line += pcProgram ? pcProgram : "Unknown";
    line += '[' + std::to_string(iLevel) + "][" + std::to_string(getpid()) + "]: ";
    line += pcMsg ? pcMsg : "";
    line += "\r\n";
    const kg::LogPlace &place = PlaceOf(pcPath);
    kg::LogAppendResult result = kg::LogAppend(place, line);
    if (result == kg::LogAppendResult::kNotOpened) {
        EnsureParent(pcPath);
        result = kg::LogAppend(place, line);
    }
    return result == kg::LogAppendResult::kNotOpened ? 0 : 1;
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
