#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fernwick {

// Runs agent turns on a fixed set of threads of their own, so that no HTTP worker waits for a
// turn. Jobs of one key (a session) run one after another in the order given; jobs of different
// keys run side by side up to the thread count. At most `max_waiting` jobs wait at any time.
class TurnRunner {
public:
    using Job = std::function<void()>;
    // Called instead of the job when it is dropped at stop, so its caller still gets an answer.
    using Dropped = std::function<void()>;

    TurnRunner(std::size_t threads, std::size_t max_waiting);
    ~TurnRunner();

    // False when the runner is full or stopping; then neither function is ever called.
    bool submit(const std::string &key, Job job, Dropped dropped = {});
    // Drops the waiting jobs (calling their `dropped`), then waits for the running ones.
    void stop();

    std::size_t waiting() const;

private:
    struct Entry {
        Job job;
        Dropped dropped;
    };
    void work();

    mutable std::mutex m_mutex;
    std::condition_variable m_ready_changed;
    std::map<std::string, std::deque<Entry>> m_queues; // key -> jobs not yet started
    std::deque<std::string> m_ready;                   // keys with a job to start and none running
    std::map<std::string, bool> m_running;             // keys with a running job
    std::size_t m_waiting{0};
    std::size_t m_max_waiting;
    bool m_stopping{false};
    std::vector<std::thread> m_threads;
};

} // namespace fernwick
