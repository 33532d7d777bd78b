// cmdpost.elf as a whole process inside a unit: invocations, output bytes and exit codes of the direct runs and
// the reporting options.
#include "progutil.h"
#include "engine/cli.h"
#include "console/climain.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr const char *kProgram = "/home/admin/apps/cmdpost.elf";
constexpr const char *kInvalid = "ERROR  Invalid Command. Type 'Help' for command list. \r\n";
constexpr const char *kSn = "SN = QG3310K004217\n";

// This exact text follows the error message in the option errors below, so any change to the
// program's help text must be made here too.
std::string Usage()
{
    return "Usage:\n"
           "  -c <working_dir>                 Exec CLI app from this dir\n"
           "  -i <file name>                   Load CLI commands from file\n"
           "  -o <file name>                   Save CLI output to file\n"
           "  -O                               Report current OEM ID and Version\n"
           "  -s                               Signify CLI started via SSH\n"
           "  -b                               Report build type and exit\n"
           "  -r                               Print release FS mod commands and exit\n"
           "  -e                               Print engineering FS mod commands and exit\n"
           "  -M                               Report OEM Model\n"
           "  -n                               Non interactive CLI session\n"
           "  -P                               Report OEM ProductId\n"
           "  -v <all>                         Report version details and exit\n"
           "  -V                               Report OEM VendorId\n"
           "  -j                               Output as JSON for supported CLI cmds\n"
           "\n Common examples:\n"
           " ./cmdpost.elf               Normal execution for interactive CLI\n"
           " ./cmdpost.elf -i <f> -o <f> Non-interactive scripted CLI\n\n\n";
}

// args follow the program path, status is the exit code, and out is the whole standard output,
// compared byte for byte.
struct RunCase {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::string out;
};

class RunMode : public ::testing::TestWithParam<RunCase> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(chdir("/home/admin/apps"), 0);
        ASSERT_TRUE(kg::ProgRun({"/usr/libexec/kgsim/nvrdbcheck"}).Ok());
    }
};

