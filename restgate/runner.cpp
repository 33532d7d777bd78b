#include "runner.h"

#include "textutil.h"
#include "uniquefd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char **environ;

namespace restgate {

namespace {

class SpawnActions {
public:
    SpawnActions() { m_ok = posix_spawn_file_actions_init(&m_actions) == 0; }
    ~SpawnActions()
    {
        if (m_ok) {
            posix_spawn_file_actions_destroy(&m_actions);
        }
    }
    SpawnActions(const SpawnActions &) = delete;
    SpawnActions &operator=(const SpawnActions &) = delete;
    posix_spawn_file_actions_t *get() { return m_ok ? &m_actions : nullptr; }

private:
    posix_spawn_file_actions_t m_actions{};
    bool m_ok = false;
};

int WaitChild(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -2;
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return 128 + WTERMSIG(status);
}

} // namespace

RunResult RunProgram(const std::vector<std::string> &argv, const std::string &cwd, std::chrono::milliseconds limit)
{
    RunResult result;
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        return result;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return result;
    }
    kg::UniqueFd readEnd(fds[0]);
    kg::UniqueFd writeEnd(fds[1]);

    SpawnActions actions;
    if (actions.get() == nullptr || posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 1) != 0 ||
        posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0) != 0 ||
        posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0) != 0 ||
        (!cwd.empty() && posix_spawn_file_actions_addchdir_np(actions.get(), cwd.c_str()) != 0)) {
        return result;
    }
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const auto &arg : argv) {
        args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);

    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0].c_str(), actions.get(), nullptr, args.data(), environ) != 0) {
        return result;
    }
    writeEnd.reset();

    // Read until end of file or the deadline; a child that outlives its time is killed so that one stuck
    // command cannot hold a worker for ever.
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool timedOut = false;
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd pfd{readEnd.get(), POLLIN, 0};
        int rc = poll(&pfd, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc <= 0) {
            timedOut = rc == 0;
            break;
        }
        ssize_t n = read(readEnd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        if (out.size() < kMaxOutput) {
            out.append(buf, static_cast<std::size_t>(n));
        }
    }
    if (timedOut) {
        kill(pid, SIGKILL);
    }
    int code = WaitChild(pid);
    result.code = timedOut ? -3 : code;
    result.out = Trim(out);
    return result;
}

CliConfig &Cli()
{
    static CliConfig config;
    return config;
}

RunResult CliExec(const std::vector<std::string> &args) { return CliExec(args, Cli().limit); }

RunResult CliExec(const std::vector<std::string> &args, std::chrono::milliseconds limit)
{
    const CliConfig &cfg = Cli();
    struct stat st{};
    if (stat(cfg.program.c_str(), &st) != 0) {
        return {-2, kCmdpostMissing};
    }
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(cfg.program);
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult result = RunProgram(argv, cfg.cwd, limit);
    result.refused = StartsWith(result.out, "ERROR");
    return result;
}

RunResult CliRun(std::string_view command) { return CliExec({"-n", std::string(command)}); }

RunResult CliRunJson(std::string_view command) { return CliExec({"-j", "-n", std::string(command)}); }

std::optional<std::pair<std::string, std::string>> SplitKeyVal(std::string_view reply)
{
    auto eq = reply.find('=');
    if (eq == std::string_view::npos) {
        return std::nullopt;
    }
    return std::pair{Trim(reply.substr(0, eq)), Trim(reply.substr(eq + 1))};
}

std::optional<std::string> CliGetVal(std::string_view command)
{
    RunResult r = CliRun(command);
    if (!r.ok()) {
        return std::nullopt;
    }
    auto kv = SplitKeyVal(r.out);
    if (!kv) {
        return std::nullopt;
    }
    return kv->second;
}

std::string CliGetText(std::string_view command)
{
    RunResult r = CliRun(command);
    return r.ok() ? r.out : std::string();
}

} // namespace restgate
