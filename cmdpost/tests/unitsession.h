// A test inside a unit that runs command lines through the engine for one session, on the unit's parameter
// database (checked and in place before each case).
#ifndef CMDPOST_TEST_UNITSESSION_H
#define CMDPOST_TEST_UNITSESSION_H

#include "capture.h"
#include "engine/cli.h"

#include "cfgvault.h"
#include "progutil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace cmdpost::testing {

class UnitSessionTest : public ::testing::Test {
protected:
    explicit UnitSessionTest(DWORD dwAccess = CLI_ACCESS_READ | CLI_ACCESS_WRITE) : m_dwAccess(dwAccess) {}
    void SetUp() override
    {
        ASSERT_EQ(chdir("/home/admin/apps"), 0);
        ASSERT_TRUE(kg::ProgRun({"/usr/libexec/kgsim/nvrdbcheck"}).Ok());
        CLIHwInit();
        s = MakeSession(m_dwAccess);
    }
    void TearDown() override { NVRDBClose(s.pDbHandle); }

    // One line split and run for the session, its output in Captured(); -100 when the line cannot be split.
    int Line(const char *text)
    {
        Captured().clear();
        std::string line = text;
        char *argv[CLI_MAX_ARGS] = {};
        int argc = 0;
        if (CLIParseCmdLine(line.data(), &argc, argv, &s) != 0)
            return -100;
        return CLIProcessCmdLine(argc, argv, &s);
    }

    CLIDATA s{};

private:
    DWORD m_dwAccess;
};

} // namespace cmdpost::testing
#endif