TEST_P(RunMode, Invocation)
{
    const RunCase &c = GetParam();
    std::vector<std::string> argv = {kProgram};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    kg::ProgResult r = kg::ProgRun(argv, {}, true);
    ASSERT_TRUE(r.bStarted);
    EXPECT_EQ(r.iStatus, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
}

// Builds n pairs of "-n get;sn", which is 2n arguments; six pairs run and seven are refused before
// any command runs.
std::vector<std::string> Commands(int n)
{
    std::vector<std::string> a;
    for (int i = 0; i < n; ++i) {
        a.push_back("-n");
        a.push_back("get;sn");
    }
    return a;
}

std::string Times(int n, const std::string &text)
{
    std::string all;
    for (int i = 0; i < n; ++i) {
        all += text;
    }
    return all;
}

// Exit codes seen here: 0 even for refused or misused commands, 254 when a later command fails
// after earlier output, 255 when input is rejected before running, and 1 for option errors. A
// 1023-character command ("get;sn" plus 1017 spaces) runs, and 1024 characters are refused. With
// -M then -v, only the model is printed.
INSTANTIATE_TEST_SUITE_P(Direct, RunMode, ::testing::Values(
    RunCase{"get_sn", {"-n", "get;sn"}, 0, kSn},
    RunCase{"get_sn_trailing_separator", {"-n", "get;sn;"}, 0, kSn},
    RunCase{"json_get_sn", {"-j", "-n", "get;sn"}, 0, kSn},
    RunCase{"unknown_set_is_refused_but_succeeds", {"-n", "set;NoSuchThing;1"}, 0, kInvalid},
    RunCase{"usage_error_succeeds", {"-n", "set;SpeedWrite"}, 0,
            "\r\nERROR  Wrong/Missing Parameters\r\nUsage:\r\nget SpeedWrite \r\nset SpeedWrite [enabled | disabled]\r\n\r\n"},
    RunCase{"second_of_three_fails", {"-n", "get;sn", "-n", "Uptime", "-n", "get;sn"}, 254,
            std::string(kSn) + "ERROR  Command not supported in this firmware.\r\n"},
    RunCase{"six_commands_run", Commands(6), 0, Times(6, kSn)},
    RunCase{"seven_commands", Commands(7), 255, "Too many non interactive commands. Max 6\n"},
    RunCase{"command_of_1023_characters_runs", {"-n", "get;sn" + std::string(1017, ' ')}, 0, kSn},
    RunCase{"command_too_long", {"-n", std::string(1024, 'x')}, 255, "Command length too long. Max 1024\n"},
    RunCase{"thirteen_separators_run", {"-n", "get;sn;;;;;;;;;;;;"}, 0, kSn},
    RunCase{"fourteen_separators_stop", {"-n", "get;sn", "-n", "get;sn;;;;;;;;;;;;;"}, 254,
            std::string(kSn) + "Max arguments exceeded\n"},
    RunCase{"unclosed_quote", {"-n", "set;ControllerName;\"open"}, 255, ""},
    RunCase{"too_many_words", {"-n", "a;b;c;d;e;f;g;h;i;j;k;l;m", "-n", "x y z w v u t s r q p o n m l k j"}, 254,
            kInvalid},
    RunCase{"ssh_with_direct", {"-s", "-n", "get;sn"}, 1, "May not process direct commands through SSH" + Usage()},
    RunCase{"json_alone", {"-j"}, 1, "Option -i and -o must both be specified." + Usage()},
    RunCase{"missing_argument", {"-n"}, 1, "Option -n is missing a required argument\n"},
    RunCase{"unknown_option", {"-x"}, 1, "Unknown option character `\\x78'.\n" + Usage()},
    RunCase{"build_type", {"-b", "-n", "get;sn"}, 0, "Final"},
    RunCase{"vendor", {"-V"}, 0, "VEXO"},
    RunCase{"model_then_version", {"-M", "-v"}, 0, "3310K"}),
    [](const ::testing::TestParamInfo<RunCase> &info) { return std::string(info.param.name); });

// The model comes from /etc/model until /tmp/zbd_success exists; after that the built-in model is
// reported instead.
TEST(RunModeMarkers, ModelIsBuiltInWhileAnUpdateResultExists)
{
    std::ofstream("/etc/model") << "OTHER\n";
    EXPECT_EQ(kg::ProgRun({kProgram, "-M"}, {}, true).out, "OTHER");
    std::ofstream("/tmp/zbd_success") << "";
    EXPECT_EQ(kg::ProgRun({kProgram, "-M"}, {}, true).out, "3310K");
}

TEST(RunModeInput, DirectRunNeverReadsItsInput)
{
    // Standard input at end of file, and nothing to read: the run still ends at once.
    kg::ProgResult r = kg::ProgRun({kProgram, "-n", "nosuch"}, "", true);
    EXPECT_EQ(r.iStatus, 0);
    EXPECT_EQ(r.out, kInvalid);
}

// A direct run makes the first terminating signal of each kind harmless, as the console does: the REST service's
// run survives a stray SIGTERM; a second one ends it.
TEST(RunModeSignals, DirectRunSurvivesItsFirstSigterm)
{
    ASSERT_EQ(chdir("/home/admin/apps"), 0);
    ASSERT_TRUE(kg::ProgRun({"/usr/libexec/kgsim/nvrdbcheck"}).Ok());
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child runs CmdpostMain in-process so the signal handling it installs applies to this
    // process.
    if (pid == 0) {
        close(fds[0]);
        // Standard output goes to /dev/null so the command's serial-number line stays out of the
        // test output; only the pipe carries the result.
        dup2(open("/dev/null", O_WRONLY), STDOUT_FILENO);
        char prog[] = "cmdpost.elf", n[] = "-n", cmd[] = "get;sn";
        char *argv[] = {prog, n, cmd, nullptr};
        const int status = CmdpostMain(3, argv);
        // The first SIGTERM must be survived for the write below to happen; the second must end
        // the process, so _exit is never reached.
        raise(SIGTERM);
        (void)!write(fds[1], status == 0 ? "alive" : "failed", status == 0 ? 5 : 6);
        raise(SIGTERM);
        _exit(0);
    }
    close(fds[1]);
    char buf[16] = {};
    // Blocks until the child writes or dies; if the first SIGTERM had ended it, the pipe closes
    // with nothing read and the text is empty instead of "alive".
    const ssize_t got = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    EXPECT_EQ(std::string(buf, got > 0 ? static_cast<size_t>(got) : 0), "alive");
    // Death by SIGTERM, not a normal exit, proves the second signal was not ignored.
    ASSERT_TRUE(WIFSIGNALED(ws));
    EXPECT_EQ(WTERMSIG(ws), SIGTERM);
}

} // namespace
