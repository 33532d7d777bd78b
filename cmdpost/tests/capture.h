// A session whose printer collects everything it is given.
#ifndef CMDPOST_TEST_CAPTURE_H
#define CMDPOST_TEST_CAPTURE_H

#include "engine/cli.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace cmdpost::testing {

inline std::string &Captured()
{
    static std::string s;
    return s;
}

inline int CapturePrintf(const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    va_list ap2;
    va_copy(ap2, ap);
    const int n = vsnprintf(nullptr, 0, pcFmt, ap);
    va_end(ap);
    std::vector<char> buf(static_cast<size_t>(n > 0 ? n : 0) + 1);
    vsnprintf(buf.data(), buf.size(), pcFmt, ap2);
    va_end(ap2);
    Captured().append(buf.data(), static_cast<size_t>(n > 0 ? n : 0));
    return n;
}

// A fresh session (id 0) with read and write access printing into Captured().
inline CLIDATA MakeSession(DWORD dwAccess = CLI_ACCESS_READ | CLI_ACCESS_WRITE, DWORD dwFlags = 0)
{
    CLIDATA s{};
    s.dwAccess = dwAccess;
    s.dwFlags = dwFlags;
    s.bVerboseFlag = 1;
    s.SrlPrintf = CapturePrintf;
    s.POSTPrintf = CapturePrintf;
    Captured().clear();
    return s;
}

} // namespace cmdpost::testing
#endif
