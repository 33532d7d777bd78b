#include "simunit.h"

#include <algorithm>
#include <sstream>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "progutil.h"

extern char **environ;

namespace kg::test {
namespace {

constexpr std::string_view kCannotMake = "sim/unit: cannot make a simulated unit here";
constexpr int kWorldFd = 3; // the world reaches sim/unit as /dev/fd/3

// The option that ties a unit to this process: it ends when the test's process ends, however that ends (ctest's
// timeout kills it with SIGKILL).
std::vector<std::string> EndWithThisProcess() { return {"--end-with", std::to_string(::getpid())}; }

struct Pipe {
    UniqueFd read, write;
};

Pipe MakePipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// What sim/unit is given to end: a command in a unit, a unit's start, well within ctest's own limit of a test, so that
// the test says what did not end.
constexpr auto kSpawnLimit = std::chrono::seconds(480);

// Feeds the inputs to their pipes and collects the outputs until all are done (no pipe can fill and stall); false
// when they are not done by `until`.
bool Pump(std::vector<std::pair<UniqueFd, std::string_view>> inputs, UniqueFd out, UniqueFd err, UnitResult &res,
          std::chrono::steady_clock::time_point until)
{
    struct Output {
        UniqueFd fd;
        std::string *text;
    } outputs[] = {{std::move(out), &res.out}, {std::move(err), &res.err}};
    for (;;) {
        std::vector<pollfd> fds;
        for (auto &[fd, rest] : inputs)
            if (fd) fds.push_back({fd.get(), POLLOUT, 0});
        for (auto &o : outputs)
            if (o.fd) fds.push_back({o.fd.get(), POLLIN, 0});
        if (fds.empty()) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        const int ready = left.count() > 0 ? ::poll(fds.data(), fds.size(), static_cast<int>(left.count())) : 0;
        if (ready == 0) return false;
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        for (auto &[fd, rest] : inputs) {
            if (!fd) continue;
            const ssize_t n = rest.empty() ? 0 : ::write(fd.get(), rest.data(), rest.size());
            if (n > 0) rest.remove_prefix(static_cast<size_t>(n));
            if (rest.empty() || (n < 0 && errno != EAGAIN && errno != EINTR)) fd = UniqueFd();
        }
        for (auto &o : outputs) {
            if (!o.fd) continue;
            char buf[65536];
            const ssize_t n = ::read(o.fd.get(), buf, sizeof buf);
            if (n > 0) o.text->append(buf, static_cast<size_t>(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR)) o.fd = UniqueFd();
        }
    }
}

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// posix_spawn's file actions, released when done.
class FileActions {
public:
    FileActions() { ::posix_spawn_file_actions_init(&m_fa); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&m_fa); }
    FileActions(const FileActions &) = delete;
    FileActions &operator=(const FileActions &) = delete;
    void Dup(int from, int to) { ::posix_spawn_file_actions_adddup2(&m_fa, from, to); }
    const posix_spawn_file_actions_t *get() const { return &m_fa; }

private:
    posix_spawn_file_actions_t m_fa;
};

// Runs sim/unit with args (argv[0] included); the world text, when given, is readable at /dev/fd/3.
UnitResult Spawn(std::vector<std::string> args, std::string_view stdinText, std::string_view worldText)
{
    // A unit that ends before reading its input must not end the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<char *> cargv;
    for (auto &a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    Pipe in = MakePipe(), out = MakePipe(), err = MakePipe();
    Pipe world = worldText.empty() ? Pipe{} : MakePipe();
    FileActions fa;
    fa.Dup(in.read.get(), 0);
    fa.Dup(out.write.get(), 1);
    fa.Dup(err.write.get(), 2);
    if (world.read) fa.Dup(world.read.get(), kWorldFd);

    UnitResult res;
    pid_t pid = -1;
    if (::posix_spawn(&pid, cargv[0], fa.get(), nullptr, cargv.data(), environ) != 0) return res;
    in.read = UniqueFd();
    out.write = UniqueFd();
    err.write = UniqueFd();
    world.read = UniqueFd();

    std::vector<std::pair<UniqueFd, std::string_view>> inputs;
    inputs.emplace_back(std::move(in.write), stdinText);
    if (world.write) inputs.emplace_back(std::move(world.write), worldText);
    for (auto &[fd, text] : inputs) SetNonBlocking(fd.get());
    SetNonBlocking(out.read.get());
    SetNonBlocking(err.read.get());
    const bool done = Pump(std::move(inputs), std::move(out.read), std::move(err.read), res,
                           std::chrono::steady_clock::now() + kSpawnLimit);
    if (!done) ::kill(pid, SIGKILL); // what it made ends with it, or with the test (--end-with)
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    res.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    if (!done) {
        res.status = -1;
        res.err += "\n" + args[0] + " " + args[1] + " did not end within " + std::to_string(kSpawnLimit.count()) +
                   " s: killed\n";
    }
    return res;
}

} // namespace

const std::string &SimUnitPath()
{
    static const std::string path = KG_SIM_UNIT;
    return path;
}

const std::string &BuildDir()
{
    static const std::string dir = KG_BUILD_DIR;
    return dir;
}

bool UnitUnavailable(const UnitResult &result)
{
    return result.status == kUnitUnavailable && result.err.find(kCannotMake) != std::string::npos;
}

UnitResult RunInUnit(const std::vector<std::string> &argv, const UnitOptions &options)
{
    std::vector<std::string> args = {SimUnitPath(), "run", "--build", BuildDir()};
    for (auto &a : EndWithThisProcess()) args.push_back(std::move(a));
    if (!options.world.empty()) args.insert(args.end(), {"--world", "/dev/fd/" + std::to_string(kWorldFd)});
    if (options.boot) args.push_back("--boot");
    if (!options.shareDir.empty()) args.insert(args.end(), {"--share", options.shareDir});
    args.push_back("--");
    args.insert(args.end(), argv.begin(), argv.end());
    return Spawn(std::move(args), options.stdinText, options.world);
}

UnitResult RunSimUnit(const std::vector<std::string> &args, std::string_view stdinText)
{
    std::vector<std::string> all = {SimUnitPath()};
    all.insert(all.end(), args.begin(), args.end());
    if (!args.empty() && (args[0] == "start" || args[0] == "run")) {
        const auto tie = EndWithThisProcess();
        all.insert(all.begin() + 2, tie.begin(), tie.end());
    }
    return Spawn(std::move(all), stdinText, {});
}

UnitResult RunShellInUnit(const std::string &script, const UnitOptions &options)
{
    return RunInUnit({"/bin/sh", "-c", script}, options);
}

namespace {

// The words that run one of the simulation's Python modules.
std::vector<std::string> SimModule(const std::string &module)
{
    const std::string sim = SimUnitPath().substr(0, SimUnitPath().rfind('/'));
    return {"/usr/bin/env", "PYTHONPATH=" + sim + "/pylib", "python3", "-m", module};
}

} // namespace

UnitResult BootThisUnit()
{
    auto argv = SimModule("kgsim.boot");
    argv.push_back(SimUnitPath().substr(0, SimUnitPath().rfind('/')));
    return Spawn(std::move(argv), {}, {});
}

std::vector<std::string> AsItsService(std::string_view service)
{
    auto argv = SimModule("kgsim.limits");
    argv.insert(argv.end(), {std::string(service), "--"});
    return argv;
}

std::vector<Call> ReadCalls(std::string_view prog)
{
    std::ifstream log(kCallLog);
    if (!log) throw std::runtime_error(std::string("cannot read ") + kCallLog + ": not inside a simulated unit?");
    std::vector<Call> calls;
    std::string line;
    while (std::getline(log, line)) {
        const auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object() || !j.contains("prog") || !j.contains("argv"))
            throw std::runtime_error("not a call record in " + std::string(kCallLog) + ": " + line);
        Call call{j.at("prog").get<std::string>(), j.at("argv").get<std::vector<std::string>>(),
                  j.value("pid", 0L)};
        if (prog.empty() || call.prog == prog) calls.push_back(std::move(call));
    }
    return calls;
}

