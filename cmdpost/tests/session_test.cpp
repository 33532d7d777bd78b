// Help, CLIJSON and the Help grid of model 81's list; Help on engineering sub-commands runs nothing.
#include "capture.h"
#include "cmdpostrun.h"
#include "engine/cli.h"
#include "golden.h"
#include "progutil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

int CLIHelp(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);

namespace {

using cmdpost::testing::Captured;
using cmdpost::testing::MakeSession;
using cmdpost::testing::RunDirect;

constexpr const char *kHelpUsage = "\r\nERROR  Wrong/Missing Parameters\r\nUsage:\r\nHelp <command>\r\n\r\n";

using Session = cmdpost::testing::InProgramsFolder;

// The list as an interactive session shows it: every name that is not hidden, three to a row; an in-band session
// sees only the in-band commands.
TEST(HelpGrid, ListsTheVisibleCommandsThreeToARow)
{
    CLIHwInit();
    CLIInitMemory();
    CLISortCmdList();
    char word[] = "Help";
    char *argv[] = {word};
    CLIDATA s = MakeSession();
    EXPECT_EQ(CLIHelp(1, argv, nullptr, &s), 0);
    KG_EXPECT_GOLDEN(Captured(), "help_list.txt");
    s = MakeSession(CLI_ACCESS_READ | CLI_ACCESS_WRITE | CLI_ACCESS_INBAND);
    EXPECT_EQ(CLIHelp(1, argv, nullptr, &s), 0);
    KG_EXPECT_GOLDEN(Captured(), "help_list_inband.txt");
}

// Outside verbose mode a command's help is its usage lines alone.
TEST(HelpGrid, HelpTextOnlyInVerboseMode)
{
    CLIHwInit();
    CLIInitMemory();
    CLISortCmdList();
    char help[] = "Help", date[] = "Date", exitWord[] = "Exit";
    const struct {
        char *word;
        const char *out;
    } cases[] = {{date, "get Date \r\nset Date [YYYY-MM-DD] [HH:MM:SS]\r\n"}, {exitWord, "Exit \r\n"}};
    for (const auto &c : cases) {
        char *argv[] = {help, c.word, nullptr};
        CLIDATA s = MakeSession();
        s.bVerboseFlag = 0;
        EXPECT_EQ(CLIHelp(2, argv, nullptr, &s), 0);
        EXPECT_EQ(Captured(), c.out) << c.word;
    }
}

TEST_F(Session, HelpOnOneWord)
{
    const struct {
        const char *command;
        std::string out;
    } cases[] = {
        // Set and get record: the get line with its empty get usage, then the set line, then the help text.
        {"Help;Date",
         "get Date \r\nset Date [YYYY-MM-DD] [HH:MM:SS]\r\n\r\nSets/displays the current date and time, in the format "
         "of\r\nYYYY-MM-DD HH:MM:SS. Note that when using this command to\r\nconfigure the date, \"Timesync\" must "
         "already be disabled.\r\n"},
        {"help;flashstatus",
         "FlashStatus <verbose>\r\n\r\nDisplays the status of a firmware update in progress, or the most\r\nrecent "
         "firmware update if no update is in progress. By default,\r\nonly fifteen lines of status are displayed. The "
         "argument \"verbose\"\r\nwill result in up to two hundred lines of status being displayed,\r\nincluding the "
         "status of a root filesystem update in progress, or the\r\nmost recent root filesystem update if no update "
         "is in progress.\r\n"},
        {"Help;CLIJSON",
         "get CLIJSON \r\nset CLIJSON [enabled | disabled]\r\n\r\nEnables / Disables CLI JSON mode, where supported "
         "commands output in JSON.\r\nSetting only applies to the current CLI session and is NOT persistent "
         "across\r\nreboots.\r\n"},
        // Sub-commands of the engineering test command that answer Help print their own help.
        {"Help;EVINSERT",
         "evinsert <string>\r\n\r\nInserts checkpoints into the event log.  An optional string\r\nsurrounded by "
         "double quotes can be added to the event.\r\n"},
        {"Help;evpush",
         "evpush [<subsystem>] [<level>] [<group>] [numevents]\r\nForce a specified number of events into the event "
         "log,\r\nSee EventLogFilter for list of subsystems, levels and groups.\r\nuse numevents to specify the "
         "number of events.\r\n"},
        {"Help;evmsg",
         "evmsg <level> <group> <subsystem> [string]\r\n\r\nInserts message into the event log.  An optional level\r\n"
         "specifies the log level: INFO, WARN, CRIT (default is\r\nINFO). An optional group specifies the log group: "
         "USER,\r\nFACTORY (default is FACTORY). An optional subsystem\r\nspecifies the log subsystem: ECC, ENET, GEN, "
         "HTTP,\r\nBACKDEV (default is GEN). The string message must\r\nbe surrounded by double quotes.\r\n"},
        // Immediate records: the name and the usage, even an empty one.
        {"Help;Help",
         "Help <command>\r\n\r\nThe Help command issued with no parameters displays a list of \r\navailable CLI "
         "commands. When a CLI Command name is specified, \r\na command usage string and command description is "
         "presented \r\non the CLI.\r\n"},
        {"Help;Exit",
         "Exit \r\n\r\nTerminates the current CLI session over SSH. This command relaunches\r\nthe CLI interface if "
         "used during a serial RS-232 session.\r\n"},
        {"Help;Info", "Info \r\n\r\nDisplays version number and other system information for key\r\ncomponents of the "
                      "unit.\r\n"},
        {"Help;TEST", "TEST \r\n\r\nDebug Test\r\n"},
        {"Help;docgen",
         "DocGen \r\n\r\nDumps XML-formatted output to the serial port, which will be fed \r\nan XML-RTF parser. The "
         "RTF output is used as the core of a services\r\nmanual appropriate for the platform being run on.\r\n"},
        // A record with a get operation only, and one with a set operation only.
        {"Help;Temperature",
         "get Temperature \r\n\r\nDisplays the current operating temperatures of the various\r\ntemperature sensors "
         "in degrees Celsius.\r\n"},
        {"Help;Password",
         "set Password \r\n\r\nSpecifies the password used for all interactive sessions that require\r\na login. "
         "Password is case sensitive, 8 to 32 characters, must contain\r\nat least one numeric character 0-9 and "
         "cannot contain the following\r\nspecial characters: space tab \" ' \\ ;\r\n"},
        {"Help;nosuchcommand", kHelpUsage},
        {"Help;Date;Info", kHelpUsage},
    };
    for (const auto &c : cases) {
        const auto run = RunDirect({c.command});
        EXPECT_EQ(run.status, 0) << c.command;
        EXPECT_EQ(run.out, c.out) << c.command;
    }
}

// Help on any other sub-command of the engineering test command is refused and does nothing: no restart, no
// critical-temperature marker, no shell, the process goes on to its next command.
TEST_F(Session, HelpNeverRunsASubCommand)
{
    kg::test::ClearCalls();
    for (const char *word : {"reboot", "crittemp", "linuxcmd", "linuxshell", "funlock", "VerboseLogging", "lunch",
                             "deletemappingdb"}) {
        const auto run = RunDirect({std::string("Help;") + word, "get;CLIJSON"});
        EXPECT_FALSE(run.restarted) << word;
        EXPECT_EQ(run.status, 0) << word;
        EXPECT_EQ(run.out, std::string(kHelpUsage) + "disabled\r\n") << word;
    }
    EXPECT_NE(access("/tmp/crittemp", F_OK), 0);
    EXPECT_NE(access("/var/tmp/verboselog", F_OK), 0);
    EXPECT_TRUE(kg::test::ReadCalls().empty());
}

TEST_F(Session, CliJsonLastsForTheSession)
{
    const struct {
        std::vector<std::string> commands;
        std::string out;
    } cases[] = {
        {{"get;CLIJSON"}, "disabled\r\n"},
        {{"set;CLIJSON;enabled", "get;CLIJSON"}, "enabled\r\n"},
        {{"set;CLIJSON;ENABLED", "set;CLIJSON;disabled", "get;CLIJSON"}, "disabled\r\n"},
        {{"CLIJSON"}, "disabled\r\n"},
        {{"set;CLIJSON;on"},
         "\r\nERROR  Wrong/Missing Parameters\r\nUsage:\r\nget CLIJSON \r\nset CLIJSON [enabled | disabled]\r\n\r\n"},
    };
    for (const auto &c : cases) {
        const auto run = RunDirect(c.commands);
        EXPECT_EQ(run.status, 0) << c.commands.back();
        EXPECT_EQ(run.out, c.out) << c.commands.back();
    }
    // -j starts the session with it on.
    EXPECT_EQ(cmdpost::testing::RunUntilRestart({cmdpost::testing::kCmdpost, "-j", "-n", "get;CLIJSON"}).out,
              "enabled\r\n");
}

} // namespace
