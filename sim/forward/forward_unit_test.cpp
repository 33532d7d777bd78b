// The forwarder as sim/unit starts it (/usr/lib/kgsim/forward), on the unit's own loopback: a listener handed over
// by descriptor, a server it connects to, a stop descriptor.
#include "uniquefd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char **environ;

namespace {

constexpr const char *kForward = "/usr/lib/kgsim/forward";

// A listening socket on 127.0.0.1 at a port of the kernel's choice.
kg::UniqueFd Listener(int &port)
{
    kg::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (!fd || bind(fd.get(), reinterpret_cast<sockaddr *>(&a), len) != 0 || listen(fd.get(), 512) != 0 ||
        getsockname(fd.get(), reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        return {};
    }
    port = ntohs(a.sin_port);
    return fd;
}

kg::UniqueFd Connect(int port)
{
    kg::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    timeval limit{30, 0}; // a relay that loses bytes fails the test instead of hanging it
    if (!fd || setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
        connect(fd.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        return {};
    }
    return fd;
}

bool SendAll(int fd, const std::string &data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR) {
            return false;
        }
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    return true;
}

// Everything until the end of stream; "<error>" appended when the connection failed or stalled instead.
std::string ReadToEnd(int fd)
{
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n == 0) {
            return out;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return out + "<error>";
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
}

std::string Pattern(std::size_t size, unsigned seed)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        s[i] = static_cast<char>((i * 7 + seed * 13 + i / 251) & 0xff);
    }
    return s;
}

// The relay started with its arguments; `fds` go to the child as descriptors 100, 101, ...
pid_t Spawn(const std::vector<std::string> &args, const std::vector<int> &fds)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (std::size_t i = 0; i < fds.size(); ++i) {
        posix_spawn_file_actions_adddup2(&actions, fds[i], 100 + static_cast<int>(i));
    }
    std::vector<std::string> all{kForward};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, kForward, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int Wait(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A relay from a listener of its own to 127.0.0.1:target; it must end with status 0 once the stop pipe closes.
class Relay {
public:
    explicit Relay(int target)
    {
        kg::UniqueFd listener = Listener(m_port);
        int p[2];
        if (!listener || pipe2(p, O_CLOEXEC) != 0) {
            return;
        }
        kg::UniqueFd stopRead(p[0]);
        m_stop.reset(p[1]);
        m_pid = Spawn({"100", "101", "127.0.0.1", std::to_string(target)}, {listener.get(), stopRead.get()});
    }
    ~Relay() { EXPECT_EQ(stop(), 0); }
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;

    int port() const { return m_port; }
    bool running() const { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }
    int stop()
    {
        m_stop.reset();
        return m_pid > 0 ? Wait(std::exchange(m_pid, -1)) : 0;
    }

private:
    int m_port = 0;
    pid_t m_pid = -1;
    kg::UniqueFd m_stop;
};

// The server the relay connects to: `count` connections, each handled by `serve` on a thread of its own.
class Server {
public:
    Server(int count, std::function<void(int)> serve) : m_listener(Listener(m_port))
    {
        m_accepter = std::thread([this, count, serve] {
            std::vector<std::thread> handlers;
            for (int i = 0; i < count; ++i) {
                int fd = accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) {
                    break;
                }
                timeval limit{30, 0};
                setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                handlers.emplace_back([fd, serve] {
                    serve(fd);
                    close(fd);
                });
            }
            for (auto &t : handlers) {
                t.join();
            }
        });
    }
    ~Server() { m_accepter.join(); }
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    int port() const { return m_port; }

private:
    int m_port = 0;
    kg::UniqueFd m_listener;
    std::thread m_accepter;
};

TEST(Forward, BytesPassBothWaysAndTheClientsHalfCloseIsPassedOn)
{
    const std::string request = Pattern(2 * 1024 * 1024 + 17, 1);
    const std::string reply = Pattern(3 * 1024 * 1024 + 5, 2);
    std::string received;
    {
        // The server answers only after the client's end of stream: it arrives only if the relay passes it on.
        Server server(1, [&](int fd) {
            received = ReadToEnd(fd);
            SendAll(fd, reply);
        });
        Relay relay(server.port());
        kg::UniqueFd client = Connect(relay.port());
        ASSERT_TRUE(client);
        ASSERT_TRUE(SendAll(client.get(), request));
        shutdown(client.get(), SHUT_WR);
        std::string back = ReadToEnd(client.get());
        EXPECT_EQ(back.size(), reply.size());
        EXPECT_TRUE(back == reply);
    }
    EXPECT_EQ(received.size(), request.size());
    EXPECT_TRUE(received == request);
}

