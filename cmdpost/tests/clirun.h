// cmdpost.elf run as a whole process inside a unit, as the REST service and a console user run it.
#ifndef CMDPOST_TESTS_CLIRUN_H
#define CMDPOST_TESTS_CLIRUN_H

#include "bindery_harness.h"
#include "progutil.h"
#include "simunit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace cmdpost::test {

inline constexpr const char *kProgram = "/home/admin/apps/cmdpost.elf";
// The first line of the engine's usage text, printed when a validator refuses the words.
inline constexpr const char *kUsageStart = "\r\nERROR  Wrong/Missing Parameters\r\n";

struct CliReply {
    std::string out;
    int status = -1;
};

inline CliReply CliArgs(const std::vector<std::string> &args, const std::string &input = {})
{
    std::vector<std::string> argv = {kProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    kg::ProgResult r = kg::ProgRun(argv, input, true);
    return {r.out, r.iStatus};
}

// One direct command, its words joined by ';' as the REST service sends them.
inline CliReply Cli(const std::string &command)
{
    return CliArgs({"-n", command});
}

// bindery running in the case's unit as once the unit has booted (without its settling wait), so that what
// cmdpost asks it is answered: the boot-complete request of every console session, the mapping-mode report of
// Info and of the iSCSI gets. Started once per test process (each case runs in a unit of its own), ended with it;
// a unit the case has booted has its own.
inline void BinderyAnswers()
{
    if (kg::ProgRun({"pgrep", "-x", "bindery.elf"}).Ok())
        return;
    static bindreq::Daemon daemon;
    static const bool started = daemon.Start();
    ASSERT_TRUE(started) << "bindery did not come up";
}

// A console session fed these lines (then the end of its input); everything it printed.
inline std::string Console(const std::string &lines)
{
    BinderyAnswers();
    return CliArgs({}, lines).out;
}

// A shell command line of the test's own; its standard output.
inline std::string Sh(const std::string &script)
{
    return kg::ProgRun({"sh", "-c", script}, {}, true).out;
}

// An SQL script run on the parameter database with the sqlite3 shell; what it prints.
inline std::string Sql(const std::string &sql)
{
    return kg::ProgRun({"sqlite3", "/home/admin/apps/vexonvrdb.sqlite", sql}, {}, true).out;
}

// Each case in its own unit, in the programs' folder, with the parameter table built from its defaults.
class UnitCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(chdir("/home/admin/apps"), 0);
        ASSERT_TRUE(kg::ProgRun({"/usr/libexec/kgsim/nvrdbcheck"}).Ok());
    }
};

} // namespace cmdpost::test

#endif
