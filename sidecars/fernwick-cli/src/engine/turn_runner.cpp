#include "engine/turn_runner.hpp"

namespace fernwick {

TurnRunner::TurnRunner(std::size_t threads, std::size_t max_waiting) : m_max_waiting{max_waiting}
{
    for (std::size_t i = 0; i < std::max<std::size_t>(1, threads); ++i)
        m_threads.emplace_back([this] { work(); });
}

TurnRunner::~TurnRunner() { stop(); }

bool TurnRunner::submit(const std::string &key, Job job, Dropped dropped)
{
    std::lock_guard lock{m_mutex};
    if (m_stopping || m_waiting >= m_max_waiting)
        return false;
    auto &queue = m_queues[key];
    queue.push_back(Entry{std::move(job), std::move(dropped)});
    ++m_waiting;
    if (queue.size() == 1 && !m_running.count(key)) {
        m_ready.push_back(key);
        m_ready_changed.notify_one();
    }
    return true;
}

void TurnRunner::work()
{
    std::unique_lock lock{m_mutex};
    while (true) {
        m_ready_changed.wait(lock, [this] { return m_stopping || !m_ready.empty(); });
        if (m_ready.empty())
            return;
        const std::string key = m_ready.front();
        m_ready.pop_front();
        auto &queue = m_queues[key];
        Entry entry = std::move(queue.front());
        queue.pop_front();
        --m_waiting;
        m_running[key] = true;
        lock.unlock();
        try {
            entry.job();
        } catch (...) {
            // Jobs report their own failures; one that throws must not end the thread.
        }
        entry = {};
        lock.lock();
        m_running.erase(key);
        auto it = m_queues.find(key);
        if (it != m_queues.end() && it->second.empty())
            m_queues.erase(it);
        else if (it != m_queues.end() && !m_stopping) {
            m_ready.push_back(key);
            m_ready_changed.notify_one();
        }
    }
}

void TurnRunner::stop()
{
    std::vector<Entry> dropped;
    {
        std::lock_guard lock{m_mutex};
        if (m_stopping && m_threads.empty())
            return;
        m_stopping = true;
        for (auto &[key, queue] : m_queues)
            for (auto &entry : queue)
                dropped.push_back(std::move(entry));
        m_queues.clear();
        m_ready.clear();
        m_waiting = 0;
        m_ready_changed.notify_all();
    }
    for (auto &entry : dropped)
        if (entry.dropped)
            entry.dropped();
    for (auto &thread : m_threads)
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
            thread.join();
    m_threads.clear();
}

std::size_t TurnRunner::waiting() const
{
    std::lock_guard lock{m_mutex};
    return m_waiting;
}

} // namespace fernwick
