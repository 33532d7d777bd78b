// The stand-in for every outside program that must not act on a real machine. Installed inside the simulated
// unit at each such program's path (/usr/bin/systemctl, /usr/sbin/shutdown, ...), it records the call in the
// unit's call log and then answers from the unit's fixture state:
//   - /run/sim/fail/<name> exists: exit with the number it holds (1 when it holds none);
//   - /usr/lib/kgsim/behave/<name> exists: exec it with the same arguments;
//   - otherwise: exit 0, printing nothing.
// Called by the name kgsim-record, it only records: "kgsim-record PROG ARG..." logs the call of PROG; the unit's
// scripts use it to log their own calls in the same format.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <string>
#include <string_view>
#include <sys/auxv.h>
#include <unistd.h>

#include "callrecord.h"
#include "progutil.h"

namespace {

constexpr const char *kFailDir = "/run/sim/fail/";
constexpr const char *kBehaveDir = "/usr/lib/kgsim/behave/";
constexpr std::string_view kRecordOnly = "kgsim-record";

std::string_view BaseName(const char *path)
{
    if (!path) return {};
    std::string_view p(path);
    const size_t slash = p.rfind('/');
    return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// The name the program was started by: the path given to execve names the stand-in even when the caller passed
// another argv[0].
std::string_view InvokedName(int argc, char **argv)
{
    const auto *execfn = reinterpret_cast<const char *>(::getauxval(AT_EXECFN));
    std::string_view name = BaseName(execfn);
    if (name.empty() && argc > 0) name = BaseName(argv[0]);
    return name;
}

bool UsableName(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

// The exit status a fail marker asks for, or -1 when there is no marker.
int FailMarkerStatus(std::string_view name)
{
    const std::string path = kFailDir + std::string(name);
    kg::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return -1;
    char buf[16] = {};
    const ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
    char *end = nullptr;
    const long status = n > 0 ? std::strtol(buf, &end, 10) : 0;
    if (n <= 0 || end == buf || status < 0 || status > 255) return 1;
    return static_cast<int>(status);
}

void Record(std::string_view prog, std::span<const char *const> args)
{
    const std::string line = kgsim::CallLine(prog, args, static_cast<long>(::getpid()));
    if (!kgsim::AppendCallLine(kgsim::kCallLogPath, line)) {
        std::fprintf(stderr, "kgsim stand-in: cannot record the call in %s: %s\n", kgsim::kCallLogPath,
                     std::strerror(errno));
    }
}

} // namespace

int main(int argc, char **argv)
{
    const std::span<const char *const> args(argv, static_cast<size_t>(argc));
    const std::string_view name = InvokedName(argc, argv);

    if (name == kRecordOnly) {
        if (argc < 2) {
            std::fprintf(stderr, "usage: kgsim-record PROG [ARG...]\n");
            return 2;
        }
        Record(BaseName(argv[1]), args.subspan(1));
        return 0;
    }

    Record(name, args);
    if (!UsableName(name)) return 0;

    if (const int status = FailMarkerStatus(name); status >= 0) return status;

    const std::string behave = kBehaveDir + std::string(name);
    if (::access(behave.c_str(), X_OK) != 0) return 0;
    ::execv(behave.c_str(), argv);
    std::fprintf(stderr, "kgsim stand-in: cannot run %s: %s\n", behave.c_str(), std::strerror(errno));
    return 127;
}
