// kgsim-configfs: the simulated unit's stand-in for the kernel target's configfs, a FUSE file system.
//
//   kgsim-configfs [--ready-fd N] [--logins FILE] MOUNTPOINT [NAME=VALUE ...]
//
// NAME=VALUE gives the unit-wide attributes at the top of the tree (speedwrite, readahead, eomde,
// latency_sample_time, latency). Once mounted it writes one byte to descriptor N and closes it, so the unit's
// builder knows the tree is there before any program looks at it. It serves requests on one thread until
// unmounted or ended by a signal. With Debian's tgt installed, the tree is also served to initiators (tgtd.h):
// every change is handed on to tgt, and the portal groups' sessions are tgt's. The unit's SCSI devices are watched
// too (/sys/bus/scsi/devices): a pass-through device whose SCSI device goes answers as the kernel's does from then
// on, with nothing changed in the tree.
#define FUSE_USE_VERSION 35

#include <arpa/inet.h>
#include <fuse.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tgtd.h"
#include "tree.h"
#include "uniquefd.h"

namespace {

using kgsim::configfs::Kind;
using kgsim::configfs::Node;
using kgsim::configfs::Tree;

constexpr const char *kScsiDevices = "/sys/bus/scsi/devices";

// What a reader sees is worked out when the file is opened, as configfs fills its page on the first read. The
// file system's requests and the SCSI device watch take turns under the lock.
struct State {
    std::mutex lock;
    std::unique_ptr<Tree> tree;
    std::unique_ptr<kgsim::configfs::TgtDaemon> target; // serves the tree to initiators
    std::map<std::uint64_t, std::string> shown; // open handle -> text
    std::uint64_t nextHandle = 1;
    timespec started{};
};

State &Fs() { return *static_cast<State *>(fuse_get_context()->private_data); }

// One request of the file system at a time, and none while the device watch brings tgt in step.
std::unique_lock<std::mutex> Turn() { return std::unique_lock(Fs().lock); }

// A portal needs an address of this unit: the kernel binds its listening socket to it.
int BindableAddress(const std::string &address, bool ipv6) {
    kg::UniqueFd fd(socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return -errno;
    sockaddr_storage storage{};
    socklen_t len = 0;
    if (ipv6) {
        auto &sa = reinterpret_cast<sockaddr_in6 &>(storage);
        sa.sin6_family = AF_INET6;
        inet_pton(AF_INET6, address.c_str(), &sa.sin6_addr);
        len = sizeof sa;
    } else {
        auto &sa = reinterpret_cast<sockaddr_in &>(storage);
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
        len = sizeof sa;
    }
    return bind(fd.get(), reinterpret_cast<sockaddr *>(&storage), len) == 0 ? 0 : -errno;
}

// The SCSI hosts and devices that the unit's sysfs shows, as the kernel's SCSI layer lists them. A device is told
// from the one before it at its address by its sysfs folder, which is made anew (a new inode) for each.
kgsim::configfs::ScsiLookup UnitScsi() {
    return {
        [](std::uint64_t host) {
            return access(("/sys/class/scsi_host/host" + std::to_string(host)).c_str(), F_OK) == 0;
        },
        [](std::uint64_t host, std::uint64_t channel, std::uint64_t target, std::uint64_t lun) -> std::uint64_t {
            const std::string path = std::string(kScsiDevices) + "/" + std::to_string(host) + ":" +
                                     std::to_string(channel) + ":" + std::to_string(target) + ":" + std::to_string(lun);
            struct stat st{};
            return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? static_cast<std::uint64_t>(st.st_ino) : 0;
        },
    };
}

// Brings tgt in step whenever the unit's SCSI devices change, until stop is written.
void WatchScsiDevices(State &state, int stop) {
    kg::UniqueFd fd(inotify_init1(IN_CLOEXEC));
    if (!fd || inotify_add_watch(fd.get(), kScsiDevices, IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO) < 0) {
        std::fprintf(stderr, "kgsim-configfs: cannot watch %s (%s): a SCSI device that goes is not seen\n",
                     kScsiDevices, std::strerror(errno));
        return;
    }
    alignas(inotify_event) char events[4096];
    for (;;) {
        pollfd fds[2] = {{fd.get(), POLLIN, 0}, {stop, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        if (read(fd.get(), events, sizeof events) <= 0)
            continue;
        std::lock_guard turn(state.lock);
        if (state.target)
            state.target->Sync(*state.tree);
    }
}

void *Init(fuse_conn_info *, fuse_config *cfg) {
    // Every change must show at once (other processes write what a test reads), and reads are never cached.
    cfg->use_ino = 1;
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->direct_io = 1;
    return fuse_get_context()->private_data;
}

int GetAttr(const char *path, struct stat *st, fuse_file_info *) {
    const auto turn = Turn();
    const Node *node = Fs().tree->Find(path);
    if (!node)
        return -ENOENT;
    *st = {};
    st->st_ino = node->ino;
    st->st_atim = st->st_mtim = st->st_ctim = Fs().started;
    switch (node->kind) {
    case Kind::Group:
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        break;
    case Kind::Attr:
        st->st_mode = S_IFREG | (node->writable ? 0644 : 0444);
        st->st_nlink = 1;
        st->st_size = 4096;
        break;
    case Kind::Link: {
        std::string target;
        Fs().tree->ReadLink(path, target);
        st->st_mode = S_IFLNK | 0777;
        st->st_nlink = 1;
        st->st_size = static_cast<off_t>(target.size());
        break;
    }
    }
    return 0;
}

int ReadDir(const char *path, void *buf, fuse_fill_dir_t fill, off_t, fuse_file_info *, fuse_readdir_flags) {
    const auto turn = Turn();
    const Node *node = Fs().tree->Find(path);
    if (!node)
        return -ENOENT;
    if (node->kind != Kind::Group)
        return -ENOTDIR;
    const auto plain = static_cast<fuse_fill_dir_flags>(0);
    fill(buf, ".", nullptr, 0, plain);
    fill(buf, "..", nullptr, 0, plain);
    for (const auto &[name, child] : node->children)
        fill(buf, name.c_str(), nullptr, 0, plain);
    return 0;
}

// After a change the served target follows the tree, before the caller goes on.
int Changed(int err) {
    if (err == 0 && Fs().target)
        Fs().target->Sync(*Fs().tree);
    return err;
}

int MkDir(const char *path, mode_t) {
    const auto turn = Turn();
    return Changed(Fs().tree->MkDir(path));
}
int RmDir(const char *path) {
    const auto turn = Turn();
    return Changed(Fs().tree->RmDir(path));
}
int Symlink(const char *target, const char *path) {
    const auto turn = Turn();
    return Changed(Fs().tree->Symlink(target, path));
}
int Unlink(const char *path) {
    const auto turn = Turn();
    return Changed(Fs().tree->Unlink(path));
}

int ReadLink(const char *path, char *buf, size_t size) {
    const auto turn = Turn();
    std::string target;
    if (const int err = Fs().tree->ReadLink(path, target))
        return err;
    if (size == 0)
        return -EINVAL;
    const size_t n = std::min(size - 1, target.size());
    std::memcpy(buf, target.data(), n);
    buf[n] = '\0';
    return 0;
}

int Open(const char *path, fuse_file_info *fi) {
    const auto turn = Turn();
    const bool forWriting = (fi->flags & O_ACCMODE) != O_RDONLY;
    if (const int err = Fs().tree->Open(path, forWriting))
        return err;
    fi->direct_io = 1;
    fi->fh = 0;
    if (!forWriting) {
        std::string text;
        if (const int err = Fs().tree->Read(path, text))
            return err;
        fi->fh = Fs().nextHandle++;
        Fs().shown[fi->fh] = std::move(text);
    }
    return 0;
}

int Read(const char *, char *buf, size_t size, off_t offset, fuse_file_info *fi) {
    const auto turn = Turn();
    const auto it = Fs().shown.find(fi->fh);
    if (it == Fs().shown.end())
        return -EBADF;
    const std::string &text = it->second;
    if (offset < 0 || static_cast<size_t>(offset) >= text.size())
        return 0;
    const size_t n = std::min(size, text.size() - static_cast<size_t>(offset));
    std::memcpy(buf, text.data() + offset, n);
    return static_cast<int>(n);
}

// Each write is one store of the whole text, as configfs hands every write to the attribute.
int Write(const char *path, const char *buf, size_t size, off_t, fuse_file_info *) {
    const auto turn = Turn();
    if (const int err = Changed(Fs().tree->Write(path, std::string_view(buf, size))))
        return err;
    return static_cast<int>(size);
}

int Release(const char *, fuse_file_info *fi) {
    const auto turn = Turn();
    Fs().shown.erase(fi->fh);
    return 0;
}

// Opening with O_TRUNC and touching change nothing in configfs.
int Truncate(const char *path, off_t, fuse_file_info *) {
    const auto turn = Turn();
    return Fs().tree->Find(path) ? 0 : -ENOENT;
}
int Utimens(const char *path, const timespec *, fuse_file_info *) { return Truncate(path, 0, nullptr); }
int Create(const char *, mode_t, fuse_file_info *) { return -EACCES; }

struct FuseDeleter {
    void operator()(fuse *f) const { fuse_destroy(f); }
};

int Usage() {
    std::fprintf(stderr, "usage: kgsim-configfs [--ready-fd N] [--logins FILE] MOUNTPOINT [NAME=VALUE ...]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    int readyFd = -1;
    std::string logins = "/run/sim/logins";
    std::string mountPoint;
    std::vector<std::pair<std::string, std::string>> unitAttrs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--ready-fd" || arg == "--logins") && i + 1 < argc) {
            if (arg == "--ready-fd")
                readyFd = std::atoi(argv[++i]);
            else
                logins = argv[++i];
        } else if (mountPoint.empty() && arg.starts_with('/')) {
            mountPoint = arg;
        } else if (const auto eq = arg.find('='); !mountPoint.empty() && eq != std::string::npos && eq > 0) {
            unitAttrs.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
        } else {
            return Usage();
        }
    }
    if (mountPoint.empty())
        return Usage();
    kg::UniqueFd ready(readyFd);

    State state;
    clock_gettime(CLOCK_REALTIME, &state.started);
    state.tree = std::make_unique<Tree>(mountPoint, unitAttrs, logins, BindableAddress);
    state.tree->SetScsi(UnitScsi());
    state.target = std::make_unique<kgsim::configfs::TgtDaemon>(kgsim::configfs::TgtPaths{});
    if (state.target->Available())
        state.tree->SetLiveSessions([&state](const std::string &name) { return state.target->Sessions(name); });
    else
        std::fprintf(stderr, "kgsim-configfs: tgt is not installed: no initiator can reach the targets\n");

    fuse_operations ops{};
    ops.init = Init;
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    ops.mkdir = MkDir;
    ops.rmdir = RmDir;
    ops.symlink = Symlink;
    ops.unlink = Unlink;
    ops.readlink = ReadLink;
    ops.open = Open;
    ops.read = Read;
    ops.write = Write;
    ops.release = Release;
    ops.truncate = Truncate;
    ops.utimens = Utimens;
    ops.create = Create;

    std::vector<std::string> words = {argv[0], "-o", "allow_other,fsname=configfs,subtype=configfs"};
    std::vector<char *> args;
    for (auto &w : words)
        args.push_back(w.data());
    fuse_args fargs = FUSE_ARGS_INIT(static_cast<int>(args.size()), args.data());
    std::unique_ptr<fuse, FuseDeleter> fs(fuse_new(&fargs, &ops, sizeof ops, &state));
    fuse_opt_free_args(&fargs);
    if (!fs)
        return 1;
    if (fuse_mount(fs.get(), mountPoint.c_str()) != 0)
        return 1;
    fuse_set_signal_handlers(fuse_get_session(fs.get()));
    // The device watch takes no signal: they end the file system's loop, which must be the one to see them.
    kg::UniqueFd stopWatch(eventfd(0, EFD_CLOEXEC));
    sigset_t all, was;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &was);
    std::thread watch(WatchScsiDevices, std::ref(state), stopWatch.get());
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
    if (ready) {
        const char byte = '1';
        if (write(ready.get(), &byte, 1) != 1)
            std::perror("kgsim-configfs: ready");
        ready.reset();
    }
    const int rc = fuse_loop(fs.get());
    const std::uint64_t one = 1;
    if (write(stopWatch.get(), &one, sizeof one) != sizeof one)
        std::perror("kgsim-configfs: stopping the device watch");
    watch.join();
    fuse_remove_signal_handlers(fuse_get_session(fs.get()));
    fuse_unmount(fs.get());
    return rc == 0 ? 0 : 1;
}
