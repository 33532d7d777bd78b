// The simulated unit's notifier service: it consumes the notification spool that the programs write through
// alertkit and "sends" each notification by appending it to a log of what was sent, which keeps the newest
// 10,000 lines. Runs until SIGTERM or SIGINT.
//
//   notifier [SPOOL [SENT-LOG]]     (defaults: the alertkit spool, /var/log/kgsim/notifier-sent.log)
//
// A sent line is "<seq> <stamp> <spooled line without its number>". The spool is emptied only after every line
// taken from it is in the sent log, so a notifier that is killed sends a notification twice rather than never.
#include "alertkit.h"
#include "lockedfile.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace lf = kg::lockedfile;

namespace {

constexpr const char *kSentLog = "/var/log/kgsim/notifier-sent.log";
constexpr size_t kSentMax = 10000;
constexpr auto kPoll = std::chrono::milliseconds(100);

volatile sig_atomic_t g_bStop = 0;

void OnStop(int) { g_bStop = 1; }

bool Send(const std::string &sent, const std::vector<std::string> &lines)
{
    for (const std::string &line : lines) {
        size_t blank = line.find(' ');
        std::string rest = blank == std::string::npos ? line : line.substr(blank + 1);
        if (lf::AppendSequenced(sent, rest, false, kSentMax) == 0) {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string spool = argc > 1 ? argv[1] : ALERTKIT_SPOOL_PATH;
    const std::string sent = argc > 2 ? argv[2] : kSentLog;
    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    while (!g_bStop) {
        if (!lf::TakeLines(spool, [&](const std::vector<std::string> &lines) { return Send(sent, lines); })) {
            fprintf(stderr, "notifier: cannot consume %s\n", spool.c_str());
        }
        std::this_thread::sleep_for(kPoll);
    }
    return 0;
}
