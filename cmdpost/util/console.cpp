// The runtime library's way to its console.
#include "util/console.h"

namespace {

UTILCONSOLEFINDER g_pfFind = nullptr;

} // namespace

void UtilSetConsoleFinder(UTILCONSOLEFINDER pfFind)
{
    g_pfFind = pfFind;
}

UTILPRINTF UtilConsole(void)
{
    return g_pfFind != nullptr ? g_pfFind() : nullptr;
}
