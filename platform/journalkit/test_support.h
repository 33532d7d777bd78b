// Test support for the outside libraries: keep the test's files private, run the same work in several processes
// or threads at once, and take a sequenced log line apart.
#ifndef KG_TEST_SUPPORT_H
#define KG_TEST_SUPPORT_H

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

namespace kg::testing {

// Moves the test process into a private mount namespace with an empty tmpfs on each folder, so that what the
// library writes there never reaches the system the test runs on, inside a simulated unit or beside one. Call it
// before the process starts threads; the first call decides, later ones answer the same.
inline bool PrivateFolders(std::initializer_list<const char *> dirs)
{
    static const bool bPrivate = [&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return false;
        }
        for (const char *pcDir : dirs) {
            if (mount("kgtest", pcDir, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
                return false;
            }
        }
        return true;
    }();
    return bPrivate;
}

// Forks n children that each run work(i) and exit 0 when it answers true; true when every child did. The children
// start as close together as forking allows; they leave with _exit so that no test machinery runs twice.
inline bool RunInProcesses(int n, const std::function<bool(int)> &work)
{
    std::vector<pid_t> children;
    for (int i = 0; i < n; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            _exit(work(i) ? 0 : 1);
        }
        if (pid < 0) {
            break;
        }
        children.push_back(pid);
    }
    bool bAllOk = static_cast<int>(children.size()) == n;
    for (pid_t pid : children) {
        int iStatus = 0;
        bAllOk = waitpid(pid, &iStatus, 0) == pid && WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0 && bAllOk;
    }
    return bAllOk;
}

inline void RunInThreads(int n, const std::function<void(int)> &work)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back(work, i);
    }
    for (std::thread &t : threads) {
        t.join();
    }
}

// "<seq> <YYYY-MM-DDTHH:MM:SS> <fields...> <rest>": the sequence number, nFields blank-separated words and the rest
// of the line (which may hold blanks or be empty). False when the line does not have that form.
inline bool SplitSequenced(const std::string &line, size_t nFields, unsigned long long &seq,
                           std::vector<std::string> &fields, std::string &rest)
{
    std::vector<std::string> words;
    size_t pos = 0;
    for (size_t i = 0; i < nFields + 2; ++i) {
        size_t blank = line.find(' ', pos);
        if (blank == std::string::npos) {
            return false;
        }
        words.push_back(line.substr(pos, blank - pos));
        pos = blank + 1;
    }
    rest = line.substr(pos);
    const std::string &stamp = words[1];
    const std::string form = "dddd-dd-ddTdd:dd:dd";
    if (words[0].empty() || words[0].find_first_not_of("0123456789") != std::string::npos ||
        stamp.size() != form.size()) {
        return false;
    }
    for (size_t i = 0; i < form.size(); ++i) {
        if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(stamp[i])) : stamp[i] != form[i]) {
            return false;
        }
    }
    seq = std::stoull(words[0]);
    fields.assign(words.begin() + 2, words.end());
    return true;
}

} // namespace kg::testing

#endif
