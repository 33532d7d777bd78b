// The real cmdpost.elf as the REST service and a user's script run it, inside the unit a test runs in: one
// direct command, its output bytes and exit status; the golden files beside the tests.
#ifndef CMDPOST_TEST_CMDRUN_H
#define CMDPOST_TEST_CMDRUN_H

#include "progutil.h"
#include "simunit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace cmdpost::testing {

inline constexpr const char *kCmdpost = "/home/admin/apps/cmdpost.elf";

struct CmdReply {
    int status = -1;
    std::string out;
};

// The programs' folder and a parameter table filled as the unit's boot check fills it.
inline void PrepareUnit()
{
    ASSERT_EQ(chdir("/home/admin/apps"), 0);
    ASSERT_TRUE(kg::ProgRun({"/usr/libexec/kgsim/nvrdbcheck"}).Ok());
}

// One direct command (-n), its words separated by blanks or ';'.
inline CmdReply Cmdpost(const std::string &command, std::string_view stdinText = {})
{
    kg::ProgResult r = kg::ProgRun({kCmdpost, "-n", command}, stdinText, true);
    return {r.bStarted ? r.iStatus : -1, r.out};
}

// An SQL script run on the parameter database with the sqlite3 shell; answers what it prints.
inline std::string Sql(const std::string &sql)
{
    return kg::ProgRun({"sqlite3", "vexonvrdb.sqlite", sql}, {}, true).out;
}

} // namespace cmdpost::testing
#endif