TEST(Forward, TheServersHalfCloseReachesTheClientWhichCanStillSend)
{
    std::string received;
    {
        Server server(1, [&](int fd) {
            SendAll(fd, "greeting");
            shutdown(fd, SHUT_WR);
            received = ReadToEnd(fd);
        });
        Relay relay(server.port());
        kg::UniqueFd client = Connect(relay.port());
        ASSERT_TRUE(client);
        EXPECT_EQ(ReadToEnd(client.get()), "greeting"); // the end of stream came while the client kept its side
        ASSERT_TRUE(SendAll(client.get(), "sent after the server's end"));
        shutdown(client.get(), SHUT_WR);
        char c;
        EXPECT_EQ(recv(client.get(), &c, 1, 0), 0); // then the relay ends the pair
    }
    EXPECT_EQ(received, "sent after the server's end");
}

TEST(Forward, ManyConnectionsAtOnceKeepTheirOwnBytes)
{
    constexpr int kCount = 200;
    // An echo server: each connection gets back what it sent, after its end of stream.
    Server server(kCount, [](int fd) { SendAll(fd, ReadToEnd(fd)); });
    Relay relay(server.port());
    std::vector<kg::UniqueFd> clients;
    for (int i = 0; i < kCount; ++i) {
        clients.push_back(Connect(relay.port()));
        ASSERT_TRUE(clients.back()) << i;
    }
    for (int i = 0; i < kCount; ++i) {
        ASSERT_TRUE(SendAll(clients[i].get(), Pattern(1000 + i * 97, i))) << i;
        shutdown(clients[i].get(), SHUT_WR);
    }
    for (int i = 0; i < kCount; ++i) {
        EXPECT_TRUE(ReadToEnd(clients[i].get()) == Pattern(1000 + i * 97, i)) << i;
    }
}

TEST(Forward, AConnectionThatCannotBeMadeClosesOnlyItsClient)
{
    int closedPort = 0;
    Listener(closedPort).reset(); // a port nothing listens on any more
    Relay relay(closedPort);
    for (int i = 0; i < 3; ++i) {
        kg::UniqueFd client = Connect(relay.port());
        ASSERT_TRUE(client);
        std::string got = ReadToEnd(client.get());
        EXPECT_TRUE(got.empty() || got == "<error>") << got; // an end of stream or a reset, never bytes
        EXPECT_TRUE(relay.running());
    }
}

TEST(Forward, ArgumentsAreCheckedPortsOnBothSidesOfTheLimits)
{
    struct Case {
        std::vector<std::string> args;
        int status; // 0: it ran until stopped
    };
    const Case cases[] = {
        {{"100", "101", "127.0.0.1", "1"}, 0},
        {{"100", "101", "127.0.0.1", "65535"}, 0},
        {{"100", "101", "::1", "443"}, 0},
        {{"100", "101", "127.0.0.1", "0"}, 2},
        {{"100", "101", "127.0.0.1", "65536"}, 2},
        {{"100", "101", "127.0.0.1", "44x"}, 2},
        {{"100", "101", "192.168.0.1.5", "443"}, 2},
        {{"100", "101", "", "443"}, 2},
        {{"100", "102", "127.0.0.1", "443"}, 2}, // 102 is not open
        {{"100", "101", "127.0.0.1"}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        int port = 0;
        kg::UniqueFd listener = Listener(port);
        int p[2];
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        kg::UniqueFd stopRead(p[0]);
        kg::UniqueFd stopWrite(p[1]);
        pid_t pid = Spawn(c.args, {listener.get(), stopRead.get()});
        ASSERT_GT(pid, 0);
        if (c.status == 0) {
            // Running: it takes a connection (the target refuses it) and ends when the stop pipe closes.
            kg::UniqueFd client = Connect(port);
            EXPECT_TRUE(client);
            EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);
        }
        stopWrite.reset();
        EXPECT_EQ(Wait(pid), c.status);
    }
}

} // namespace
