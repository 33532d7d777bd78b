// The unit's account files (/etc/passwd, /etc/group, /etc/shadow) as the user manager's tests read them.
#ifndef CMDPOST_UTIL_TESTS_ACCOUNTFILES_H
#define CMDPOST_UTIL_TESTS_ACCOUNTFILES_H

#include "simunit.h"

#include <sstream>
#include <string>

namespace cmdpost::testing {

// The line of an account file whose first field is the name; empty when there is none.
inline std::string AccountLine(const std::string &path, const std::string &name)
{
    std::istringstream in(kg::test::ReadFile(path));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name + ":", 0) == 0)
            return line;
    }
    return "";
}

// Field n (0-based) of that line.
inline std::string AccountField(const std::string &path, const std::string &name, size_t n)
{
    std::istringstream in(AccountLine(path, name));
    std::string field;
    for (size_t i = 0; std::getline(in, field, ':'); ++i) {
        if (i == n)
            return field;
    }
    return "";
}

} // namespace cmdpost::testing
#endif
