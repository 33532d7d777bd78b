// No bindery runs in the test units: every session start's boot-complete request would wait the channel's full
// 15 s for an answer. The tests' own processes and the cmdpost runs they start give up after a short wait instead.
#include <cstdlib>

namespace {

const bool g_shortWait = [] {
    setenv("BINDLINK_EXEC_TIMEOUT_MS", "300", 0);
    setenv("BINDLINK_ACQUIRE_TIMEOUT_MS", "300", 0);
    return true;
}();

} // namespace