std::vector<std::vector<std::string>> CallArgvs(std::string_view prog)
{
    std::vector<std::vector<std::string>> argvs;
    for (auto &call : ReadCalls(prog)) argvs.push_back(std::move(call.argv));
    return argvs;
}

void ClearCalls()
{
    UniqueFd fd(::open(kCallLog, O_WRONLY | O_CLOEXEC));
    // The stand-ins append under this lock, so no call is cut in half.
    if (!fd || ::flock(fd.get(), LOCK_EX) != 0 || ::ftruncate(fd.get(), 0) != 0)
        throw std::runtime_error(std::string("cannot empty ") + kCallLog);
}

namespace {

// The host's processes whose argument vector (NUL-separated, at most its first 4 KiB) the predicate accepts.
template <class Pred>
std::vector<pid_t> HostProcessesWhere(Pred &&accept)
{
    std::vector<pid_t> pids;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // Processes come and go while this reads: one that is gone reads as nothing.
        UniqueFd fd(::open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC));
        char buf[4096];
        const ssize_t n = fd ? ::read(fd.get(), buf, sizeof buf) : -1;
        if (n > 0 && accept(std::string_view(buf, static_cast<size_t>(n)))) pids.push_back(std::stoi(name));
    }
    return pids;
}

} // namespace

std::vector<pid_t> HostProcesses(const std::vector<std::string> &words)
{
    std::string wanted;
    for (const auto &w : words) wanted += w + '\0';
    return HostProcessesWhere([&wanted](std::string_view cmdline) { return cmdline == wanted; });
}

std::vector<pid_t> HostProcessesNaming(std::string_view text)
{
    return HostProcessesWhere([text](std::string_view cmdline) { return cmdline.find(text) != std::string_view::npos; });
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> Lines(const std::string &path, std::initializer_list<std::string> texts)
{
    std::vector<std::string> out;
    std::istringstream in(ReadFile(path));
    for (std::string line; std::getline(in, line);) {
        if (std::all_of(texts.begin(), texts.end(), [&](const std::string &t) { return line.find(t) != std::string::npos; })) {
            out.push_back(line);
        }
    }
    return out;
}

} // namespace kg::test
