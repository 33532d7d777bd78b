#include "fullhome.h"

#include "progutil.h"

#include <cstdlib>
#include <string>

namespace kg::test {

namespace {
std::string Shell(const std::string &script)
{
    return kg::ProgRun({"/bin/sh", "-c", script}, {}, true).out;
}
} // namespace

FullHome::FullHome() : m_size(Kib("size"))
{
    Shell("mount -o remount,size=$(($(df -k --output=used /home | tail -1) + 2048))k /home && "
          "dd if=/dev/zero of=/home/kgfill bs=64k 2>/dev/null; true");
}

FullHome::~FullHome()
{
    Shell("rm -f /home/kgfill && mount -o remount,size=" + std::to_string(m_size) + "k /home");
}

long FullHome::Kib(const char *pcField)
{
    // df pads the column with blanks on the left; nothing read counts as 0.
    return std::strtol(Shell(std::string("df -k --output=") + pcField + " /home | tail -1").c_str(), nullptr, 10);
}

} // namespace kg::test
