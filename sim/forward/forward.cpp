// kgsim-forward: the relay behind a started unit's forwarded port (see sim/README.md).
//
//   kgsim-forward LISTEN_FD STOP_FD ADDRESS PORT
//
// Accepts the connections of the listening socket LISTEN_FD and joins each to a new connection to ADDRESS:PORT
// (IPv4 or IPv6), made in the network namespace the relay runs in: sim/unit binds the listener on the host's
// loopback, enters the unit's namespace and starts the relay there. Bytes pass both ways as they come (TCP_NODELAY
// on both sides, so a small piece never waits for a delayed acknowledgement); an end of stream on one side is
// passed on as a half-close of the other once what came before it is delivered; a reset or a failed connection
// ends the pair. The relay ends when STOP_FD becomes readable or hangs up (the unit's pidfd, or a pipe whose
// writer is gone). One thread, epoll, level-triggered.
#include "uniquefd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

// Bytes read from one end and not yet written to the other.
struct Flow {
    std::unique_ptr<char[]> buf = std::make_unique<char[]>(kBufferSize);
    std::size_t start = 0;
    std::size_t end = 0;
    bool eof = false;  // the source sent its end of stream
    bool shut = false; // ... and it was passed on (the other end's writing side shut)

    bool pending() const { return start < end; }
    bool done() const { return shut; } // nothing more will pass
};

struct Pair;

// One socket of a pair; its address is what epoll hands back.
struct End {
    Pair *pair = nullptr;
    int index = 0;
    kg::UniqueFd fd;
    uint32_t watched = 0;
};

// A client connection and the connection made for it; flows[i] carries what ends[i] sends.
struct Pair {
    std::array<End, 2> ends;
    std::array<Flow, 2> flows;
    bool connecting = false;
    bool dead = false;
};

struct Relay {
    kg::UniqueFd epoll;
    int listenFd = -1;
    int stopFd = -1;
    sockaddr_storage to{};
    socklen_t toLen = 0;
    std::unordered_set<std::unique_ptr<Pair>> pairs;
};

bool SetNonBlocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void NoDelay(int fd)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// What an end waits for now: input while its flow has room and no end of stream, output while the other flow has
// bytes for it (or, for the connection being made, its completion).
uint32_t Wanted(const Pair &p, int i)
{
    uint32_t events = 0;
    if (!p.connecting && !p.flows[i].eof && !p.flows[i].pending()) {
        events |= EPOLLIN;
    }
    if (p.flows[1 - i].pending() || (p.connecting && i == 1)) {
        events |= EPOLLOUT;
    }
    return events;
}

void Watch(Relay &r, End &e, uint32_t events)
{
    if (events == e.watched) {
        return;
    }
    epoll_event ev{};
    ev.events = events;
    ev.data.ptr = &e;
    if (epoll_ctl(r.epoll.get(), EPOLL_CTL_MOD, e.fd.get(), &ev) == 0) {
        e.watched = events;
    }
}

