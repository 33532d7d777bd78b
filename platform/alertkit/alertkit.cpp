// The notification spool: a sequenced line log (lockedfile.h) at ALERTKIT_SPOOL_PATH that the notifier service
// reads.
#include "alertkit.h"

#include "lockedfile.h"

#include <array>
#include <cstdarg>
#include <string>

namespace lf = kg::lockedfile;

namespace {

constexpr std::array<const char *, NID_COUNT> kNames = {
    "NID_GENERIC_CRITICAL", "NID_TEST",           "NID_TEMP_CRITICAL",     "NID_LEVEL_CRITICAL",
    "NID_GENERIC_WARNING",  "NID_TEMP_WARNING",   "NID_FW_UPDATE_SUCCESS", "NID_FW_UPDATE_FAILURE",
    "NID_PASSWORD_CHANGED", "NID_BOOT_OT",        "NID_BOOT_UNKNOWN",      "NID_TC_FAIL",
    "NID_LEVEL_WARNING",    "NID_GENERIC_INFO",   "NID_BOOT",              "NID_DEVICE_ARRIVAL",
    "NID_DEVICE_REMOVAL",   "NID_HOST_LOGIN",     "NID_HOST_LOGOUT",       "NID_FW_RESTART",
    "NID_TC_SUCCESS",       "NID_LEVEL_INFO",
};

int Spool(int nid, bool bFinal, const std::string &detail)
{
    const char *pcName = nid >= 0 && nid < NID_COUNT ? kNames[static_cast<size_t>(nid)] : "NID_UNKNOWN";
    std::string rest = std::to_string(nid) + ' ' + pcName + (bFinal ? " final " : " - ") + lf::EscapeLine(detail);
    // The final notification precedes a restart: it must be on the disk before the caller goes on.
    return lf::AppendSequenced(ALERTKIT_SPOOL_PATH, rest, bFinal) != 0 ? 0 : -1;
}

} // namespace

extern "C" int NotifySend(int nid, const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    int iResult = lf::NoThrow(-1, [&] { return Spool(nid, false, lf::FormatV(pcFmt, ap)); });
    va_end(ap);
    return iResult;
}

extern "C" int NotifySendNid(int nid)
{
    return lf::NoThrow(-1, [&] { return Spool(nid, false, {}); });
}

extern "C" int NotifySendNidFinal(int nid)
{
    return lf::NoThrow(-1, [&] { return Spool(nid, true, {}); });
}
