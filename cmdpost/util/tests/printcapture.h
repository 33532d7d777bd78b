// A printf-like function that collects what it is given, for the console and print-out tests.
#ifndef CMDPOST_UTIL_TESTS_PRINTCAPTURE_H
#define CMDPOST_UTIL_TESTS_PRINTCAPTURE_H

#include <cstdarg>
#include <cstdio>
#include <string>

namespace utiltest {

inline std::string &Out()
{
    static std::string s;
    return s;
}

inline int Capture(const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    char ac[256];
    const int n = std::vsnprintf(ac, sizeof ac, pcFmt, ap);
    va_end(ap);
    if (n > 0) // a %c of 0 is a byte of the output too
        Out().append(ac, static_cast<size_t>(n) < sizeof ac ? static_cast<size_t>(n) : sizeof ac - 1);
    return n;
}

} // namespace utiltest

#endif