// Writes what flows[i] holds to the other end and passes an end of stream on; false when the pair is broken.
bool Deliver(Pair &p, int i)
{
    Flow &f = p.flows[i];
    int to = p.ends[1 - i].fd.get();
    while (f.pending()) {
        ssize_t n = send(to, f.buf.get() + f.start, f.end - f.start, MSG_NOSIGNAL);
        if (n < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
        f.start += static_cast<std::size_t>(n);
    }
    f.start = f.end = 0;
    if (f.eof && !f.shut) {
        shutdown(to, SHUT_WR);
        f.shut = true;
    }
    return true;
}

// Reads once from ends[i] into its (empty) flow; false when the pair is broken.
bool Receive(Pair &p, int i)
{
    Flow &f = p.flows[i];
    ssize_t n = recv(p.ends[i].fd.get(), f.buf.get(), kBufferSize, 0);
    if (n < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
    if (n == 0) {
        f.eof = true;
    }
    f.start = 0;
    f.end = static_cast<std::size_t>(n);
    return true;
}

void OnEvent(Relay &r, End &e, uint32_t events)
{
    Pair &p = *e.pair;
    if (p.dead) {
        return; // ended earlier in this batch
    }
    const int i = e.index;
    bool ok = (events & EPOLLERR) == 0;
    if (ok && p.connecting && i == 1) {
        int err = 0;
        socklen_t len = sizeof err;
        ok = getsockopt(e.fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0 && (events & EPOLLHUP) == 0;
        p.connecting = false;
    }
    if (ok && (events & (EPOLLIN | EPOLLHUP)) && !p.connecting && !p.flows[i].eof && !p.flows[i].pending()) {
        ok = Receive(p, i);
    }
    ok = ok && Deliver(p, 0) && Deliver(p, 1);
    // A hang-up before this end's writing side was shut is a closed or reset connection: what still goes to it
    // cannot arrive, and the pair ends. After the shut it is the peer's own end of stream, read as such.
    if ((events & EPOLLHUP) && !p.flows[1 - i].done()) {
        ok = false;
    }
    if (!ok || (p.flows[0].done() && p.flows[1].done())) {
        p.dead = true;
        return;
    }
    Watch(r, p.ends[0], Wanted(p, 0));
    Watch(r, p.ends[1], Wanted(p, 1));
}

void Accept(Relay &r)
{
    for (;;) {
        kg::UniqueFd client(accept4(r.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!client) {
            return; // EAGAIN, or out of descriptors: the rest wait in the backlog
        }
        kg::UniqueFd upstream(socket(r.to.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!upstream) {
            continue;
        }
        NoDelay(client.get());
        NoDelay(upstream.get());
        auto pair = std::make_unique<Pair>();
        if (connect(upstream.get(), reinterpret_cast<const sockaddr *>(&r.to), r.toLen) != 0) {
            if (errno != EINPROGRESS) {
                continue; // closing the client tells it
            }
            pair->connecting = true;
        }
        pair->ends[0].fd = std::move(client);
        pair->ends[1].fd = std::move(upstream);
        bool added = true;
        for (int i = 0; i < 2; ++i) {
            End &e = pair->ends[i];
            e.pair = pair.get();
            e.index = i;
            e.watched = Wanted(*pair, i);
            epoll_event ev{};
            ev.events = e.watched;
            ev.data.ptr = &e;
            added = added && epoll_ctl(r.epoll.get(), EPOLL_CTL_ADD, e.fd.get(), &ev) == 0;
        }
        if (added) {
            r.pairs.insert(std::move(pair));
        }
    }
}

bool ParseTarget(const char *address, const char *port, Relay &r)
{
    char *rest = nullptr;
    long p = std::strtol(port, &rest, 10);
    if (*port == '\0' || *rest != '\0' || p < 1 || p > 65535) {
        return false;
    }
    auto *v4 = reinterpret_cast<sockaddr_in *>(&r.to);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&r.to);
    if (inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(p));
        r.toLen = sizeof *v4;
        return true;
    }
    if (inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(p));
        r.toLen = sizeof *v6;
        return true;
    }
    return false;
}

bool ParseFd(const char *text, int &fd)
{
    char *rest = nullptr;
    long v = std::strtol(text, &rest, 10);
    if (*text == '\0' || *rest != '\0' || v < 0 || v > 65535 || fcntl(static_cast<int>(v), F_GETFD) < 0) {
        return false;
    }
    fd = static_cast<int>(v);
    return true;
}

int Serve(Relay &r)
{
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = &r.listenFd;
    epoll_event stop{};
    stop.events = EPOLLIN;
    stop.data.ptr = &r.stopFd;
    if (epoll_ctl(r.epoll.get(), EPOLL_CTL_ADD, r.listenFd, &ev) != 0 ||
        epoll_ctl(r.epoll.get(), EPOLL_CTL_ADD, r.stopFd, &stop) != 0) {
        std::perror("kgsim-forward: epoll");
        return 1;
    }
    std::vector<epoll_event> events(256);
    for (;;) {
        int n = epoll_wait(r.epoll.get(), events.data(), static_cast<int>(events.size()), -1);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::perror("kgsim-forward: epoll_wait");
            return 1;
        }
        bool ended = false;
        for (int k = 0; k < n; ++k) {
            void *what = events[k].data.ptr;
            if (what == &r.stopFd) {
                return 0;
            }
            if (what == &r.listenFd) {
                Accept(r);
                continue;
            }
            End &e = *static_cast<End *>(what);
            OnEvent(r, e, events[k].events);
            ended = ended || e.pair->dead;
        }
        // Pairs are freed only once the batch is through: a later event of the batch may name them.
        if (ended) {
            std::erase_if(r.pairs, [](const std::unique_ptr<Pair> &p) { return p->dead; });
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    Relay r;
    if (argc != 5 || !ParseFd(argv[1], r.listenFd) || !ParseFd(argv[2], r.stopFd) || !ParseTarget(argv[3], argv[4], r)) {
        std::fprintf(stderr, "usage: kgsim-forward LISTEN_FD STOP_FD ADDRESS PORT\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    // Two descriptors per connection: take what the hard limit allows.
    rlimit nofile{};
    if (getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur < nofile.rlim_max) {
        nofile.rlim_cur = nofile.rlim_max;
        setrlimit(RLIMIT_NOFILE, &nofile);
    }
    r.epoll.reset(epoll_create1(EPOLL_CLOEXEC));
    if (!r.epoll || !SetNonBlocking(r.listenFd)) {
        std::perror("kgsim-forward");
        return 1;
    }
    return Serve(r);
}
