// firstlight's debug log, event log and whole-file helpers.
#include "debuglog.h"
#include "firstlight.h"
#include "journalkit.h"
#include "progutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <fstream>
#include <sstream>

namespace {

constexpr size_t kMsgMax = 128;

std::string g_logPath;
PVOID g_hLog = nullptr;

} // namespace

void FirstlightLogOpen(const char *pcPath)
{
    g_logPath = pcPath ? pcPath : "";
}

void firstlightdebug(int iLevel, const char *pcFmt, ...)
{
    if (g_logPath.empty()) {
        return;
    }
    va_list ap;
    va_start(ap, pcFmt);
    DebugLogV(g_logPath.c_str(), "firstlight", iLevel, kMsgMax + 1, pcFmt, ap);
    va_end(ap);
}

void FirstlightSetEventLog(PVOID hLog)
{
    g_hLog = hLog;
}

void FirstlightEvent(DWORD dwSource, DWORD dwCode, const std::string &text)
{
    LogAsciiEvent(g_hLog, dwSource, dwCode, "%s", text.c_str());
}

bool FileExists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

std::optional<std::string> ReadWholeFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool ReplaceFile(const std::string &path, const std::string &content, unsigned mode)
{
    std::string tmp = path + ".firstlight.tmp";
    kg::UniqueFd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) {
        return false;
    }
    struct stat st;
    bool bOld = stat(path.c_str(), &st) == 0;
    bool bOk = fchmod(fd.get(), bOld ? (st.st_mode & 07777) : mode) == 0;
    if (bOk && bOld && fchown(fd.get(), st.st_uid, st.st_gid) != 0) {
        bOk = false;
    }
    for (size_t off = 0; bOk && off < content.size();) {
        ssize_t n = write(fd.get(), content.data() + off, content.size() - off);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        bOk = n > 0;
        off += bOk ? static_cast<size_t>(n) : 0;
    }
    bOk = bOk && fsync(fd.get()) == 0;
    fd = kg::UniqueFd();
    if (!bOk || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}
