/*
 * Runs queued jobs on fixed worker threads, each job on its own fiber, so a job that waits can
 * leave its thread to others. submit queues a job under its key, work starts it, and finished
 * hands the key its next one. A job that calls Wakeup::wait goes through park back to work, which
 * registers the resume callback; notify then puts the task on m_resumable for a free worker.
 * m_mutex guards the queues and counts.
 */
#include "engine/turn_runner.hpp"

#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>

namespace fernwick {
namespace ctx = boost::context;

namespace {

// As large as a thread's own stack: turn code was written for one.
constexpr std::size_t task_stack_bytes = 8 * 1024 * 1024;

}  // namespace

// Shared ownership keeps the fiber and its stack alive wherever the task is: with a worker, in
// m_resumable, or in the m_resume callback of a Wakeup.
struct TurnRunner::Task {
    TurnRunner *runner{nullptr};
    std::string key;
    ctx::fiber fiber;  // the task while it is not running
    ctx::fiber back;   // the worker that runs it, while it runs
    Wakeup *parking_on{nullptr};
};

thread_local TurnRunner::Task *TurnRunner::t_current = nullptr;

void TurnLock::lock()
{
    std::unique_lock lock{m_mutex};
    m_changed.wait(lock, [this] { return !m_taken; });
    m_taken = true;
}

void TurnLock::unlock()
{
    {
        std::lock_guard lock{m_mutex};
        m_taken = false;
    }
    m_changed.notify_one();
}

void Wakeup::wait()
{
    if (TurnRunner::park(*this))
        return;
    std::unique_lock lock{m_mutex};
    m_changed.wait(lock, [this] { return m_notified; });
    m_notified = false;
}

// Either resumes a parked turn or leaves the flag for a wait. Several calls before one wait merge,
// since the flag is a bool.
void Wakeup::notify()
{
    std::function<void()> resume;
    {
        std::lock_guard lock{m_mutex};
        if (m_resume)
            resume.swap(m_resume);
        else
            m_notified = true;
        // Still under the lock, so a blocked thread cannot return from wait, and perhaps destroy
        // this object, before the call is done.
        m_changed.notify_all();
    }
    if (resume)
        resume();
}

bool TurnRunner::park(Wakeup &wakeup)
{
    // Read before the switch: the stack may go on on another thread with its own t_current, while
    // this local pointer travels with the stack.
    auto *task = t_current;
    if (!task)
        return false;
    {
        std::lock_guard lock{wakeup.m_mutex};
        if (wakeup.m_notified) {
            wakeup.m_notified = false;
            return true;
        }
    }
    // The worker registers the wake-up once this stack is left, so no other thread can resume
    // it while it still runs here.
    task->parking_on = &wakeup;
    // Switches to the worker. The call returns once some worker resumes the task, and gives that
    // worker's context, which replaces the old one.
    task->back = std::move(task->back).resume();
    return true;
}

TurnRunner::TurnRunner(std::size_t threads, std::size_t max_waiting) : m_max_waiting{max_waiting}
{
    for (std::size_t i = 0; i < std::max<std::size_t>(1, threads); ++i)
        m_threads.emplace_back([this] { work(); });
}

TurnRunner::~TurnRunner()
{
    stop();
}

bool TurnRunner::submit(const std::string &key, Job job, Dropped dropped)
{
    std::lock_guard lock{m_mutex};
    if (m_stopping || m_waiting >= m_max_waiting)
        return false;
    auto &queue = m_queues[key];
    queue.push_back(Entry{std::move(job), std::move(dropped)});
    ++m_waiting;
    // A key is in m_ready at most once. With A1, A2 and B1 submitted to idle keys, A and B are
    // listed; A2 gets its turn when finished puts A back.
    if (queue.size() == 1 && !m_running.count(key)) {
        m_ready.push_back(key);
        m_ready_changed.notify_one();
    }
    return true;
}

void TurnRunner::resume_later(const std::shared_ptr<Task> &task)
{
    std::lock_guard lock{m_mutex};
    m_resumable.push_back(task);
    m_ready_changed.notify_one();
}

void TurnRunner::work()
{
    while (true) {
        std::shared_ptr<Task> task;
        {
            std::unique_lock lock{m_mutex};
            // Parked turns go on before new jobs start. With both lists empty the wait ends only
            // at stop with no task started or parked, so the last branch ends the thread.
            m_ready_changed.wait(
                lock, [this] { return !m_resumable.empty() || !m_ready.empty() || (m_stopping && m_started == 0); });
            if (!m_resumable.empty()) {
                task = std::move(m_resumable.front());
                m_resumable.pop_front();
            } else if (!m_ready.empty()) {
                const std::string key = m_ready.front();
                m_ready.pop_front();
                auto &queue = m_queues[key];
                auto entry = std::make_shared<Entry>(std::move(queue.front()));
                queue.pop_front();
                --m_waiting;
                ++m_started;
                m_running[key] = true;
                task = std::make_shared<Task>();
                task->runner = this;
                task->key = key;
                // A raw pointer, because a shared_ptr captured by the fiber's function would make
                // the task own itself while the fiber lives.
                Task *self = task.get();
                task->fiber = ctx::fiber{std::allocator_arg, ctx::protected_fixedsize_stack{task_stack_bytes},
                                         [self, entry](ctx::fiber &&back) mutable {
                                             self->back = std::move(back);
                                             try {
                                                 entry->job();
                                             } catch (const ctx::detail::forced_unwind &) {
                                                 // Boost.Context throws this to unwind the stack of a
                                                 // fiber destroyed before its end; swallowing it
                                                 // would break the unwinding.
                                                 throw;
                                             } catch (...) {
                                                 // Jobs report their own failures; one that throws must not end the
                                                 // thread.
                                             }
                                             entry.reset();
                                             return std::move(self->back);
                                         }};
            } else {
                return;
            }
        }
        t_current = task.get();
        task->fiber = std::move(task->fiber).resume();
        t_current = nullptr;
        if (!task->fiber) {
            finished(task->key);
            continue;
        }
        // The task parked: it goes on when its wake-up comes (at once when it already came).
        Wakeup &wakeup = *task->parking_on;
        task->parking_on = nullptr;
        // A notify between park's check and this point found no m_resume and set the flag. Looking
        // again under the same lock keeps that wake-up from being lost.
        bool now = false;
        {
            std::lock_guard lock{wakeup.m_mutex};
            if (wakeup.m_notified) {
                wakeup.m_notified = false;
                now = true;
            } else {
                wakeup.m_resume = [this, task] { resume_later(task); };
            }
        }
        if (now)
            resume_later(task);
    }
}

void TurnRunner::finished(const std::string &key)
{
    std::lock_guard lock{m_mutex};
    --m_started;
    m_running.erase(key);
    auto it = m_queues.find(key);
    if (it != m_queues.end() && it->second.empty())
        m_queues.erase(it);
    else if (it != m_queues.end() && !m_stopping)
        m_ready.push_back(key);
    m_ready_changed.notify_all();
}

void TurnRunner::stop()
{
    // Collected under the lock but called after it, so a dropped function may call submit or
    // waiting without a deadlock.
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

}  // namespace fernwick
