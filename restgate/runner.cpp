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

// One program of a run: its pid and the read end of its standard output (once started), what it printed.
struct Child {
    pid_t pid = -1;
    kg::UniqueFd out;
    std::string text;
    bool started = false; // it was started (pid -1: it could not be)
    bool reaped = false;  // it has ended and been waited for
    int code = -2;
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

// Programs run side by side, each started as it has its command of the pool (CommandCharge): the first waits in line
// for one; the others take one while the pool allows, else the one of a program of the run that has ended. Their
// outputs are read as they come, up to kMaxOutput each (the rest is read and dropped), counted as they will be written
// into the request's reply (OutputRead: on a request's worker, room for them is taken before more is read, waiting
// while the request's address holds its share; the program, its output pipe full, waits too); each is waited for as
// its output ends, and its command given back. At the deadline, or when the room does not come, the programs still
// under way are killed with everything they started (their process groups), and those not started never are.
class Run {
public:
    Run(std::span<const std::vector<std::string>> argvs, const std::string &cwd, const PassedFd *passed,
        std::chrono::milliseconds limit)
        : m_argvs(argvs), m_cwd(cwd), m_passed(passed), m_limit(limit),
          m_deadline(std::chrono::steady_clock::now() + limit), m_children(argvs.size())
    {
    }
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    std::vector<RunResult> results()
    {
        go(); // (what did not end by itself is ended below)
        std::vector<RunResult> results(m_children.size());
        for (std::size_t i = 0; i < m_children.size(); ++i) {
            Child &c = m_children[i];
            if (!c.started) {
                results[i].code = -3; // no command for it within the time
                continue;
            }
            if (c.pid >= 0 && !c.reaped) {
                kill(-c.pid, SIGKILL); // the group still exists: its leader is not reaped yet
                c.code = WaitChild(c.pid);
                c.reaped = true;
                m_charge.give();
                c.code = -3;
            }
            results[i].code = c.code;
            results[i].out = Trim(c.text);
        }
        for (; m_free > 0; --m_free) {
            m_charge.give();
        }
        return results;
    }

private:
    // Until every program has ended; false when the deadline passed first, or an output's room did not come.
    bool go()
    {
        if (m_children.empty()) {
            return true;
        }
        // restgate's own run waits for its command as long as any command may take (every one ends within its
        // limit, and it comes first), and has its whole time from then.
        if (!m_charge.take(m_charge.restgates() ? m_deadline + m_limit : m_deadline)) {
            return false;
        }
        if (m_charge.restgates()) {
            m_deadline = std::chrono::steady_clock::now() + m_limit;
        }
        m_free = 1;
        char buf[4096];
        std::vector<pollfd> pfds;
        std::vector<Child *> owners;
        for (;;) {
            startWhatMay();
            pfds.clear();
            owners.clear();
            bool ending = false; // a program whose output has ended and that has not been waited for
            for (auto &c : m_children) {
                if (c.out) {
                    pfds.push_back({c.out.get(), POLLIN, 0});
                    owners.push_back(&c);
                } else if (c.started && c.pid >= 0 && !c.reaped) {
                    ending = !reap(c, WNOHANG) || ending;
                }
            }
            if (m_next == m_children.size() && pfds.empty() && !ending) {
                return true;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= m_deadline) {
                return false;
            }
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - now);
            if (ending) {
                wait = std::min(wait, std::chrono::milliseconds(10));
            }
            if (m_next < m_children.size()) {
                wait = std::min(wait, std::chrono::milliseconds(100)); // (a command of the pool may come)
            }
            const int rc = poll(pfds.data(), pfds.size(), static_cast<int>(std::max<long>(wait.count(), 1)));
            if (rc < 0 && errno != EINTR) {
                return false;
            }
            for (std::size_t i = 0; rc > 0 && i < pfds.size(); ++i) {
                if (pfds[i].revents == 0) {
                    continue;
                }
                Child &c = *owners[i];
                const ssize_t n = read(c.out.get(), buf, sizeof buf);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    c.out.reset();
                    reap(c, WNOHANG);
                    continue;
                }
                const std::size_t kept = std::min(static_cast<std::size_t>(n), kMaxOutput - c.text.size());
                // (Its room before it is kept: with the rest it may still bring the first time its request's room
                // is passed.)
                if (kept > 0) {
                    if (!OutputRead(JsonTextBytes({buf, kept}), kMaxOutput - c.text.size() - kept, m_deadline)) {
                        return false;
                    }
                    c.text.append(buf, kept);
                }
            }
        }
    }

    // Starts the next programs while the run holds commands for them, or the pool gives one without waiting.
    void startWhatMay()
    {
        while (m_next < m_children.size() && (m_free > 0 || m_charge.tryTake())) {
            if (m_free == 0) {
                ++m_free;
            }
            Child &c = m_children[m_next];
            c = StartChild(m_argvs[m_next], m_cwd, m_passed);
            c.started = true;
            ++m_next;
            if (c.pid >= 0) {
                --m_free; // (one that could not start leaves its command to the next)
            }
        }
        if (m_next == m_children.size()) {
            for (; m_free > 0; --m_free) {
                m_charge.give();
            }
        }
    }

    // Waits for a program whose output has ended: its command goes to the next of the run, or back.
    bool reap(Child &c, int options)
    {
        int status = 0;
        pid_t r = waitpid(c.pid, &status, options);
        while (r < 0 && errno == EINTR) {
            r = waitpid(c.pid, &status, options);
        }
        if (r == 0) {
            return false;
        }
        c.reaped = true;
        c.code = r < 0 ? -2 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ++m_free;
        startWhatMay();
        return true;
    }

    std::span<const std::vector<std::string>> m_argvs;
    const std::string &m_cwd;
    const PassedFd *m_passed;
    std::chrono::milliseconds m_limit;
    std::chrono::steady_clock::time_point m_deadline;
    std::vector<Child> m_children;
    CommandCharge m_charge;
    std::size_t m_next = 0; // of m_argvs, the next to start
    std::size_t m_free = 0; // commands held by the run that no program of it uses
};

} // namespace

std::vector<RunResult> RunPrograms(std::span<const std::vector<std::string>> argvs, const std::string &cwd,
                                   std::chrono::milliseconds limit, const PassedFd *passed)
{
    Run run(argvs, cwd, passed, limit);
    return run.results();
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
