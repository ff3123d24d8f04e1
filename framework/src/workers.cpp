#include "framework/workers.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>

namespace framework::workers {
namespace {

// Tasks may block (a modal dialog waits for the person), so the pool grows while every worker
// is busy, up to a bound that keeps a runaway page from starting threads without end.
constexpr std::size_t max_threads = 64;

class Pool {
public:
    void submit(std::function<void()> task)
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        if (m_idle == 0 && m_threads < max_threads) {
            ++m_threads;
            std::thread([this] { work(); }).detach();
        }
        m_wake.notify_one();
    }

private:
    void work()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(m_mutex);
                ++m_idle;
                m_wake.wait(lock, [this] { return !m_tasks.empty(); });
                --m_idle;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            try {
                task();
            } catch (const std::exception &error) {
                std::cerr << "⚠️ a background task failed: " << error.what() << '\n';
            } catch (...) {
                std::cerr << "⚠️ a background task failed\n";
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::size_t m_idle{0};
    std::size_t m_threads{0};
};

// Never destroyed: detached workers may still run while the process ends.
Pool &pool()
{
    static Pool *instance = new Pool;
    return *instance;
}

}  // namespace

void submit(std::function<void()> task)
{
    pool().submit(std::move(task));
}

}  // namespace framework::workers
