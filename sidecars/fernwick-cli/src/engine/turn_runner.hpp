#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fernwick {

class TurnRunner;

// A wake-up for code that waits for something another thread provides (a person's answer, a
// Stop). Inside a turn, `wait` parks the turn and frees its thread for other turns until `notify`;
// elsewhere it blocks the calling thread. A `notify` that comes before the `wait` is kept.
class Wakeup {
public:
    void wait();
    void notify();

private:
    friend class TurnRunner;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_notified{false};
    std::function<void()> m_resume;  // set while a turn is parked here
};

// One turn at a time per session. Unlike a mutex it may be released by another thread than the one
// that took it: a turn that waited goes on on whichever thread is free.
class TurnLock {
public:
    void lock();
    void unlock();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_taken{false};
};

// Runs agent turns on a fixed set of threads of their own, so that no HTTP worker waits for a
// turn. Jobs of one key (a session) run one after another in the order given; jobs of different
// keys run side by side up to the thread count. Each job runs on a stack of its own, so a job that
// waits on a Wakeup gives its thread to the next job meanwhile. At most `max_waiting` jobs wait to
// start at any time.
class TurnRunner {
public:
    using Job = std::function<void()>;
    // Called instead of the job when it is dropped at stop, so its caller still gets an answer.
    using Dropped = std::function<void()>;

    TurnRunner(std::size_t threads, std::size_t max_waiting);
    ~TurnRunner();

    // False when the runner is full or stopping; then neither function is ever called.
    bool submit(const std::string &key, Job job, Dropped dropped = {});
    // Drops the waiting jobs (calling their `dropped`), then waits for the started ones, parked
    // ones included: their wake-ups must come.
    void stop();

    std::size_t waiting() const;

private:
    struct Entry {
        Job job;
        Dropped dropped;
    };
    struct Task;
    friend class Wakeup;
    void work();
    void resume_later(const std::shared_ptr<Task> &task);
    // Suspends the calling task until `wakeup` is notified; false when not called from a task.
    static bool park(Wakeup &wakeup);
    void finished(const std::string &key);

    static thread_local Task *t_current;  // the task the calling thread runs, if any

    mutable std::mutex m_mutex;
    std::condition_variable m_ready_changed;
    std::map<std::string, std::deque<Entry>> m_queues;  // key -> jobs not yet started
    std::deque<std::string> m_ready;                    // keys with a job to start and none running
    std::deque<std::shared_ptr<Task>> m_resumable;      // parked tasks whose wake-up came
    std::map<std::string, bool> m_running;              // keys with a started job (running or parked)
    std::size_t m_started{0};                           // jobs started and not yet finished
    std::size_t m_waiting{0};
    std::size_t m_max_waiting;
    bool m_stopping{false};
    std::vector<std::thread> m_threads;
};

}  // namespace fernwick
