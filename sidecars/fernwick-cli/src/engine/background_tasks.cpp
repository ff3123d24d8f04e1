/*
 * Runs each piece of work on its own thread and keeps the thread in a mutex-guarded list beside a
 * flag it sets on finishing. Finished threads are reaped only when another start comes or at
 * shutdown. Stopping is permanent, since nothing lowers the stop flag again.
 */
#include "engine/background_tasks.hpp"

namespace fernwick {

BackgroundTasks::~BackgroundTasks()
{
    stop();
}

bool BackgroundTasks::start(Work work)
{
    std::unique_lock lock{m_mutex};
    if (m_stop.load())
        return false;
    join_finished(lock);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    m_tasks.push_back(Task{std::thread{[this, work = std::move(work), finished] {
                               try {
                                   work(m_stop);
                               } catch (...) {
                                   // A task reports its own failures; one that throws ends alone.
                               }
                               *finished = true;
                           }},
                           finished});
    return true;
}

void BackgroundTasks::join_finished(std::unique_lock<std::mutex> &)
{
    // Joining under the mutex is brief: the flag is set after the work has returned.
    for (auto it = m_tasks.begin(); it != m_tasks.end();) {
        if (it->finished->load()) {
            if (it->thread.joinable())
                it->thread.join();
            it = m_tasks.erase(it);
        } else {
            ++it;
        }
    }
}

void BackgroundTasks::stop()
{
    std::list<Task> tasks;
    {
        // Shares the mutex with start, so a new task is either in the swapped list or refused.
        std::lock_guard lock{m_mutex};
        m_stop = true;
        tasks.swap(m_tasks);
    }
    // Joined unlocked, so a task calling running or start while winding down cannot deadlock.
    for (auto &task : tasks)
        if (task.thread.joinable())
            task.thread.join();
}

std::size_t BackgroundTasks::running() const
{
    std::lock_guard lock{m_mutex};
    std::size_t count = 0;
    for (const auto &task : m_tasks)
        count += task.finished->load() ? 0 : 1;
    return count;
}

}  // namespace fernwick
