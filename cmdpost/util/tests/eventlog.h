// The unit's event log as the runtime library's tests read it: "0xCODE text" per event, oldest first.
#ifndef CMDPOST_UTIL_TESTS_EVENTLOG_H
#define CMDPOST_UTIL_TESTS_EVENTLOG_H

#include "journalkit.h"
#include "simunit.h"

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace cmdpost::testing {

inline std::vector<std::string> Events()
{
    std::vector<std::string> out;
    std::istringstream in(kg::test::ReadFile(JOURNALKIT_EVENTS_PATH));
    std::string seq, stamp, source, code, line;
    while (in >> seq >> stamp >> source >> code && std::getline(in, line))
        out.push_back(code + line);
    return out;
}

inline void ClearEvents()
{
    unlink(JOURNALKIT_EVENTS_PATH);
}

} // namespace cmdpost::testing
#endif
