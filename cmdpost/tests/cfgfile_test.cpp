// Configuration-file runs of cmdpost.elf inside a unit: the bytes of the output file after the banner, the event
// that says why a run stopped, and the exit code.
#include "progutil.h"
#include "engine/cli.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// The program under test, run as a separate process for each case; only its exit code, its
// standard output and the files it writes are checked.
constexpr const char *kProgram = "/home/admin/apps/cmdpost.elf";
constexpr const char *kIn = "/tmp/cfg.in";
constexpr const char *kOut = "/tmp/cfg.out";
// The event log is read as raw bytes, and event texts are found in it by substring.
constexpr const char *kEvents = "/home/admin/apps/vexoevlogdb.sqlite";
// Everything in the output file before the first of these separators is the banner, and the cases
// ignore it.
const std::string kSep = "\r\n******************************\r\n\r\n";
const std::string kInvalid = "ERROR  Invalid Command. Type 'Help' for command list. \r\n";
const std::string kNotProcessed = "\r\nERROR Command Not Processed\r\n";

// Returns the whole file unchanged; a file that cannot be opened reads as an empty string.
std::string Read(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

struct FileCase {
    const char *name;
    std::string file;
    int status;
    std::string afterBanner; // the output file from the first separator on
    // Only the three event texts listed in the Run test are checked; nullptr means all three must
    // be absent.
    const char *event;       // nullptr: no event about the file
    // Defaults to false, so only the cases that need the refusing trigger set it.
    bool bRefuseStores = false; // every change of the parameter table fails
};

class ConfigFile : public ::testing::TestWithParam<FileCase> {
protected:
    // The database paths below are relative, so each case must start from this directory, and the
    // check program must succeed before the case runs.
    void SetUp() override
    {
        ASSERT_EQ(chdir("/home/admin/apps"), 0);
        ASSERT_TRUE(kg::ProgRun({"/usr/libexec/kgsim/nvrdbcheck"}).Ok());
    }
};

TEST_P(ConfigFile, Run)
{
    const FileCase &c = GetParam();
    if (c.bRefuseStores) {
        // The trigger aborts every UPDATE on nvrdb, so any handler that stores a parameter fails
        // during that run.
        ASSERT_TRUE(kg::ProgRun({"sqlite3", "vexonvrdb.sqlite",
                                 "CREATE TRIGGER refuse BEFORE UPDATE ON nvrdb BEGIN SELECT RAISE(ABORT, 'no'); END;"})
                        .Ok());
    }
    // Written in binary mode so the CR LF bytes in a case reach the program unchanged.
    std::ofstream(kIn, std::ios::binary) << c.file;
    kg::ProgResult r = kg::ProgRun({kProgram, "-i", kIn, "-o", kOut}, {}, true);
    EXPECT_EQ(r.iStatus, c.status);
    // Standard output holds only the two path lines; the banner and all command output go into the
    // output file.
    EXPECT_EQ(r.out, std::string("Input: ") + kIn + "\nOutput: " + kOut + "\n");
    const std::string out = Read(kOut);
    EXPECT_NE(out.find("For help, type HELP.\r\n"), std::string::npos) << "the banner goes into the file";
    const size_t sep = out.find(kSep);
    // With no separator the case expects an empty string; for example, the "empty" case stops
    // before any separator is written.
    EXPECT_EQ(sep == std::string::npos ? std::string() : out.substr(sep), c.afterBanner);
    // The file that the refused TEST line would create must not exist after any case.
    EXPECT_NE(access("/tmp/pwned", F_OK), 0);
    // No row may hold 'x', so the refused QueryDB statement changed nothing.
    EXPECT_EQ(kg::ProgRun({"sqlite3", "vexonvrdb.sqlite", "SELECT count(*) FROM nvrdb WHERE paramvalue = 'x'"}, {}, true).out,
              "0\n");
    const std::string events = Read(kEvents);
    for (const char *e : {"Missing header line in config file", "Invalid command detected in config file",
                          "Invalid parameter detected in config file"}) {
        // Each event must appear exactly when the case names it, so a case that stops on one event
        // fails if it also logs another.
        const bool want = c.event != nullptr && std::string(c.event) == e;
        EXPECT_EQ(events.find(e) != std::string::npos, want) << e;
    }
}

const std::string kSpeedWriteHelp =
    "Improves the performance of WRITE commands to attached\r\ntape drives.";

// In these cases, exit code 1 goes with runs that reach the end of the file, and 0 goes with runs
// stopped by an empty file or a bad line. A failing handler prints "Command Not Processed" and the
// run goes on.
INSTANTIATE_TEST_SUITE_P(Files, ConfigFile, ::testing::Values(
    FileCase{"empty", "", 0, "", "Missing header line in config file"},
    FileCase{"header_only", "[Config]\n", 1, kSep + kSep, nullptr},
    // CR LF ends a line and gives an empty one: five empty lines, each followed by a separator.
    FileCase{"blank_lines_and_crlf", "[Config]\r\n\r\n   \r\n", 1, kSep + kSep + kSep + kSep + kSep + kSep + kSep, nullptr},
    FileCase{"failing_handlers_do_not_stop", "[Config]\nset ControllerName east\nset SpeedWrite disabled\n", 1,
             kSep + kNotProcessed + kSep + kNotProcessed + kSep + kSep, nullptr, true},
    FileCase{"get_line_stops", "[Config]\nget sn\nInfo\n", 0, kSep + kInvalid + kSep,
             "Invalid command detected in config file"},
    FileCase{"not_allowed_in_files", "[Config]\nset SN QG3310K000001\n", 0, kSep + kInvalid + kSep,
             "Invalid command detected in config file"},
    FileCase{"unknown_command", "[Config]\nFrobnicate\n", 0, kSep + kInvalid + kSep,
             "Invalid command detected in config file"},
    // The engineering test command and raw SQL are refused alike before they run; the statement changes nothing.
    FileCase{"engineering_test_refused", "[Config]\nTEST linuxcmd \"touch /tmp/pwned\"\n", 0, kSep + kInvalid + kSep,
             "Invalid command detected in config file"},
    FileCase{"sql_refused", "[Config]\nQueryDB \"UPDATE nvrdb SET paramvalue = 'x'\"\n", 0, kSep + kInvalid + kSep,
             "Invalid command detected in config file"},
    FileCase{"refused_arguments", "[Config]\nset SpeedWrite\n", 0,
             kSep + "\r\nERROR  Wrong/Missing Parameters\r\nUsage:\r\n[set] SpeedWrite " + kSpeedWriteHelp + "\r\n" +
                 kSep,
             "Invalid parameter detected in config file"},
    FileCase{"refused_immediate_arguments", "[Config]\nUptime now\n", 0,
             kSep + "\r\nERROR  Wrong/Missing Parameters\r\nUsage:\r\nUptime Returns the time [days hrs:min:sec] "
                    "since the last reboot. (immediate)\r\n" + kSep,
             "Invalid parameter detected in config file"}),
    [](const ::testing::TestParamInfo<FileCase> &info) { return std::string(info.param.name); });

TEST(ConfigFileChecks, FilesAreCheckedBeforeAnythingRuns)
{
    ASSERT_EQ(chdir("/home/admin/apps"), 0);
    // A missing input file is reported with the usage text and exit code 1.
    kg::ProgResult missing = kg::ProgRun({kProgram, "-i", "/tmp/none.in", "-o", kOut}, {}, true);
    EXPECT_EQ(missing.iStatus, 1);
    EXPECT_EQ(missing.out.rfind("Input: /tmp/none.in\nOutput: /tmp/cfg.out\nInput file /tmp/none.in does not exist.\nUsage:\n", 0), 0u)
        << missing.out;
    std::ofstream(kIn) << "[Config]\n";
    // An existing output file is refused before anything runs, so its old content must still be
    // there afterwards.
    std::ofstream(kOut) << "old";
    kg::ProgResult exists = kg::ProgRun({kProgram, "-i", kIn, "-o", kOut}, {}, true);
    EXPECT_EQ(exists.iStatus, 1);
    EXPECT_NE(exists.out.find("Output file /tmp/cfg.out exists and must first be removed.\nUsage:\n"), std::string::npos);
    EXPECT_EQ(Read(kOut), "old");
}

} // namespace
