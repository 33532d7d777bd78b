#include "startedunit.h"

#include <unistd.h>

namespace kg::test {

StartedUnit::StartedUnit(const std::string &tag, const std::string &world, const std::string &httpsPort)
    : m_name(tag + "-" + std::to_string(::getpid()))
{
    std::vector<std::string> args = {"start", "--name", m_name, "--build", BuildDir(), "--https-port", httpsPort};
    if (!world.empty()) {
        args.push_back("--world");
        args.push_back("/dev/stdin");
    }
    m_started = RunSimUnit(args, world);
}

StartedUnit::~StartedUnit()
{
    if (Up())
        Command("stop");
}

UnitResult StartedUnit::Shell(const std::string &script) const
{
    return RunSimUnit({"exec", "--name", m_name, "--", "/bin/sh", "-c", script});
}

UnitResult StartedUnit::Console(std::string_view typed) const
{
    return RunSimUnit({"console", "--name", m_name}, typed);
}

UnitResult StartedUnit::Command(const std::string &command) const
{
    return RunSimUnit({command, "--name", m_name});
}

} // namespace kg::test
