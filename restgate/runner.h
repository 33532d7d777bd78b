// Runs cmdpost and the few other programs restgate needs: always by argument vector (no shell), with a time
// limit, reading the exit code and the trimmed standard output.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace restgate {

struct RunResult {
    int code = -2;        // exit code; -2 when the program could not be started, -3 when it ran out of time
    std::string out;      // standard output, trimmed
    bool refused = false; // cmdpost answered with an "ERROR" text, whatever its exit code

    bool ok() const { return code == 0 && !refused; }
};

inline constexpr const char *kCmdpostPath = "/home/admin/apps/cmdpost.elf";
inline constexpr const char *kAppsDir = "/home/admin/apps";
inline constexpr const char *kCmdpostMissing = "cmdpost.elf not present.";
inline constexpr std::chrono::seconds kDefaultLimit{30};
inline constexpr std::size_t kMaxOutput = 4 * 1024 * 1024; // of a program's output, kept (the rest is dropped)

// A descriptor a child gets under the number `as` (not closed on exec), named in its environment as
// `envVar`=<as>: a lock the child's run shares with its starter.
struct PassedFd {
    int fd = -1;
    int as = -1;
    std::string envVar;
};

// Starts `program` (an absolute path) with `args`, without a shell, in cwd, as the leader of a process group of its
// own, and waits at most `limit`; a child still running then (or anything it started that still holds its output) is
// killed with its whole group. Standard error goes to /dev/null. Never throws.
RunResult shellExec(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
                    std::chrono::milliseconds limit = kDefaultLimit);
// The same for several programs started at once, which then run side by side; `limit` holds for all of them
// together. The results are in the order of `argvs`.
std::vector<RunResult> RunPrograms(std::span<const std::vector<std::string>> argvs, const std::string &cwd,
                                   std::chrono::milliseconds limit = kDefaultLimit, const PassedFd *passed = nullptr);

// Where cmdpost lives and how long one run may take; tests point it elsewhere.
struct CliConfig {
    std::string program = kCmdpostPath;
    std::string cwd = kAppsDir;
    std::chrono::milliseconds limit = kDefaultLimit;
};
CliConfig &Cli();

// cmdpost with these arguments. A reply beginning "ERROR" is a refusal even when cmdpost exits 0: it is not ok(),
// and the exit code stays the one cmdpost returned.
RunResult cliExec(const std::vector<std::string> &args);
RunResult cliExec(const std::vector<std::string> &args, std::chrono::milliseconds limit);
RunResult cliExec(const std::vector<std::string> &args, std::chrono::milliseconds limit, const PassedFd &passed);
bool cliExecOk(const std::vector<std::string> &args); // cliExec(args).ok()
RunResult CliRun(std::string_view command);      // -n command
RunResult CliRunJson(std::string_view command);  // -j -n command
// Independent reads: one -n run per command, all started at once; the results in the order of `commands`.
std::vector<RunResult> CliRunAll(std::span<const std::string> commands);

// "name = value" replies: the text after the first "=", trimmed, with the key; nothing without "=".
std::optional<std::pair<std::string, std::string>> SplitKeyVal(std::string_view reply);
// The value of a run's "name = value" reply; nothing when the run failed or the reply has no "=".
std::optional<std::string> ValueOf(const RunResult &r);
// The whole reply of a get whose reply is not "name = value" (empty when it failed).
std::string TextOf(const RunResult &r);
// The key and value of a "-n command" run's "name = value" reply; nothing when the run failed or has no "=".
std::optional<std::pair<std::string, std::string>> cliGetKeyVal(std::string_view command);
std::optional<std::string> CliGetVal(std::string_view command); // the value of cliGetKeyVal(command)
std::string CliGetText(std::string_view command);                // TextOf(CliRun(command))

} // namespace restgate
