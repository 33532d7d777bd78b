/*
 * Runs queued tasks on threads it starts on demand: enqueue adds a thread whenever queued tasks
 * outnumber idle threads, up to m_max, and threads never exit before shutdown, which wakes them,
 * lets them drain the queue and joins them.
 */
#include "connpool.h"

namespace restgate {

void ConnectionPool::enqueue(std::function<void()> fn)
{
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(fn));
    // Example: two tasks queued and one idle thread start a second thread.
    if (m_idle < m_tasks.size() && m_threads.size() < m_max) {
        m_threads.emplace_back([this] { work(); });
        ++m_idle; // counted idle until it takes its first task
    }
    m_cv.notify_one();
}

void ConnectionPool::shutdown()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stop && m_threads.empty()) {
            return;
        }
        m_stop = true;
    }
    m_cv.notify_all();
    for (auto &t : m_threads) {
        if (t.joinable()) {
            t.join();
        }
    }
    std::lock_guard lock(m_mutex);
    m_threads.clear();
}

void ConnectionPool::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // After stop, tasks still queued run before the thread returns.
        m_cv.wait(lock, [this] { return m_stop || !m_tasks.empty(); });
        if (m_tasks.empty()) {
            return; // stopping, nothing left
        }
        auto task = std::move(m_tasks.front());
        m_tasks.pop_front();
        --m_idle;
        lock.unlock();
        task();
        lock.lock();
        ++m_idle;
    }
}

} // namespace restgate
