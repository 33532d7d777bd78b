#include "diagturn.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace kg {

namespace {

// The descriptor of a turn handed down: the one the environment names, when it is the lock file itself.
UniqueFd HandedDown(const std::string &path)
{
    const char *pcFd = std::getenv(kDiagTurnFdVar);
    if (pcFd == nullptr) {
        return {};
    }
    int fd = -1;
    const char *end = pcFd + std::strlen(pcFd);
    auto [ptr, ec] = std::from_chars(pcFd, end, fd);
    struct stat held {};
    struct stat file {};
    if (ec != std::errc() || ptr != end || fd < 0 || fstat(fd, &held) != 0 || stat(path.c_str(), &file) != 0 ||
        held.st_dev != file.st_dev || held.st_ino != file.st_ino) {
        return {};
    }
    // It stays with this process: whatever this run starts does not hold the turn after it.
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        return {};
    }
    return UniqueFd(fd);
}

// The flock, waiting at most `limit`; false when the time ran out (bTimedOut) or the lock cannot be taken at all.
bool Lock(int fd, std::optional<std::chrono::milliseconds> limit, bool &bTimedOut)
{
    if (!limit) {
        while (flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                return false;
            }
        }
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + *limit;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            bTimedOut = true;
            return false;
        }
        // flock has no time limit of its own: look again a little later.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
    }
}

} // namespace

DiagTurn DiagTurnTake(std::optional<std::chrono::milliseconds> limit, const std::string &path)
{
    DiagTurn turn;
    // A descriptor handed down shares its holder's lock: taking it again succeeds at once. Any other descriptor of
    // the file simply waits its turn.
    UniqueFd fd = HandedDown(path);
    if (!fd) {
        fd.reset(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    }
    if (!fd) {
        return turn;
    }
    if (!Lock(fd.get(), limit, turn.bTimedOut)) {
        return turn;
    }
    turn.fd = std::move(fd);
    return turn;
}

} // namespace kg
