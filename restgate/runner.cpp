#include "runner.h"

#include "listener.h"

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

// Spawn attributes that start the child as the leader of a process group of its own, so that everything it
// starts can be ended with it.
class SpawnAttrs {
public:
    SpawnAttrs()
    {
        m_ok = posix_spawnattr_init(&m_attrs) == 0 && posix_spawnattr_setflags(&m_attrs, POSIX_SPAWN_SETPGROUP) == 0 &&
               posix_spawnattr_setpgroup(&m_attrs, 0) == 0;
    }
    ~SpawnAttrs() { posix_spawnattr_destroy(&m_attrs); }
    SpawnAttrs(const SpawnAttrs &) = delete;
    SpawnAttrs &operator=(const SpawnAttrs &) = delete;
    posix_spawnattr_t *get() { return m_ok ? &m_attrs : nullptr; }

private:
    posix_spawnattr_t m_attrs{};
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

// One started child: its pid and the read end of its standard output.
struct Child {
    pid_t pid = -1;
    kg::UniqueFd out;
    std::string text;
    bool room = false; // its output may grow past kFreeOutput: the reply pool's room for it is taken
};

// The environment with `name` set to `value` (in place of any value it had).
std::vector<std::string> EnvironmentWith(const std::string &name, const std::string &value)
{
    std::vector<std::string> env;
    for (char **pp = environ; *pp != nullptr; ++pp) {
        if (!StartsWith(*pp, name + "=")) {
            env.emplace_back(*pp);
        }
    }
    env.push_back(name + "=" + value);
    return env;
}

// Starts argv[0] with argv in cwd, standard output into a fresh pipe, with the descriptor `passed` when given; pid
// -1 when it could not be started.
Child StartChild(const std::vector<std::string> &argv, const std::string &cwd, const PassedFd *passed)
{
    Child child;
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        return child;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return child;
    }
    kg::UniqueFd readEnd(fds[0]);
    kg::UniqueFd writeEnd(fds[1]);

    SpawnActions actions;
    if (actions.get() == nullptr || posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 1) != 0 ||
        posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0) != 0 ||
        posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0) != 0 ||
        (!cwd.empty() && posix_spawn_file_actions_addchdir_np(actions.get(), cwd.c_str()) != 0)) {
        return child;
    }
    // A descriptor passed on is copied to its number, which keeps it open across exec (a copy onto itself, too:
    // the spawn then clears its close-on-exec flag).
    std::vector<std::string> envText;
    if (passed != nullptr && passed->fd >= 0) {
        if (passed->as <= STDERR_FILENO ||
            posix_spawn_file_actions_adddup2(actions.get(), passed->fd, passed->as) != 0) {
            return child;
        }
        envText = EnvironmentWith(passed->envVar, std::to_string(passed->as));
    }
    std::vector<char *> env;
    for (auto &entry : envText) {
        env.push_back(entry.data());
    }
    env.push_back(nullptr);
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const auto &arg : argv) {
        args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);
    SpawnAttrs attrs;
    if (attrs.get() == nullptr ||
        posix_spawn(&child.pid, argv[0].c_str(), actions.get(), attrs.get(), args.data(),
                    envText.empty() ? environ : env.data()) != 0) {
        child.pid = -1;
        return child;
    }
    child.out = std::move(readEnd);
    return child;
}

// Reads every child's output until each pipe ends or the deadline passes; returns false when time ran out (the
// pipes still open then belong to the children that are late). An output that grows past kFreeOutput, on a request's
// worker, first takes room for the rest of kMaxOutput in the reply pool, waiting within the deadline while the
// request's address holds its share (the child, its pipe full, waits too): such an output is the request's reply.
bool ReadAll(std::vector<Child> &children, std::chrono::steady_clock::time_point deadline)
{
    char buf[4096];
    std::vector<pollfd> pfds;
    std::vector<Child *> owners;
    for (;;) {
        pfds.clear();
        owners.clear();
        for (auto &c : children) {
            if (c.out) {
                pfds.push_back({c.out.get(), POLLIN, 0});
                owners.push_back(&c);
            }
        }
        if (pfds.empty()) {
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        int rc = poll(pfds.data(), pfds.size(), static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc < 0) {
            return false;
        }
        for (std::size_t i = 0; i < pfds.size(); ++i) {
            if (pfds[i].revents == 0) {
                continue;
            }
            Child &c = *owners[i];
            ssize_t n = read(c.out.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n > 0 && !c.room && c.text.size() + static_cast<std::size_t>(n) > kFreeOutput) {
                if (!ReplyRoom(kMaxOutput - kFreeOutput, deadline)) {
                    return false;
                }
                c.room = true;
            }
            if (n <= 0) {
                c.out.reset();
            } else if (c.text.size() < kMaxOutput) {
                c.text.append(buf, static_cast<std::size_t>(n));
            }
        }
    }
}

} // namespace

