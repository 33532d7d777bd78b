// The threads that serve a listener's connections. A kept-alive connection holds its thread until it closes or
// its idle limit ends, so a fixed handful of threads would let a few idle connections stop the service: the pool
// grows with the connections, up to a bound, and a connection waits for a thread only beyond it.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace restgate {

class ConnectionPool : public httplib::TaskQueue {
public:
    static constexpr std::size_t kMaxThreads = 512;

    explicit ConnectionPool(std::size_t maxThreads = kMaxThreads) : m_max(maxThreads) {}
    ~ConnectionPool() override { shutdown(); }
    ConnectionPool(const ConnectionPool &) = delete;
    ConnectionPool &operator=(const ConnectionPool &) = delete;

    void enqueue(std::function<void()> fn) override;
    void shutdown() override;

private:
    void work();

    std::size_t m_max;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::thread> m_threads;
    std::size_t m_idle = 0;
    bool m_stop = false;
};

} // namespace restgate
