#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace fernwick {

// Work that outlives the request that started it (a workspace's start command), owned by the
// server: each task watches a stop flag, and `stop` raises it and joins every task, so nothing runs
// on after the server's parts are gone. Thread-safe.
class BackgroundTasks {
public:
    using Work = std::function<void(const std::atomic<bool> &stop)>;

    BackgroundTasks() = default;
    BackgroundTasks(const BackgroundTasks &) = delete;
    BackgroundTasks &operator=(const BackgroundTasks &) = delete;
    ~BackgroundTasks();

    // False (and nothing started) once the server is stopping.
    bool start(Work work);
    void stop();
    std::size_t running() const;

private:
    struct Task {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    void join_finished(std::unique_lock<std::mutex> &lock);

    mutable std::mutex m_mutex;
    std::list<Task> m_tasks;
    std::atomic<bool> m_stop{false};
};

}  // namespace fernwick