std::vector<RunResult> RunPrograms(std::span<const std::vector<std::string>> argvs, const std::string &cwd,
                                   std::chrono::milliseconds limit, const PassedFd *passed)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<Child> children;
    children.reserve(argvs.size());
    for (const auto &argv : argvs) {
        children.push_back(StartChild(argv, cwd, passed));
    }
    // A child that outlives the time is killed with everything it started (its process group), so that one stuck
    // command can neither hold a worker for ever nor leave programs running after it.
    ReadAll(children, deadline);
    std::vector<RunResult> results(children.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
        Child &c = children[i];
        if (c.pid < 0) {
            continue; // code -2, no output
        }
        bool timedOut = static_cast<bool>(c.out);
        if (timedOut) {
            kill(-c.pid, SIGKILL); // the group still exists: its leader is not reaped yet
        }
        int code = WaitChild(c.pid);
        results[i].code = timedOut ? -3 : code;
        results[i].out = Trim(c.text);
    }
    return results;
}

RunResult shellExec(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
                    std::chrono::milliseconds limit)
{
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return RunPrograms(std::span(&argv, 1), cwd, limit).front();
}

CliConfig &Cli()
{
    static CliConfig config;
    return config;
}

namespace {

// cmdpost once per argument list, all at once; a reply beginning "ERROR" is a refusal.
std::vector<RunResult> CliExecAll(std::span<const std::vector<std::string>> argLists, std::chrono::milliseconds limit,
                                  const PassedFd *passed = nullptr)
{
    const CliConfig &cfg = Cli();
    struct stat st{};
    if (stat(cfg.program.c_str(), &st) != 0) {
        return std::vector<RunResult>(argLists.size(), RunResult{-2, kCmdpostMissing});
    }
    std::vector<std::vector<std::string>> argvs;
    argvs.reserve(argLists.size());
    for (const auto &args : argLists) {
        auto &argv = argvs.emplace_back();
        argv.reserve(args.size() + 1);
        argv.push_back(cfg.program);
        argv.insert(argv.end(), args.begin(), args.end());
    }
    std::vector<RunResult> results = RunPrograms(argvs, cfg.cwd, limit, passed);
    for (auto &result : results) {
        result.refused = StartsWith(result.out, "ERROR");
    }
    return results;
}

} // namespace

RunResult cliExec(const std::vector<std::string> &args) { return cliExec(args, Cli().limit); }

RunResult cliExec(const std::vector<std::string> &args, std::chrono::milliseconds limit)
{
    return CliExecAll(std::span(&args, 1), limit).front();
}

RunResult cliExec(const std::vector<std::string> &args, std::chrono::milliseconds limit, const PassedFd &passed)
{
    return CliExecAll(std::span(&args, 1), limit, &passed).front();
}

bool cliExecOk(const std::vector<std::string> &args) { return cliExec(args).ok(); }

RunResult CliRun(std::string_view command) { return cliExec({"-n", std::string(command)}); }

std::vector<RunResult> CliRunAll(std::span<const std::string> commands)
{
    std::vector<std::vector<std::string>> argLists;
    argLists.reserve(commands.size());
    for (const auto &command : commands) {
        argLists.push_back({"-n", command});
    }
    return CliExecAll(argLists, Cli().limit);
}

RunResult CliRunJson(std::string_view command) { return cliExec({"-j", "-n", std::string(command)}); }

std::optional<std::pair<std::string, std::string>> SplitKeyVal(std::string_view reply)
{
    auto eq = reply.find('=');
    if (eq == std::string_view::npos) {
        return std::nullopt;
    }
    return std::pair{Trim(reply.substr(0, eq)), Trim(reply.substr(eq + 1))};
}

std::optional<std::string> ValueOf(const RunResult &r)
{
    if (!r.ok()) {
        return std::nullopt;
    }
    auto kv = SplitKeyVal(r.out);
    if (!kv) {
        return std::nullopt;
    }
    return kv->second;
}

std::string TextOf(const RunResult &r) { return r.ok() ? r.out : std::string(); }

std::optional<std::pair<std::string, std::string>> cliGetKeyVal(std::string_view command)
{
    RunResult r = CliRun(command);
    if (!r.ok()) {
        return std::nullopt;
    }
    return SplitKeyVal(r.out);
}

std::optional<std::string> CliGetVal(std::string_view command)
{
    auto kv = cliGetKeyVal(command);
    if (!kv) {
        return std::nullopt;
    }
    return kv->second;
}

std::string CliGetText(std::string_view command) { return TextOf(CliRun(command)); }

} // namespace restgate
