// Test support for the simulated unit.
//
// Host side: RunInUnit runs one command in a fresh unit (sim/unit run) and returns its exit status and output.
// When no unit can be made on this machine (not root, no namespaces), sim/unit says so and ends with
// kUnitUnavailable (77); KG_SKIP_WITHOUT_UNIT turns that into a skipped test.
//
// Inside a unit (tests registered with kg_unit_test): ReadCalls returns the stand-ins' call log
// (/run/sim/calls.log), one entry per call, oldest first.
#ifndef KG_TESTS_SIMUNIT_H
#define KG_TESTS_SIMUNIT_H

#include <initializer_list>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace kg::test {

inline constexpr int kUnitUnavailable = 77;

struct UnitOptions {
    std::string world;      // JSON object merged over the unit's default world; empty: the default world
    bool boot = false;      // run the unit's boot (steps and services) before the command
    std::string shareDir;   // host folder bound writable at /run/sim/share in the unit; empty: none
    std::string stdinText;  // the command's standard input (then end of file)
};

struct UnitResult {
    int status = -1; // the command's exit status (128 + signal when a signal ended it)
    std::string out; // standard output
    std::string err; // standard error (sim/unit's own messages included)
};

// True when the result is sim/unit's "no unit can be made here", not the command's own status 77.
bool UnitUnavailable(const UnitResult &result);

// The sim/unit script and the build folder the fixture was built with.
const std::string &SimUnitPath();
const std::string &BuildDir();

// Units that a test makes through these functions end when the test's process ends, however it ends (ctest's timeout
// kills it with SIGKILL; a crash): sim/unit run and start are given `--end-with` this process.

// Runs argv in a fresh unit; waits for it. A status of -1 means sim/unit itself could not be started, or did not end
// within 8 minutes (it is killed then, and `err` says so): every sim/unit command here ends within that.
UnitResult RunInUnit(const std::vector<std::string> &argv, const UnitOptions &options = {});

// Runs sim/unit with these arguments (start, exec, stop ... of long-lived units) and waits for it.
UnitResult RunSimUnit(const std::vector<std::string> &args, std::string_view stdinText = {});

// A shell command line run by /bin/sh -c in a fresh unit.
UnitResult RunShellInUnit(const std::string &script, const UnitOptions &options = {});

// The host's processes whose command line is exactly these words (a unit's processes are seen from the host too).
std::vector<pid_t> HostProcesses(const std::vector<std::string> &words);
// ... and those with an argument that holds this text (a unit's name: its start command and what it forked).
std::vector<pid_t> HostProcessesNaming(std::string_view text);

// The words that run a command as the unit runs the service of that name (a file of the repository's systemd/
// folder, "vexo_gui.service"): with the service file's Limit* lines, else systemd's defaults (sim/README.md). The
// command's own words follow them; the command keeps the process (its pid is the one these words start with). Inside
// a unit or on the host.
std::vector<std::string> AsItsService(std::string_view service);

// --- inside a unit ---

inline constexpr const char *kCallLog = "/run/sim/calls.log";

struct Call {
    std::string prog;              // the program's name as it was called (basename)
    std::vector<std::string> argv; // its argument vector, argv[0] included
    long pid = 0;                  // its process id in the unit
};

// Runs the unit's boot (the steps and services of sim/boot.txt, as `sim/unit run --boot` does) in the unit the
// test runs in; the services keep running after it returns. Its log is /var/log/kgsim/boot.log.
UnitResult BootThisUnit();
// Every call in the log, or only those of prog. A line that is not a call record fails the test.
std::vector<Call> ReadCalls(std::string_view prog = {});
// The argument vectors of prog's calls.
std::vector<std::vector<std::string>> CallArgvs(std::string_view prog);
// Empties the log (between the steps of one test).
void ClearCalls();

// A whole file as text; empty when it cannot be read.
std::string ReadFile(const std::string &path);
// Replaces a file's content (creating it).
void WriteFile(const std::string &path, const std::string &text);
// The lines of a file (a log) that contain every one of the texts, in file order.
std::vector<std::string> Lines(const std::string &path, std::initializer_list<std::string> texts);

} // namespace kg::test

// Skips the running test when the result says no unit could be made here (not root, no namespaces).
#define KG_SKIP_WITHOUT_UNIT(result)                                                                       \
    do {                                                                                                   \
        if (::kg::test::UnitUnavailable(result))                                                           \
            GTEST_SKIP() << "no simulated unit on this machine: " << (result).err;                         \
    } while (0)

#endif
